#include "batch/Inputs.h"
#include "batch/Memory.h"
#include "batch/Options.h"
#include "batch/OutputFile.h"
#include "batch/Outputs.h"
#include "batch/Run.h"
#include "batch/WorkLoop.h"
#include "locate/Locate.h"
#include "results/Json.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <ostream>
#include <thread>

namespace platelocate {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);
// How far the workers may run ahead of the photograph being written, per worker, so that a
// slow photograph does not let finished ones pile up.
constexpr std::size_t AHEAD_PER_WORKER = 64;

std::string Duration(double seconds)
{
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// The progress bar on a terminal; silent when disabled.
class Progress
{
public:
    Progress(std::ostream& err, std::size_t total, bool enabled)
        : err_(err), total_(total), enabled_(enabled), start_(Clock::now())
    {}

    void Show(std::size_t done)
    {
        const Clock::time_point now = Clock::now();
        if (!enabled_ || (shown_ && now - lastShown_ < PROGRESS_INTERVAL && done < total_))
            return;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        err_ << "\r\033[K" << Line(done, elapsed) << std::flush;
        shown_ = true;
        lastShown_ = now;
    }

    void Clear()
    {
        if (enabled_ && shown_)
            err_ << "\r\033[K" << std::flush;
        shown_ = false;
    }

    // The last state of the bar stays on the screen, on a line of its own.
    void Finish(std::size_t done)
    {
        if (!enabled_)
            return;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        err_ << "\r\033[K" << Line(done, elapsed) << "\n" << std::flush;
        shown_ = false;
    }

    // A video's bar carries its name, so that the bars of several tell which is which; a live
    // video has no known length: it counts its frames.
    void Name(std::string label, bool unbounded)
    {
        label_ = std::move(label) + ": ";
        unbounded_ = unbounded;
    }

private:
    std::string Line(std::size_t done, double elapsed) const
    {
        if (!unbounded_)
            return label_ + ProgressLine(done, total_, elapsed);
        return label_ + std::to_string(done) + " frames" +
               (elapsed > 0 && done > 0 ? "  " + FixedNumber(done / elapsed, 1) + "/s" : "");
    }

    std::ostream& err_;
    std::size_t total_;
    bool enabled_;
    bool unbounded_ = false;
    std::string label_;
    Clock::time_point start_;
    Clock::time_point lastShown_;
    bool shown_ = false;
};

const char* const PROGRAM = "platelocate-batch: ";

// The output files and what the command line calls them.
std::vector<std::pair<std::string, std::string>> OutputFiles(const BatchOptions& options)
{
    std::vector<std::pair<std::string, std::string>> outputs;
    if (!options.report.empty())
        outputs.emplace_back("--report", options.report);
    if (!options.summaryJson.empty())
        outputs.emplace_back("--summary-json", options.summaryJson);
    return outputs;
}

// The photographs of the run, or the reason an output would touch them (exit 2). `copies`, the
// folder of --redact, learns the inputs it must keep clear of.
InputList RunInputs(const BatchOptions& options, std::istream& in, CopyFolder* copies,
                    std::string& clash)
{
    const auto outputs = OutputFiles(options);
    for (const auto& [option, name] : outputs)
        if (const std::string file = std::filesystem::path(name).filename().string();
            IsImageFileName(file) || IsVideoFileName(file)) {
            // what a shell makes of "--report *.jpg": the name is a photograph's
            clash = option + " " + name + " has the name of an image file";
            return {};
        }
    if (outputs.size() == 2 && OutputClash(outputs[0].second, outputs[1].second) != "")
        clash = "--report and --summary-json name the same file " + options.report;
    if (!clash.empty())
        return {};
    return ExpandInputList(
        options.paths, in, options.shardIndex, options.shardCount,
        [&](const std::string& root) {
            for (const auto& [option, name] : outputs)
                if (const std::string why = OutputClash(name, root); !why.empty()) {
                    clash = option + " " + name + " " + why;
                    return false;
                }
            if (copies != nullptr)
                if (const std::string why = copies->Clash(root); !why.empty()) {
                    clash = "--redact " + options.redact + " " + why;
                    return false;
                }
            return true;
        },
        options.videoSources);
}

// The name of every input's redacted copy, by the input's path; "" with `clash` set when two
// inputs would have the same copy.
std::map<std::string, std::string> CopyNames(const BatchOptions& options, const InputList& items,
                                             std::string& clash)
{
    std::map<std::string, std::string> copies;
    std::map<std::string, std::string> inputs; // by copy
    InputList::Reader reader(items);
    for (InputItem item; reader.Next(item);) {
        std::string copy = CopyName(options.redact, item.root, item.path);
        if (item.video)
            copy = RedactedVideoName(copy);
        const auto [first, added] = inputs.emplace(copy, item.path);
        if (!added && first->second != item.path) {
            clash = "--redact " + options.redact + ": " + first->second + " and " + item.path +
                    " would both be copied to " + copy;
            return {};
        }
        copies.emplace(item.path, std::move(copy));
    }
    return copies;
}

// What the parts of a run share: the options, the locator, the outputs and the summary so far.
struct Run
{
    const BatchOptions& options;
    const Locator& locator;
    std::ostream& err;
    Terminal terminal;
    MemoryBudget& budget;
    std::size_t jobs;
    std::vector<RunOutput*> outputs; // in the order they write and finish
    Summary summary;
    bool outputLost = false;  // an output failed, standard output above all: the run stops
    bool interrupted = false; // Ctrl-C ended a live video: the run ends cleanly

    bool Stopped() const { return outputLost || interrupted; }

    bool TakesEveryFrame() const
    {
        return std::any_of(outputs.begin(), outputs.end(),
                           [](const RunOutput* output) { return output->TakesEveryFrame(); });
    }

    void Prepare(const cv::Mat& pixels, PhotoOutcome& outcome) const
    {
        for (const RunOutput* output : outputs)
            output->Prepare(pixels, outcome);
    }

    // Hands one photograph, frame or failure to every output and counts it; false when an
    // output is lost.
    bool Write(const PhotoOutcome& outcome, Progress& progress)
    {
        if (terminal.out)
            progress.Clear(); // the line and the bar share the screen
        for (RunOutput* output : outputs)
            if (std::string error; !output->Write(outcome, error))
                return Lost(error, progress);
        Count(outcome);
        return true;
    }

    bool WriteFrame(const VideoFrame& frame, const PhotoOutcome* analysed, Progress& progress)
    {
        for (RunOutput* output : outputs)
            if (std::string error;
                output->TakesEveryFrame() && !output->WriteFrame(frame, analysed, error))
                return Lost(error, progress);
        return true;
    }

    bool EndVideo(Progress& progress)
    {
        for (RunOutput* output : outputs)
            if (std::string error; !output->EndVideo(error))
                return Lost(error, progress);
        return true;
    }

    bool Lost(const std::string& error, Progress& progress)
    {
        outputLost = true;
        progress.Clear();
        err << PROGRAM << error << "\n";
        return false;
    }

    void Count(const PhotoOutcome& outcome)
    {
        if (!outcome.error.empty()) {
            ++summary.failed;
        } else if (outcome.isFrame) {
            ++summary.videoFrames;
            summary.videoFramesWithPlates += outcome.result.plates.empty() ? 0 : 1;
        } else {
            if (options.truth) {
                summary.Add(outcome.score);
                summary.read = options.locate.read;
            }
            if (options.truth && outcome.redactAsked)
                summary.AddCoverage(outcome.truthCovered, outcome.shareCovered);
            summary.truthFileMismatches += outcome.truth.fileMismatch ? 1 : 0;
            summary.truthFilesMissing += outcome.truthAsked && !outcome.truth.present ? 1 : 0;
        }
    }
};

// A photograph read, located and prepared for the outputs by a worker, within its share of
// the memory budget.
PhotoOutcome ProcessPhoto(const InputItem& item, const Run& run, LocateScratch& scratch)
{
    if (!item.error.empty())
        return FailedOutcome(item.path, item.error);
    Reservation reservation(&run.budget);
    PhotoHooks hooks;
    hooks.admit = [&](std::int64_t pixels) -> std::string {
        if (reservation.Take(PhotoMemory(pixels)))
            return "";
        return "needs about " + Megabytes(PhotoMemory(pixels)) + " of memory, more than the " +
               "memory budget of " + SizeText(run.budget.bytes());
    };
    hooks.prepare = [&](const cv::Mat& photo, PhotoOutcome& outcome) {
        run.Prepare(photo, outcome);
    };
    try {
        return LocatePhotoFile(item.path, run.locator, run.options.truth, scratch, hooks);
    } catch (const std::exception& exception) {
        return FailedOutcome(item.path, std::string("internal error: ") + exception.what());
    }
}

// The next `count` photographs of `inputs`.
void RunPhotos(Run& run, InputList::Reader& inputs, std::size_t count)
{
    const std::size_t jobs = std::min(run.jobs, count);
    Progress progress(run.err, count, run.terminal.err && run.options.progress);
    std::size_t taken = 0;
    WorkSteps steps;
    steps.next = [&]() -> std::optional<WorkItem> {
        WorkItem item;
        if (taken == count || !inputs.Next(item.photo))
            return std::nullopt;
        ++taken;
        return item;
    };
    steps.handle = [&](WorkItem& item, LocateScratch& scratch) {
        WorkDone done;
        done.outcome = ProcessPhoto(item.photo, run, scratch);
        return done;
    };
    std::size_t written = 0;
    steps.write = [&](WorkDone& done) {
        if (!run.Write(done.outcome, progress))
            return false;
        progress.Show(++written);
        return true;
    };
    steps.waiting = [&](std::size_t position) { progress.Show(position); };
    progress.Show(0);
    RunInOrder(jobs, AHEAD_PER_WORKER * jobs, steps);
    if (!run.outputLost)
        progress.Finish(count);
}

volatile std::sig_atomic_t interruptRequested = 0;

extern "C" void RequestInterrupt(int)
{
    interruptRequested = 1;
}

// While a live source is read, Ctrl-C asks the run to end after the frame being read.
class InterruptCatcher
{
public:
    explicit InterruptCatcher(bool active) : active_(active)
    {
        if (!active_)
            return;
        interruptRequested = 0;
        struct sigaction action = {};
        action.sa_handler = RequestInterrupt;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptCatcher()
    {
        if (active_)
            sigaction(SIGINT, &previous_, nullptr);
    }
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    bool Requested() const { return active_ && interruptRequested != 0; }

private:
    bool active_;
    struct sigaction previous_ = {};
};

// A frame located and prepared for the outputs by a worker, or the failure read in its place.
PhotoOutcome AnalyseFrame(const WorkItem& item, const std::string& source, const Run& run,
                          LocateScratch& scratch)
{
    PhotoOutcome outcome;
    if (item.error.empty()) {
        try {
            outcome = LocateImage(item.frame.image, run.locator, scratch);
        } catch (const std::exception& exception) {
            outcome.error = std::string("internal error: ") + exception.what();
        }
    } else {
        outcome.error = item.error;
    }
    outcome.file = source;
    outcome.isFrame = true;
    outcome.frame = item.frame.index;
    outcome.timeMs = item.frame.timeMs;
    if (outcome.error.empty())
        run.Prepare(item.frame.image, outcome);
    return outcome;
}

void RunVideo(Run& run, const InputItem& item)
{
    const BatchOptions& options = run.options;
    VideoReader reader;
    // a video named by its extension is a file; devices and streams come with --video, and may
    // be live: Ctrl-C ends them cleanly, from the moment they are opened
    std::error_code typeError;
    const std::filesystem::file_status status = std::filesystem::status(item.path, typeError);
    const bool regular = std::filesystem::is_regular_file(status);
    const bool named = std::find(options.videoSources.begin(), options.videoSources.end(),
                                 item.path) != options.videoSources.end();
    std::string error = item.error;
    if (error.empty() && !named && !regular)
        error = std::filesystem::exists(status) ? "not a regular file" : "no such file";
    const InterruptCatcher interrupt(error.empty() && !regular);
    // an output that takes every frame has the reader give them all, and the loop skips them
    const bool everyFrame = run.TakesEveryFrame();
    VideoSelection selection = options.video;
    if (everyFrame)
        selection.every = 1;
    for (RunOutput* output : run.outputs)
        output->BeginVideo(item.path);
    reader.StopWhen([&] { return interrupt.Requested(); }); // a source that waits or stalls
    if (!error.empty() || !reader.Open(item.path, selection, error)) {
        Progress silent(run.err, 0, false);
        if (interrupt.Requested()) { // Ctrl-C before the source sent anything
            run.interrupted = true;
            run.EndVideo(silent);
            return;
        }
        if (run.Write(FailedOutcome(item.path, error), silent))
            run.EndVideo(silent);
        return;
    }

    const std::int64_t every = options.video.every;
    std::int64_t total = reader.SelectedFrameCount();
    if (everyFrame && total > 0)
        total = (total + every - 1) / every;
    Progress progress(run.err, total > 0 ? static_cast<std::size_t>(total) : 0,
                      run.terminal.err && options.progress);
    progress.Name(item.path, total < 0);
    std::int64_t read = 0;
    bool ended = false;
    WorkSteps steps;
    steps.next = [&]() -> std::optional<WorkItem> {
        if (ended || interrupt.Requested())
            return std::nullopt;
        WorkItem frame;
        try {
            const VideoReader::Step step = reader.Next(frame.frame, frame.error);
            if (step == VideoReader::Step::End) {
                ended = true;
                return std::nullopt;
            }
            ended = step == VideoReader::Step::Failed;
            if (ended)
                return frame;
            frame.analyse = read++ % every == 0 || !everyFrame;
            const std::uint64_t bytes =
                PhotoMemory(static_cast<std::int64_t>(frame.frame.image.total()));
            frame.reservation = Reservation(&run.budget);
            if (!frame.reservation.Take(bytes)) {
                frame.error = "frame " + std::to_string(frame.frame.index) + " needs about " +
                              Megabytes(bytes) + " of memory, more than the memory budget of " +
                              SizeText(run.budget.bytes());
                frame.frame.image.release();
                frame.analyse = true;
                ended = true;
            }
        } catch (const std::exception& exception) {
            frame.error = std::string("internal error: ") + exception.what();
            frame.frame.image.release();
            frame.analyse = true;
            ended = true;
        }
        return frame;
    };
    steps.handle = [&](WorkItem& frame, LocateScratch& scratch) {
        WorkDone done;
        done.analysed = frame.analyse;
        if (frame.analyse)
            done.outcome = AnalyseFrame(frame, item.path, run, scratch);
        if (everyFrame && frame.error.empty()) {
            done.frame = std::move(frame.frame);
            done.reservation = std::move(frame.reservation);
        }
        return done; // otherwise the frame's pixels and their share go back here, in the worker
    };
    std::size_t written = 0;
    steps.write = [&](WorkDone& done) {
        if (done.analysed) {
            if (!run.Write(done.outcome, progress))
                return false;
            ++written;
        }
        if (!done.frame.image.empty() &&
            !run.WriteFrame(done.frame, done.analysed ? &done.outcome : nullptr, progress))
            return false;
        progress.Show(written);
        return true;
    };
    steps.waiting = [&](std::size_t) { progress.Show(written); };
    progress.Show(0);
    RunInOrder(run.jobs, AHEAD_PER_WORKER * run.jobs, steps);
    if (run.outputLost)
        return;
    progress.Finish(written);
    if (const std::string note = reader.DamagedFramesNote(); !note.empty())
        run.err << PROGRAM << item.path << ": " << note << "\n";
    if (!run.EndVideo(progress))
        return;
    run.interrupted = interrupt.Requested();
}

} // namespace

std::string ProgressLine(std::size_t done, std::size_t total, double elapsedSeconds, int width)
{
    const double share = total > 0 ? static_cast<double>(done) / total : 1.0;
    const int filled = static_cast<int>(share * width);
    std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '=');
    if (filled < width)
        bar += ">" + std::string(static_cast<std::size_t>(width - filled - 1), ' ');
    bar += "] " + std::to_string(done) + "/" + std::to_string(total);
    if (done == 0 || elapsedSeconds <= 0)
        return bar;
    const double rate = done / elapsedSeconds;
    bar += "  " + FixedNumber(rate, 1) + "/s";
    bar += done >= total ? "  " + Duration(elapsedSeconds) + " in all"
                         : "  " + Duration((total - done) / rate) + " left";
    return bar;
}

int RunBatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err, Terminal terminal, const std::vector<RunOutput*>& moreOutputs)
{
    ParsedOptions parsed = ParseBatchOptions(args);
    if (!parsed.error.empty()) {
        err << PROGRAM << parsed.error
            << "\nTry 'platelocate-batch --help' for more information.\n";
        return BATCH_USAGE;
    }
    BatchOptions& options = parsed.options;
    if (options.help) {
        out << BatchHelp();
        return BATCH_DONE;
    }
    if (options.version) {
        out << "platelocate-batch " << Version() << "\n";
        return BATCH_DONE;
    }
    // a model that cannot be used stops the run before any photograph is looked at
    std::string error;
    const std::shared_ptr<const Locator> locator =
        LoadLocator(options.locate, OptionSpelling::CommandLine, error);
    if (locator == nullptr) {
        err << PROGRAM << error << "\n";
        return BATCH_USAGE;
    }
    options.commandLine = {"platelocate-batch"};
    options.commandLine.insert(options.commandLine.end(), args.begin(), args.end());

    std::string clash;
    std::optional<CopyFolder> copyFolder;
    if (!options.redact.empty())
        copyFolder.emplace(options.redact);
    const InputList items = RunInputs(options, in, copyFolder ? &*copyFolder : nullptr, clash);
    std::map<std::string, std::string> copies;
    if (clash.empty() && copyFolder)
        copies = CopyNames(options, items, clash);
    if (!clash.empty()) {
        err << PROGRAM << clash << "; nothing was written\n";
        return BATCH_USAGE;
    }
    if (items.inputSize() == 0) {
        err << PROGRAM << "no photographs\n";
        return BATCH_PHOTO_FAILED;
    }
    // a share of a small input may hold nothing: the run is done, with empty outputs
    if (items.empty() && !options.quiet)
        err << PROGRAM << "shard " << options.shardIndex << " of " << options.shardCount
            << " is empty: the input has " << items.inputSize()
            << (items.inputSize() == 1 ? " item, in another shard\n"
                                       : " items, all in the other shards\n");

    // The output files are made first, so a run that cannot keep its results never starts.
    JsonLinesOutput lines(out, options.locate.read, options.locate.region);
    std::optional<ReportOutput> report;
    if (!options.report.empty() && !report.emplace(options).Open(error)) {
        err << PROGRAM << error << "\n";
        return BATCH_OUTPUT_FAILED;
    }
    std::optional<SummaryOutput> summaryOutput;
    if (options.truth && !summaryOutput.emplace(options, err).Open(error)) {
        err << PROGRAM << error << "\n";
        return BATCH_OUTPUT_FAILED;
    }
    std::optional<RedactOutput> redact;
    if (copyFolder &&
        !redact.emplace(options, std::move(*copyFolder), std::move(copies)).Open(error)) {
        err << PROGRAM << error << "\n";
        return BATCH_OUTPUT_FAILED;
    }

    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::size_t jobs = options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : cores;
    jobs = std::clamp<std::size_t>(jobs, 1, MAX_JOBS_PER_CORE * cores);
    MemoryBudget budget(options.memoryBudget > 0 ? options.memoryBudget : DefaultMemoryBudget());

    // The workers are the parallelism: each runs the image library on its own core.
    const int libraryThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    Run run{options, *locator, err, terminal, budget, jobs, {&lines}, {}};
    if (summaryOutput)
        run.outputs.push_back(&*summaryOutput);
    if (report)
        run.outputs.push_back(&*report);
    if (redact)
        run.outputs.push_back(&*redact);
    run.outputs.insert(run.outputs.end(), moreOutputs.begin(), moreOutputs.end());
    // photographs in runs between the videos, each video frame by frame
    InputList::Reader inputs(items);
    while (inputs.position() < items.size() && !run.Stopped()) {
        if (InputItem video; inputs.NextIsVideo() && inputs.Next(video))
            RunVideo(run, video);
        else
            RunPhotos(run, inputs, items.PhotosFrom(inputs.position()));
    }
    cv::setNumThreads(libraryThreads);
    if (run.outputLost)
        return BATCH_PHOTO_FAILED; // an earlier report or summary stays as it was

    int status = run.summary.failed > 0 ? BATCH_PHOTO_FAILED : BATCH_DONE;
    for (RunOutput* output : run.outputs)
        if (!output->Finish(run.summary, error)) {
            err << PROGRAM << error << "\n";
            status = BATCH_OUTPUT_FAILED;
        }
    return status;
}

} // namespace platelocate
