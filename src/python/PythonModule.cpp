#include "batch/Inputs.h"
#include "batch/Video.h"
#include "locate/Locate.h"
#include "platelocate/redact.hpp"
#include "python/Python.h"
#include "results/Json.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <pybind11/stl.h>
#include <sstream>

namespace platelocate::python {

namespace {

std::string TypeName(py::handle object)
{
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// A keyword's value as its text on platelocate-batch's command line: numbers as Python writes
// them, texts as they are. `name` says what it is in the error.
std::string ValueText(const std::string& name, py::handle value)
{
    if (py::isinstance<py::str>(value)) {
        // a text with a file name's bytes in it (os.fsdecode) gives those bytes
        const py::object bytes = py::reinterpret_steal<py::object>(
            PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape"));
        if (!bytes)
            throw py::error_already_set();
        return bytes.cast<std::string>();
    }
    // every value but the method and the model is a number: a flag given for one is a mistake,
    // not the number 0 or 1
    const bool flag = py::isinstance<py::bool_>(value) ||
                      py::isinstance(value, py::module_::import("numpy").attr("bool_"));
    if (PyIndex_Check(value.ptr()) && !flag) { // int, and NumPy's integers
        const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!index)
            throw py::error_already_set();
        return py::str(index);
    }
    // float, NumPy's floats of every size, fractions
    if (!flag && py::isinstance(value, py::module_::import("numbers").attr("Real")))
        return py::repr(py::float_(py::reinterpret_borrow<py::object>(value)));
    Raise(Errors().error, name + " takes a number or a text, not " + TypeName(value));
}

// A keyword that is on or off (read=True) as the library's table takes it: "1" or "0".
std::string FlagText(const std::string& name, py::handle value)
{
    if (!py::isinstance<py::bool_>(value) &&
        !py::isinstance(value, py::module_::import("numpy").attr("bool_")))
        Raise(Errors().error,
              name + " is True or False, not " +
                  std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    return value.cast<bool>() ? "1" : "0";
}

// The options of a Locator: the method and the keywords, each by its name in the library's
// table. A keyword given as None is left at its default. The errors name them as `spelling`
// does: Python's keywords, or the command line of python3 -m platelocate, which is the batch's.
LocateOptions OptionsOf(py::handle method, const py::dict& keywords,
                        OptionSpelling spelling = OptionSpelling::Keywords)
{
    LocateOptions options;
    // the method is a name: anything else is shown as Python writes it
    const std::string methodText = py::isinstance<py::str>(method) ? ValueText("method", method)
                                                                   : std::string(py::repr(method));
    if (const std::string error =
            SetLocateOption(options, *FindLocateOption("method"), methodText, spelling);
        !error.empty())
        Raise(Errors().error, error);
    std::vector<const LocateOption*> given;
    for (const auto& [key, value] : keywords) {
        if (value.is_none())
            continue;
        const std::string name = py::str(key);
        const LocateOption* option = FindLocateOption(name);
        if (option == nullptr || option == FindLocateOption("method"))
            Raise(Errors().error, "unknown setting '" + name + "' (" +
                                      (spelling == OptionSpelling::Keywords
                                           ? "help(platelocate.Locator) lists the options"
                                           : "platelocate-batch --help lists them") +
                                      ")");
        const std::string text = option->file ? PathBytes(value, option->name)
                                 : option->toggle
                                     ? FlagText(name, value)
                                     : ValueText((option->setting ? "setting " : "") + name, value);
        if (const std::string error = SetLocateOption(options, *option, text, spelling);
            !error.empty())
            Raise(Errors().error, error);
        given.push_back(option);
    }
    if (const std::string error = CheckLocateOptions(options, given, spelling); !error.empty())
        Raise(Errors().error, error);
    return options;
}

// The keywords of the module's functions that are options of the locator.
py::dict Keywords(const py::object& model, const py::object& minScore, const py::dict& settings)
{
    py::dict keywords;
    for (const auto& [key, value] : settings)
        keywords[key] = value;
    keywords["model"] = model;
    keywords["min_score"] = minScore;
    return keywords;
}

// The FileError of a locator that could not be made: the model is a file, when there is one.
[[noreturn]] void RaiseLoadError(const LocateOptions& options, const std::string& error)
{
    RaiseFileError(error, ModelName(options));
}

// The locator of `options`, its model loaded with the GIL released; FileError when it cannot
// be loaded.
std::shared_ptr<const Locator> Load(const LocateOptions& options)
{
    std::string error;
    std::shared_ptr<const Locator> locator;
    {
        const WithoutGil released;
        locator = LoadLocator(options, OptionSpelling::Keywords, error);
    }
    if (locator == nullptr)
        RaiseLoadError(options, error);
    return locator;
}

// The locators of the module's functions, one per set of options they were called with, each
// made at its first use and shared by every thread and call after it, as the batch's workers
// share one: a model is read once per process and options, not once per photograph.
std::shared_ptr<const Locator> SharedLocator(const LocateOptions& options)
{
    std::string key = MethodName(options.method);
    for (const LocateOption& option : LocateOptionTable())
        key += std::string("\n") + option.name + "=" + LocateOptionValue(options, option);
    std::string error;
    std::shared_ptr<const Locator> locator;
    {
        // the lock is taken without the GIL: a thread that holds it may wait for the GIL
        const WithoutGil released;
        static std::mutex mutex;
        static std::map<std::string, std::shared_ptr<const Locator>> locators;
        const std::lock_guard<std::mutex> lock(mutex);
        std::shared_ptr<const Locator>& shared = locators[key];
        if (shared == nullptr)
            shared = LoadLocator(options, OptionSpelling::Keywords, error);
        locator = shared;
    }
    if (locator == nullptr)
        RaiseLoadError(options, error);
    return locator;
}

// Each thread that calls the module keeps its working memory from one photograph to the next.
LocateScratch& ThreadScratch()
{
    thread_local LocateScratch scratch;
    return scratch;
}

Result LocateArray(const Locator& locator, py::handle image)
{
    py::object keep;
    const cv::Mat photo = PhotoOfArray(image, keep);
    Result result;
    {
        const WithoutGil released;
        result.outcome = LocateImage(photo, locator, ThreadScratch());
    }
    if (!result.outcome.error.empty())
        Raise(Errors().error, result.outcome.error);
    return result;
}

// The style and margin of a redaction, under the rules of every other keyword: a style is a
// name, a margin a number (NumPy's too, or its text) from 0 to 1; anything else is an Error.
RedactOptions RedactOptionsOf(const py::object& style, const py::object& margin)
{
    RedactOptions options;
    const std::string styleText =
        py::isinstance<py::str>(style) ? ValueText("style", style) : std::string(py::repr(style));
    if (!RedactStyleByName(styleText, options.style))
        Raise(Errors().error, "style wants 'blur', 'pixelate' or 'fill', not '" + styleText + "'");
    const std::string marginText = ValueText("margin", margin);
    char* end = nullptr;
    const double value = std::strtod(marginText.c_str(), &end);
    if (marginText.empty() || *end != '\0' || !(value >= 0 && value <= MAX_REDACT_MARGIN))
        Raise(Errors().error, "margin wants a number from 0 to 1, not " + marginText);
    options.margin = value;
    return options;
}

// A copy of the photograph with the plates the locator finds covered, shaped as it was given.
py::array RedactArray(const Locator& locator, py::handle image, const RedactOptions& options)
{
    py::object keep;
    const cv::Mat photo = PhotoOfArray(image, keep);
    cv::Mat redacted;
    std::string error;
    {
        const WithoutGil released;
        const PhotoOutcome outcome = LocateImage(photo, locator, ThreadScratch());
        error = outcome.error;
        std::vector<cv::Rect> boxes;
        for (const Plate& plate : outcome.result.plates)
            boxes.push_back(plate.box());
        if (error.empty())
            redacted = Redacted(photo, boxes, options);
    }
    if (!error.empty())
        Raise(Errors().error, error);
    return ArrayOfImage(redacted, py::reinterpret_borrow<py::array>(image));
}

Result LocateFile(const Locator& locator, py::handle path, bool truth)
{
    const std::string file = PathBytes(path);
    Result result;
    result.fromFile = true;
    {
        const WithoutGil released;
        result.outcome = LocatePhotoFile(file, locator, truth, ThreadScratch());
    }
    if (!result.outcome.error.empty())
        RaiseFileError(result.outcome.error, file);
    return result;
}

bool RegularFile(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The selection of frames from the values of every, start and duration (None: the default),
// named in the errors as `spelling` does.
VideoSelection SelectionOf(const py::object& every, const py::object& start,
                           const py::object& duration,
                           OptionSpelling spelling = OptionSpelling::Keywords)
{
    VideoSelection selection;
    const std::pair<const char*, const py::object&> fields[] = {
        {"every", every}, {"start", start}, {"duration", duration}};
    for (const auto& [field, value] : fields) {
        if (value.is_none())
            continue;
        const std::string name =
            spelling == OptionSpelling::Keywords ? field : std::string("--") + field;
        if (const std::string error =
                SetVideoSelection(selection, field, ValueText(name, value), name);
            !error.empty())
            Raise(Errors().error, error);
    }
    return selection;
}

// A frame as the batch records it: located, or the reader's `error` in its place.
PhotoOutcome FrameOutcome(const VideoFrame& frame, const std::string& error, const Locator& locator,
                          const std::string& source)
{
    PhotoOutcome outcome;
    if (error.empty()) {
        try {
            outcome = LocateImage(frame.image, locator, ThreadScratch());
        } catch (const std::exception& exception) {
            outcome.error = std::string("internal error: ") + exception.what();
        }
    } else {
        outcome.error = error;
    }
    outcome.file = source;
    outcome.isFrame = true;
    outcome.frame = frame.index;
    outcome.timeMs = frame.timeMs;
    return outcome;
}

// The analysed frames of a video, one Result each, read and located as the batch does. Threads
// that share it are served one frame each: the reader reads for one of them at a time, and each
// locates its frame with the GIL released, beside the others.
class VideoFrames
{
public:
    VideoFrames(std::shared_ptr<const Locator> locator, std::string source,
                const VideoSelection& selection)
        : locator_(std::move(locator)), source_(std::move(source))
    {
        reader_.StopWhen([this] { return signals_.Raised(); });
        std::string error;
        bool opened = false;
        {
            // a file opens in a while, a stream may take as long as it likes
            const WithoutGil released(RegularFile(source_));
            opened = reader_.Open(source_, selection, error);
        }
        if (!opened) {
            signals_.RethrowIfRaised();
            std::error_code missing;
            RaiseFileError(error, source_,
                           std::filesystem::exists(source_, missing) || error == "no such file");
        }
    }

    Result Next()
    {
        VideoFrame frame;
        std::string error;
        VideoReader::Step step = VideoReader::Step::End;
        {
            // the exit waits for a file's frame, not for a live source that may stall
            const WithoutGil released(!reader_.Live());
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!done_) {
                step = reader_.Next(frame, error);
                done_ = step != VideoReader::Step::Frame;
            }
            signals_.RethrowIfRaised(); // once, in the thread whose Ctrl-C stopped the source
        }
        if (step == VideoReader::Step::End)
            throw py::stop_iteration();
        if (step == VideoReader::Step::Failed)
            RaiseFileError(error, source_, false);
        Result result;
        result.fromFile = true;
        {
            const WithoutGil released;
            result.outcome = FrameOutcome(frame, "", *locator_, source_);
        }
        if (!result.outcome.error.empty())
            Raise(Errors().error, result.outcome.error);
        return result;
    }

private:
    std::shared_ptr<const Locator> locator_;
    std::string source_;
    std::mutex mutex_;    // held while the reader reads
    SignalWatch signals_; // asked by the reader while it waits, under the mutex
    VideoReader reader_;
    bool done_ = false;
};

std::unique_ptr<VideoFrames> LocateVideo(std::shared_ptr<const Locator> locator, py::handle source,
                                         const py::object& every, const py::object& start,
                                         const py::object& duration)
{
    const VideoSelection selection = SelectionOf(every, start, duration);
    return std::make_unique<VideoFrames>(std::move(locator), PathBytes(source, "source"),
                                         selection);
}

// platelocate.Locator: a locator of the library, made once and used for many photographs.
class PythonLocator
{
public:
    PythonLocator(const py::object& method, const py::kwargs& options)
        : locator_(Load(OptionsOf(method, options)))
    {}

    Result Locate(py::handle image) const { return LocateArray(*locator_, image); }
    Result LocateFileOf(py::handle path, bool truth) const
    {
        return LocateFile(*locator_, path, truth);
    }
    py::array Redact(py::handle image, const py::object& style, const py::object& margin) const
    {
        return RedactArray(*locator_, image, RedactOptionsOf(style, margin));
    }
    std::unique_ptr<VideoFrames> LocateVideoOf(py::handle source, const py::object& every,
                                               const py::object& start,
                                               const py::object& duration) const
    {
        return LocateVideo(locator_, source, every, start, duration);
    }
    std::string Method() const { return MethodName(locator_->method()); }
    py::object Model() const
    {
        const std::string model = locator_->model();
        return model.empty() ? py::none() : PathText(model);
    }

private:
    std::shared_ptr<const Locator> locator_;
};

// One photograph of a run over many: its line, with any failure in it as the batch writes it.
std::string PhotoLine(const std::string& path, const std::string& inputError,
                      const py::object& method, bool truth, const py::dict& settings,
                      const py::object& model, const py::object& minScore)
{
    const std::shared_ptr<const Locator> locator =
        SharedLocator(OptionsOf(method, Keywords(model, minScore, settings)));
    if (!inputError.empty())
        return PhotoJsonLine(FailedOutcome(path, inputError));
    const WithoutGil released;
    PhotoOutcome outcome;
    try {
        outcome = LocatePhotoFile(path, *locator, truth, ThreadScratch());
    } catch (const std::exception& exception) {
        outcome = FailedOutcome(path, std::string("internal error: ") + exception.what());
    }
    return PhotoJsonLine(outcome);
}

// One video of a run over many: the lines of its analysed frames in frame order, then its
// failure where it fails, as the batch writes them for a video found by its name.
std::vector<std::string> VideoLines(const std::string& path, const std::string& inputError,
                                    const py::object& method, const py::dict& settings,
                                    const py::object& model, const py::object& minScore,
                                    const py::object& every, const py::object& start,
                                    const py::object& duration)
{
    const std::shared_ptr<const Locator> locator =
        SharedLocator(OptionsOf(method, Keywords(model, minScore, settings)));
    const VideoSelection selection = SelectionOf(every, start, duration);
    std::vector<std::string> lines;
    const WithoutGil released(RegularFile(path));
    std::string error = inputError;
    if (error.empty() && !RegularFile(path)) {
        std::error_code missing;
        error = std::filesystem::exists(path, missing) ? "not a regular file" : "no such file";
    }
    VideoReader reader;
    if (!error.empty() || !reader.Open(path, selection, error))
        return {PhotoJsonLine(FailedOutcome(path, error))};
    for (;;) {
        VideoFrame frame;
        const VideoReader::Step step = reader.Next(frame, error);
        if (step == VideoReader::Step::End)
            break;
        lines.push_back(PhotoJsonLine(
            FrameOutcome(frame, step == VideoReader::Step::Failed ? error : "", *locator, path)));
        if (step == VideoReader::Step::Failed)
            break;
    }
    return lines;
}

// (path, error, video) for every photograph and video of the paths, folders searched as the
// batch searches them.
std::vector<py::tuple> ExpandPaths(const std::vector<std::string>& paths)
{
    std::vector<InputItem> expanded;
    {
        // a large folder takes a while to search, and uses nothing the exit destroys
        const WithoutGil released(false);
        std::istringstream noList;
        expanded = ExpandInputs(paths, noList);
    }
    std::vector<py::tuple> items;
    for (const InputItem& item : expanded)
        items.push_back(py::make_tuple(py::bytes(item.path), item.error, item.video));
    return items;
}

// The options of the locator with every field's default, for help(platelocate.Locator).
std::string OptionsHelp()
{
    const LocateOptions defaults;
    std::string text;
    for (const LocateOption& option : LocateOptionTable()) {
        if (&option == FindLocateOption("method"))
            continue;
        const std::string value = option.file     ? std::string("None: the default model")
                                  : option.toggle ? std::string("False")
                                  : option.region ? "'" + LocateOptionValue(defaults, option) + "'"
                                                  : LocateOptionValue(defaults, option);
        text += std::string("  ") + option.name + "=" + value +
                (option.method ? std::string(" (method '") + MethodName(*option.method) + "')"
                               : std::string(" (every method)")) +
                "\n";
    }
    return text;
}

} // namespace

} // namespace platelocate::python

PYBIND11_MODULE(_platelocate, module)
{
    using namespace platelocate;
    using namespace platelocate::python;
    // the package platelocate gives the public functions and methods their signatures
    py::options options;
    options.disable_function_signatures();
    module.doc() = "The compiled part of platelocate; use the package platelocate.";
    const py::module_ errorTypes = py::module_::import("platelocate._errors");
    ErrorTypes& errors = Errors();
    // held by the module of the types for as long as the process runs
    errors.error = py::object(errorTypes.attr("Error")).release();
    errors.fileError = py::object(errorTypes.attr("FileError")).release();
    errors.fileErrorOf = py::object(errorTypes.attr("file_error")).release();
    module.attr("__version__") = Version();
    py::list methods;
    for (const Method method : Methods())
        methods.append(MethodName(method));
    module.attr("METHODS") = py::tuple(methods);
    py::module_::import("atexit").attr("register")(py::cpp_function(&WaitForWorkAtExit));

    DefineResultTypes(module);
    py::class_<VideoFrames>(module, "VideoFrames",
                            "The frames of a video, as Result objects; threads that share it "
                            "get one frame each.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &VideoFrames::Next);

    const std::string locatorHelp =
        R"(Locator(method="edges", **options)

Finds the plates of photographs with one method, made once for many of them:
method is "edges" or "learned", as platelocate-batch --method. The options
take the names of the batch's summary: model (a file, as --model; the
learned method's default model when not given) and min_score (0 to 1, as
--min-score) for the learned method, the settings by their --set names for
the edge method, and for either read (True: every plate's text, as --read),
reader_model (a file, as --reader-model) and region ('any', 'us', 'eu' or
'br', as --region):
)" + OptionsHelp() +
        R"(
The models are loaded when the locator is made. Raises platelocate.Error for a
method or an option it cannot use, platelocate.FileError for a model it
cannot load. One locator may serve several threads at once.)";
    py::class_<PythonLocator>(module, "Locator", locatorHelp.c_str())
        .def(py::init<const py::object&, const py::kwargs&>(), py::arg("method") = "edges")
        .def("locate", &PythonLocator::Locate, py::arg("image"))
        .def("locate_file", &PythonLocator::LocateFileOf, py::arg("path"), py::kw_only(),
             py::arg("truth") = false)
        .def("locate_video", &PythonLocator::LocateVideoOf, py::arg("source"), py::arg("every") = 1,
             py::kw_only(), py::arg("start") = 0.0, py::arg("duration") = py::none())
        .def("redact", &PythonLocator::Redact, py::arg("image"), py::kw_only(),
             py::arg("style") = "blur", py::arg("margin") = DEFAULT_REDACT_MARGIN)
        .def_property_readonly("method", &PythonLocator::Method, "The method's name.")
        .def_property_readonly("model", &PythonLocator::Model,
                               "The model file it loaded; None for a method without one.")
        .def("__repr__", [](const PythonLocator& locator) {
            return "Locator(method='" + locator.Method() + "')";
        });

    module.def(
        "locate",
        [](py::handle image, const py::object& method, const py::object& model,
           const py::object& minScore, const py::kwargs& settings) {
            return LocateArray(
                *SharedLocator(OptionsOf(method, Keywords(model, minScore, settings))), image);
        },
        py::arg("image"), py::arg("method") = "edges", py::kw_only(), py::arg("model") = py::none(),
        py::arg("min_score") = py::none());
    module.def(
        "locate_file",
        [](py::handle path, const py::object& method, bool truth, const py::object& model,
           const py::object& minScore, const py::kwargs& settings) {
            return LocateFile(
                *SharedLocator(OptionsOf(method, Keywords(model, minScore, settings))), path,
                truth);
        },
        py::arg("path"), py::arg("method") = "edges", py::kw_only(), py::arg("truth") = false,
        py::arg("model") = py::none(), py::arg("min_score") = py::none());
    module.def(
        "locate_video",
        [](py::handle source, const py::object& every, const py::object& method,
           const py::object& start, const py::object& duration, const py::object& model,
           const py::object& minScore, const py::kwargs& settings) {
            return LocateVideo(
                SharedLocator(OptionsOf(method, Keywords(model, minScore, settings))), source,
                every, start, duration);
        },
        py::arg("source"), py::arg("every") = 1, py::arg("method") = "edges", py::kw_only(),
        py::arg("start") = 0.0, py::arg("duration") = py::none(), py::arg("model") = py::none(),
        py::arg("min_score") = py::none());
    module.def(
        "redact",
        [](py::handle image, const py::object& method, const py::object& style,
           const py::object& margin, const py::object& model, const py::object& minScore,
           const py::kwargs& settings) {
            // recall first: the learned method's own score for redaction unless one is given
            const py::object score =
                minScore.is_none() && py::isinstance<py::str>(method) &&
                        py::str(method).cast<std::string>() == MethodName(Method::Learned)
                    ? py::float_(REDACT_MIN_SCORE)
                    : minScore;
            return RedactArray(*SharedLocator(OptionsOf(method, Keywords(model, score, settings))),
                               image, RedactOptionsOf(style, margin));
        },
        py::arg("image"), py::arg("method") = "learned", py::kw_only(), py::arg("style") = "blur",
        py::arg("margin") = DEFAULT_REDACT_MARGIN, py::arg("model") = py::none(),
        py::arg("min_score") = py::none());
    module.def("_photo_line", &PhotoLine, py::arg("path"), py::arg("input_error"),
               py::arg("method"), py::arg("truth"), py::arg("settings"),
               py::arg("model") = py::none(), py::arg("min_score") = py::none(),
               "The batch's line for one photograph, failures included.");
    module.def("_video_lines", &VideoLines, py::arg("path"), py::arg("input_error"),
               py::arg("method"), py::arg("settings"), py::arg("model") = py::none(),
               py::arg("min_score") = py::none(), py::arg("every") = py::none(),
               py::arg("start") = py::none(), py::arg("duration") = py::none(),
               "The batch's lines for one video: a line per analysed frame, and the failure.");
    module.def(
        "_check_options",
        [](const py::object& method, const py::dict& settings, const py::object& model,
           const py::object& minScore, const py::object& every, const py::object& start,
           const py::object& duration, bool load, bool commandLine) {
            const OptionSpelling spelling =
                commandLine ? OptionSpelling::CommandLine : OptionSpelling::Keywords;
            const LocateOptions options =
                OptionsOf(method, Keywords(model, minScore, settings), spelling);
            SelectionOf(every, start, duration, spelling);
            if (load)
                SharedLocator(options);
        },
        py::arg("method"), py::arg("settings"), py::arg("model") = py::none(),
        py::arg("min_score") = py::none(), py::arg("every") = py::none(),
        py::arg("start") = py::none(), py::arg("duration") = py::none(), py::kw_only(),
        py::arg("load") = false, py::arg("command_line") = false,
        "Raises Error for a bad method, option or selection of frames, named as Python's "
        "keywords or, with command_line, as the batch's options; with load, makes the shared "
        "locator of the options (FileError for a model it cannot load).");
    module.def("_expand_inputs", &ExpandPaths, py::arg("paths"),
               "(path, error, video) for every photograph and video of the paths, folders "
               "searched as the batch searches them.");
    module.def(
        "_path_bytes",
        [](py::handle path, const std::string& name) {
            return py::bytes(PathBytes(path, name.c_str()));
        },
        py::arg("path"), py::arg("name") = "path",
        "The bytes of a file name, as the module takes it (Error for what is none).");
    module.def(
        "_summary_json",
        [](py::iterable photos, const py::object& method, const py::dict& settings,
           const std::vector<std::string>& commandLine, const py::object& model,
           const py::object& minScore) {
            const LocateOptions options = OptionsOf(method, Keywords(model, minScore, settings));
            Summary summary = SummaryOfDicts(photos);
            summary.read = options.read;
            return SummaryJson(summary, ProvenanceJson(options, commandLine));
        },
        py::arg("photos"), py::arg("method"), py::arg("settings"), py::arg("command_line"),
        py::arg("model") = py::none(), py::arg("min_score") = py::none(),
        "The batch's --summary-json text for the dicts of the photographs of a run made with "
        "the method and options, and the words of the command line that made it.");
    module.def(
        "_set_library_threads", [](int threads) { cv::setNumThreads(threads); }, py::arg("threads"),
        "The threads of the image library in this process.");
}
