#include "python/Python.h"

#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <pybind11/stl.h>
#include <sstream>
#include <stdexcept>

namespace platelocate::python {

namespace {

// A keyword's value as --set would spell it.
std::string SettingText(const std::string& name, py::handle value)
{
    if (py::isinstance<py::str>(value))
        return py::str(value);
    // every setting is a number: a flag given for one is a mistake, not the number 0 or 1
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
    Raise(Errors().error, "setting " + name + " takes a number or a text, not " +
                              std::string(py::str(py::type::handle_of(value).attr("__name__"))));
}

// The method and what it takes besides the settings: the learned method's model and minimum
// score, None when not given.
struct MethodChoice
{
    std::string method = "edges";
    py::object model = py::none();
    py::object minScore = py::none();
};

// The learned method's detectors of this process by their model's name ("" for the default),
// each loaded on first use and shared by every thread and call after it, as the batch's workers
// share one: a model is read and built once per process, not once per photograph.
std::shared_ptr<const PlateDetector> CachedDetector(const std::string& model)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const PlateDetector>> detectors;
    const std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<const PlateDetector>& detector = detectors[model];
    if (detector == nullptr) {
        BatchOptions options;
        options.method = Method::Learned;
        options.model = model;
        if (const std::string error = PrepareMethod(options); !error.empty())
            throw std::runtime_error(error);
        detector = options.detector;
    }
    return detector;
}

// The batch's options for a method and the settings by the names --set takes; with
// `loadModel` the learned method's detector too (FileError when its model cannot be used).
BatchOptions OptionsOf(const MethodChoice& choice, bool truth, const py::dict& settings,
                       bool loadModel)
{
    BatchOptions options;
    if (!MethodByName(choice.method, options.method))
        Raise(Errors().error, "unknown method '" + choice.method + "', want 'edges', 'learned'");
    const bool learned = options.method == Method::Learned;
    if (!learned && (!choice.model.is_none() || !choice.minScore.is_none()))
        Raise(Errors().error, std::string(choice.model.is_none() ? "min_score" : "model") +
                                  " goes with method='learned'");
    if (learned && !settings.empty())
        Raise(Errors().error, "settings change the edge method; method 'learned' takes none");
    if (!choice.model.is_none())
        options.model = PathBytes(choice.model);
    if (!choice.minScore.is_none()) {
        const bool number = (py::isinstance<py::float_>(choice.minScore) ||
                             py::isinstance<py::int_>(choice.minScore)) &&
                            !py::isinstance<py::bool_>(choice.minScore);
        const double score = number ? choice.minScore.cast<double>() : -1;
        if (!(score >= 0 && score <= 1))
            Raise(Errors().error, "min_score wants a number from 0 to 1, not " +
                                      std::string(py::repr(choice.minScore)));
        options.minScore = static_cast<float>(score);
        options.minScoreGiven = true;
    }
    options.truth = truth;
    for (const auto& [key, value] : settings) {
        const std::string name = py::str(key);
        if (const std::string error =
                AssignSetting(options.settings, name + "=" + SettingText(name, value));
            !error.empty())
            Raise(Errors().error, error);
    }
    if (learned && loadModel) {
        try {
            options.detector = CachedDetector(options.model);
        } catch (const std::runtime_error& error) {
            Raise(Errors().fileError, error.what());
        }
    }
    return options;
}

// Each thread that calls the module keeps its working memory from one photograph to the next.
LocateScratch& ThreadScratch()
{
    thread_local LocateScratch scratch;
    return scratch;
}

Result Locate(py::handle image, const std::string& method, py::object model, py::object minScore,
              const py::kwargs& settings)
{
    const BatchOptions options = OptionsOf({method, model, minScore}, false, settings, true);
    py::object keep;
    const cv::Mat photo = PhotoOfArray(image, keep);
    Result result;
    {
        py::gil_scoped_release release;
        result.outcome = ProcessImage(photo, options, ThreadScratch());
    }
    if (!result.outcome.error.empty())
        Raise(Errors().error, result.outcome.error);
    return result;
}

Result LocateFile(py::handle path, const std::string& method, bool truth, py::object model,
                  py::object minScore, const py::kwargs& settings)
{
    const BatchOptions options = OptionsOf({method, model, minScore}, truth, settings, true);
    const InputItem item{PathBytes(path), ""};
    Result result;
    result.fromFile = true;
    {
        py::gil_scoped_release release;
        result.outcome = ProcessPhoto(item, options, ThreadScratch(), false);
    }
    if (!result.outcome.error.empty())
        Raise(Errors().fileError, result.outcome.error);
    return result;
}

// One photograph of a run over many: its line, with any failure in it as the batch writes it.
std::string PhotoLine(const std::string& path, const std::string& inputError,
                      const std::string& method, bool truth, const py::dict& settings,
                      py::object model, py::object minScore)
{
    const BatchOptions options = OptionsOf({method, model, minScore}, truth, settings, true);
    py::gil_scoped_release release;
    PhotoOutcome outcome;
    try {
        outcome = ProcessPhoto({path, inputError}, options, ThreadScratch(), false);
    } catch (const std::exception& exception) {
        outcome = {};
        outcome.file = path;
        outcome.error = std::string("internal error: ") + exception.what();
    }
    return PhotoJsonLine(outcome);
}

// The analysed frames of a video, one Result each, read and located as the batch does; frames
// come one at a time, each located with the GIL released.
class VideoFrames
{
public:
    VideoFrames(BatchOptions options, std::string source)
        : options_(std::move(options)), source_(std::move(source))
    {
        std::string error;
        bool opened = false;
        {
            py::gil_scoped_release release;
            opened = reader_.Open(source_, options_.video, error);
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
                result.outcome = ProcessImage(frame.image, options_, ThreadScratch());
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
    BatchOptions options_;
    std::string source_;
    VideoReader reader_;
    bool done_ = false;
};

std::unique_ptr<VideoFrames> LocateVideo(py::handle source, int every, const std::string& method,
                                         double start, py::object duration, py::object model,
                                         py::object minScore, const py::kwargs& settings)
{
    BatchOptions options = OptionsOf({method, model, minScore}, false, settings, true);
    if (every < 1)
        Raise(Errors().error,
              "every wants a whole number of at least 1, not " + std::to_string(every));
    if (!(start >= 0))
        Raise(Errors().error, "start wants seconds, 0 or more");
    options.video.every = every;
    options.video.startSeconds = start;
    if (!duration.is_none()) {
        const double seconds = duration.cast<double>();
        if (!(seconds > 0))
            Raise(Errors().error, "duration wants seconds, more than 0");
        options.video.durationSeconds = seconds;
    }
    return std::make_unique<VideoFrames>(std::move(options), PathBytes(source));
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

    module.def("locate", &Locate, py::arg("image"), py::arg("method") = "edges", py::kw_only(),
               py::arg("model") = py::none(), py::arg("min_score") = py::none(),
               R"(locate(image, method="edges", *, model=None, min_score=None, **settings) -> Result

Finds the plates in a photograph held in a NumPy array, as cv2.imread(path,
cv2.IMREAD_UNCHANGED) gives it: uint8 or uint16, H x W, H x W x 1, H x W x 3 (BGR)
or H x W x 4 (BGRA), with any strides. method is "edges" or "learned", as
platelocate-batch --method. The edge method's settings take the names of
platelocate-batch --set, such as roughCannyLow=120; the learned method takes
model (a file; None: the default model, loaded once per process) and min_score
(0 to 1; None: the batch's default), and gives each plate a score. The GIL is
released while the analysis runs. Raises platelocate.Error for an array, a
method or a setting it cannot use, platelocate.FileError for a model it
cannot load.)");
    module.def(
        "locate_file", &LocateFile, py::arg("path"), py::arg("method") = "edges", py::kw_only(),
        py::arg("truth") = false, py::arg("model") = py::none(), py::arg("min_score") = py::none(),
        R"(locate_file(path, method="edges", *, truth=False, model=None, min_score=None, **settings) -> Result

Reads a photograph as platelocate-batch does (the same header checks and size
limit) and finds its plates; method, model, min_score and the settings as for
locate(). With truth=True, to_dict() carries the comparison with the ground
truth NAME.txt beside it, as with --truth. Raises platelocate.FileError, with
the text of the batch's "error" field, for a file it cannot use (or a model),
and platelocate.Error for a bad method or setting.)");
    py::class_<VideoFrames>(module, "VideoFrames", "The frames of a video, as Result objects.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &VideoFrames::Next);
    module.def(
        "locate_video", &LocateVideo, py::arg("source"), py::arg("every") = 1,
        py::arg("method") = "edges", py::kw_only(), py::arg("start") = 0.0,
        py::arg("duration") = py::none(), py::arg("model") = py::none(),
        py::arg("min_score") = py::none(),
        R"(locate_video(source, every=1, method="edges", *, start=0.0, duration=None, model=None, min_score=None, **settings) -> Iterator[Result]

Reads a video (a file, a device such as /dev/video0, or a stream URL that
OpenCV's video reader takes) and yields one Result per analysed frame, in
frame order: every Nth frame, from start seconds on, for duration seconds.
Each Result has frame and time_ms, and to_dict() is the batch's line for the
frame. Raises platelocate.FileError when the source cannot be opened, and
when it fails part-way (after the frames before).)");
    module.def("_photo_line", &PhotoLine, py::arg("path"), py::arg("input_error"),
               py::arg("method"), py::arg("truth"), py::arg("settings"),
               py::arg("model") = py::none(), py::arg("min_score") = py::none(),
               "The batch's line for one photograph, failures included.");
    module.def(
        "_check_options",
        [](const std::string& method, const py::dict& settings, py::object model,
           py::object minScore) {
            OptionsOf({method, model, minScore}, false, settings, false);
        },
        py::arg("method"), py::arg("settings"), py::arg("model") = py::none(),
        py::arg("min_score") = py::none(),
        "Raises Error for a bad method or setting; a model is not loaded.");
    module.def("_expand_inputs", &ExpandPaths, py::arg("paths"),
               "(path, error) for every photograph of the paths, folders searched as the batch "
               "searches them.");
    module.def(
        "_summary_json",
        [](py::iterable photos, const std::string& method, const py::dict& settings,
           const std::vector<std::string>& commandLine, py::object model, py::object minScore) {
            BatchOptions options = OptionsOf({method, model, minScore}, true, settings, false);
            options.commandLine = commandLine;
            return SummaryJson(SummaryOfDicts(photos), ProvenanceJson(options));
        },
        py::arg("photos"), py::arg("method"), py::arg("settings"), py::arg("command_line"),
        py::arg("model") = py::none(), py::arg("min_score") = py::none(),
        "The batch's --summary-json text for the dicts of the photographs of a run made with "
        "the method and settings, and the words of the command line that made it.");
    module.def(
        "_set_library_threads", [](int threads) { cv::setNumThreads(threads); }, py::arg("threads"),
        "The threads of the image library in this process.");
}
