// Prints the plates that platelocate finds in each photograph named on the command line: with
// the edge method as the platelocate program prints them, or with the learned detector
// (the default model, or the one given) as boxes with their scores. Both go through one
// Locator, made once for every photograph.
//
//   locate PHOTO...
//   locate --learned [--model FILE] PHOTO...
#include <iostream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <platelocate/locator.hpp>
#include <stdexcept>
#include <string>

int main(int argc, char** argv)
{
    platelocate::LocateOptions options;
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--learned") {
        options.method = platelocate::Method::Learned;
        first = 2;
        if (argc > 3 && std::string(argv[2]) == "--model") {
            options.modelPath = argv[3];
            first = 4;
        }
    }
    std::unique_ptr<const platelocate::Locator> locator;
    try {
        locator = platelocate::MakeLocator(options); // the learned method loads its model here
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    int status = 0;
    platelocate::LocateScratch scratch; // reused from one photograph to the next
    for (int i = first; i < argc; ++i) {
        // as stored: channels and depth as the file holds them, no EXIF rotation
        const cv::Mat photo = cv::imread(argv[i], cv::IMREAD_UNCHANGED);
        const platelocate::LocateResult result = locator->locate(photo, scratch);
        if (!result.ok()) {
            std::cerr << argv[i] << ": " << (photo.empty() ? "cannot read it" : result.error)
                      << "\n";
            status = 1;
            continue;
        }
        std::cout << argv[i] << ": " << result.width << " x " << result.height << ", "
                  << result.plates.size() << (result.plates.size() == 1 ? " plate" : " plates")
                  << "\n";
        for (const platelocate::Plate& plate : result.plates) {
            if (!plate.score) { // the edge method's, as the program prints them
                std::cout << platelocate::PlateLine(plate);
                continue;
            }
            const cv::Rect box = plate.box();
            std::cout << "  x = " << box.x << ", y = " << box.y << ", width = " << box.width
                      << ", height = " << box.height << ", score = " << *plate.score << "\n";
        }
        for (const platelocate::RoughCandidate& candidate : result.candidates)
            if (candidate.valid && candidate.rejection != platelocate::RejectionReason::None)
                std::cout << "  group " << candidate.group
                          << " rejected: " << platelocate::ReasonText(candidate.rejection) << "\n";
    }
    return status;
}
