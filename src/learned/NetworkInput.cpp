/*
 * Turns a photograph into the network's input. GeometryFor picks one scale for both sides and pads
 * each up to a multiple; MakeInputBlob resizes to that and writes 0 to 1 floats into the top left
 * of a zeroed blob.
 */
#include "learned/Learned.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace platelocate {

double RoundHalfUp(double value)
{
    return std::floor(value + 0.5);
}

InputGeometry GeometryFor(cv::Size photoSize, const ModelContract& contract)
{
    assert(photoSize.width >= 1 && photoSize.height >= 1 && contract.inputMultiple >= 1);
    InputGeometry geometry;
    const int longer = std::max(photoSize.width, photoSize.height);
    // With a maximum of 1000, a 4000 x 3000 photograph gets scale 0.25 and becomes 1000 x 750; a
    // multiple of 32 then pads it to 1024 x 768.
    if (longer > contract.inputMaxSide)
        geometry.scale = static_cast<double>(contract.inputMaxSide) / longer;
    else if (longer < contract.inputMinSide)
        geometry.scale = static_cast<double>(contract.inputMinSide) / longer;
    const auto side = [&](int length) {
        // The short side of a very thin photograph could round to 0, which cv::resize refuses.
        return std::max(1, static_cast<int>(RoundHalfUp(length * geometry.scale)));
    };
    geometry.scaled = {side(photoSize.width), side(photoSize.height)};
    const int multiple = contract.inputMultiple;
    const auto padded = [multiple](int length) {
        return (length + multiple - 1) / multiple * multiple;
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
        // `plane` is a header over the blob's memory. convertTo keeps a target of matching size
        // and type, so the values land in the blob.
        cv::Mat plane(geometry.padded, CV_32F, blob.ptr<float>(0, c));
        cv::Mat target = plane(inside);
        planes[c].convertTo(target, CV_32F, 1.0 / 255);
    }
}

} // namespace platelocate
