#include "batch/Batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <system_error>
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

    // A live video has no known length: it counts its frames.
    void Unbounded(std::string label)
    {
        unbounded_ = true;
        label_ = std::move(label);
    }

private:
    std::string Line(std::size_t done, double elapsed) const
    {
        if (!unbounded_)
            return ProgressLine(done, total_, elapsed);
        return label_ + ": " + std::to_string(done) + " frames" +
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

PhotoOutcome ProcessSafely(const InputItem& item, const BatchOptions& options,
                           LocateScratch& scratch, bool makeThumbnail, MemoryBudget& budget)
{
    try {
        return ProcessPhoto(item, options, scratch, makeThumbnail, &budget);
    } catch (const std::exception& exception) {
        PhotoOutcome outcome;
        outcome.file = item.path;
        outcome.error = std::string("internal error: ") + exception.what();
        return outcome;
    }
}

// The photographs of the run, taken by the workers in order and handed back in order. Only
// the results in flight are held: one slot for each photograph the workers may be ahead.
class WorkQueue
{
public:
    WorkQueue(std::size_t count, std::size_t ahead)
        : count_(count), results_(std::max<std::size_t>(std::min(count, ahead), 1))
    {}

    // The next photograph to process, or nothing when all are taken or the run stops.
    std::optional<std::size_t> Take()
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
            return stopped_ || next_ >= count_ || next_ < written_ + results_.size();
        });
        if (stopped_ || next_ >= count_)
            return std::nullopt;
        const std::size_t index = next_++;
        if (next_ == count_) {
            lock.unlock();
            room_.notify_all(); // the others waiting for room have nothing left to take
        }
        return index;
    }

    void Done(std::size_t index, PhotoOutcome outcome)
    {
        {
            std::lock_guard lock(mutex_);
            results_[index % results_.size()] = std::move(outcome);
        }
        ready_.notify_all();
    }

    // Waits up to `timeout` for the result at `index`, which the caller then owns.
    std::optional<PhotoOutcome> Collect(std::size_t index, Clock::duration timeout)
    {
        std::unique_lock lock(mutex_);
        std::optional<PhotoOutcome>& slot = results_[index % results_.size()];
        if (!ready_.wait_for(lock, timeout, [&] { return slot.has_value(); }))
            return std::nullopt;
        std::optional<PhotoOutcome> outcome = std::move(slot);
        slot.reset();
        written_ = index + 1;
        lock.unlock();
        room_.notify_one(); // one slot is free: one worker can go on
        return outcome;
    }

    // No photograph is handed out any more; those being processed finish.
    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        room_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::size_t count_;
    std::vector<std::optional<PhotoOutcome>> results_;
    std::size_t next_ = 0;
    std::size_t written_ = 0;
    bool stopped_ = false;
};

const char* const PROGRAM = "platelocate-batch: ";

// The outputs and what the command line calls them.
std::vector<std::pair<std::string, std::string>> Outputs(const BatchOptions& options)
{
    std::vector<std::pair<std::string, std::string>> outputs;
    if (!options.report.empty())
        outputs.emplace_back("--report", options.report);
    if (!options.summaryJson.empty())
        outputs.emplace_back("--summary-json", options.summaryJson);
    return outputs;
}

// The photographs of the run, or the reason an output would touch them (exit 2).
std::vector<InputItem> RunInputs(const BatchOptions& options, std::istream& in, std::string& clash)
{
    const auto outputs = Outputs(options);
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
    return ExpandInputs(
        options.paths, in, options.shardIndex, options.shardCount,
        [&](const std::string& root) {
            for (const auto& [option, name] : outputs)
                if (const std::string why = OutputClash(name, root); !why.empty()) {
                    clash = option + " " + name + " " + why;
                    return false;
                }
            return true;
        },
        options.videoSources);
}

std::string WriteError()
{
    return errno != 0 ? std::string(": ") + std::strerror(errno) : "";
}

// What the parts of a run share: the options, the outputs and the summary so far.
struct Run
{
    const BatchOptions& options;
    std::ostream& out;
    std::ostream& err;
    Terminal terminal;
    HtmlReport* report;
    MemoryBudget& budget;
    std::size_t jobs;
    Summary summary;
    bool outputLost = false;  // standard output failed: the run stops
    bool interrupted = false; // Ctrl-C ended a live video: the run ends cleanly

    bool Stopped() const { return outputLost || interrupted; }

    // Writes the line of one photograph or frame; false when standard output is gone.
    bool Write(const PhotoOutcome& outcome, Progress& progress)
    {
        if (terminal.out)
            progress.Clear(); // the line and the bar share the screen
        errno = 0;
        out << PhotoJsonLine(outcome) << std::flush;
        if (out)
            return true;
        // nobody reads the lines any more: the rest of the run would be lost work
        outputLost = true;
        progress.Clear();
        err << PROGRAM << "cannot write standard output" << WriteError() << "\n";
        return false;
    }
};

void RunPhotos(Run& run, const std::vector<InputItem>& items)
{
    const BatchOptions& options = run.options;
    const bool thumbnails = run.report != nullptr;
    const std::size_t jobs = std::min(run.jobs, items.size());
    WorkQueue queue(items.size(), AHEAD_PER_WORKER * jobs);
    const auto work = [&] {
        LocateScratch scratch;
        while (const std::optional<std::size_t> index = queue.Take())
            queue.Done(*index,
                       ProcessSafely(items[*index], options, scratch, thumbnails, run.budget));
    };
    std::vector<std::thread> workers = StartWorkers(jobs, work);
    LocateScratch ownScratch; // when no worker could start, this thread does the work

    Progress progress(run.err, items.size(), run.terminal.err && options.progress);
    Summary& summary = run.summary;
    progress.Show(0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (workers.empty() && queue.Take())
            queue.Done(i, ProcessSafely(items[i], options, ownScratch, thumbnails, run.budget));
        std::optional<PhotoOutcome> outcome;
        while (!(outcome = queue.Collect(i, PROGRESS_INTERVAL)))
            progress.Show(i);
        if (!run.Write(*outcome, progress)) {
            queue.Stop();
            break;
        }
        if (!outcome->error.empty())
            ++summary.failed;
        else if (options.truth)
            summary.Add(outcome->score);
        if (outcome->error.empty() && outcome->truth.fileMismatch)
            ++summary.truthFileMismatches;
        if (run.report)
            run.report->Add(*outcome);
        progress.Show(i + 1);
    }
    for (std::thread& worker : workers)
        worker.join();
    if (!run.outputLost)
        progress.Finish(items.size());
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

// A frame read, or how the video failed at that point.
struct FrameTask
{
    std::int64_t sequence = 0; // position among the frames read
    VideoFrame frame;
    std::string error;
};

// The frames of one video: read in order by one thread, analysed by the workers, written in
// order. Only the frames in flight are held.
class FrameQueue
{
public:
    explicit FrameQueue(std::size_t ahead) : ahead_(ahead) {}

    // Waits for room; false when the run stops.
    bool Push(FrameTask task)
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
            return stopped_ || task.sequence < written_ + static_cast<std::int64_t>(ahead_);
        });
        if (stopped_)
            return false;
        pending_.push_back(std::move(task));
        lock.unlock();
        work_.notify_one();
        return true;
    }

    // No more frames will come.
    void Close(std::int64_t count)
    {
        {
            std::lock_guard lock(mutex_);
            count_ = count;
        }
        work_.notify_all();
        ready_.notify_all();
    }

    // The next frame to analyse; nothing when the video is done or the run stops. With
    // `wait` false, nothing when no frame is waiting either.
    std::optional<FrameTask> Take(bool wait = true)
    {
        std::unique_lock lock(mutex_);
        if (wait)
            work_.wait(lock, [&] { return stopped_ || !pending_.empty() || count_ >= 0; });
        if (stopped_ || pending_.empty())
            return std::nullopt;
        FrameTask task = std::move(pending_.front());
        pending_.pop_front();
        return task;
    }

    void Done(std::int64_t sequence, PhotoOutcome outcome)
    {
        {
            std::lock_guard lock(mutex_);
            done_.emplace(sequence, std::move(outcome));
        }
        ready_.notify_all();
    }

    // Waits up to `timeout` for the frame at `sequence`; `finished` when there is none to come.
    std::optional<PhotoOutcome> Collect(std::int64_t sequence, Clock::duration timeout,
                                        bool& finished)
    {
        std::unique_lock lock(mutex_);
        const auto ready = [&] {
            return done_.count(sequence) > 0 || (count_ >= 0 && sequence >= count_);
        };
        finished = false;
        if (!ready_.wait_for(lock, timeout, ready))
            return std::nullopt;
        const auto found = done_.find(sequence);
        if (found == done_.end()) {
            finished = true;
            return std::nullopt;
        }
        PhotoOutcome outcome = std::move(found->second);
        done_.erase(found);
        written_ = sequence + 1;
        lock.unlock();
        room_.notify_all();
        return outcome;
    }

    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        room_.notify_all();
        work_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable work_;
    std::condition_variable ready_;
    std::size_t ahead_;
    std::deque<FrameTask> pending_;
    std::map<std::int64_t, PhotoOutcome> done_;
    std::int64_t written_ = 0;
    std::int64_t count_ = -1; // frames read in all, once the reader is done
    bool stopped_ = false;
};

PhotoOutcome AnalyseFrame(const FrameTask& task, const std::string& source,
                          const BatchOptions& options, LocateScratch& scratch, bool thumbnail)
{
    PhotoOutcome outcome;
    if (task.error.empty()) {
        try {
            outcome = ProcessImage(task.frame.image, options, scratch);
        } catch (const std::exception& exception) {
            outcome.error = std::string("internal error: ") + exception.what();
        }
    } else {
        outcome.error = task.error;
    }
    outcome.file = source;
    outcome.isFrame = true;
    outcome.frame = task.frame.index;
    outcome.timeMs = task.frame.timeMs;
    if (thumbnail && outcome.error.empty() && !outcome.result.plates.empty())
        outcome.thumbnail = ReportThumbnail(task.frame.image, outcome.result, {}, {});
    return outcome;
}

void RunVideo(Run& run, const InputItem& item)
{
    const BatchOptions& options = run.options;
    VideoSummary video;
    video.source = item.path;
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
    reader.StopWhen([&] { return interrupt.Requested(); }); // a source that waits or stalls
    if (!error.empty() || !reader.Open(item.path, options.video, error)) {
        if (interrupt.Requested()) { // Ctrl-C before the source sent anything
            run.interrupted = true;
            return;
        }
        PhotoOutcome failed;
        failed.file = item.path;
        failed.error = error;
        Progress silent(run.err, 0, false);
        if (!run.Write(failed, silent))
            return;
        ++run.summary.failed;
        video.error = error;
        if (run.report)
            run.report->AddVideo(video);
        return;
    }

    const std::int64_t total = reader.SelectedFrameCount();
    Progress progress(run.err, total > 0 ? static_cast<std::size_t>(total) : 0,
                      run.terminal.err && options.progress);
    if (total < 0)
        progress.Unbounded(item.path);
    FrameQueue queue(AHEAD_PER_WORKER * run.jobs);
    std::thread readerThread([&] {
        std::int64_t sequence = 0;
        while (!interrupt.Requested()) {
            FrameTask task;
            task.sequence = sequence;
            const VideoReader::Step step = reader.Next(task.frame, task.error);
            if (step == VideoReader::Step::End)
                break;
            const bool failed = step == VideoReader::Step::Failed;
            if (!queue.Push(std::move(task)))
                break;
            ++sequence;
            if (failed)
                break;
        }
        queue.Close(sequence);
    });
    const bool thumbnails = run.report != nullptr;
    const auto work = [&] {
        LocateScratch scratch;
        while (std::optional<FrameTask> task = queue.Take())
            queue.Done(task->sequence,
                       AnalyseFrame(*task, item.path, options, scratch, thumbnails));
    };
    std::vector<std::thread> workers = StartWorkers(run.jobs, work);
    LocateScratch ownScratch; // when no worker could start, this thread does the work

    std::int64_t written = 0;
    progress.Show(0);
    for (;;) {
        if (workers.empty())
            if (std::optional<FrameTask> task = queue.Take(false))
                queue.Done(task->sequence,
                           AnalyseFrame(*task, item.path, options, ownScratch, thumbnails));
        bool finished = false;
        std::optional<PhotoOutcome> outcome = queue.Collect(written, PROGRESS_INTERVAL, finished);
        if (finished)
            break;
        if (!outcome) {
            progress.Show(static_cast<std::size_t>(written));
            continue;
        }
        if (!run.Write(*outcome, progress)) {
            queue.Stop();
            break;
        }
        ++written;
        if (!outcome->error.empty()) {
            ++run.summary.failed;
            video.error = outcome->error;
        } else {
            ++run.summary.videoFrames;
            ++video.framesLocated;
            if (!outcome->result.plates.empty()) {
                ++run.summary.videoFramesWithPlates;
                video.framesWithPlates.push_back(outcome->frame);
                video.timesWithPlates.push_back(outcome->timeMs);
                if (video.strip.size() < VIDEO_STRIP_FRAMES && !outcome->thumbnail.empty())
                    video.strip.emplace_back(outcome->frame, std::move(outcome->thumbnail));
            }
        }
        progress.Show(static_cast<std::size_t>(written));
    }
    queue.Stop();
    readerThread.join();
    for (std::thread& worker : workers)
        worker.join();
    if (run.outputLost)
        return;
    progress.Finish(static_cast<std::size_t>(written));
    if (const std::string note = reader.DamagedFramesNote(); !note.empty())
        run.err << PROGRAM << item.path << ": " << note << "\n";
    if (run.report)
        run.report->AddVideo(video);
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

std::vector<std::thread>
StartWorkers(std::size_t count, const std::function<void()>& work,
             const std::function<std::thread(const std::function<void()>&)>& start)
{
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < count; ++w) {
        try {
            workers.push_back(start ? start(work) : std::thread(work));
        } catch (const std::system_error&) {
            break; // the ones already running do the work
        }
    }
    return workers;
}

int RunBatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err, Terminal terminal)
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
    if (const std::string error = PrepareMethod(options); !error.empty()) {
        err << PROGRAM << error << "\n";
        return BATCH_USAGE;
    }
    options.commandLine = {"platelocate-batch"};
    options.commandLine.insert(options.commandLine.end(), args.begin(), args.end());

    std::string clash;
    const std::vector<InputItem> items = RunInputs(options, in, clash);
    if (!clash.empty()) {
        err << PROGRAM << clash << "; nothing was written\n";
        return BATCH_USAGE;
    }
    if (items.empty()) {
        err << PROGRAM << "no photographs\n";
        return BATCH_PHOTO_FAILED;
    }

    // The output files are made first, so a run that cannot keep its results never starts.
    std::string error;
    std::optional<HtmlReport> report;
    if (!options.report.empty()) {
        report.emplace(options.report);
        if (!report->Open(error)) {
            err << PROGRAM << error << "\n";
            return BATCH_OUTPUT_FAILED;
        }
        report->SetProvenance(ProvenanceHtml(options));
    }
    std::optional<ReplacementFile> summaryFile;
    if (!options.summaryJson.empty()) {
        summaryFile.emplace(options.summaryJson);
        if (!summaryFile->Open()) {
            err << PROGRAM << "cannot write " << options.summaryJson << "\n";
            return BATCH_OUTPUT_FAILED;
        }
    }

    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::size_t jobs = options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : cores;
    jobs = std::clamp<std::size_t>(jobs, 1, MAX_JOBS_PER_CORE * cores);
    MemoryBudget budget(options.memoryBudget > 0 ? options.memoryBudget : DefaultMemoryBudget());

    // The workers are the parallelism: each runs the image library on its own core.
    const int libraryThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    Run run{options, out, err, terminal, report ? &*report : nullptr, budget, jobs, {}};
    // photographs in runs between the videos, each video frame by frame
    for (std::size_t first = 0; first < items.size() && !run.Stopped();) {
        if (items[first].video) {
            RunVideo(run, items[first++]);
            continue;
        }
        std::size_t last = first;
        while (last < items.size() && !items[last].video)
            ++last;
        RunPhotos(run, {items.begin() + static_cast<std::ptrdiff_t>(first),
                        items.begin() + static_cast<std::ptrdiff_t>(last)});
        first = last;
    }
    cv::setNumThreads(libraryThreads);
    if (run.outputLost)
        return BATCH_PHOTO_FAILED; // an earlier report or summary stays as it was
    const Summary& summary = run.summary;

    int status = summary.failed > 0 ? BATCH_PHOTO_FAILED : BATCH_DONE;
    if (!options.truth)
        return status;
    if (!options.quiet)
        err << SummaryText(summary);
    if (summaryFile) {
        const std::string json = SummaryJson(summary, ProvenanceJson(options));
        if (std::fwrite(json.data(), 1, json.size(), summaryFile->file()) != json.size() ||
            !summaryFile->Commit()) {
            err << PROGRAM << "cannot write " << options.summaryJson << "\n";
            status = BATCH_OUTPUT_FAILED;
        }
    }
    if (report && !report->Finish(summary, error)) {
        err << PROGRAM << error << "\n";
        status = BATCH_OUTPUT_FAILED;
    }
    return status;
}

} // namespace platelocate
