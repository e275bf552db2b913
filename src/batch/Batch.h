#pragma once

#include "platelocate/platelocate.hpp"

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace platelocate {

// Exit statuses of platelocate-batch.
constexpr int BATCH_DONE = 0;          // every photograph was read and located
constexpr int BATCH_PHOTO_FAILED = 1;  // at least one photograph (or its truth file) failed
constexpr int BATCH_USAGE = 2;         // the command line is wrong; nothing was processed
constexpr int BATCH_OUTPUT_FAILED = 3; // the report or the summary file cannot be written

struct BatchOptions
{
    std::vector<std::string> paths; // files, folders, or "-" for a list on standard input
    int jobs = 0;                   // workers; 0 means one per core
    int shardIndex = 1;             // this run takes part shardIndex of shardCount
    int shardCount = 1;
    PipelineSettings settings;
    bool truth = false;
    std::string summaryJson; // file names; empty when not asked for
    std::string report;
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
std::string BatchHelp();

// Sets one field of PipelineSettings from "NAME=VALUE". Flags take 0, 1, true, false, on or
// off, integers whole numbers, the others finite decimal numbers. Returns the error, or "".
std::string AssignSetting(PipelineSettings& settings, std::string_view assignment);
// Every field as "name=value", in the record's order.
std::vector<std::string> DescribeSettings(const PipelineSettings& settings);

// One photograph to process: its path, or a reason it cannot even be looked at.
struct InputItem
{
    std::string path;
    std::string error;
};

bool IsImageFileName(std::string_view name);
// Files as given, folders searched (recursively) for image files in sorted byte order, and
// for "-" each non-empty line of `list` treated the same way; in the order given.
std::vector<InputItem> ExpandInputs(const std::vector<std::string>& paths, std::istream& list);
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
    std::string error; // a line that cannot be read, or a file that cannot be opened
};

std::string TruthFileName(const std::string& photoPath);
TruthFile ParseTruth(std::istream& in, const std::string& fileName);
TruthFile ReadTruth(const std::string& photoPath);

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
};

PhotoScore ScorePhoto(const std::vector<TruthPlate>& truth, const std::vector<Plate>& plates);

struct Summary
{
    int photographs = 0; // read and located; failures are counted apart
    int failed = 0;
    int truthPlates = 0;
    int foundPlates = 0;
    int matchedStrict = 0;
    int matchedLoose = 0;
    int photographsHitStrict = 0; // with at least one plate matched at IoU 0.5

    void Add(const PhotoScore& score);
};

// A fraction from 0 to 1; 0 when nothing was counted.
double Fraction(int count, int total);
// One JSON object with the keys photographs, truth_plates, found_plates, recall_iou50,
// precision_iou50, recall_iou30, precision_iou30, photographs_hit_iou50.
std::string SummaryJson(const Summary& summary);
std::string SummaryText(const Summary& summary);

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
    std::vector<std::uint8_t> thumbnail; // JPEG with the plates drawn, for the report
};

PhotoOutcome ProcessPhoto(const InputItem& item, const BatchOptions& options,
                          LocateScratch& scratch, bool makeThumbnail);
// The same for a photograph already in memory, as cv::imread with cv::IMREAD_UNCHANGED gives
// it: no file, no ground truth; `milliseconds` is the time spent locating.
PhotoOutcome ProcessImage(const cv::Mat& photo, const BatchOptions& options,
                          LocateScratch& scratch);
// The photograph's line of JSON Lines, "\n" included.
std::string PhotoJsonLine(const PhotoOutcome& outcome);

// The self-contained HTML report. Sections are written as the photographs come, into two
// temporary files (problems first, the rest after), so a large run does not hold every
// thumbnail; Finish puts the page together.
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

private:
    std::string fileName_;
    std::FILE* page_ = nullptr;
    std::FILE* problems_ = nullptr;
    std::FILE* rest_ = nullptr;
    int problemCount_ = 0;
    int restCount_ = 0;
};

// The section of one photograph in the report.
std::string ReportSection(const PhotoOutcome& outcome);
std::string HtmlEscaped(std::string_view text);
std::string Base64(const std::vector<std::uint8_t>& bytes);

// The progress line: "[=====>    ] 37/126  12.3/s  0:05 left", `width` characters of bar.
std::string ProgressLine(std::size_t done, std::size_t total, double elapsedSeconds,
                         int width = 30);

// Whether standard output and standard error are terminals.
struct Terminal
{
    bool out = false;
    bool err = false;
};

// The whole of platelocate-batch; `args` without the program name. Returns the exit status.
int RunBatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err, Terminal terminal);

} // namespace platelocate
