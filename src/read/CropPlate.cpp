#include "read/Read.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace platelocate {

namespace {

// The box widened by the contract's margins: pixel edges in photograph coordinates.
struct Widened
{
    double x0, y0, x1, y1;
};

Widened Widen(const cv::Rect& box, const ReaderContract& contract)
{
    return {box.x - contract.marginX * box.width, box.y - contract.marginY * box.height,
            box.x + box.width + contract.marginX * box.width,
            box.y + box.height + contract.marginY * box.height};
}

} // namespace

cv::Rect CropWindow(const cv::Rect& box, cv::Size photoSize, const ReaderContract& contract)
{
    const Widened w = Widen(box, contract);
    const int left = std::max(0, static_cast<int>(std::floor(w.x0)) - 1);
    const int top = std::max(0, static_cast<int>(std::floor(w.y0)) - 1);
    const int right = std::min(photoSize.width, static_cast<int>(std::ceil(w.x1)) + 1);
    const int bottom = std::min(photoSize.height, static_cast<int>(std::ceil(w.y1)) + 1);
    return {left, top, right - left, bottom - top};
}

cv::Mat CropPlate(const cv::Mat& bgr, const cv::Rect& box, const ReaderContract& contract)
{
    assert(bgr.type() == CV_8UC3 && !bgr.empty() && box.width >= 1 && box.height >= 1 &&
           (box & cv::Rect(0, 0, bgr.cols, bgr.rows)).area() > 0);
    const int width = contract.inputWidth, height = contract.inputHeight;
    const auto [x0, y0, x1, y1] = Widen(box, contract);
    const double scaleX = width / (x1 - x0), scaleY = height / (y1 - y0);
    const cv::Rect window = CropWindow(box, bgr.size(), contract);
    const int left = window.x, top = window.y;
    cv::Mat source = bgr(window);

    // Shrunk by a whole factor first in each direction where the box is at least twice the
    // input, so that bilinear sampling sees every pixel.
    const int factorX = std::max(1, static_cast<int>((x1 - x0) / width));
    const int factorY = std::max(1, static_cast<int>((y1 - y0) / height));
    double sourceScaleX = 1, sourceScaleY = 1;
    if (factorX >= 2 || factorY >= 2) {
        const cv::Size shrunk(std::max(1, source.cols / factorX),
                              std::max(1, source.rows / factorY));
        cv::Mat small;
        cv::resize(source, small, shrunk, 0, 0, cv::INTER_AREA);
        sourceScaleX = static_cast<double>(small.cols) / source.cols;
        sourceScaleY = static_cast<double>(small.rows) / source.rows;
        source = small;
    }
    // Output pixel centre u + 0.5 lies at x0 + (u + 0.5) / scaleX in the photograph, and at
    // (that - left) * sourceScaleX - 0.5 in source pixel indices.
    const cv::Matx23d map(sourceScaleX / scaleX, 0, (x0 + 0.5 / scaleX - left) * sourceScaleX - 0.5,
                          0, sourceScaleY / scaleY, (y0 + 0.5 / scaleY - top) * sourceScaleY - 0.5);
    cv::Mat crop;
    cv::warpAffine(source, crop, map, cv::Size(width, height),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    if (contract.inputChannels == 1)
        cv::cvtColor(crop, crop, cv::COLOR_BGR2GRAY);
    return crop;
}

cv::Mat MakeReaderBlob(const cv::Mat& crop, const ReaderContract& contract)
{
    assert(crop.depth() == CV_8U && crop.channels() == contract.inputChannels &&
           crop.cols == contract.inputWidth && crop.rows == contract.inputHeight);
    const int shape[] = {1, contract.inputChannels, crop.rows, crop.cols};
    cv::Mat blob(4, shape, CV_32F);
    std::vector<cv::Mat> planes;
    for (int c = 0; c < contract.inputChannels; ++c)
        planes.emplace_back(crop.rows, crop.cols, CV_32F, blob.ptr<float>(0, c));
    cv::Mat scaled;
    crop.convertTo(scaled, CV_32F, contract.pixelScale, contract.pixelOffset);
    cv::split(scaled, planes); // into the blob's planes, which have the right size and type
    return blob;
}

} // namespace platelocate
