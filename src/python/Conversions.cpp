#include "imageio/ImageIo.h"
#include "python/Python.h"
#include "results/Json.h"

#include <cstdint>
#include <cstring>
#include <pybind11/stl.h>

namespace platelocate::python {

namespace {

std::string TypeName(py::handle object)
{
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// Whether rows of packed pixels, aligned for their type, make up the array, so that a cv::Mat
// can look at it; a row step of any size at least a row's bytes will do.
bool Viewable(const py::array& array, py::ssize_t width, py::ssize_t channels)
{
    const py::ssize_t item = array.itemsize();
    const py::ssize_t* strides = array.strides();
    const bool packedChannels = channels == 1 || strides[2] == item;
    const bool packedPixels = width == 1 || strides[1] == channels * item;
    const bool rows =
        array.shape(0) == 1 || (strides[0] >= width * channels * item && strides[0] % item == 0);
    const bool aligned = reinterpret_cast<std::uintptr_t>(array.data()) % item == 0;
    return packedChannels && packedPixels && rows && aligned;
}

py::dict Fields(py::handle record)
{
    if (!py::isinstance<py::dict>(record))
        Raise(Errors().error, "want the dicts of locate_files, not " + TypeName(record));
    return py::reinterpret_borrow<py::dict>(record);
}

int IntField(py::handle record, const char* name)
{
    const py::dict fields = Fields(record);
    if (!fields.contains(name) || !py::isinstance<py::int_>(fields[name]))
        Raise(Errors().error,
              std::string("not a photograph of locate_files: no whole number '") + name + "'");
    return fields[name].cast<int>();
}

py::list ListField(py::handle record, const char* name)
{
    const py::dict fields = Fields(record);
    if (!fields.contains(name) || !py::isinstance<py::list>(fields[name]))
        Raise(Errors().error,
              std::string("not a photograph of locate_files: no list '") + name + "'");
    return fields[name];
}

} // namespace

ErrorTypes& Errors()
{
    static ErrorTypes types;
    return types;
}

void Raise(py::handle type, const std::string& message)
{
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

cv::Mat PhotoOfArray(py::handle image, py::object& keep)
{
    if (!py::isinstance<py::array>(image))
        Raise(Errors().error, "want a NumPy array, not " + TypeName(image));
    py::array array = py::reinterpret_borrow<py::array>(image);
    int depth = 0;
    if (py::isinstance<py::array_t<std::uint8_t>>(array))
        depth = CV_8U;
    else if (py::isinstance<py::array_t<std::uint16_t>>(array))
        depth = CV_16U;
    else
        Raise(Errors().error,
              "want an array of uint8 or uint16, not " + std::string(py::str(array.dtype())));
    if (array.ndim() != 2 && array.ndim() != 3)
        Raise(Errors().error, "want an array of H x W or H x W x C pixels, not " +
                                  std::to_string(array.ndim()) + " dimensions");
    const py::ssize_t height = array.shape(0);
    const py::ssize_t width = array.shape(1);
    const py::ssize_t channels = array.ndim() == 3 ? array.shape(2) : 1;
    if (channels != 1 && channels != 3 && channels != 4)
        Raise(Errors().error,
              "want 1, 3 or 4 channels (gray, BGR or BGRA), not " + std::to_string(channels));
    if (height == 0 || width == 0)
        Raise(Errors().error,
              "empty image: " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    // the photograph's limit, which also keeps every size within an int
    if (width > MAX_PHOTO_PIXELS || height > MAX_PHOTO_PIXELS || width * height > MAX_PHOTO_PIXELS)
        Raise(Errors().error, "image too large: " + std::to_string(width) + " x " +
                                  std::to_string(height) + " pixels, at most " +
                                  std::to_string(MAX_PHOTO_PIXELS));
    if (!Viewable(array, width, channels)) {
        // a new array: ascontiguousarray would hand back a packed array that is not aligned
        keep = py::module_::import("numpy").attr("array")(array, py::arg("order") = "C");
        array = py::reinterpret_borrow<py::array>(keep);
    }
    const std::size_t step =
        height == 1 ? std::size_t{cv::Mat::AUTO_STEP} : static_cast<std::size_t>(array.strides(0));
    // the analysis only reads the photograph
    return cv::Mat(static_cast<int>(height), static_cast<int>(width),
                   CV_MAKETYPE(depth, static_cast<int>(channels)), const_cast<void*>(array.data()),
                   step);
}

py::array ArrayOfImage(const cv::Mat& image, const py::array& like)
{
    std::vector<py::ssize_t> shape = {image.rows, image.cols};
    if (like.ndim() == 3)
        shape.push_back(image.channels());
    py::array array = image.depth() == CV_16U ? py::array(py::dtype::of<std::uint16_t>(), shape)
                                              : py::array(py::dtype::of<std::uint8_t>(), shape);
    const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * image.elemSize();
    auto* out = static_cast<std::uint8_t*>(array.mutable_data());
    for (int y = 0; y < image.rows; ++y)
        std::memcpy(out + static_cast<std::size_t>(y) * rowBytes, image.ptr(y), rowBytes);
    return array;
}

std::string PathBytes(py::handle path)
{
    return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

py::object PathText(const std::string& bytes)
{
    return py::module_::import("os").attr("fsdecode")(py::bytes(bytes));
}

void DefineResultTypes(py::module_& module)
{
    py::class_<Plate>(module, "Plate", "A plate found in the photograph.")
        .def_readonly("group", &Plate::group,
                      "The group of rough location it came from; 0 for the learned method.")
        .def_readonly("members", &Plate::members,
                      "Its character components; 0 for the learned method.")
        .def_readonly("left", &Plate::left)
        .def_readonly("right", &Plate::right)
        .def_readonly("top", &Plate::top, "The larger row index, counted from the top row.")
        .def_readonly("bottom", &Plate::bottom, "The smaller row index.")
        .def_readonly("ratio", &Plate::ratio, "(right - left) / (top - bottom).")
        .def_property_readonly(
            "x", [](const Plate& plate) { return plate.box().x; }, "left")
        .def_property_readonly(
            "y", [](const Plate& plate) { return plate.box().y; }, "bottom")
        .def_property_readonly(
            "w", [](const Plate& plate) { return plate.box().width; }, "right - left + 1")
        .def_property_readonly(
            "h", [](const Plate& plate) { return plate.box().height; }, "top - bottom + 1")
        .def_readonly("score", &Plate::score,
                      "The learned method's score from 0 to 1; None for the edge method, which "
                      "gives none.")
        .def("__repr__", [](const Plate& plate) {
            return "Plate(x=" + std::to_string(plate.box().x) +
                   ", y=" + std::to_string(plate.box().y) +
                   ", w=" + std::to_string(plate.box().width) +
                   ", h=" + std::to_string(plate.box().height) +
                   (plate.score ? ", score=" + FixedNumber(*plate.score, 4)
                                : ", ratio=" + FixedNumber(plate.ratio, 3)) +
                   ")";
        });

    py::class_<RoughCandidate>(module, "Rejected", "A candidate that was turned down.")
        .def_readonly("group", &RoughCandidate::group)
        .def_readonly("members", &RoughCandidate::members)
        .def_property_readonly(
            "stage",
            [](const RoughCandidate& candidate) {
                return RejectedByGrouping(candidate.rejection) ? "grouping" : "refinement";
            },
            "'grouping' or 'refinement'.")
        .def_property_readonly(
            "reason",
            [](const RoughCandidate& candidate) { return ReasonName(candidate.rejection); },
            "Such as 'too_few_members' or 'not_plate_shaped'.")
        .def_property_readonly(
            "box",
            [](const RoughCandidate& candidate) -> py::object {
                const cv::Rect box = CandidateBox(candidate);
                if (box.width <= 0 || box.height <= 0)
                    return py::none();
                return py::make_tuple(box.x, box.y, box.width, box.height);
            },
            "Its rectangle after grouping as (x, y, w, h), y counted from the top row; None "
            "for a group without members.")
        .def("__repr__", [](const RoughCandidate& candidate) {
            return "Rejected(group=" + std::to_string(candidate.group) + ", reason='" +
                   ReasonName(candidate.rejection) + "')";
        });

    py::class_<Result>(module, "Result", "The plates of one photograph.")
        .def_property_readonly(
            "file",
            [](const Result& result) {
                return result.fromFile ? PathText(result.outcome.file) : py::none();
            },
            "The file's name for locate_file; None for an array.")
        .def_property_readonly(
            "frame",
            [](const Result& result) -> py::object {
                return result.outcome.isFrame ? py::object(py::int_(result.outcome.frame))
                                              : py::none();
            },
            "The frame's index for locate_video (counted from 0); None for a photograph.")
        .def_property_readonly(
            "time_ms",
            [](const Result& result) -> py::object {
                return result.outcome.isFrame ? py::object(py::float_(result.outcome.timeMs))
                                              : py::none();
            },
            "The frame's time in milliseconds for locate_video; None for a photograph.")
        .def_property_readonly("width",
                               [](const Result& result) { return result.outcome.result.width; })
        .def_property_readonly("height",
                               [](const Result& result) { return result.outcome.result.height; })
        .def_property_readonly(
            "rough_candidates",
            [](const Result& result) { return result.outcome.result.validCandidateCount(); },
            "The candidates that passed grouping.")
        .def_property_readonly(
            "plates", [](const Result& result) { return result.outcome.result.plates; },
            "The plates found, a list of Plate.")
        .def_property_readonly(
            "rejected",
            [](const Result& result) {
                const LocateResult& located = result.outcome.result;
                py::list rejected;
                for (const RoughCandidate& candidate : located.candidates)
                    if (candidate.rejection != RejectionReason::None)
                        rejected.append(py::cast(candidate));
                for (const Plate& box : located.belowMinScore)
                    rejected.append(py::cast(box));
                return rejected;
            },
            "Every candidate that was turned down, a list of Rejected; for a method that scores "
            "its boxes, the boxes below the minimum score over a ground-truth plate, as Plate.")
        .def("to_dict", &ResultDict,
             "The JSON object platelocate-batch writes for the photograph, as a dict (an array "
             "has no 'file'; 'ms' is the time of this call).")
        .def("__repr__", [](const Result& result) {
            return "Result(width=" + std::to_string(result.outcome.result.width) +
                   ", height=" + std::to_string(result.outcome.result.height) +
                   ", plates=" + std::to_string(result.outcome.result.plates.size()) + ")";
        });
}

py::dict ResultDict(const Result& result)
{
    py::dict fields = py::module_::import("json").attr("loads")(PhotoJsonLine(result.outcome));
    if (!result.fromFile) {
        fields.attr("pop")("file");
        fields.attr("pop")("file_bytes", py::none());
    }
    return fields;
}

Summary SummaryOfDicts(py::iterable photos)
{
    Summary summary;
    for (py::handle photo : photos) {
        if (Fields(photo).contains("error")) {
            ++summary.failed;
            continue;
        }
        if (!Fields(photo).contains("truth"))
            Raise(Errors().error, "a photograph without ground truth: run locate_files with "
                                  "truth=True");
        std::vector<TruthPlate> truth;
        for (py::handle plate : ListField(photo, "truth"))
            truth.push_back({{IntField(plate, "x"), IntField(plate, "y"), IntField(plate, "width"),
                              IntField(plate, "height")},
                             ""});
        std::vector<Plate> plates;
        for (py::handle plate : ListField(photo, "plates")) {
            Plate found;
            found.left = IntField(plate, "left");
            found.right = IntField(plate, "right");
            found.top = IntField(plate, "top");
            found.bottom = IntField(plate, "bottom");
            plates.push_back(found);
        }
        PhotoScore score = ScorePhoto(truth, plates);
        // the score curve, which takes boxes the line does not list, from the line's counts
        if (const py::object curve = Fields(photo).attr("get")("by_min_score"); !curve.is_none()) {
            for (py::handle count : ListField(curve, "found"))
                score.foundAtScore.push_back(count.cast<int>());
            for (py::handle count : ListField(curve, "matched_iou50"))
                score.matchedAtScore.push_back(count.cast<int>());
        }
        summary.Add(score);
        if (const py::object mismatch = Fields(photo).attr("get")("truth_file_mismatch");
            mismatch.is(py::bool_(true)))
            ++summary.truthFileMismatches;
    }
    return summary;
}

} // namespace platelocate::python
