// The learned method's minimum score and the margin for redaction, chosen on photographs with
// ground truth: per set of photographs (each folder under a ROOT that holds them), margin and
// candidate score, how many true plates the widened boxes cover (at least 90% of each plate's
// pixels) and the share of the picture they cover outside the true plates (their margins and
// the false boxes), on average; then the choice.
//
//   platelocate_redact_threshold [--model FILE] [--margins LIST] [--share S] [--jobs N] ROOT...
//
// LIST holds the margins to try, such as 0.1,0.15,0.2,0.25,0.3 (the default). The choice
// covers the most plates on the worst set, then on all, among the margins and scores whose
// share covered outside the plates stays at most S (default 0.02) on every set; of those that
// cover as many, the highest score, then the smallest margin: the fewest pixels covered.
// bench/redact_threshold.sh makes the harder copies of the shared photographs and runs this
// over them and the originals.
#include "batch/Inputs.h"
#include "imageio/ImageIo.h"
#include "platelocate/detector.hpp"
#include "redact/Redact.h"
#include "results/Truth.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <opencv2/core/utils/logger.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

// 0.05 (the lowest score the batch looks at), 0.10, ..., 0.50
constexpr int CANDIDATES = 10;
float Candidate(int index)
{
    return 0.05f * static_cast<float>(index + 1);
}

struct Options
{
    std::string model; // empty: the default model
    std::vector<double> margins = {0.1, 0.15, 0.2, 0.25, 0.3};
    double share = 0.02;
    int jobs = 4;
    std::vector<fs::path> roots;
};

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--model" && hasValue)
            options.model = argv[++i];
        else if (arg == "--margins" && hasValue) {
            options.margins.clear();
            std::istringstream list(argv[++i]);
            for (std::string margin; std::getline(list, margin, ',');)
                options.margins.push_back(std::atof(margin.c_str()));
        } else if (arg == "--share" && hasValue)
            options.share = std::atof(argv[++i]);
        else if (arg == "--jobs" && hasValue)
            options.jobs = std::max(1, std::atoi(argv[++i]));
        else if (arg.rfind("--", 0) != 0)
            options.roots.emplace_back(arg);
        else
            return std::nullopt;
    }
    if (options.roots.empty() || options.margins.empty() ||
        std::any_of(options.margins.begin(), options.margins.end(),
                    [](double m) { return !(m >= 0 && m <= MAX_REDACT_MARGIN); }))
        return std::nullopt;
    return options;
}

// One photograph: its size, its true plates and every box the detector scores at 0.05 or more.
struct Photo
{
    fs::path path;
    cv::Size size;
    std::vector<cv::Rect> truth;
    std::vector<DetectedPlate> found;
    bool read = false;
};

// The photographs with ground truth, per folder (named by its path under its root), in byte
// order.
std::map<std::string, std::vector<Photo>> ListSets(const std::vector<fs::path>& roots)
{
    std::map<std::string, std::vector<Photo>> sets;
    for (const fs::path& root : roots)
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || !IsImageFileName(entry.path().filename().string()))
                continue;
            const fs::path name = fs::relative(entry.path().parent_path(), root);
            sets[name.string()].push_back({entry.path(), {}, {}, {}, false});
        }
    for (auto& [name, photos] : sets)
        std::sort(photos.begin(), photos.end(),
                  [](const Photo& a, const Photo& b) { return a.path < b.path; });
    return sets;
}

void Detect(const PlateDetector& detector, Photo& photo)
{
    const cv::Mat image = LoadAsStored(photo.path.string());
    const TruthFile truth = ReadTruth(photo.path.string());
    if (image.empty() || !truth.error.empty())
        return;
    photo.size = image.size();
    for (const TruthPlate& plate : truth.plates)
        photo.truth.push_back(plate.box);
    photo.found = detector.detect(image, Candidate(0));
    photo.read = true;
}

struct Point
{
    int plates = 0;
    int covered = 0;
    int photographs = 0;
    double shareSum = 0; // of the picture covered
    double plateSum = 0; // of the picture the true plates take
    double extraSum = 0; // covered outside the true plates: margins and false boxes

    double coveredShare() const { return plates > 0 ? static_cast<double>(covered) / plates : 1; }
    double Average(double sum) const { return photographs > 0 ? sum / photographs : 0; }
};

Point Measure(const std::vector<Photo>& photos, float minScore, double margin)
{
    Point point;
    for (const Photo& photo : photos) {
        if (!photo.read)
            continue;
        std::vector<cv::Rect> boxes;
        for (const DetectedPlate& plate : photo.found)
            if (plate.score >= minScore)
                boxes.push_back(plate.box);
        const std::vector<cv::Rect> regions = CoveredRegions(boxes, photo.size, margin);
        for (const cv::Rect& plate : photo.truth)
            point.covered += PlateCovered(plate, regions, photo.size) ? 1 : 0;
        point.plates += static_cast<int>(photo.truth.size());
        std::vector<cv::Rect> both = regions;
        both.insert(both.end(), photo.truth.begin(), photo.truth.end());
        const double plateShare = PictureShareCovered(photo.truth, photo.size);
        point.shareSum += PictureShareCovered(regions, photo.size);
        point.plateSum += plateShare;
        point.extraSum += PictureShareCovered(both, photo.size) - plateShare;
        ++point.photographs;
    }
    return point;
}

std::string Fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Percent(double share)
{
    return Fixed(100 * share, 2) + "%";
}

// One table: a row per set, a column per candidate score.
void Table(const std::string& title, const std::vector<std::string>& names,
           const std::vector<std::vector<Point>>& points, const std::string& firstTitle,
           const std::function<std::string(const Point&)>& first,
           const std::function<std::string(const Point&)>& cell)
{
    std::printf("\n%s\n%-14s%10s", title.c_str(), "min score", firstTitle.c_str());
    for (int c = 0; c < CANDIDATES; ++c)
        std::printf("%9s", Fixed(Candidate(c), 2).c_str());
    std::printf("\n");
    for (std::size_t s = 0; s < names.size(); ++s) {
        std::printf("%-14s%10s", names[s].c_str(), first(points[s][0]).c_str());
        for (const Point& point : points[s])
            std::printf("%9s", cell(point).c_str());
        std::printf("\n");
    }
}

// How good one margin and score are: on the worst set and on all, and what they cost.
struct Choice
{
    double margin = 0;
    int candidate = 0;
    double worstCovered = 1;
    int covered = 0;
    double worstExtra = 0;
};

int Run(const Options& options)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::setNumThreads(1); // one thread per worker
    const PlateDetector detector =
        options.model.empty() ? PlateDetector() : PlateDetector(options.model);
    std::map<std::string, std::vector<Photo>> sets = ListSets(options.roots);
    std::vector<Photo*> all;
    std::vector<std::string> names;
    for (auto& [name, photos] : sets) {
        names.push_back(name);
        for (Photo& photo : photos)
            all.push_back(&photo);
    }
    if (all.empty()) {
        std::cerr << "no photographs\n";
        return 1;
    }
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < options.jobs; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < all.size();)
                Detect(detector, *all[i]);
        });
    for (std::thread& worker : workers)
        worker.join();

    std::cout << "Model " << detector.modelPath() << "\n";
    std::optional<Choice> chosen;
    std::vector<std::vector<Point>> chosenPoints;
    for (const double margin : options.margins) {
        std::vector<std::vector<Point>> points; // per set, per candidate
        for (const auto& [name, photos] : sets) {
            points.emplace_back();
            for (int c = 0; c < CANDIDATES; ++c)
                points.back().push_back(Measure(photos, Candidate(c), margin));
        }
        const std::string of = " (margin " + Fixed(margin, 2) + ")";
        Table(
            "Plates covered (at least 90% of their pixels)" + of, names, points, "plates",
            [](const Point& p) { return std::to_string(p.plates); },
            [](const Point& p) { return std::to_string(p.covered); });
        Table(
            "Share of the picture covered outside the true plates, on average" + of, names, points,
            "", [](const Point&) { return std::string(); },
            [](const Point& p) { return Percent(p.Average(p.extraSum)); });
        for (int c = 0; c < CANDIDATES; ++c) {
            Choice choice{margin, c};
            for (const std::vector<Point>& set : points) {
                const Point& point = set[static_cast<std::size_t>(c)];
                choice.worstCovered = std::min(choice.worstCovered, point.coveredShare());
                choice.worstExtra = std::max(choice.worstExtra, point.Average(point.extraSum));
                choice.covered += point.covered;
            }
            // ties go to the higher score, then to the smaller margin: the fewer pixels covered
            if (choice.worstExtra <= options.share &&
                (!chosen ||
                 std::pair(choice.worstCovered, choice.covered) >
                     std::pair(chosen->worstCovered, chosen->covered) ||
                 (std::pair(choice.worstCovered, choice.covered) ==
                      std::pair(chosen->worstCovered, chosen->covered) &&
                  margin == chosen->margin))) {
                chosen = choice;
                chosenPoints = points;
            }
        }
    }
    if (!chosen) {
        std::cout << "\nNo candidate keeps the share of the picture covered outside the plates at "
                     "most "
                  << Percent(options.share) << " on every set.\n";
        return 0;
    }
    std::cout << "\nChosen: minimum score " << Fixed(Candidate(chosen->candidate), 2) << ", margin "
              << Fixed(chosen->margin, 2) << "; worst set " << Fixed(chosen->worstCovered, 3)
              << " of its plates covered, " << chosen->covered << " plates covered in all; at most "
              << Percent(chosen->worstExtra)
              << " of the picture covered outside the plates on average\n";
    Table(
        "Share of the picture covered, on average (margin " + Fixed(chosen->margin, 2) + ")", names,
        chosenPoints, "plates'", [](const Point& p) { return Percent(p.Average(p.plateSum)); },
        [](const Point& p) { return Percent(p.Average(p.shareSum)); });
    return 0;
}

} // namespace
} // namespace platelocate

int main(int argc, char** argv)
{
    const std::optional<platelocate::Options> options = platelocate::ParseOptions(argc, argv);
    if (!options) {
        std::cerr << "usage: platelocate_redact_threshold [--model FILE] [--margins LIST] "
                     "[--share S] [--jobs N] ROOT...\n";
        return 2;
    }
    try {
        return platelocate::Run(*options);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
