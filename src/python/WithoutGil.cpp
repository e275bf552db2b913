#include "python/Python.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platelocate::python {

namespace {

// Trivially destructible, so that a thread that comes back after the exit has destroyed the
// statics finds them still there. Each side writes its own flag before it reads the other's, so
// that the exit either sees a thread's work or the thread sees the exit.
std::atomic<int> working{0}; // work the exit waits for, and threads taking the GIL back
std::atomic<bool> closing{false};
std::atomic<std::thread::id> closer{}; // the thread that runs the exit, which goes on

bool Stopped()
{
    return closing.load() && closer.load() != std::this_thread::get_id();
}

[[noreturn]] void StopForGood()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

WithoutGil::WithoutGil(bool exitWaits) : state_(PyEval_SaveThread()), counted_(exitWaits)
{
    if (counted_)
        ++working;
    if (Stopped()) {
        if (counted_)
            --working;
        StopForGood();
    }
}

WithoutGil::~WithoutGil()
{
    // counted until the GIL is back, since the interpreter ends a thread that asks for it once
    // it finalizes
    if (!counted_)
        ++working;
    if (Stopped()) {
        --working;
        StopForGood();
    }
    PyEval_RestoreThread(state_);
    --working;
}

void WaitForWorkAtExit()
{
    PyThreadState* const state = PyEval_SaveThread();
    closer.store(std::this_thread::get_id());
    closing.store(true);
    while (working.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PyEval_RestoreThread(state);
}

SignalWatch::SignalWatch()
    : mainThread_(py::module_::import("threading")
                      .attr("main_thread")()
                      .attr("ident")
                      .cast<unsigned long>()),
      asked_(std::chrono::steady_clock::now())
{}

bool SignalWatch::Raised()
{
    if (raised_)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (PyThread_get_thread_ident() != mainThread_ || closing.load() ||
        now - asked_ < std::chrono::milliseconds(100))
        return false;
    asked_ = now;
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0)
        return false;
    raised_.emplace(); // takes the handler's exception
    return true;
}

void SignalWatch::RethrowIfRaised()
{
    if (!raised_)
        return;
    const py::error_already_set raised = std::move(*raised_);
    raised_.reset();
    throw raised;
}

} // namespace platelocate::python
