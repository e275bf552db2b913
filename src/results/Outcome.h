#pragma once

// One photograph or frame after it was located: the record that the batch's outputs and the
// Python module's Result are made from, and how a photograph gets one.

#include "platelocate/locator.hpp"
#include "results/Truth.h"

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace platelocate {

// A found or missed plate as the report shows it, at full resolution: what it is, and a JPEG.
struct PlateCrop
{
    std::string label;
    std::vector<std::uint8_t> jpeg;
};

// Everything known about one photograph after it was processed.
struct PhotoOutcome
{
    std::string file;
    std::string error; // set when the photograph (or its truth) failed
    LocateResult result;
    double milliseconds = 0; // reading and locating
    bool truthAsked = false;
    TruthFile truth;
    PhotoScore score;
    std::vector<std::uint8_t> thumbnail; // JPEG with the plates drawn, made for the report
    std::vector<PlateCrop> crops;        // its plates and missed truth plates, for the report
    // With --redact: the copy it went to (a frame: its video's copy), or why it could not be
    // written; the share of the picture the covered regions take and, per truth plate, whether
    // they cover it (1) or not (0).
    bool redactAsked = false;
    std::string redacted;
    std::string redactError;
    double shareCovered = 0;
    std::vector<int> truthCovered;
    // a frame of a video: `file` is the video, `frame` the frame's index and `timeMs` its time
    bool isFrame = false;
    std::int64_t frame = 0;
    double timeMs = 0;
};

// A photograph that could not be looked at.
PhotoOutcome FailedOutcome(const std::string& file, const std::string& error);

// What a caller adds to reading a photograph file.
struct PhotoHooks
{
    // Before the photograph is decoded, with the pixels its header declares: "" to go on, else
    // why not. It may wait (for a share of a memory budget).
    std::function<std::string(std::int64_t pixels)> admit;
    // Once it is located and compared with its truth, with its decoded pixels.
    std::function<void(const cv::Mat& photo, PhotoOutcome& outcome)> prepare;
};

// Reads the photograph at `path` as platelocate-batch reads it (a regular file only, refused
// from its header when it declares too many pixels, decoded as stored), locates it and, with
// `truth`, compares it with its ground truth. The learned method's boxes below the minimum score
// are kept only over a ground-truth plate.
PhotoOutcome LocatePhotoFile(const std::string& path, const Locator& locator, bool truth,
                             LocateScratch& scratch, const PhotoHooks& hooks = {});
// The same for a photograph already in memory, as cv::imread with cv::IMREAD_UNCHANGED gives
// it: no file, no ground truth, so no box below the minimum score is kept; `milliseconds` is
// the time spent locating.
PhotoOutcome LocateImage(const cv::Mat& photo, const Locator& locator, LocateScratch& scratch);

} // namespace platelocate
