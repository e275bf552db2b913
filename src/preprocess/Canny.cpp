#include "preprocess/Preprocess.h"

#include <opencv2/imgproc.hpp>
#include <ostream>

namespace platelocate {

cv::Mat EdgeImage(const cv::Mat& gray, int low, int high)
{
    cv::Mat edges;
    cv::Canny(gray, edges, static_cast<double>(low), static_cast<double>(high), 3, false);
    return edges;
}

void Canny(const cv::Mat& source, const std::string& name, int low, int high, bool show,
           const StageIo& io, std::ostream& err)
{
    const std::string outputName = StageBaseName(name) + "_Canny.bmp";
    const cv::Mat edges = EdgeImage(source, low, high);
    if (!io.Save(outputName, edges)) {
        err << "Could not save image: " << outputName << ".\n";
        return;
    }
    io.Preview(show, "Canny", edges);
}

} // namespace platelocate
