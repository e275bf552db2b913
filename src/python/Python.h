#pragma once

// The Python module platelocate: conversions between Python objects and the library's records,
// and the module's exception types. No analysis of its own.

#include "results/Outcome.h"
#include "results/Summary.h"

#include <chrono>
#include <optional>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <string>

namespace platelocate::python {

namespace py = pybind11;

// platelocate.Error (a ValueError) and platelocate.FileError (an OSError and an Error), with
// the FileError of each errno (python/platelocate/_errors.py), imported when the module is loaded.
struct ErrorTypes
{
    py::handle error;
    py::handle fileError;
    py::handle fileErrorOf; // file_error(code, reason, filename)
};
ErrorTypes& Errors();
// Raises `type` with `message`, whose bytes that are not UTF-8 are shown as \xNN.
[[noreturn]] void Raise(py::handle type, const std::string& message);
// Raises the FileError of the file at `path` (none: empty) with the batch's `reason`; its class
// is that of the system's error number when the file cannot be read (FileNotFoundError for a
// missing file), when `probe` allows looking.
[[noreturn]] void RaiseFileError(const std::string& reason, const std::string& path,
                                 bool probe = true);

// Work done without the GIL, the whole of it inside one object's life. At the interpreter's
// exit, after its other threads have ended but before it finalizes, the module waits for the
// work that `exitWaits` for (the image library's, whose statics the exit destroys) to end; a
// daemon thread that comes back to Python after that, or starts more work, stops there for
// good, where the interpreter would end it inside the module and abort the process.
class WithoutGil
{
public:
    explicit WithoutGil(bool exitWaits = true);
    ~WithoutGil();
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;

private:
    PyThreadState* state_;
    bool counted_;
};
// Registered with atexit when the module is loaded.
void WaitForWorkAtExit();

// Ctrl-C for work without the GIL that may wait as long as a source likes (a live video): made
// with the GIL held, asked without it. On the main thread, at most every 100 ms, it runs
// Python's signal handlers; once one raises (KeyboardInterrupt), Raised says so until
// RethrowIfRaised raises that exception, once. Other threads never take the GIL for it, and
// nothing does once the interpreter exits.
class SignalWatch
{
public:
    SignalWatch();
    bool Raised();
    void RethrowIfRaised();

private:
    unsigned long mainThread_;
    std::chrono::steady_clock::time_point asked_;
    std::optional<py::error_already_set> raised_;
};

// A photograph as a cv::Mat: a view of the array's pixels when their layout allows one (rows
// may be padded), otherwise a view of a packed copy that `keep` then holds. Raises Error for
// anything but an H x W or H x W x C (C = 1, 3, 4) array of uint8 or uint16 with pixels.
cv::Mat PhotoOfArray(py::handle image, py::object& keep);

// A new array of `image`'s pixels (8 or 16 bits, 1, 3 or 4 channels), shaped as `like` is: H x W
// for a two-dimensional one, H x W x C otherwise.
py::array ArrayOfImage(const cv::Mat& image, const py::array& like);

// A file name as the bytes the system takes (os.fsencode), and back (os.fsdecode). `name` is
// the argument's name in the Error for what is no file name: another type, or a NUL byte.
std::string PathBytes(py::handle path, const char* name = "path");
py::object PathText(const std::string& bytes);

// What the locators' locate, locate_file and locate_video give.
struct Result
{
    PhotoOutcome outcome;
    bool fromFile = false; // an array has no file, and its dictionary no "file"
};

// The classes Result, Plate and Rejected.
void DefineResultTypes(py::module_& module);

// The batch's JSON object for the photograph (json.loads of its line).
py::dict ResultDict(const Result& result);

// The summary of ground truth over the dictionaries of photographs, as the batch counts it:
// failed photographs apart, the others scored from their "plates" and "truth".
Summary SummaryOfDicts(py::iterable photos);

} // namespace platelocate::python
