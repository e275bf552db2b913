#include "preprocess/Preprocess.h"

#include <opencv2/imgproc.hpp>
#include <ostream>

namespace platelocate {

cv::Mat SmoothImage(const cv::Mat& source)
{
    cv::Mat smoothed;
    // replicated borders give the classic smoothing at the image border too
    cv::GaussianBlur(source, smoothed, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
    return smoothed;
}

std::string StageBaseName(const std::string& name)
{
    const std::size_t cut = name.rfind('_');
    return cut == std::string::npos ? name : name.substr(0, cut);
}

void GaussianSmooth(const cv::Mat& source, const std::string& name, const StageIo& io,
                    std::ostream& err)
{
    const cv::Mat smoothed = SmoothImage(source);
    if (!io.Save(StageBaseName(name) + "_GaussianSmooth.bmp", smoothed))
        err << "Save image error in GaussianSmooth.\n";
}

} // namespace platelocate
