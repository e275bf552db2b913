// The image library's share of a headless platelocate run: the same loads, saves, smoothing and
// edge passes in the same order, on images of the same sizes and types, and nothing else. Where
// the run grays, equalizes, locates or draws, this program passes on the image it has, so what
// a whole run costs beyond this program is what the project itself adds.
//
//   platelocate_library_calls oldfile newfile
//
// It writes the files of a complete run under the same names; it never decides that no plate
// was found, so compare it only on photographs where platelocate finds one.
#include "accurate/Accurate.h"
#include "pipeline/Pipeline.h"
#include "preprocess/Preprocess.h"

#include <cstdio>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace {

cv::Mat Load(const std::string& name, int flag)
{
    try {
        return cv::imread(name, flag);
    } catch (const cv::Exception&) {
        return {};
    }
}

bool Save(const std::string& name, const cv::Mat& image)
{
    try {
        return cv::imwrite(name, image);
    } catch (const cv::Exception&) {
        return false;
    }
}

// The library's conversions of a photograph as stored to three 8-bit channels, the ones the run
// makes.
bool ToThreeChannels(cv::Mat& image)
{
    const int channels = image.channels();
    if (image.empty() || (channels != 1 && channels != 3 && channels != 4))
        return false;
    if (image.depth() == CV_16U)
        image.convertTo(image, CV_8U, 1.0 / 257.0);
    else if (image.depth() != CV_8U)
        return false;
    if (channels == 1)
        cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    else if (channels == 4)
        cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
    return true;
}

cv::Mat LoadPhotograph(const std::string& name)
{
    cv::Mat photo = Load(name, cv::IMREAD_UNCHANGED);
    if (!photo.empty() && !ToThreeChannels(photo))
        photo.release();
    return photo;
}

// Save, reload as stored, save again: the overlay's calls without its drawing.
void SaveOverlay(const cv::Mat& image, const std::string& name)
{
    if (!Save(name, image))
        return;
    const cv::Mat copy = Load(name, cv::IMREAD_UNCHANGED);
    if (!copy.empty())
        (void)Save(name, copy);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace platelocate;
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    if (argc != 3) {
        std::fprintf(stderr, "Usage: %s oldfile newfile\n", argv[0]);
        return 1;
    }
    const PipelineSettings settings;
    const std::string oldFile = argv[1];
    const RunFiles names = RunFilesOf(oldFile, argv[2]);
    const std::string& smoothedName = names.smoothed;
    const std::string& edgeName = names.roughEdges;
    const std::string& displayName = names.display;

    // One image is held at a time, replaced by the next load, as in the run.
    cv::Mat image = LoadPhotograph(oldFile);
    if (image.empty()) {
        std::fprintf(stderr, "%s -> Load image error.\n", oldFile.c_str());
        return 1;
    }
    if (!Save(names.gray, image) || !Save(names.equalized, image))
        return 1;
    {
        const cv::Mat smoothed = SmoothImage(image);
        (void)Save(smoothedName, smoothed);
    }
    image = Load(smoothedName, cv::IMREAD_UNCHANGED);
    image = Load(smoothedName, cv::IMREAD_GRAYSCALE);
    if (image.empty())
        return -1;
    {
        const cv::Mat edges = EdgeImage(image, settings.roughCannyLow, settings.roughCannyHigh);
        (void)Save(edgeName, edges);
    }
    image = Load(edgeName, cv::IMREAD_GRAYSCALE);
    if (image.empty() || !Save(names.roughLocated, image))
        return 1;

    image = LoadPhotograph(oldFile);
    if (image.empty())
        return -1;
    SaveOverlay(image, displayName);

    image = Load(smoothedName, cv::IMREAD_GRAYSCALE);
    if (image.empty())
        return -1;
    {
        const cv::Mat edges = EdgeImage(image, settings.fineCannyLow, settings.fineCannyHigh);
        if (Save(names.fineEdges, edges))
            (void)Save(names.refined, edges);
    }

    image = LoadPhotograph(oldFile);
    if (image.empty())
        return -1;
    SaveOverlay(image, displayName);
    return 0;
}
