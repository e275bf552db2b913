#include "overlay/Overlay.h"
#include "pipeline/Messages.h"
#include "pipeline/Pipeline.h"

#include <cstdio>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <ostream>

namespace platelocate {

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_RELOAD_FAILED = -1; // 255 to the shell

// One of the fixed texts with its printf arguments filled in.
template <typename... Arguments> std::string Format(const char* pattern, Arguments... arguments)
{
    const int length = std::snprintf(nullptr, 0, pattern, arguments...);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, arguments...);
    return text;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// What the program does with each stage: previews it, saves it, and goes on with what the file
// holds where its statuses depend on reading it back. `status` is the run's exit status.
class ProgramSink : public StageSink
{
public:
    ProgramSink(const RunFiles& names, const std::string& oldFile, const PreviewFlags& previews,
                const Desktop& desktop, const ImageStore& files, std::ostream& out,
                std::ostream& err)
        : names_(names), oldFile_(oldFile), previews_(previews), desktop_(desktop), files_(files),
          out_(out), err_(err)
    {}

    bool MakesOverlays() const override { return true; }
    int status() const { return status_; }

    bool Take(Stage stage, cv::Mat& image, const Analysis& analysis) override
    {
        using namespace messages;
        switch (stage) {
        case Stage::Gray: {
            const cv::Mat& bgr = InThreeChannels(image);
            Show(previews_.showGraying, GRAY_TITLE, bgr);
            return files_.save(names_.gray, bgr) || Stop(EXIT_FAILED, SAVE_GRAYING);
        }
        case Stage::Equalized: {
            const cv::Mat& bgr = InThreeChannels(image);
            if (!files_.save(names_.equalized, bgr))
                return Stop(EXIT_FAILED, SAVE_EQUALIZATION);
            Show(previews_.showEqualization, names_.equalized, bgr);
            return true;
        }
        case Stage::Smoothed: {
            const bool saved = files_.save(names_.smoothed, InThreeChannels(image));
            threeChannels_.release();
            if (!saved)
                err_ << SAVE_SMOOTHING;
            const cv::Mat stored = files_.loadAsStored(names_.smoothed);
            if (stored.empty())
                return Stop(EXIT_FAILED, LOAD_SMOOTHED);
            Show(previews_.showSmoothing, names_.smoothed, stored);
            return Reload(names_.smoothed, image, COULD_NOT_LOAD);
        }
        case Stage::RoughEdges:
            if (!files_.save(names_.roughEdges, image))
                err_ << Format(COULD_NOT_SAVE_NAMED, names_.roughEdges.c_str());
            else
                Show(previews_.showCanny, ROUGH_EDGES_TITLE, image);
            return Reload(names_.roughEdges, image, LOAD_ERROR);
        case Stage::RoughLocation:
            out_ << Format(COMPONENT_COUNT, analysis.componentCount)
                 << Format(GROUP_TOTAL, static_cast<int>(analysis.grouped.size()));
            if (!AnyValid(analysis.grouped)) {
                out_.flush();
                if (desktop_.messageBox)
                    desktop_.messageBox(NO_PLATE_CAPTION, NO_PLATE_TEXT);
                else
                    err_ << NO_PLATE_TEXT << '\n';
                return false;
            }
            Show(previews_.showRoughLocation, ROUGH_LOCATION_TITLE, image);
            return files_.save(names_.roughLocated, image) || Stop(EXIT_FAILED, COULD_NOT_SAVE);
        case Stage::Candidates: {
            if (!Overlay(analysis.candidates))
                return false;
            // refinement starts from the smoothed file, as the program has always read it
            cv::Mat smoothed;
            return Reload(names_.smoothed, smoothed, COULD_NOT_LOAD);
        }
        case Stage::FineEdges:
            if (!files_.save(names_.fineEdges, image)) {
                err_ << Format(COULD_NOT_SAVE_NAMED, names_.fineEdges.c_str());
                return false; // the candidates stand as grouped
            }
            return true;
        case Stage::Refined:
            for (const PlateCandidate& candidate : analysis.candidates)
                if (candidate.valid)
                    out_ << PlateLine(PlateOf(candidate));
            if (!files_.save(names_.refined, image))
                err_ << Format(COULD_NOT_SAVE_NAMED, names_.refined.c_str());
            else
                Show(previews_.showAccurateExtraction, REFINED_TITLE, image);
            return true;
        case Stage::Plates:
            return Overlay(analysis.candidates);
        }
        return true;
    }

private:
    bool Stop(int status, const std::string& message)
    {
        err_ << message;
        status_ = status;
        return false;
    }

    // The gray pictures are written with the gray value in each of three channels, made in
    // one buffer for the three of them.
    const cv::Mat& InThreeChannels(const cv::Mat& gray)
    {
        cv::cvtColor(gray, threeChannels_, cv::COLOR_GRAY2BGR);
        return threeChannels_;
    }

    void Show(bool flag, const std::string& title, const cv::Mat& image) const
    {
        ShowImageWindow(desktop_, title, image, flag);
    }

    // The analysis goes on with the file as read back in gray.
    bool Reload(const std::string& name, cv::Mat& image, const char* failure)
    {
        image = files_.loadAsGray(name);
        return !image.empty() || Stop(EXIT_RELOAD_FAILED, failure);
    }

    // The photograph with the valid candidates in red, drawn on the display file as its
    // compression left it. Only a photograph that cannot be read again stops the run.
    bool Overlay(const std::vector<PlateCandidate>& candidates)
    {
        using namespace messages;
        cv::Mat photo = files_.loadAsStored(oldFile_);
        if (!photo.empty() && !ToEightBitBgr(photo, photo))
            photo.release();
        if (photo.empty())
            return Stop(EXIT_RELOAD_FAILED, COULD_NOT_LOAD);
        if (!files_.save(names_.display, photo)) {
            err_ << COULD_NOT_SAVE;
            return true;
        }
        photo.release();
        cv::Mat copy = files_.loadAsStored(names_.display);
        if (!copy.empty() && !ToEightBitBgr(copy, copy))
            copy.release();
        if (copy.empty()) {
            err_ << Format(LOAD_ERROR_NAMED, names_.display.c_str());
            return true;
        }
        DrawCandidates(copy, candidates);
        Show(previews_.showDisplay, DISPLAY_TITLE, copy);
        if (!files_.save(names_.display, copy))
            err_ << COULD_NOT_SAVE;
        return true;
    }

    const RunFiles& names_;
    const std::string& oldFile_;
    const PreviewFlags& previews_;
    const Desktop& desktop_;
    const ImageStore& files_;
    std::ostream& out_;
    std::ostream& err_;
    cv::Mat threeChannels_;
    int status_ = EXIT_DONE;
};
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
                const PreviewFlags& previews, const Desktop& desktop, std::ostream& out,
                std::ostream& err, const ImageStore& files)
{
    using namespace messages;
    if (args.size() != 3) {
        err << Format(USAGE, (args.empty() ? std::string("platelocate") : args[0]).c_str());
        return EXIT_FAILED;
    }
    const std::string& oldFile = args[1];
    const RunFiles names = RunFilesOf(oldFile, args[2]);

    if (ExistsButIsNoRegularFile(oldFile)) {
        err << Format(messages::LOAD_ERROR_NAMED, oldFile.c_str());
        return EXIT_FAILED;
    }
    // Refused before its pixels are allocated: a small file can declare an enormous picture.
    if (const std::optional<ImageSize> size = DeclaredImageSize(oldFile); size && TooLarge(*size)) {
        err << Format(TOO_LARGE, oldFile.c_str(), size->width, size->height,
                      static_cast<long long>(MAX_PHOTO_PIXELS));
        return EXIT_FAILED;
    }
    // Load as stored; the channel count printed is the file's own.
    cv::Mat photo = files.loadAsStored(oldFile);
    if (photo.empty()) {
        err << Format(LOAD_ERROR_NAMED, oldFile.c_str());
        return EXIT_FAILED;
    }
    const int storedChannels = photo.channels();
    if (!ToEightBitBgr(photo, photo)) {
        err << Format(UNSUPPORTED_FORMAT, oldFile.c_str());
        return EXIT_FAILED;
    }
    for (const std::string& output : names.all())
        if (SameFile(output, oldFile)) {
            err << Format(WOULD_OVERWRITE, output.c_str());
            return EXIT_FAILED;
        }

    ShowImageWindow(desktop, ORIGINAL_TITLE, photo, previews.showOriginal);
    out << Format(ORIGINAL_SIZE, photo.cols, photo.rows) << ORIGIN
        << Format(CHANNELS, storedChannels);

    ProgramSink sink(names, oldFile, previews, desktop, files, out, err);
    AnalysisScratch scratch;
    Analyse(std::move(photo), settings, scratch, sink);
    return sink.status();
}

} // namespace platelocate
