#include "batch/Batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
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
        err_ << "\r\033[K" << ProgressLine(done, total_, elapsed) << std::flush;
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
        err_ << "\r\033[K" << ProgressLine(done, total_, elapsed) << "\n" << std::flush;
        shown_ = false;
    }

private:
    std::ostream& err_;
    std::size_t total_;
    bool enabled_;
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
        if (IsImageFileName(std::filesystem::path(name).filename().string())) {
            // what a shell makes of "--report *.jpg": the name is a photograph's
            clash = option + " " + name + " has the name of an image file";
            return {};
        }
    if (outputs.size() == 2 && OutputClash(outputs[0].second, outputs[1].second) != "")
        clash = "--report and --summary-json name the same file " + options.report;
    if (!clash.empty())
        return {};
    return ExpandInputs(options.paths, in, options.shardIndex, options.shardCount,
                        [&](const std::string& root) {
                            for (const auto& [option, name] : outputs)
                                if (const std::string why = OutputClash(name, root); !why.empty()) {
                                    clash = option + " " + name + " " + why;
                                    return false;
                                }
                            return true;
                        });
}

std::string WriteError()
{
    return errno != 0 ? std::string(": ") + std::strerror(errno) : "";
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
    jobs = std::clamp<std::size_t>(jobs, 1, std::min(items.size(), MAX_JOBS_PER_CORE * cores));
    MemoryBudget budget(options.memoryBudget > 0 ? options.memoryBudget : DefaultMemoryBudget());

    // The workers are the parallelism: each runs the image library on its own core.
    const int libraryThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    WorkQueue queue(items.size(), AHEAD_PER_WORKER * jobs);
    const auto work = [&] {
        LocateScratch scratch;
        while (const std::optional<std::size_t> index = queue.Take())
            queue.Done(*index,
                       ProcessSafely(items[*index], options, scratch, report.has_value(), budget));
    };
    std::vector<std::thread> workers = StartWorkers(jobs, work);
    LocateScratch ownScratch; // when no worker could start, this thread does the work

    Progress progress(err, items.size(), terminal.err && options.progress);
    Summary summary;
    bool outputLost = false;
    progress.Show(0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (workers.empty() && queue.Take())
            queue.Done(i, ProcessSafely(items[i], options, ownScratch, report.has_value(), budget));
        std::optional<PhotoOutcome> outcome;
        while (!(outcome = queue.Collect(i, PROGRESS_INTERVAL)))
            progress.Show(i);
        if (terminal.out)
            progress.Clear(); // the line and the bar share the screen
        errno = 0;
        out << PhotoJsonLine(*outcome) << std::flush;
        if (!out) {
            // nobody reads the lines any more: the rest of the run would be lost work
            outputLost = true;
            progress.Clear();
            err << PROGRAM << "cannot write standard output" << WriteError() << "\n";
            queue.Stop();
            break;
        }
        if (!outcome->error.empty())
            ++summary.failed;
        else if (options.truth)
            summary.Add(outcome->score);
        if (outcome->error.empty() && outcome->truth.fileMismatch)
            ++summary.truthFileMismatches;
        if (report)
            report->Add(*outcome);
        progress.Show(i + 1);
    }
    for (std::thread& worker : workers)
        worker.join();
    cv::setNumThreads(libraryThreads);
    if (outputLost)
        return BATCH_PHOTO_FAILED; // an earlier report or summary stays as it was
    progress.Finish(items.size());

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
