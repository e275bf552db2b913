#pragma once

// The one ordered work loop of a run, for photographs and video frames alike: items come in
// input order, the workers handle them in parallel, and a single step writes what became of
// them in that same order.

#include "batch/Inputs.h"
#include "batch/Memory.h"
#include "batch/Video.h"
#include "platelocate/platelocate.hpp"
#include "results/Outcome.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platelocate {

// One piece of a run's work: a photograph that the worker reads, or a frame that the video's
// reader read, with its share of the memory budget.
struct WorkItem
{
    InputItem photo;
    VideoFrame frame;
    std::string error;   // how the video failed at this point
    bool analyse = true; // false: a frame --every skips, for the outputs that take every frame
    Reservation reservation;
};

// What became of an item, for the write step.
struct WorkDone
{
    PhotoOutcome outcome; // of a photograph or an analysed frame
    bool analysed = true;
    VideoFrame frame; // a frame's pixels when an output takes every frame; none otherwise
    Reservation reservation;
};

// The three steps of the loop. `Next` gives the items in input order, and nothing at the end;
// one thread at a time calls it. `Handle` runs on the workers, each with its own scratch.
// `Write` sees the items in input order, one at a time; false stops the loop. `Waiting` is
// called now and then while the next item to write is not done, with how many were written.
struct WorkSteps
{
    std::function<std::optional<WorkItem>()> next;
    std::function<WorkDone(WorkItem& item, LocateScratch& scratch)> handle;
    std::function<bool(WorkDone& done)> write;
    std::function<void(std::size_t written)> waiting;
};

// Runs the loop with up to `jobs` workers (the calling thread does the work when none can
// start) until the items are all written or Write stops it. At most `ahead` items past the one
// being written are taken, so that only the items in flight are held.
void RunInOrder(std::size_t jobs, std::size_t ahead, const WorkSteps& steps);

// At most this many workers per core, whatever --jobs asks for.
constexpr unsigned MAX_JOBS_PER_CORE = 4;
// Starts up to `count` threads that run `work`, through `start`; a thread that cannot be
// started (no memory, a process limit) leaves fewer workers, never an exception.
std::vector<std::thread>
StartWorkers(std::size_t count, const std::function<void()>& work,
             const std::function<std::thread(const std::function<void()>&)>& start = nullptr);

} // namespace platelocate
