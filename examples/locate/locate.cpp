// Prints the plates that platelocate finds in each photograph named on the command line, as
// the platelocate program prints them.
//
//   locate PHOTO...
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <platelocate/platelocate.hpp>

int main(int argc, char** argv)
{
    int status = 0;
    platelocate::LocateScratch scratch; // reused from one photograph to the next
    const platelocate::PipelineSettings settings;
    for (int i = 1; i < argc; ++i) {
        // as stored: channels and depth as the file holds them, no EXIF rotation
        const cv::Mat photo = cv::imread(argv[i], cv::IMREAD_UNCHANGED);
        const platelocate::LocateResult result =
            platelocate::LocatePlates(photo, settings, scratch);
        if (!result.ok()) {
            std::cerr << argv[i] << ": " << (photo.empty() ? "cannot read it" : result.error)
                      << "\n";
            status = 1;
            continue;
        }
        std::cout << argv[i] << ": " << result.width << " x " << result.height << ", "
                  << result.plates.size() << (result.plates.size() == 1 ? " plate" : " plates")
                  << "\n";
        for (const platelocate::Plate& plate : result.plates)
            std::cout << platelocate::PlateLine(plate);
        for (const platelocate::RoughCandidate& candidate : result.candidates)
            if (candidate.valid && candidate.rejection != platelocate::RejectionReason::None)
                std::cout << "  group " << candidate.group
                          << " rejected: " << platelocate::ReasonText(candidate.rejection) << "\n";
    }
    return status;
}
