#include "batch/WorkLoop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>

namespace platelocate {

namespace {

using Clock = std::chrono::steady_clock;

// How often the write step looks up from waiting, to let the progress bar move.
constexpr auto WAITING_INTERVAL = std::chrono::milliseconds(100);

// The items of a loop: taken from the source in order, handed back in order. Only the items in
// flight are held: the ones taken and not yet written, at most `ahead` past the one being
// written.
class WorkQueue
{
public:
    WorkQueue(const std::function<std::optional<WorkItem>()>& next, std::size_t ahead)
        : next_(next), ahead_(std::max<std::size_t>(ahead, 1))
    {}

    // The next item with its position, or nothing when the source has no more or the loop
    // stops. Waits while the workers are `ahead` items past the write step.
    std::optional<std::pair<std::size_t, WorkItem>> Take()
    {
        const std::lock_guard pulling(pulling_); // one thread reads the source at a time
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return stopped_ || ended_ || taken_ < written_ + ahead_; });
            if (stopped_ || ended_)
                return std::nullopt;
        }
        std::optional<WorkItem> item = next_(); // a video's frame is read meanwhile
        std::unique_lock lock(mutex_);
        if (!item) {
            ended_ = true;
            lock.unlock();
            ready_.notify_all(); // the write step may be waiting for an item that never comes
            room_.notify_all();
            return std::nullopt;
        }
        if (stopped_)
            return std::nullopt;
        return std::make_pair(taken_++, std::move(*item));
    }

    void Done(std::size_t position, WorkDone done)
    {
        {
            std::lock_guard lock(mutex_);
            done_.emplace(position, std::move(done));
        }
        ready_.notify_all();
    }

    // Waits up to `timeout` for the item at `position`; `finished` when there is none to come.
    std::optional<WorkDone> Collect(std::size_t position, Clock::duration timeout, bool& finished)
    {
        std::unique_lock lock(mutex_);
        finished = false;
        const auto ready = [&] {
            return done_.count(position) > 0 || (ended_ && position >= taken_);
        };
        if (!ready_.wait_for(lock, timeout, ready))
            return std::nullopt;
        const auto found = done_.find(position);
        if (found == done_.end()) {
            finished = true;
            return std::nullopt;
        }
        WorkDone done = std::move(found->second);
        done_.erase(found);
        written_ = position + 1;
        lock.unlock();
        room_.notify_all(); // one more item may be taken
        return done;
    }

    // No item is handed out any more; those being handled finish.
    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        room_.notify_all();
    }

private:
    const std::function<std::optional<WorkItem>()>& next_;
    std::size_t ahead_;
    std::mutex pulling_;
    std::mutex mutex_; // guards what follows
    std::condition_variable room_;
    std::condition_variable ready_;
    std::map<std::size_t, WorkDone> done_;
    std::size_t taken_ = 0;
    std::size_t written_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
};

} // namespace

void RunInOrder(std::size_t jobs, std::size_t ahead, const WorkSteps& steps)
{
    WorkQueue queue(steps.next, ahead);
    const auto work = [&] {
        LocateScratch scratch;
        while (auto item = queue.Take())
            queue.Done(item->first, steps.handle(item->second, scratch));
    };
    std::vector<std::thread> workers = StartWorkers(jobs, work);
    LocateScratch ownScratch; // when no worker could start, this thread does the work
    for (std::size_t position = 0;; ++position) {
        if (workers.empty())
            if (auto item = queue.Take())
                queue.Done(item->first, steps.handle(item->second, ownScratch));
        bool finished = false;
        std::optional<WorkDone> done;
        while (!(done = queue.Collect(position, WAITING_INTERVAL, finished)) && !finished)
            if (steps.waiting)
                steps.waiting(position);
        if (finished || !steps.write(*done))
            break;
    }
    queue.Stop();
    for (std::thread& worker : workers)
        worker.join();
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

} // namespace platelocate
