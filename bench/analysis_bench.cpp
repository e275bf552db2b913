// The project's own analysis of a photograph against the image library's smoothing and edge
// passes on the same photograph, in memory, side by side.
//
//   platelocate_analysis_bench [--benchmark_...] PHOTO...
//
// Per photograph: "Analysis" is graying, equalization, rough location, the first overlay
// drawing, refinement on the fine edge image and the second drawing, as one run does them;
// "Library" is the 3 x 3 smoothing and the rough and fine edge passes. The other benchmarks
// time the pieces of each side. A summary at the end gives analysis / library per photograph.
// Photographs are named by their file name without its extension.
#include "accurate/Accurate.h"
#include "overlay/Overlay.h"
#include "pipeline/Pipeline.h"
#include "preprocess/Preprocess.h"
#include "rough/Rough.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace platelocate {

namespace {

constexpr double MAX_ANALYSIS_SHARE = 0.5; // of the library's time on the same photograph

// Every intermediate image of one run, made as the run makes it. The run's file round trips are
// lossless where they matter: the smoothed and edge files are bitmaps, and a bitmap of three
// equal channels loads as gray with exactly those values.
struct PreparedPhoto
{
    std::string label;
    cv::Mat photo;        // three 8-bit channels, as the run has it after loading
    cv::Mat equalized;    // after graying and equalization: one channel
    cv::Mat smoothedGray; // the smoothed picture, as the run reloads it
    cv::Mat roughEdges;   // the rough edge image before rough location edits it
    cv::Mat fineEdges;    // the fine edge image before refinement edits it
    std::vector<PlateCandidate> roughCandidates;
    std::size_t componentCount = 0;
};

bool Prepare(const std::string& name, PreparedPhoto& prepared)
{
    prepared.label = std::filesystem::path(name).stem().string();
    prepared.photo = LoadAsStored(name);
    if (prepared.photo.empty() || !ToEightBitBgr(prepared.photo, prepared.photo))
        return false;
    GrayHistogram histogram{};
    Graying(prepared.photo, prepared.equalized, histogram);
    HistogramEqualization(histogram, prepared.equalized);
    prepared.smoothedGray = SmoothImage(prepared.equalized);
    const PipelineSettings settings;
    prepared.roughEdges =
        EdgeImage(prepared.smoothedGray, settings.roughCannyLow, settings.roughCannyHigh);
    prepared.fineEdges =
        EdgeImage(prepared.smoothedGray, settings.fineCannyLow, settings.fineCannyHigh);

    cv::Mat edges = prepared.roughEdges.clone();
    LabelScratch scratch;
    prepared.componentCount = ExtractCharComponents(ViewOf(edges), settings, scratch).size();
    edges = prepared.roughEdges.clone();
    prepared.roughCandidates = RoughLocation(ViewOf(edges), settings, scratch).candidates;
    return true;
}

// The stages edit their images in place, so every iteration starts from fresh copies, made with
// the timer paused (copyTo reuses the buffers, so no iteration allocates for them). With the
// timer paused for the copies, an iteration costs more than it reports: keep min_time small.
void AnalysisOnly(benchmark::State& state, const PreparedPhoto* p)
{
    const PipelineSettings rough;
    LabelScratch scratch;
    cv::Mat gray, roughEdges, fineEdges;
    // drawing is the same work on a picture drawn on before, so the overlay needs no fresh copy
    cv::Mat overlay = p->photo.clone();
    for (auto _ : state) {
        state.PauseTiming();
        p->roughEdges.copyTo(roughEdges);
        p->fineEdges.copyTo(fineEdges);
        state.ResumeTiming();

        GrayHistogram histogram{};
        Graying(p->photo, gray, histogram);
        HistogramEqualization(histogram, gray);
        std::vector<PlateCandidate> candidates =
            RoughLocation(ViewOf(roughEdges), rough, scratch).candidates;
        if (AnyValid(candidates)) {
            DrawCandidates(overlay, candidates);
            RefineCandidates(ViewOf(fineEdges), candidates, scratch);
            DrawCandidates(overlay, candidates);
        }
        benchmark::DoNotOptimize(candidates.data());
        benchmark::ClobberMemory();
    }
}

// threads: 0 for the library's own choice, as in a run; 1 for its work on one core.
void Library(benchmark::State& state, const PreparedPhoto* p, int threads)
{
    const PipelineSettings settings;
    const int ownChoice = cv::getNumThreads();
    if (threads > 0)
        cv::setNumThreads(threads);
    for (auto _ : state) {
        cv::Mat smoothed = SmoothImage(p->equalized);
        cv::Mat rough = EdgeImage(p->smoothedGray, settings.roughCannyLow, settings.roughCannyHigh);
        cv::Mat fine = EdgeImage(p->smoothedGray, settings.fineCannyLow, settings.fineCannyHigh);
        benchmark::DoNotOptimize(smoothed.data);
        benchmark::DoNotOptimize(rough.data);
        benchmark::DoNotOptimize(fine.data);
    }
    cv::setNumThreads(ownChoice);
}

void GrayingAndEqualization(benchmark::State& state, const PreparedPhoto* p)
{
    cv::Mat gray;
    for (auto _ : state) {
        GrayHistogram histogram{};
        Graying(p->photo, gray, histogram);
        HistogramEqualization(histogram, gray);
        benchmark::ClobberMemory();
    }
}

void RoughLocationOnly(benchmark::State& state, const PreparedPhoto* p)
{
    const PipelineSettings rough;
    LabelScratch scratch;
    cv::Mat edges;
    for (auto _ : state) {
        state.PauseTiming();
        p->roughEdges.copyTo(edges);
        state.ResumeTiming();
        std::vector<PlateCandidate> candidates =
            RoughLocation(ViewOf(edges), rough, scratch).candidates;
        benchmark::DoNotOptimize(candidates.data());
    }
    state.counters["components"] = static_cast<double>(p->componentCount);
}

void RefinementOnly(benchmark::State& state, const PreparedPhoto* p)
{
    LabelScratch scratch;
    scratch.Prepare(p->fineEdges.cols, p->fineEdges.rows);
    cv::Mat edges;
    std::vector<PlateCandidate> candidates;
    for (auto _ : state) {
        state.PauseTiming();
        p->fineEdges.copyTo(edges);
        candidates = p->roughCandidates;
        state.ResumeTiming();
        RefineCandidates(ViewOf(edges), candidates, scratch);
        benchmark::DoNotOptimize(candidates.data());
    }
}

void OverlayOnly(benchmark::State& state, const PreparedPhoto* p)
{
    cv::Mat image = p->photo.clone();
    for (auto _ : state) {
        DrawCandidates(image, p->roughCandidates);
        benchmark::ClobberMemory();
    }
}

void SmoothingOnly(benchmark::State& state, const PreparedPhoto* p)
{
    for (auto _ : state) {
        cv::Mat smoothed = SmoothImage(p->equalized);
        benchmark::DoNotOptimize(smoothed.data);
    }
}

void EdgesOnly(benchmark::State& state, const PreparedPhoto* p, int low, int high)
{
    for (auto _ : state) {
        cv::Mat edges = EdgeImage(p->smoothedGray, low, high);
        benchmark::DoNotOptimize(edges.data);
    }
}

// The console report as usual, then analysis / library per photograph from the same runs
// (the median when the benchmarks are repeated).
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    using benchmark::ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            const std::string name = run.run_name.function_name;
            const std::size_t slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            Timing& timing = timings_[name.substr(slash + 1)][name.substr(0, slash)];
            if (median || !timing.fromMedian) {
                timing.milliseconds = run.GetAdjustedRealTime() /
                                      benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
                timing.fromMedian = median;
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        char line[256];
        out << "\nIn memory, real time per photograph (ms); the library on its own threads ("
            << cv::getNumThreads() << ") and on one:\n";
        std::snprintf(line, sizeof line, "%-20s %10s %10s %7s %7s %12s %7s\n", "photograph",
                      "analysis", "library", "ratio", "target", "library 1T", "ratio");
        out << line;
        for (const auto& [label, byName] : timings_) {
            const double analysis = Milliseconds(byName, "Analysis");
            const double library = Milliseconds(byName, "Library");
            const double oneThread = Milliseconds(byName, "LibraryOneThread");
            if (analysis <= 0 || library <= 0)
                continue;
            const double ratio = analysis / library;
            std::snprintf(line, sizeof line, "%-20s %10.3f %10.3f %7.3f %7s %12.3f %7.3f\n",
                          label.c_str(), analysis, library, ratio,
                          ratio <= MAX_ANALYSIS_SHARE ? "ok" : "MISSED", oneThread,
                          oneThread > 0 ? analysis / oneThread : 0.0);
            out << line;
        }
        out << "\nThe pieces (ms): analysis | library\n";
        std::snprintf(line, sizeof line, "%-20s %9s %9s %9s %9s | %9s %9s %9s\n", "photograph",
                      "gray+eq", "rough", "refine", "overlay", "smooth", "rough", "fine");
        out << line;
        for (const auto& [label, byName] : timings_) {
            std::snprintf(line, sizeof line, "%-20s %9.3f %9.3f %9.3f %9.3f | %9.3f %9.3f %9.3f\n",
                          label.c_str(), Milliseconds(byName, "GrayingAndEqualization"),
                          Milliseconds(byName, "RoughLocation"), Milliseconds(byName, "Refinement"),
                          Milliseconds(byName, "Overlay"), Milliseconds(byName, "Smoothing"),
                          Milliseconds(byName, "RoughEdges"), Milliseconds(byName, "FineEdges"));
            out << line;
        }
    }

private:
    struct Timing
    {
        double milliseconds = 0;
        bool fromMedian = false;
    };
    using TimingsByName = std::map<std::string, Timing>;
    static double Milliseconds(const TimingsByName& byName, const std::string& name)
    {
        const auto found = byName.find(name);
        return found == byName.end() ? 0.0 : found->second.milliseconds;
    }
    std::map<std::string, TimingsByName> timings_; // by photograph, then by benchmark
};

} // namespace

} // namespace platelocate

int main(int argc, char** argv)
{
    using namespace platelocate;
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s [--benchmark_...] PHOTO...\n", argv[0]);
        return 1;
    }
    std::vector<std::unique_ptr<PreparedPhoto>> photos;
    for (int i = 1; i < argc; ++i) {
        auto prepared = std::make_unique<PreparedPhoto>();
        if (!Prepare(argv[i], *prepared)) {
            std::fprintf(stderr, "%s: cannot load %s\n", argv[0], argv[i]);
            return 1;
        }
        if (!AnyValid(prepared->roughCandidates))
            std::fprintf(stderr, "%s: no candidate in %s; refinement and overlay are not timed\n",
                         argv[0], argv[i]);
        photos.push_back(std::move(prepared));
    }
    const PipelineSettings settings;
    const int roughLow = settings.roughCannyLow;
    const int roughHigh = settings.roughCannyHigh;
    const int fineLow = settings.fineCannyLow;
    const int fineHigh = settings.fineCannyHigh;
    for (const auto& photo : photos) {
        const PreparedPhoto* p = photo.get();
        const std::string& label = p->label;
        const auto add = [&](const std::string& what, auto&& fn) {
            benchmark::RegisterBenchmark((what + "/" + label).c_str(), fn)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        };
        add("Analysis", [p](benchmark::State& s) { AnalysisOnly(s, p); });
        add("Library", [p](benchmark::State& s) { Library(s, p, 0); });
        add("LibraryOneThread", [p](benchmark::State& s) { Library(s, p, 1); });
        add("GrayingAndEqualization", [p](benchmark::State& s) { GrayingAndEqualization(s, p); });
        add("RoughLocation", [p](benchmark::State& s) { RoughLocationOnly(s, p); });
        add("Refinement", [p](benchmark::State& s) { RefinementOnly(s, p); });
        add("Overlay", [p](benchmark::State& s) { OverlayOnly(s, p); });
        add("Smoothing", [p](benchmark::State& s) { SmoothingOnly(s, p); });
        add("RoughEdges", [=](benchmark::State& s) { EdgesOnly(s, p, roughLow, roughHigh); });
        add("FineEdges", [=](benchmark::State& s) { EdgesOnly(s, p, fineLow, fineHigh); });
    }
    SummaryReporter reporter(benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
