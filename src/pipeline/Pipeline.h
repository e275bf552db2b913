#pragma once

#include "analysis/Analysis.h"
#include "imageio/ImageIo.h"
#include "platelocate/platelocate.hpp"
#include "preprocess/Preprocess.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace platelocate {

// Which of the program's preview windows open, as far as a display allows.
struct PreviewFlags
{
    bool showOriginal = true;
    bool showGraying = true;
    bool showEqualization = true;
    bool showSmoothing = true;
    bool showCanny = true;
    bool showRoughLocation = true;
    bool showDisplay = true;
    bool showAccurateExtraction = true;
};

// The flags this build was made with: all off when the build turns the previews off.
PreviewFlags CompiledPreviews();

// The name of a stage file: `name` with the suffix in place of its extension. Only the last
// path component is cut, at its first "." after any leading ones.
std::string ReplaceExtension(const std::string& name, const std::string& suffix);

// Every file a run of `platelocate oldfile newfile` writes, in the order it writes them.
struct RunFiles
{
    std::string gray;         // newfile's base + "_Graying.bmp"
    std::string equalized;    // + "_HistogramEqualization.bmp"
    std::string smoothed;     // + "_GaussianSmooth.bmp"
    std::string roughEdges;   // + "_Canny.bmp"
    std::string roughLocated; // + "_RoughLocation.bmp"
    std::string display;      // oldfile's base + "_display.jpg"
    std::string fineEdges;    // "temp_Binary.jpg", in the current directory
    std::string refined;      // oldfile's base + "_AccurateExtraction.jpg"

    // every name, in the order the check that no file replaces the photograph looks at them
    std::vector<std::string> all() const;
};
RunFiles RunFilesOf(const std::string& oldFile, const std::string& newFile);

// Shows an image under a title.
using PreviewFn = std::function<void(const std::string& title, const cv::Mat& image)>;

// What the run can show. `showImage` is empty when there is no usable display; then previews
// are skipped and the message box becomes a line on standard error.
struct Desktop
{
    PreviewFn showImage;
    std::function<void(const std::string& caption, const std::string& text)> messageBox;
};

// Looks for a display the toolkit can reach, without touching any window function before.
Desktop OpenDesktop();

// Shows `image` in a modal window titled `title` when `flag` is on and a display exists.
void ShowImageWindow(const Desktop& desktop, const std::string& title, const cv::Mat& image,
                     bool flag);

// The whole run of `platelocate oldfile newfile`; `args` is argv. Returns the exit status.
int RunPipeline(const std::vector<std::string>& args, const PipelineSettings& settings,
                const PreviewFlags& previews, const Desktop& desktop, std::ostream& out,
                std::ostream& err, const ImageStore& files = DiskFiles());

} // namespace platelocate
