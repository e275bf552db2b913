// Prints the plates that platelocate finds in each photograph named on the command line: with
// the edge method as the platelocate program prints them, or with the learned detector
// (the default model, or the one given) as boxes with their scores.
//
//   locate PHOTO...
//   locate --learned [--model FILE] PHOTO...
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <platelocate/detector.hpp>
#include <platelocate/platelocate.hpp>
#include <stdexcept>
#include <string>

namespace {

int LocateWithEdges(int first, int argc, char** argv)
{
    int status = 0;
    platelocate::LocateScratch scratch; // reused from one photograph to the next
    const platelocate::PipelineSettings settings;
    for (int i = first; i < argc; ++i) {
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

int LocateLearned(const std::string& model, int first, int argc, char** argv)
{
    try {
        // one detector for every photograph: the model is loaded once
        const platelocate::PlateDetector detector =
            model.empty() ? platelocate::PlateDetector() : platelocate::PlateDetector(model);
        int status = 0;
        for (int i = first; i < argc; ++i) {
            const cv::Mat photo = cv::imread(argv[i], cv::IMREAD_UNCHANGED);
            if (photo.empty()) {
                std::cerr << argv[i] << ": cannot read it\n";
                status = 1;
                continue;
            }
            const std::vector<platelocate::DetectedPlate> plates = detector.detect(photo);
            std::cout << argv[i] << ": " << photo.cols << " x " << photo.rows << ", "
                      << plates.size() << (plates.size() == 1 ? " plate" : " plates") << "\n";
            for (const platelocate::DetectedPlate& plate : plates)
                std::cout << "  x = " << plate.box.x << ", y = " << plate.box.y
                          << ", width = " << plate.box.width << ", height = " << plate.box.height
                          << ", score = " << plate.score << "\n";
        }
        return status;
    } catch (const std::exception& error) { // no model, or a photograph of another format
        std::cerr << error.what() << "\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--learned") {
        if (argc > 3 && std::string(argv[2]) == "--model")
            return LocateLearned(argv[3], 4, argc, argv);
        return LocateLearned("", 2, argc, argv);
    }
    return LocateWithEdges(1, argc, argv);
}
