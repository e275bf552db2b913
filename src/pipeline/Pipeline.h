#pragma once

#include "analysis/Analysis.h"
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

// The largest photograph a run takes, in pixels: 150 megapixels. Files that declare more are
// refused before any pixel is allocated.
constexpr std::int64_t MAX_PHOTO_PIXELS = 150'000'000;
// The block in which a file's header is read for its declared size.
constexpr std::size_t HEADER_BYTES = 64 * 1024;

struct ImageSize
{
    int width = 0;
    int height = 0;
};

// The size an image file's header declares, read as the image library's own reader for that
// format will read it (BMP, JPEG, WebP, Sun raster, the portable maps, TIFF, PNG, JPEG 2000),
// or nothing where that cannot be read with certainty. Floating-point formats (Radiance, the
// floating-point maps, OpenEXR), which a run could not process anyway, are not read at all.
// Loads decode nothing without a declared size.
std::optional<ImageSize> DeclaredImageSize(const std::uint8_t* bytes, std::size_t count);
std::optional<ImageSize> DeclaredImageSize(const std::string& fileName);
bool TooLarge(const ImageSize& size);

// Image files. Loads give an empty image on any failure, for a file without a declared size
// and for one that declares more than MAX_PHOTO_PIXELS; saves never throw.
cv::Mat LoadAsStored(const std::string& name);
cv::Mat LoadAsGray(const std::string& name);
[[nodiscard]] bool SaveImage(const std::string& name, const cv::Mat& image);
// Decodes an image held in memory under the same rules as the loads.
cv::Mat DecodeImage(const std::vector<std::uint8_t>& bytes, int flag);

// Where the driver's images come from and go to; DiskFiles() is the real file system.
struct ImageStore
{
    std::function<cv::Mat(const std::string& name)> loadAsStored;
    std::function<cv::Mat(const std::string& name)> loadAsGray;
    std::function<bool(const std::string& name, const cv::Mat& image)> save;
};
ImageStore DiskFiles();
// The same, with the codec libraries' own warnings kept off standard error while decoding; for
// a single-threaded program.
ImageStore QuietDiskFiles();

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
