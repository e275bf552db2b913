#pragma once

// Around the covering of boxes (platelocate/redact.hpp): how much of the ground truth and of
// the picture the covered regions take, and the redacted copies written as files, photographs
// and videos alike through a temporary file that is renamed once it is complete.

#include "platelocate/redact.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

namespace cv {
class VideoWriter;
}

namespace platelocate {

// The regions that redacting `boxes` changes, as WidenedBox gives them; empty ones left out.
std::vector<cv::Rect> CoveredRegions(const std::vector<cv::Rect>& boxes, const cv::Size& imageSize,
                                     double margin = DEFAULT_REDACT_MARGIN);
// The pixels of `within` that at least one of `regions` covers, each counted once.
std::int64_t CoveredArea(const std::vector<cv::Rect>& regions, const cv::Rect& within);
// A plate of the ground truth is covered when at least this share of its pixels inside the
// picture lies in the covered regions; a plate wholly outside the picture needs no cover.
constexpr double PLATE_COVERED_SHARE = 0.9;
bool PlateCovered(const cv::Rect& plate, const std::vector<cv::Rect>& regions,
                  const cv::Size& imageSize);
// The share of a picture of `imageSize` that the regions cover, from 0 to 1 (0 for an empty
// picture).
double PictureShareCovered(const std::vector<cv::Rect>& regions, const cv::Size& imageSize);

// Writes `bytes` as the file `fileName`: into a new temporary file beside it, flushed to the
// disk, then renamed over it, so that the name holds either what it held before or the whole
// of the new file. A link at `fileName` is replaced, not followed. Returns the error, one line
// ending in the system's reason, or "".
std::string WriteWholeFile(const std::string& fileName, const std::vector<std::uint8_t>& bytes);

// The copy of a photograph as a file of the format `photoPath` holds (told from its content,
// not its name), written as WriteWholeFile writes. The image library writes no metadata:
// EXIF, GPS positions included, is not carried over. The error, or "".
std::string WriteRedactedPhoto(const cv::Mat& image, const std::string& photoPath,
                               const std::string& fileName);

// Where the redacted copy of `path`, an input found from `root` (a PATH of the command line or a
// line of its list), goes under `folder`: at its path under `root` when that is a folder, else
// under its file name.
std::string CopyName(const std::string& folder, const std::string& root, const std::string& path);

// The folder of the redacted copies, kept from what the run reads.
class CopyFolder
{
public:
    explicit CopyFolder(const std::string& folder);
    // Why copies in the folder would replace or add to what the run reads from `root`: the
    // folder is `root` or lies inside it, or is the folder of the photograph `root`. Empty when
    // they would not; `root` is then kept for Check.
    std::string Clash(const std::string& root);
    // Why the copy `name` (a name under the folder) must not be written: through a link on its
    // way it lands in an input folder or on an input photograph. Empty when it may.
    std::string Check(const std::string& name) const;

private:
    std::string folder_;
    std::string resolved_;
    std::vector<std::string> inputFolders_; // resolved
    std::vector<std::string> inputFiles_;   // resolved
};

// The name of a video's redacted copy: `name` itself in a container the copy can be written in
// (mp4, m4v, mov, mkv, avi), otherwise with its extension, if any, replaced by ".mkv".
std::string RedactedVideoName(const std::string& name);

// The redacted copy of a video: MPEG-4 Part 2 (the FFmpeg encoder "mpeg4", one core, about
// 100 frames a second at 1280 x 720 on this project's machines) in the container its name
// gives, at the source's frame rate, written to a temporary file beside the name and renamed
// over it by Commit once every frame is in and the file reads back with that many frames. No
// audio. The writer needs an even width and height: a source of odd size loses its last
// column or row. Frames are encoded on a thread of the copy's own, so that the encoder works
// beside the reading and the analysis; at most ENCODE_QUEUE_BYTES of frames (or one frame,
// when a frame is larger) wait for it.
class VideoCopy
{
public:
    VideoCopy();
    ~VideoCopy(); // removes the temporary file unless committed
    VideoCopy(const VideoCopy&) = delete;
    VideoCopy& operator=(const VideoCopy&) = delete;

    // Frames of `frameSize` (8-bit BGR) at `fps` frames a second into `fileName`, a name that
    // RedactedVideoName gave. The error, or "".
    std::string Open(const std::string& fileName, double fps, const cv::Size& frameSize);
    // The next frame, of the size given to Open, handed to the encoder: its pixels must not
    // change afterwards (the copy holds them until they are encoded). The error of this frame
    // or of one before it, or "".
    std::string Write(const cv::Mat& frame);
    // Finishes the file, checks it and puts it in place. The error, or "".
    std::string Commit();
    std::int64_t framesWritten() const { return frames_; }
    // The size of the frames in the file: the source's, even.
    cv::Size writtenSize() const { return size_; }

    static constexpr std::size_t ENCODE_QUEUE_BYTES = std::size_t{64} << 20;

private:
    void Encode(); // the encoder's thread
    // Ends the encoder's thread once it has encoded every frame handed to it.
    void StopEncoder();

    std::unique_ptr<cv::VideoWriter> writer_;
    std::thread encoder_;
    std::mutex mutex_; // guards what follows, to encodeError_
    std::condition_variable changed_;
    std::deque<cv::Mat> queue_;
    std::size_t queuedBytes_ = 0;
    bool closing_ = false;
    std::string encodeError_;
    std::string fileName_;
    std::string tempName_; // empty once renamed, or before Open made it
    int descriptor_ = -1;  // the temporary file, kept open to flush it to the disk
    cv::Size size_;
    cv::Size sourceSize_;
    std::int64_t frames_ = 0;
};

} // namespace platelocate
