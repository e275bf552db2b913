#include "learned/Learned.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace platelocate {

double RoundHalfEven(double value)
{
    const double rounded = std::round(value); // halves away from zero
    if (std::abs(value - std::trunc(value)) == 0.5)
        return 2.0 * std::round(value / 2.0);
    return rounded;
}

InputGeometry GeometryFor(cv::Size photoSize)
{
    assert(photoSize.width >= 1 && photoSize.height >= 1);
    InputGeometry geometry;
    geometry.scale = static_cast<double>(INPUT_SIZE) / std::max(photoSize.width, photoSize.height);
    const auto side = [&](int length) {
        return std::max(1, static_cast<int>(RoundHalfEven(length * geometry.scale)));
    };
    geometry.scaled = {side(photoSize.width), side(photoSize.height)};
    const auto padded = [](int length) {
        return (length + INPUT_MULTIPLE - 1) / INPUT_MULTIPLE * INPUT_MULTIPLE;
    };
    geometry.padded = {padded(geometry.scaled.width), padded(geometry.scaled.height)};
    return geometry;
}

void MakeInputBlob(const cv::Mat& bgr, const InputGeometry& geometry, cv::Mat& blob)
{
    assert(bgr.type() == CV_8UC3 && !bgr.empty());
    cv::Mat scaled;
    if (geometry.scaled == bgr.size())
        scaled = bgr;
    else
        cv::resize(bgr, scaled, geometry.scaled, 0, 0,
                   geometry.scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const int shape[] = {1, 3, geometry.padded.height, geometry.padded.width};
    blob.create(4, shape, CV_32F);
    blob.setTo(0);
    cv::Mat planes[3];
    cv::split(scaled, planes);
    const cv::Rect inside({0, 0}, geometry.scaled);
    for (int c = 0; c < 3; ++c) {
        cv::Mat plane(geometry.padded, CV_32F, blob.ptr<float>(0, c));
        cv::Mat target = plane(inside);
        planes[c].convertTo(target, CV_32F, 1.0 / 255);
    }
}

} // namespace platelocate
