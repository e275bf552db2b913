#include "accurate/Accurate.h"
#include "overlay/Overlay.h"
#include "pipeline/Messages.h"
#include "pipeline/Pipeline.h"

#include <cstdio>
#include <filesystem>
#include <ostream>

namespace platelocate {

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_RELOAD_FAILED = -1;

// printf-style message with one string argument.
std::string Format(const char* pattern, const std::string& argument)
{
    const int length = std::snprintf(nullptr, 0, pattern, argument.c_str());
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, argument.c_str());
    return text;
}

// The photograph again, as the stages want it: three 8-bit channels, or empty.
cv::Mat ReloadPhotograph(const ImageStore& files, const std::string& name)
{
    cv::Mat photo = files.loadAsStored(name);
    if (!photo.empty() && !ToThreeChannels(photo))
        photo.release();
    return photo;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// A FIFO would make the first read wait for a writer forever and a device could give bytes without
// end, so only a regular file, reached through any links, is read as the photograph. A name
// that does not exist is left to the load, which reports it.
bool ExistsButIsNoRegularFile(const std::string& name)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(name, error);
    return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

} // namespace

int RunPipeline(const std::vector<std::string>& args, const PipelineSettings& settings,
                const Desktop& desktop, std::ostream& out, std::ostream& err,
                const ImageStore& files)
{
    if (args.size() != 3) {
        err << Format(messages::USAGE, args.empty() ? std::string("platelocate") : args[0]);
        return EXIT_FAILED;
    }
    const std::string& oldFile = args[1];
    const std::string& newFile = args[2];
    const auto newName = [&](const char* suffix) { return ReplaceExtension(newFile, suffix); };
    const auto oldName = [&](const char* suffix) { return ReplaceExtension(oldFile, suffix); };

    StageIo io;
    io.save = files.save;
    io.loadAsStored = files.loadAsStored;
    io.preview = desktop.showImage;

    if (ExistsButIsNoRegularFile(oldFile)) {
        err << Format(messages::LOAD_ERROR_NAMED, oldFile);
        return EXIT_FAILED;
    }
    // Refused before its pixels are allocated: a small file can declare an enormous picture.
    if (const std::optional<ImageSize> size = DeclaredImageSize(oldFile); size && TooLarge(*size)) {
        err << oldFile << " -> Image too large: " << size->width << " x " << size->height
            << " pixels, at most " << MAX_PHOTO_PIXELS << ".\n";
        return EXIT_FAILED;
    }
    // Load as stored; the channel count printed is the file's own.
    cv::Mat image = files.loadAsStored(oldFile);
    if (image.empty()) {
        err << Format(messages::LOAD_ERROR_NAMED, oldFile);
        return EXIT_FAILED;
    }
    const int storedChannels = image.channels();
    if (!ToThreeChannels(image)) {
        err << Format(messages::UNSUPPORTED_FORMAT, oldFile);
        return EXIT_FAILED;
    }

    // No file of the run may replace the photograph.
    const std::string equalizedName = newName("_HistogramEqualization.bmp");
    const std::string smoothedName = newName("_GaussianSmooth.bmp");
    const std::string edgeName = newName("_Canny.bmp");
    const std::string displayName = oldName("_display.jpg");
    for (const std::string& output :
         {newName("_Graying.bmp"), equalizedName,
          StageBaseName(equalizedName) + "_GaussianSmooth.bmp",
          StageBaseName(smoothedName) + "_Canny.bmp", newName("_RoughLocation.bmp"), displayName,
          oldName("_AccurateExtraction.jpg"), std::string(FINE_EDGE_FILE)}) {
        if (SameFile(output, oldFile)) {
            err << Format(messages::WOULD_OVERWRITE, output);
            return EXIT_FAILED;
        }
    }

    ShowImageWindow(desktop, "Original image", image, settings.showOriginal);
    out << "Original image size: " << image.cols << " x " << image.rows << ", \n";
    // cv::Mat has no bottom-left origin: every photograph is addressed from its first row
    out << "The origin: TopLeft,\n";
    out << "Channels = " << storedChannels << ".\n";

    GrayHistogram grayHistogram{};
    Graying(grayHistogram, image);
    ShowImageWindow(desktop, "Graying", image, settings.showGraying);
    if (!files.save(newName("_Graying.bmp"), image)) {
        err << messages::SAVE_GRAYING;
        return EXIT_FAILED;
    }
    HistogramEqualization(grayHistogram, image);
    if (!files.save(equalizedName, image)) {
        err << messages::SAVE_EQUALIZATION;
        return EXIT_FAILED;
    }
    ShowImageWindow(desktop, equalizedName, image, settings.showEqualization);
    GaussianSmooth(image, equalizedName, io, err);

    image = files.loadAsStored(smoothedName);
    if (image.empty()) {
        err << messages::LOAD_SMOOTHED;
        return EXIT_FAILED;
    }
    ShowImageWindow(desktop, smoothedName, image, settings.showSmoothing);
    image = files.loadAsGray(smoothedName);
    if (image.empty()) {
        err << messages::COULD_NOT_LOAD;
        return EXIT_RELOAD_FAILED;
    }
    Canny(image, smoothedName, settings.roughCannyLow, settings.roughCannyHigh, settings.showCanny,
          io, err);

    image = files.loadAsGray(edgeName);
    if (image.empty()) {
        err << messages::LOAD_ERROR;
        return EXIT_RELOAD_FAILED;
    }
    LabelScratch scratch;
    std::vector<PlateCandidate> candidates =
        RoughLocation(ViewOf(image), settings.Rough(), scratch, out);
    if (!AnyValid(candidates)) {
        out.flush();
        if (desktop.messageBox)
            desktop.messageBox(messages::NO_PLATE_CAPTION, messages::NO_PLATE_TEXT);
        else
            err << messages::NO_PLATE_TEXT << '\n';
        return EXIT_DONE;
    }
    ShowImageWindow(desktop, "rough location", image, settings.showRoughLocation);
    if (!files.save(newName("_RoughLocation.bmp"), image)) {
        err << messages::COULD_NOT_SAVE;
        return EXIT_FAILED;
    }

    // the overlay holds the photograph twice; refinement sizes the map again when it needs it
    scratch.Release();
    image = ReloadPhotograph(files, oldFile);
    if (image.empty()) {
        err << messages::COULD_NOT_LOAD;
        return EXIT_RELOAD_FAILED;
    }
    DisplayCandidates(image, displayName, candidates, settings.showDisplay, io, err);

    image = files.loadAsGray(smoothedName);
    if (image.empty()) {
        err << messages::COULD_NOT_LOAD;
        return EXIT_RELOAD_FAILED;
    }
    AccurateExtraction(image, settings.fineCannyLow, settings.fineCannyHigh, candidates,
                       oldName("_AccurateExtraction.jpg"), settings.showAccurateExtraction, io,
                       scratch, out, err);

    // the overlay holds the photograph twice; refinement sizes the map again when it needs it
    scratch.Release();
    image = ReloadPhotograph(files, oldFile);
    if (image.empty()) {
        err << messages::COULD_NOT_LOAD;
        return EXIT_RELOAD_FAILED;
    }
    DisplayCandidates(image, displayName, candidates, settings.showDisplay, io, err);
    return EXIT_DONE;
}

} // namespace platelocate
