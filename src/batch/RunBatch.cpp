#include "batch/Batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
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

private:
    std::ostream& err_;
    std::size_t total_;
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point lastShown_;
    bool shown_ = false;
};

PhotoOutcome ProcessSafely(const InputItem& item, const BatchOptions& options,
                           LocateScratch& scratch, bool makeThumbnail)
{
    try {
        return ProcessPhoto(item, options, scratch, makeThumbnail);
    } catch (const std::exception& exception) {
        PhotoOutcome outcome;
        outcome.file = item.path;
        outcome.error = std::string("internal error: ") + exception.what();
        return outcome;
    }
}

// The photographs of the run, taken by the workers in order and handed back in order.
class WorkQueue
{
public:
    WorkQueue(std::size_t count, std::size_t ahead) : results_(count), ahead_(ahead) {}

    // The next photograph to process, or nothing when all are taken.
    std::optional<std::size_t> Take()
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return next_ >= results_.size() || next_ < written_ + ahead_; });
        if (next_ >= results_.size())
            return std::nullopt;
        return next_++;
    }

    void Done(std::size_t index, PhotoOutcome outcome)
    {
        {
            std::lock_guard lock(mutex_);
            results_[index] = std::move(outcome);
        }
        ready_.notify_all();
    }

    // Waits up to `timeout` for the result at `index`, which the caller then owns.
    std::optional<PhotoOutcome> Collect(std::size_t index, Clock::duration timeout)
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return results_[index].has_value(); }))
            return std::nullopt;
        std::optional<PhotoOutcome> outcome = std::move(results_[index]);
        results_[index].reset();
        written_ = index + 1;
        lock.unlock();
        room_.notify_all();
        return outcome;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::vector<std::optional<PhotoOutcome>> results_;
    std::size_t ahead_;
    std::size_t next_ = 0;
    std::size_t written_ = 0;
};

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
             std::ostream& err, Terminal terminal)
{
    const ParsedOptions parsed = ParseBatchOptions(args);
    if (!parsed.error.empty()) {
        err << "platelocate-batch: " << parsed.error
            << "\nTry 'platelocate-batch --help' for more information.\n";
        return BATCH_USAGE;
    }
    const BatchOptions& options = parsed.options;
    if (options.help) {
        out << BatchHelp();
        return BATCH_DONE;
    }
    if (options.version) {
        out << "platelocate-batch " << Version() << "\n";
        return BATCH_DONE;
    }

    // The output files are made first, so a run that cannot keep its results never starts.
    std::string error;
    std::optional<HtmlReport> report;
    if (!options.report.empty()) {
        report.emplace(options.report);
        if (!report->Open(error)) {
            err << "platelocate-batch: " << error << "\n";
            return BATCH_OUTPUT_FAILED;
        }
    }
    std::ofstream summaryFile;
    if (!options.summaryJson.empty()) {
        summaryFile.open(options.summaryJson, std::ios::binary | std::ios::trunc);
        if (!summaryFile) {
            err << "platelocate-batch: cannot write " << options.summaryJson << "\n";
            return BATCH_OUTPUT_FAILED;
        }
    }

    const std::vector<InputItem> items =
        TakeShard(ExpandInputs(options.paths, in), options.shardIndex, options.shardCount);
    std::size_t jobs = options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                        : std::max(1u, std::thread::hardware_concurrency());
    jobs = std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(items.size(), 1));

    // The workers are the parallelism: each runs the image library on its own core.
    const int libraryThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    WorkQueue queue(items.size(), AHEAD_PER_WORKER * jobs);
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < jobs; ++w)
        workers.emplace_back([&] {
            LocateScratch scratch;
            while (const std::optional<std::size_t> index = queue.Take())
                queue.Done(*index,
                           ProcessSafely(items[*index], options, scratch, report.has_value()));
        });

    Progress progress(err, items.size(), terminal.err);
    Summary summary;
    progress.Show(0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::optional<PhotoOutcome> outcome;
        while (!(outcome = queue.Collect(i, PROGRESS_INTERVAL)))
            progress.Show(i);
        if (terminal.out)
            progress.Clear(); // the line and the bar share the screen
        out << PhotoJsonLine(*outcome) << std::flush;
        if (!outcome->error.empty())
            ++summary.failed;
        else if (options.truth)
            summary.Add(outcome->score);
        if (report)
            report->Add(*outcome);
        progress.Show(i + 1);
    }
    for (std::thread& worker : workers)
        worker.join();
    cv::setNumThreads(libraryThreads);
    progress.Clear();

    int status = summary.failed > 0 ? BATCH_PHOTO_FAILED : BATCH_DONE;
    if (!options.truth)
        return status;
    err << SummaryText(summary);
    if (summaryFile.is_open()) {
        summaryFile << SummaryJson(summary);
        summaryFile.close();
        if (!summaryFile) {
            err << "platelocate-batch: cannot write " << options.summaryJson << "\n";
            status = BATCH_OUTPUT_FAILED;
        }
    }
    if (report && !report->Finish(summary, error)) {
        err << "platelocate-batch: " << error << "\n";
        status = BATCH_OUTPUT_FAILED;
    }
    return status;
}

} // namespace platelocate
