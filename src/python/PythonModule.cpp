#include "batch/Inputs.h"
#include "batch/Video.h"
#include "locate/Locate.h"
#include "platelocate/redact.hpp"
#include "python/Python.h"
#include "results/Json.h"

#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <pybind11/stl.h>
#include <sstream>

namespace platelocate::python {

namespace {

// A keyword's value as its text on platelocate-batch's command line: numbers as Python writes
// them, texts as they are. `name` says what it is in the error.
std::string ValueText(const std::string& name, py::handle value)
{
    if (py::isinstance<py::str>(value))
        return py::str(value);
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
    if (py::isinstance<py::float_>(value))
        return py::repr(value); // the shortest text that reads back as the same number
    Raise(Errors().error, name + " takes a number or a text, not " +
                              std::string(py::str(py::type::handle_of(value).attr("__name__"))));
}

// The options of a Locator: the method and the keywords, each by its name in the library's
// table. A keyword given as None is left at its default.
LocateOptions OptionsOf(const std::string& method, const py::dict& keywords)
{
    LocateOptions options;
    if (const std::string error =
            SetLocateOption(options, *FindLocateOption("method"), method, OptionSpelling::Keywords);
        !error.empty())
        Raise(Errors().error, error);
    std::vector<const LocateOption*> given;
    for (const auto& [key, value] : keywords) {
        if (value.is_none())
            continue;
        const std::string name = py::str(key);
        const LocateOption* option = FindLocateOption(name);
        if (option == nullptr || !option->method)
            Raise(Errors().error,
                  "unknown setting '" + name + "' (help(platelocate.Locator) lists the options)");
        const std::string text = option->file
                                     ? PathBytes(value)
                                     : ValueText((option->setting ? "setting " : "") + name, value);
        if (const std::string error =
                SetLocateOption(options, *option, text, OptionSpelling::Keywords);
            !error.empty())
            Raise(Errors().error, error);
        given.push_back(option);
    }
    if (const std::string error = CheckLocateOptions(options, given, OptionSpelling::Keywords);
        !error.empty())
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

// The locator of `options`, its model loaded with the GIL released; FileError when it cannot
// be loaded.
std::shared_ptr<const Locator> Load(const LocateOptions& options)
{
    std::string error;
    std::shared_ptr<const Locator> locator;
    {
        py::gil_scoped_release release;
        locator = LoadLocator(options, OptionSpelling::Keywords, error);
    }
    if (locator == nullptr)
        Raise(Errors().fileError, error);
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
        py::gil_scoped_release release;
        static std::mutex mutex;
        static std::map<std::string, std::shared_ptr<const Locator>> locators;
        const std::lock_guard<std::mutex> lock(mutex);
        std::shared_ptr<const Locator>& shared = locators[key];
        if (shared == nullptr)
            shared = LoadLocator(options, OptionSpelling::Keywords, error);
        locator = shared;
    }
    if (locator == nullptr)
        Raise(Errors().fileError, error);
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
        py::gil_scoped_release release;
        result.outcome = LocateImage(photo, locator, ThreadScratch());
    }
    if (!result.outcome.error.empty())
        Raise(Errors().error, result.outcome.error);
    return result;
}

RedactOptions RedactOptionsOf(const std::string& style, double margin)
{
    RedactOptions options;
    if (!RedactStyleByName(style, options.style))
        Raise(Errors().error, "style wants 'blur', 'pixelate' or 'fill', not '" + style + "'");
    if (!(margin >= 0 && margin <= MAX_REDACT_MARGIN))
        Raise(Errors().error, "margin wants a number from 0 to 1, not " + JsonNumber(margin));
    options.margin = margin;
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
        py::gil_scoped_release release;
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
        py::gil_scoped_release release;
        result.outcome = LocatePhotoFile(file, locator, truth, ThreadScratch());
    }
    if (!result.outcome.error.empty())
        Raise(Errors().fileError, result.outcome.error);
    return result;
}

// The analysed frames of a video, one Result each, read and located as the batch does; frames
// come one at a time, each located with the GIL released.
class VideoFrames
{
public:
    VideoFrames(std::shared_ptr<const Locator> locator, std::string source,
                const VideoSelection& selection)
        : locator_(std::move(locator)), source_(std::move(source))
    {
        std::string error;
        bool opened = false;
        {
            py::gil_scoped_release release;
            opened = reader_.Open(source_, selection, error);
        }
        if (!opened)
            Raise(Errors().fileError, error);
    }

    Result Next()
    {
        if (done_)
            throw py::stop_iteration();
        VideoFrame frame;
        std::string error;
        Result result;
        result.fromFile = true;
        VideoReader::Step step = VideoReader::Step::End;
        {
            py::gil_scoped_release release;
            step = reader_.Next(frame, error);
            if (step == VideoReader::Step::Frame)
                result.outcome = LocateImage(frame.image, *locator_, ThreadScratch());
        }
        if (step != VideoReader::Step::Frame) {
            done_ = true;
            if (step == VideoReader::Step::Failed)
                Raise(Errors().fileError, error);
            throw py::stop_iteration();
        }
        result.outcome.file = source_;
        result.outcome.isFrame = true;
        result.outcome.frame = frame.index;
        result.outcome.timeMs = frame.timeMs;
        if (!result.outcome.error.empty())
            Raise(Errors().error, result.outcome.error);
        return result;
    }

private:
    std::shared_ptr<const Locator> locator_;
    std::string source_;
    VideoReader reader_;
    bool done_ = false;
};

std::unique_ptr<VideoFrames> LocateVideo(std::shared_ptr<const Locator> locator, py::handle source,
                                         const py::object& every, const py::object& start,
                                         const py::object& duration)
{
    VideoSelection selection;
    const std::pair<const char*, const py::object&> fields[] = {
        {"every", every}, {"start", start}, {"duration", duration}};
    for (const auto& [field, value] : fields) {
        if (value.is_none())
            continue;
        if (const std::string error =
                SetVideoSelection(selection, field, ValueText(field, value), field);
            !error.empty())
            Raise(Errors().error, error);
    }
    return std::make_unique<VideoFrames>(std::move(locator), PathBytes(source), selection);
}

// platelocate.Locator: a locator of the library, made once and used for many photographs.
class PythonLocator
{
public:
    PythonLocator(const std::string& method, const py::kwargs& options)
        : locator_(Load(OptionsOf(method, options)))
    {}

    Result Locate(py::handle image) const { return LocateArray(*locator_, image); }
    Result LocateFileOf(py::handle path, bool truth) const
    {
        return LocateFile(*locator_, path, truth);
    }
    py::array Redact(py::handle image, const std::string& style, double margin) const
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
                      const std::string& method, bool truth, const py::dict& settings,
                      const py::object& model, const py::object& minScore)
{
    const std::shared_ptr<const Locator> locator =
        SharedLocator(OptionsOf(method, Keywords(model, minScore, settings)));
    if (!inputError.empty())
        return PhotoJsonLine(FailedOutcome(path, inputError));
    py::gil_scoped_release release;
    PhotoOutcome outcome;
    try {
        outcome = LocatePhotoFile(path, *locator, truth, ThreadScratch());
    } catch (const std::exception& exception) {
        outcome = FailedOutcome(path, std::string("internal error: ") + exception.what());
    }
    return PhotoJsonLine(outcome);
}

std::vector<std::pair<py::bytes, std::string>> ExpandPaths(const std::vector<std::string>& paths)
{
    std::vector<InputItem> expanded;
    {
        py::gil_scoped_release release; // a large folder takes a while to search
        std::istringstream noList;
        expanded = ExpandInputs(paths, noList);
    }
    std::vector<std::pair<py::bytes, std::string>> items;
    for (const InputItem& item : expanded)
        items.emplace_back(py::bytes(item.path), item.error);
    return items;
}

// The options of the locator with every field's default, for help(platelocate.Locator).
std::string OptionsHelp()
{
    const LocateOptions defaults;
    std::string text;
    for (const LocateOption& option : LocateOptionTable()) {
        if (!option.method)
            continue;
        const std::string value = option.file ? std::string("None: the default model")
                                              : LocateOptionValue(defaults, option);
        text += std::string("  ") + option.name + "=" + value + " (method '" +
                MethodName(*option.method) + "')\n";
    }
    return text;
}

} // namespace

} // namespace platelocate::python

PYBIND11_MODULE(_platelocate, module)
{
    using namespace platelocate;
    using namespace platelocate::python;
    // the docstrings begin with the signatures as Python spells them
    py::options options;
    options.disable_function_signatures();
    module.doc() = "The compiled part of platelocate; use the package platelocate.";
    ErrorTypes& errors = Errors();
    errors.error = PyErr_NewExceptionWithDoc(
        "platelocate.Error",
        "A photograph, an array or a setting that platelocate cannot use; a ValueError.",
        PyExc_ValueError, nullptr);
    const py::tuple fileBases = py::make_tuple(errors.error, py::handle(PyExc_OSError));
    errors.fileError = PyErr_NewExceptionWithDoc(
        "platelocate.FileError",
        "A file that cannot be used (missing, unreadable, damaged, too large, an unsupported "
        "format, or its ground truth); an Error and an OSError.",
        fileBases.ptr(), nullptr);
    if (!errors.error || !errors.fileError)
        throw py::error_already_set();
    module.attr("Error") = errors.error;
    module.attr("FileError") = errors.fileError;
    module.attr("__version__") = Version();

    DefineResultTypes(module);
    py::class_<VideoFrames>(module, "VideoFrames", "The frames of a video, as Result objects.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &VideoFrames::Next);

    const std::string locatorHelp =
        R"(Locator(method="edges", **options)

Finds the plates of photographs with one method, made once for many of them:
method is "edges" or "learned", as platelocate-batch --method. The options
take the names of the batch's summary: model (a file, as --model; the
learned method's default model when not given) and min_score (0 to 1, as
--min-score) for the learned method, the settings by their --set names for
the edge method:
)" + OptionsHelp() +
        R"(
The model is loaded when the locator is made. Raises platelocate.Error for a
method or an option it cannot use, platelocate.FileError for a model it
cannot load. One locator may serve several threads at once.)";
    py::class_<PythonLocator>(module, "Locator", locatorHelp.c_str())
        .def(py::init<const std::string&, const py::kwargs&>(), py::arg("method") = "edges")
        .def("locate", &PythonLocator::Locate, py::arg("image"),
             R"(locate(image) -> Result

Finds the plates in a photograph held in a NumPy array, as cv2.imread(path,
cv2.IMREAD_UNCHANGED) gives it: uint8 or uint16, H x W, H x W x 1, H x W x 3
(BGR) or H x W x 4 (BGRA), with any strides. The GIL is released while the
analysis runs. Raises platelocate.Error for an array it cannot use.)")
        .def("locate_file", &PythonLocator::LocateFileOf, py::arg("path"), py::kw_only(),
             py::arg("truth") = false,
             R"(locate_file(path, *, truth=False) -> Result

Reads a photograph as platelocate-batch does (the same header checks and size
limit) and finds its plates. With truth=True, to_dict() carries the comparison
with the ground truth NAME.txt beside it, as with --truth. Raises
platelocate.FileError, with the text of the batch's "error" field, for a file
it cannot use.)")
        .def("locate_video", &PythonLocator::LocateVideoOf, py::arg("source"), py::arg("every") = 1,
             py::kw_only(), py::arg("start") = 0.0, py::arg("duration") = py::none(),
             R"(locate_video(source, every=1, *, start=0.0, duration=None) -> Iterator[Result]

Reads a video (a file, a device such as /dev/video0, or a stream URL that
OpenCV's video reader takes) and yields one Result per analysed frame, in
frame order: every Nth frame, from start seconds on, for duration seconds.
Each Result has frame and time_ms, and to_dict() is the batch's line for the
frame. Raises platelocate.FileError when the source cannot be opened, and
when it fails part-way (after the frames before).)")
        .def("redact", &PythonLocator::Redact, py::arg("image"), py::kw_only(),
             py::arg("style") = "blur", py::arg("margin") = DEFAULT_REDACT_MARGIN,
             R"(redact(image, *, style="blur", margin=0.15) -> numpy.ndarray

A new array of the photograph (as locate takes it) with every plate this locator
finds covered, shaped and typed as the photograph: each box widened by margin
(0 to 1) of its size on every side, then blurred so that no character survives,
pixelated or filled with black (style "blur", "pixelate", "fill"); the alpha of
a BGRA photograph is kept. The photograph itself is only read. Raises
platelocate.Error for an array, a style or a margin it cannot use.)")
        .def_property_readonly("method", &PythonLocator::Method, "The method's name.")
        .def_property_readonly("model", &PythonLocator::Model,
                               "The model file it loaded; None for a method without one.")
        .def("__repr__", [](const PythonLocator& locator) {
            return "Locator(method='" + locator.Method() + "')";
        });

    module.def(
        "locate",
        [](py::handle image, const std::string& method, const py::object& model,
           const py::object& minScore, const py::kwargs& settings) {
            return LocateArray(
                *SharedLocator(OptionsOf(method, Keywords(model, minScore, settings))), image);
        },
        py::arg("image"), py::arg("method") = "edges", py::kw_only(), py::arg("model") = py::none(),
        py::arg("min_score") = py::none(),
        R"(locate(image, method="edges", *, model=None, min_score=None, **settings) -> Result

Locator(method, model=model, min_score=min_score, **settings).locate(image),
with the locator of these options made once per process and shared by every
thread and call after it.)");
    module.def(
        "locate_file",
        [](py::handle path, const std::string& method, bool truth, const py::object& model,
           const py::object& minScore, const py::kwargs& settings) {
            return LocateFile(
                *SharedLocator(OptionsOf(method, Keywords(model, minScore, settings))), path,
                truth);
        },
        py::arg("path"), py::arg("method") = "edges", py::kw_only(), py::arg("truth") = false,
        py::arg("model") = py::none(), py::arg("min_score") = py::none(),
        R"(locate_file(path, method="edges", *, truth=False, model=None, min_score=None, **settings) -> Result

Locator(method, model=model, min_score=min_score, **settings).locate_file(path,
truth=truth), with the locator shared as for locate().)");
    module.def(
        "locate_video",
        [](py::handle source, const py::object& every, const std::string& method,
           const py::object& start, const py::object& duration, const py::object& model,
           const py::object& minScore, const py::kwargs& settings) {
            return LocateVideo(
                SharedLocator(OptionsOf(method, Keywords(model, minScore, settings))), source,
                every, start, duration);
        },
        py::arg("source"), py::arg("every") = 1, py::arg("method") = "edges", py::kw_only(),
        py::arg("start") = 0.0, py::arg("duration") = py::none(), py::arg("model") = py::none(),
        py::arg("min_score") = py::none(),
        R"(locate_video(source, every=1, method="edges", *, start=0.0, duration=None, model=None, min_score=None, **settings) -> Iterator[Result]

Locator(method, model=model, min_score=min_score, **settings).locate_video(
source, every, start=start, duration=duration), with the locator shared as for
locate().)");
    module.def(
        "redact",
        [](py::handle image, const std::string& method, const std::string& style, double margin,
           const py::object& model, const py::object& minScore, const py::kwargs& settings) {
            // recall first: the learned method's own score for redaction unless one is given
            const py::object score = minScore.is_none() && method == MethodName(Method::Learned)
                                         ? py::float_(REDACT_MIN_SCORE)
                                         : minScore;
            return RedactArray(*SharedLocator(OptionsOf(method, Keywords(model, score, settings))),
                               image, RedactOptionsOf(style, margin));
        },
        py::arg("image"), py::arg("method") = "learned", py::kw_only(), py::arg("style") = "blur",
        py::arg("margin") = DEFAULT_REDACT_MARGIN, py::arg("model") = py::none(),
        py::arg("min_score") = py::none(),
        R"(redact(image, method="learned", *, style="blur", margin=0.15, model=None, min_score=None, **settings) -> numpy.ndarray

Locator(method, model=model, min_score=min_score, **settings).redact(image,
style=style, margin=margin), the locator shared as for locate(). The learned
method's minimum score is 0.25 unless min_score is given: a missed plate is the
failure that matters, a false patch costs little.)");
    module.def("_photo_line", &PhotoLine, py::arg("path"), py::arg("input_error"),
               py::arg("method"), py::arg("truth"), py::arg("settings"),
               py::arg("model") = py::none(), py::arg("min_score") = py::none(),
               "The batch's line for one photograph, failures included.");
    module.def(
        "_check_options",
        [](const std::string& method, const py::dict& settings, const py::object& model,
           const py::object& minScore) { OptionsOf(method, Keywords(model, minScore, settings)); },
        py::arg("method"), py::arg("settings"), py::arg("model") = py::none(),
        py::arg("min_score") = py::none(),
        "Raises Error for a bad method or option; a model is not loaded.");
    module.def("_expand_inputs", &ExpandPaths, py::arg("paths"),
               "(path, error) for every photograph of the paths, folders searched as the batch "
               "searches them.");
    module.def(
        "_summary_json",
        [](py::iterable photos, const std::string& method, const py::dict& settings,
           const std::vector<std::string>& commandLine, const py::object& model,
           const py::object& minScore) {
            return SummaryJson(
                SummaryOfDicts(photos),
                ProvenanceJson(OptionsOf(method, Keywords(model, minScore, settings)),
                               commandLine));
        },
        py::arg("photos"), py::arg("method"), py::arg("settings"), py::arg("command_line"),
        py::arg("model") = py::none(), py::arg("min_score") = py::none(),
        "The batch's --summary-json text for the dicts of the photographs of a run made with "
        "the method and options, and the words of the command line that made it.");
    module.def(
        "_set_library_threads", [](int threads) { cv::setNumThreads(threads); }, py::arg("threads"),
        "The threads of the image library in this process.");
}
