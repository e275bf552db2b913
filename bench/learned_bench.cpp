// The learned detector side by side with OpenCV's cascade classifier and the edge method, on the
// same decoded photographs, one thread, per set of photographs (each subfolder of PHOTOS).
//
//   platelocate_learned_bench [--model FILE] [--cascade FILE] [--methods LIST] [--repeat N]
//                             [--min-score S] PHOTOS
//
// LIST is a comma-separated choice of learned, cascade and edges (default all three). Each
// method runs N times (default 3) on every photograph; its time there is the median of those
// runs, after one warm-up run on the first photograph. Per set the program prints the median
// time of each method and the ratios, and recall and precision at IoU 0.5 against NAME.txt
// (one-to-one matching, best IoU first, as platelocate-batch --truth does). The last line gives
// the process's peak memory: run one method at a time to compare them.
#include "platelocate/detector.hpp"
#include "platelocate/platelocate.hpp"
#include "preprocess/Preprocess.h"
#include "results/Truth.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

// Opened only when the cascade method is switched on, so a machine without this OpenCV data file
// can still run the other two; --cascade names another file.
constexpr const char* DEFAULT_CASCADE =
    "/usr/share/opencv4/haarcascades/haarcascade_russian_plate_number.xml";
// Each step of detectMultiScale's size search is 10% apart. A value nearer 1 tries more sizes and
// takes longer, so changing it shifts both the times and the recall.
constexpr double CASCADE_SCALE = 1.1;
constexpr int CASCADE_NEIGHBOURS = 3;

// The values index METHOD_NAMES, Options::run and the arrays of SetScore, so they must run from 0
// without gaps, with METHOD_COUNT last.
enum Method
{
    LEARNED,
    CASCADE,
    EDGES,
    METHOD_COUNT
};
// Same order as Method: ParseOptions turns a name's position here directly into its index.
const char* const METHOD_NAMES[METHOD_COUNT] = {"learned", "cascade", "edges"};

struct Options
{
    std::string model; // empty: the default model
    std::string cascade = DEFAULT_CASCADE;
    bool run[METHOD_COUNT] = {true, true, true};
    int repeat = 3;
    float minScore = DEFAULT_MIN_SCORE;
    fs::path photos;
};

// A method that was not run keeps empty times and zero counts here; the tables check Options::run
// and print "-" for it.
struct SetScore
{
    int photographs = 0;
    std::vector<double> ms[METHOD_COUNT]; // per photograph
    int truth = 0;
    int found[METHOD_COUNT] = {};
    int matched[METHOD_COUNT] = {};
};

// Takes a copy because it sorts. An even count averages the middle two: {10, 1, 3, 2} gives 2.5.
// No values give 0, which the ratio column tests for before it divides.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Returns nothing for an unknown option, an unknown method, a repeat below 1 or a missing or
// second folder; main then prints the usage.
std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that stands last without its value matches no branch below and ends in the
        // final else, as an unknown option does.
        const bool hasValue = i + 1 < argc;
        if (arg == "--model" && hasValue) {
            options.model = argv[++i];
        } else if (arg == "--cascade" && hasValue) {
            options.cascade = argv[++i];
        } else if (arg == "--repeat" && hasValue) {
            // atoi gives 0 for text that is not a number, so the check for less than 1 rejects
            // that too.
            options.repeat = std::atoi(argv[++i]);
            if (options.repeat < 1)
                return std::nullopt;
        } else if (arg == "--min-score" && hasValue) {
            options.minScore = std::strtof(argv[++i], nullptr);
        } else if (arg == "--methods" && hasValue) {
            // The list replaces the default of all three, so every method is switched off before
            // the named ones are switched on.
            std::fill(std::begin(options.run), std::end(options.run), false);
            std::istringstream list(argv[++i]);
            std::string name;
            while (std::getline(list, name, ',')) {
                const auto at = std::find(std::begin(METHOD_NAMES), std::end(METHOD_NAMES), name);
                if (at == std::end(METHOD_NAMES))
                    return std::nullopt;
                options.run[at - std::begin(METHOD_NAMES)] = true;
            }
        } else if (options.photos.empty() && arg.rfind("--", 0) != 0) {
            // The first argument without a leading "--" is the folder; a second one finds photos
            // already filled and is refused.
            options.photos = arg;
        } else {
            return std::nullopt;
        }
    }
    if (options.photos.empty())
        return std::nullopt;
    return options;
}

// Photographs with their truth, per subfolder, both in byte order of their names.
std::map<std::string, std::vector<fs::path>> ListSets(const fs::path& root)
{
    // Keyed by path relative to the root: photographs directly in the root form the set ".",
    // deeper folders sets such as "a/b".
    std::map<std::string, std::vector<fs::path>> sets;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // The comparison is case-sensitive, so "x.JPG" is passed over, as are the truth files
        // beside the photographs.
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".jpg" || extension == ".png"))
            sets[fs::relative(entry.path().parent_path(), root).string()].push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting fixes which photograph comes first and
    // so serves for the warm-up.
    for (auto& [name, photos] : sets)
        std::sort(photos.begin(), photos.end());
    return sets;
}

// Puts the three methods behind one call that returns boxes, and keeps the detector, classifier
// and scratch between calls so that their setup stays out of the timed runs.
class Methods
{
public:
    explicit Methods(const Options& options) : options_(options)
    {
        // Built only if selected, which keeps an unused model out of the peak memory figure.
        // run(LEARNED) dereferences detector_ unchecked, so it may be called only when this option
        // is on.
        if (options.run[LEARNED])
            detector_.emplace(options.model.empty() ? PlateDetector()
                                                    : PlateDetector(options.model));
        if (options.run[CASCADE] && !cascade_.load(options.cascade))
            throw std::runtime_error("cannot load the cascade " + options.cascade);
    }

    std::vector<cv::Rect> run(Method method, const cv::Mat& photo)
    {
        std::vector<cv::Rect> boxes;
        switch (method) {
        case LEARNED:
            for (const DetectedPlate& plate : detector_->detect(photo, options_.minScore))
                boxes.push_back(plate.box);
            break;
        case CASCADE: {
            // The conversion to gray is part of the timed call. A photograph that cannot be
            // converted leaves boxes empty and counts as nothing found.
            cv::Mat bgr, gray;
            if (ToEightBitBgr(photo, bgr)) { // the same conversion as the learned detector's
                cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
                cascade_.detectMultiScale(gray, boxes, CASCADE_SCALE, CASCADE_NEIGHBOURS);
            }
            break;
        }
        case EDGES:
            for (const Plate& plate : LocatePlates(photo, settings_, scratch_).plates)
                boxes.push_back(plate.box());
            break;
        case METHOD_COUNT:
            break;
        }
        return boxes;
    }

private:
    // A reference, so the Options must outlive this object; Run's caller holds them throughout.
    const Options& options_;
    std::optional<PlateDetector> detector_;
    cv::CascadeClassifier cascade_;
    PipelineSettings settings_;
    LocateScratch scratch_;
};

std::string Fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Fraction(int count, int total)
{
    // The cast avoids integer division: 3 of 4 gives "0.750". A zero total has no meaningful share
    // and prints "-".
    return total > 0 ? Fixed(static_cast<double>(count) / total, 3) : "-";
}

int Run(const Options& options)
{
    cv::setNumThreads(1); // every method on one thread
    Methods methods(options);
    const std::map<std::string, std::vector<fs::path>> sets = ListSets(options.photos);
    if (sets.empty()) {
        std::cerr << "no photographs under " << options.photos << "\n";
        return 1;
    }
    // Stays false until every selected method has had its untimed run on the first readable
    // photograph; later sets get no warm-up of their own.
    bool warm = false;
    std::map<std::string, SetScore> scores;
    for (const auto& [name, photos] : sets) {
        SetScore& score = scores[name];
        for (const fs::path& path : photos) {
            // Decoded once, outside the timing, with depth and channels as stored, so each method
            // does its own conversion.
            const cv::Mat photo = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
            if (photo.empty()) {
                std::cerr << path.string() << ": cannot read it\n";
                // Skipped before any counting, so an unreadable photograph's plates do not lower
                // recall.
                continue;
            }
            const TruthFile truth = ReadTruth(path.string());
            std::vector<cv::Rect> truthBoxes;
            for (const TruthPlate& plate : truth.plates)
                truthBoxes.push_back(plate.box);
            ++score.photographs;
            score.truth += static_cast<int>(truthBoxes.size());
            for (int m = 0; m < METHOD_COUNT; ++m) {
                if (!options.run[m])
                    continue;
                const Method method = static_cast<Method>(m);
                if (!warm)
                    (void)methods.run(method, photo);
                std::vector<double> times;
                // Overwritten by each repeat, so only the last run's boxes are scored and the
                // counts do not grow with --repeat.
                std::vector<cv::Rect> found;
                for (int k = 0; k < options.repeat; ++k) {
                    const auto start = std::chrono::steady_clock::now();
                    found = methods.run(method, photo);
                    times.push_back(std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
                }
                score.ms[m].push_back(Median(times));
                score.found[m] += static_cast<int>(found.size());
                // Each match pairs one true plate with one found box, so this one count serves
                // both recall and precision.
                score.matched[m] +=
                    static_cast<int>(MatchBoxes(truthBoxes, found, STRICT_IOU).size());
            }
            warm = true;
        }
    }

    std::cout << "Median time per photograph (ms), one thread, median of " << options.repeat
              << " runs each";
    if (options.run[LEARNED])
        std::cout << "; learned at min score " << Fixed(options.minScore, 2);
    std::cout << "\n";
    std::printf("%-6s %7s %9s %9s %9s %16s %14s\n", "set", "photos", "learned", "cascade", "edges",
                "learned/cascade", "learned/edges");
    for (const auto& [name, s] : scores) {
        const auto median = [&](int m) { return options.run[m] ? Median(s.ms[m]) : 0.0; };
        const auto cell = [&](int m) { return options.run[m] ? Fixed(median(m), 1) : "-"; };
        // Divides the two set medians, not photograph by photograph: 20 ms against 40 ms gives
        // "0.500", and below 1 the first method is faster.
        const auto ratio = [&](int a, int b) {
            return options.run[a] && options.run[b] && median(b) > 0
                       ? Fixed(median(a) / median(b), 3)
                       : "-";
        };
        std::printf("%-6s %7d %9s %9s %9s %16s %14s\n", name.c_str(), s.photographs,
                    cell(LEARNED).c_str(), cell(CASCADE).c_str(), cell(EDGES).c_str(),
                    ratio(LEARNED, CASCADE).c_str(), ratio(LEARNED, EDGES).c_str());
    }
    std::cout << "\nRecall / precision at IoU 0.5 (found plates in brackets)\n";
    std::printf("%-6s %7s %20s %20s %20s\n", "set", "plates", "learned", "cascade", "edges");
    for (const auto& [name, s] : scores) {
        // With 10 true plates, 16 found and 8 matched, a cell reads "0.800 / 0.500 (16)".
        std::string cells[METHOD_COUNT];
        for (int m = 0; m < METHOD_COUNT; ++m)
            cells[m] = options.run[m] ? Fraction(s.matched[m], s.truth) + " / " +
                                            Fraction(s.matched[m], s.found[m]) + " (" +
                                            std::to_string(s.found[m]) + ")"
                                      : "-";
        std::printf("%-6s %7d %20s %20s %20s\n", name.c_str(), s.truth, cells[LEARNED].c_str(),
                    cells[CASCADE].c_str(), cells[EDGES].c_str());
    }
    // Linux reports ru_maxrss in kilobytes, hence the division by 1024. The peak covers the whole
    // process, image decoding included.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::cout << "\nPeak memory (max RSS) of this run: " << Fixed(usage.ru_maxrss / 1024.0, 1)
              << " MB\n";
    return 0;
}

} // namespace
} // namespace platelocate

int main(int argc, char** argv)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    const std::optional<platelocate::Options> options = platelocate::ParseOptions(argc, argv);
    if (!options) {
        std::cerr << "usage: platelocate_learned_bench [--model FILE] [--cascade FILE] "
                     "[--methods learned,cascade,edges] [--repeat N] [--min-score S] PHOTOS\n";
        return 2;
    }
    // A cascade that fails to load or a folder that cannot be opened throws, and ends here with
    // exit code 1; bad arguments give 2.
    try {
        return platelocate::Run(*options);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
