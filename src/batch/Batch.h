#pragma once

#include "platelocate/detector.hpp"
#include "platelocate/platelocate.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platelocate {

// Exit statuses of platelocate-batch.
constexpr int BATCH_DONE = 0;          // every photograph was read and located
constexpr int BATCH_PHOTO_FAILED = 1;  // at least one photograph (or its truth file) failed
constexpr int BATCH_USAGE = 2;         // the command line is wrong; nothing was processed
constexpr int BATCH_OUTPUT_FAILED = 3; // the report or the summary file cannot be written

// Which frames of a video are analysed: every Nth frame from `startSeconds` on, for
// `durationSeconds` (negative: to the end).
struct VideoSelection
{
    int every = 1;
    double startSeconds = 0;
    double durationSeconds = -1;
};
// The learned method's minimum score unless --min-score gives one: the threshold chosen once
// on validation for the model in the repository: the library detector's own default.
constexpr float LEARNED_MIN_SCORE = DEFAULT_MIN_SCORE;
// The learned method looks at boxes down to this score (or the minimum score, when lower): the
// ones below the minimum score become the rejected boxes and the points of the score curve.
constexpr float LEARNED_FLOOR = 0.05f;
// A box below the minimum score is listed as rejected when its IoU with a ground-truth plate
// reaches this.
constexpr double REJECTED_IOU = 0.3;

struct BatchOptions
{
    std::vector<std::string> paths;        // files, folders, or "-" for a list on standard input
    std::vector<std::string> videoSources; // of the paths, those --video names: read as videos
    VideoSelection video;                  // the frames of each video that are analysed
    int jobs = 0;                          // workers; 0 means one per core
    int shardIndex = 1;                    // this run takes part shardIndex of shardCount
    int shardCount = 1;
    PipelineSettings settings;
    Method method = Method::Edges; // the one place the batch decides which locator runs
    std::string model;             // --model; empty: the default model
    float minScore = LEARNED_MIN_SCORE;
    bool minScoreGiven = false;
    bool settingsGiven = false; // --set, which only the edge method takes
    // The learned method's network, loaded once by PrepareMethod before the workers start and
    // shared by them all: its detect may run on several threads at once.
    std::shared_ptr<const PlateDetector> detector;
    bool truth = false;
    std::string summaryJson; // file names; empty when not asked for
    std::string report;
    bool progress = true;           // the bar on a terminal; --no-progress turns it off
    bool quiet = false;             // no summary on standard error at the end
    std::uint64_t memoryBudget = 0; // bytes the workers may hold for photographs; 0: the default
    std::vector<std::string> commandLine; // as typed, the program's name first
    bool help = false;
    bool version = false;
};

struct ParsedOptions
{
    BatchOptions options;
    std::string error; // empty when the command line is good
};

// `args` without the program name. --summary-json and --report turn --truth on.
ParsedOptions ParseBatchOptions(const std::vector<std::string>& args);
// The method by the name --method takes ("edges", "learned"); false for another name.
bool MethodByName(std::string_view name, Method& method);
// Loads what the method of `options` needs before any photograph: the learned method's model
// (options.model, or the default one). The error, one line, or "" when all is ready.
std::string PrepareMethod(BatchOptions& options);
std::string BatchHelp();

// Sets one field of PipelineSettings from "NAME=VALUE": integers take whole numbers, the others
// finite decimal numbers, each within the field's range. Returns the error, or "".
std::string AssignSetting(PipelineSettings& settings, std::string_view assignment);
// Every field as "name=value", in the record's order.
std::vector<std::string> DescribeSettings(const PipelineSettings& settings);

// One photograph to process: its path, or a reason it cannot even be looked at.
struct InputItem
{
    std::string path;
    std::string error;
    bool video = false; // read frame by frame (its extension, or --video, says so)
};

bool IsImageFileName(std::string_view name);
// Files as given, folders searched (recursively) for image and video files in sorted byte
// order, and for "-" each non-empty line of `list` treated the same way; in the order given. A
// file whose extension names a video container, or a path of `videoSources`, is a video item.
// With `shardCount` above 1 only the items of TakeShard(..., shardIndex, shardCount) are kept,
// so a shard never holds the whole list. `acceptRoot` sees every path before it is expanded
// (each PATH, each line of the list); when it returns false the expansion stops there.
std::vector<InputItem>
ExpandInputs(const std::vector<std::string>& paths, std::istream& list, int shardIndex = 1,
             int shardCount = 1,
             const std::function<bool(const std::string& root)>& acceptRoot = nullptr,
             const std::vector<std::string>& videoSources = {});
// Items at positions index - 1, index - 1 + count, ... of the input: a deterministic part that
// the other count - 1 shards complete.
std::vector<InputItem> TakeShard(const std::vector<InputItem>& items, int index, int count);

// JSON text. Valid UTF-8 passes through; each byte that is not part of valid UTF-8 becomes
// U+FFFD. Control characters, quotes and backslashes are escaped.
std::string JsonString(std::string_view text);
bool IsValidUtf8(std::string_view text);
// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
// The exact bytes of a name that JSON cannot carry: printable ASCII but "%" as it is, every
// other byte as %XX.
std::string PercentEncoded(std::string_view bytes);
// Shortest text that reads back as the same double.
std::string JsonNumber(double value);
std::string FixedNumber(double value, int decimals);

// Ground truth beside a photograph: NAME.txt for NAME.ext, one line per plate,
// "FILE x y w h TEXT" separated by tabs (or by spaces when a line has no tab), x and y the top
// left corner with y counted from the top row.
struct TruthPlate
{
    cv::Rect box;
    std::string text;
};

struct TruthFile
{
    bool present = false; // false when there is no such file: the photograph has no plate
    std::vector<TruthPlate> plates;
    std::string error;         // a line that cannot be read, or a file that cannot be opened
    bool fileMismatch = false; // a line's FILE names another file than the photograph
};

// The longest line a ground-truth file may have.
constexpr std::size_t MAX_TRUTH_LINE = 4096;

std::string TruthFileName(const std::string& photoPath);
// `photoName`, when given, is the photograph's file name that the FILE column should hold. A
// box has w, h > 0 and its corners x, y, x + w, y + h within the range of int.
TruthFile ParseTruth(std::istream& in, const std::string& fileName,
                     const std::string& photoName = "");
// Only a regular file (after following links) is read: a pipe, a device or a folder of that
// name is an error, never a wait or an endless read.
TruthFile ReadTruth(const std::string& photoPath);

// Areas in 64 bits: a box within the range of int can still cover more pixels than int counts.
std::int64_t BoxArea(const cv::Rect& box);
std::int64_t OverlapArea(const cv::Rect& a, const cv::Rect& b);

// Intersection over union of two boxes of whole pixels (x, y, width, height).
double IntersectionOverUnion(const cv::Rect& a, const cv::Rect& b);

struct BoxMatch
{
    int truth = 0; // index into the truth boxes
    int found = 0; // index into the found boxes
    double iou = 0;
};

// One-to-one matching: pairs with IoU >= threshold are taken from the highest IoU down (ties in
// index order), each box in at most one pair.
std::vector<BoxMatch> MatchBoxes(const std::vector<cv::Rect>& truth,
                                 const std::vector<cv::Rect>& found, double threshold);

constexpr double STRICT_IOU = 0.5;
constexpr double LOOSE_IOU = 0.3;

// How one photograph's plates compare with its truth.
// The scores at which the learned method's summary gives recall and precision: 0.1, ..., 0.9.
constexpr int CURVE_POINTS = 9;
float CurveScore(int point);

struct PhotoScore
{
    int truthPlates = 0;
    int foundPlates = 0;
    int matchedStrict = 0;             // at IoU 0.5
    int matchedLoose = 0;              // at IoU 0.3
    std::vector<int> truthMatchStrict; // per truth plate: index of its found plate, or -1
    std::vector<int> truthMatchLoose;
    std::vector<int> foundMatchStrict; // per found plate: index of its truth plate, or -1
    std::vector<double> truthBestIou;  // per truth plate: best IoU with any found plate
    // Per point of the score curve, for a method that scores its plates (empty otherwise): the
    // plates of at least CurveScore(point) and how many of them match the truth at IoU 0.5.
    std::vector<int> foundAtScore;
    std::vector<int> matchedAtScore;
};

PhotoScore ScorePhoto(const std::vector<TruthPlate>& truth, const std::vector<Plate>& plates);
// Fills the score curve of `score` from every box that the method scored, those below its
// minimum score included.
void ScoreCurve(const std::vector<TruthPlate>& truth, const std::vector<Plate>& scored,
                PhotoScore& score);

struct Summary
{
    int photographs = 0; // read and located; failures are counted apart
    int failed = 0;
    int truthPlates = 0;
    int foundPlates = 0;
    int matchedStrict = 0;
    int matchedLoose = 0;
    int photographsHitStrict = 0; // with at least one plate matched at IoU 0.5
    int truthFileMismatches = 0;  // photographs whose ground truth names another file
    int videoFrames = 0;          // video frames located (they have no ground truth)
    int videoFramesWithPlates = 0;
    std::vector<int> foundAtScore; // the score curve, summed; empty for the edge method
    std::vector<int> matchedAtScore;

    void Add(const PhotoScore& score);
};

// A fraction from 0 to 1; 0 when nothing was counted.
double Fraction(int count, int total);
// One JSON object with the keys photographs, truth_plates, found_plates, recall_iou50,
// precision_iou50, recall_iou30, precision_iou30, photographs_hit_iou50, truth_file_mismatches,
// for a method that scores its plates score_curve (one object per point: min_score,
// found_plates, recall_iou50, precision_iou50), then `moreFields` (text such as
// "\"version\":\"1.0\"") when given.
std::string SummaryJson(const Summary& summary, const std::string& moreFields = "");
std::string SummaryText(const Summary& summary);

// Everything known about one photograph after it was processed.
struct PhotoOutcome
{
    std::string file;
    std::string error; // set when the photograph (or its truth) failed
    Method method = Method::Edges;
    LocateResult result;
    // The learned method's boxes below its minimum score, best first: after scoring, only those
    // over a ground-truth plate (IoU at least REJECTED_IOU); none without ground truth.
    std::vector<Plate> belowMinScore;
    double milliseconds = 0; // reading and locating
    bool truthAsked = false;
    TruthFile truth;
    PhotoScore score;
    std::vector<std::uint8_t> thumbnail; // JPEG with the plates drawn, for the report
    // a frame of a video: `file` is the video, `frame` the frame's index and `timeMs` its time
    bool isFrame = false;
    std::int64_t frame = 0;
    double timeMs = 0;
};

// The memory the workers may hold for photographs at once. A worker reserves a photograph's
// share, by the pixel count its header declares, before decoding it, and gives it back when it
// is done, so that large photographs wait for each other instead of exhausting the machine.
class MemoryBudget
{
public:
    explicit MemoryBudget(std::uint64_t bytes) : bytes_(bytes) {}
    std::uint64_t bytes() const { return bytes_; }
    // Waits until `bytes` fit beside what the others hold; false at once when they never can.
    bool Reserve(std::uint64_t bytes);
    void Release(std::uint64_t bytes);

private:
    std::uint64_t bytes_;
    std::uint64_t held_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
};

// What locating a photograph of `pixels` pixels may take at most: the decoded picture (up to
// three channels of 16 bits), its 8-bit copy and the analysis's images and maps.
constexpr std::uint64_t PHOTO_BYTES_PER_PIXEL = 16;
std::uint64_t PhotoMemory(std::int64_t pixels);
// Half the machine's memory, or of the control group's limit or the address-space limit
// (ulimit -v) when that is lower.
std::uint64_t DefaultMemoryBudget();
// "512M", "4G", "1.5G", "1048576" (bytes); K, M, G, T are powers of 1024. 0 when not a size.
std::uint64_t ParseMemorySize(std::string_view text);

// The one place the batch decides which locator runs: `photo` located with the method of
// `options`. The learned method's plates are its boxes of at least the minimum score, with
// their score; the boxes below it, down to LEARNED_FLOOR, go to `belowMinScore`.
LocateResult LocateWithMethod(const cv::Mat& photo, const BatchOptions& options,
                              LocateScratch& scratch, std::vector<Plate>& belowMinScore);
// Whether the method scores its boxes, and so what its results show: a score per plate, the
// method named in each line, the boxes below the minimum score as rejected, and the score curve
// in the summary and the report. Decided beside LocateWithMethod, the edge method's output
// staying as it was before there was a second method.
bool ScoresPlates(Method method);
// A box of the learned method as a plate: left = x, right = x + width - 1, bottom = y,
// top = y + height - 1, as the edge method's plates print them.
Plate ScoredPlate(const cv::Rect& box, float score);

// `budget`, when given, is reserved from before the photograph is decoded.
PhotoOutcome ProcessPhoto(const InputItem& item, const BatchOptions& options,
                          LocateScratch& scratch, bool makeThumbnail,
                          MemoryBudget* budget = nullptr);
// The report's picture of a photograph: scaled down, the found plates in red, the ground truth
// in green and, over each plate missed at IoU 0.5, the rejected candidates in orange with their
// group numbers. A JPEG; empty when it cannot be made.
std::vector<std::uint8_t> ReportThumbnail(const cv::Mat& photo, const LocateResult& result,
                                          const TruthFile& truth, const PhotoScore& score,
                                          const std::vector<Plate>& belowMinScore = {});
// The same for a photograph already in memory, as cv::imread with cv::IMREAD_UNCHANGED gives
// it: no file, no ground truth; `milliseconds` is the time spent locating.
PhotoOutcome ProcessImage(const cv::Mat& photo, const BatchOptions& options,
                          LocateScratch& scratch);
// The photograph's line of JSON Lines, "\n" included.
std::string PhotoJsonLine(const PhotoOutcome& outcome);

// A file that replaces NAME only once it is complete: written to a temporary file in NAME's
// folder and renamed over NAME by Commit, so a run that stops early leaves an earlier NAME as
// it was. A link is followed to the file it names; a NAME that is no regular file (a terminal,
// a pipe), or an existing file in a folder where no file can be added, is written directly.
class ReplacementFile
{
public:
    explicit ReplacementFile(std::string fileName) : fileName_(std::move(fileName)) {}
    ~ReplacementFile(); // removes the temporary file unless committed
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file; false with errno set when NAME cannot be written.
    bool Open();
    std::FILE* file() const { return file_; }
    // Closes the file and puts it in NAME's place; false with errno set when that fails.
    bool Commit();

private:
    std::string fileName_;
    std::string target_;   // where the file ends up: NAME, or what its link names
    std::string tempName_; // empty when writing to the target directly
    std::FILE* file_ = nullptr;
};

// Why writing the output `fileName` would replace or add to what the run reads from `root` (a
// PATH or a line of the list): the file itself, a photograph's ground truth, or an image file
// inside a folder that is searched. Empty when it would not.
std::string OutputClash(const std::string& fileName, const std::string& root);

// How a run was made: the version, the settings that differ from the defaults (name and value,
// in the record's order) and the command line; as JSON fields and as a paragraph of the report.
std::vector<std::pair<std::string, std::string>> ChangedSettings(const PipelineSettings& settings);
std::string ProvenanceJson(const BatchOptions& options);
std::string ProvenanceHtml(const BatchOptions& options);

// A rough candidate's rectangle as x, y (counted from the top row), width and height.
cv::Rect CandidateBox(const RoughCandidate& candidate);

// The self-contained HTML report. Sections are written as the photographs come, into two
// temporary files (problems first, the rest after), so a large run does not hold every
// thumbnail; Finish puts the page together.
// What the report shows of one video.
struct VideoSummary
{
    std::string source;
    std::string error; // how the video failed, if it did
    std::int64_t framesLocated = 0;
    std::vector<std::int64_t> framesWithPlates;
    std::vector<double> timesWithPlates; // the times of those frames, in milliseconds
    // pictures of the first frames with plates, at most VIDEO_STRIP_FRAMES
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> strip;
};
constexpr std::size_t VIDEO_STRIP_FRAMES = 20;
std::string VideoSection(const VideoSummary& video);

class HtmlReport
{
public:
    explicit HtmlReport(std::string fileName);
    ~HtmlReport();
    HtmlReport(const HtmlReport&) = delete;
    HtmlReport& operator=(const HtmlReport&) = delete;

    // Creates the file; false with `error` set when it cannot be written.
    bool Open(std::string& error);
    void Add(const PhotoOutcome& outcome);
    bool Finish(const Summary& summary, std::string& error);
    // A video: the frames where plates were found, with a strip of their pictures.
    void AddVideo(const VideoSummary& video);
    // What the page says about how it was made: version, settings, command line.
    void SetProvenance(std::string html) { provenance_ = std::move(html); }

private:
    std::string fileName_;
    ReplacementFile page_;
    std::FILE* problems_ = nullptr;
    std::FILE* rest_ = nullptr;
    std::FILE* videos_ = nullptr;
    std::string provenance_;
    int videoCount_ = 0;
    int problemCount_ = 0;
    int restCount_ = 0;
};

// The section of one photograph in the report.
std::string ReportSection(const PhotoOutcome& outcome);
std::string HtmlEscaped(std::string_view text);
std::string Base64(const std::vector<std::uint8_t>& bytes);

// The score curve of a summary as an inline SVG picture: recall and precision at IoU 0.5
// against the minimum score. Empty for a summary without one.
std::string CurveSvg(const Summary& summary);

// The progress line: "[=====>    ] 37/126  12.3/s  0:05 left", `width` characters of bar.
std::string ProgressLine(std::size_t done, std::size_t total, double elapsedSeconds,
                         int width = 30);

// At most this many workers per core, whatever --jobs asks for.
constexpr unsigned MAX_JOBS_PER_CORE = 4;
// Starts up to `count` threads that run `work`, through `start`; a thread that cannot be
// started (no memory, a process limit) leaves fewer workers, never an exception.
std::vector<std::thread>
StartWorkers(std::size_t count, const std::function<void()>& work,
             const std::function<std::thread(const std::function<void()>&)>& start = nullptr);

// Whether standard output and standard error are terminals.
struct Terminal
{
    bool out = false;
    bool err = false;
};

// The whole of platelocate-batch; `args` without the program name. Returns the exit status.
int RunBatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err, Terminal terminal);

// Videos: a path whose extension names a video container is read frame by frame.
bool IsVideoFileName(std::string_view name);

struct VideoFrame
{
    std::int64_t index = 0; // counted from 0, skipped frames included
    double timeMs = 0;      // the container's position, or index / fps when it gives none
    cv::Mat image;
};

// Reads the selected frames of one video source (a file, a device, a stream) in order. Videos
// are decoded by a process of their own (see VideoDecoder.h); a photograph, or a pattern of
// numbered image files, is read under the photographs' checks.
class VideoReader
{
public:
    enum class Step
    {
        Frame,  // `frame` holds the next selected frame
        End,    // the source ended, or the selected part did, or the stop asked for
        Failed, // the source failed mid-way; `error` says how and `frame.index` where
    };

    VideoReader();
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    bool Open(const std::string& source, const VideoSelection& selection, std::string& error);
    Step Next(VideoFrame& frame, std::string& error);
    // How many frames Next will give, when the container says how long it is; -1 otherwise.
    std::int64_t SelectedFrameCount() const;
    bool Live() const;
    // Asked while Open and Next wait for the source (a pipe without a writer, a stream that
    // stalls): once it says true, the source is closed, Open fails and Next gives End.
    void StopWhen(std::function<bool()> requested);
    // "2 damaged frames skipped (frames 4, 5)": the frames that could not be decoded and were
    // passed over; "" when there were none.
    std::string DamagedFramesNote() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platelocate
