/*
 * Carries photographs, paths, errors and results between Python and the C++ locator. A NumPy array
 * enters through PhotoOfArray as a cv::Mat that borrows its pixels, a file name through PathBytes
 * as raw bytes. Plates, rejected candidates and results become Python classes whose pickling and
 * equality rest on the same state tuples, so each state writer and its reader must agree on the
 * order and number of fields. ResultDict turns a result into the dict of its JSON line, and
 * SummaryOfDicts reads such dicts back with strict checks. Failed checks leave as Python
 * exceptions, so callers must hold the GIL.
 */
#include "imageio/ImageIo.h"
#include "python/Python.h"
#include "results/Json.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platelocate::python {

namespace {

// The bare name of the object's type, such as 'list', for the error messages; its module is left
// out.
std::string TypeName(py::handle object)
{
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// Whether rows of packed pixels, aligned for their type, make up the array, so that a cv::Mat
// can look at it; a row step of any size at least a row's bytes will do.
bool Viewable(const py::array& array, py::ssize_t width, py::ssize_t channels)
{
    // The item size is 1 or 2 bytes for the arrays PhotoOfArray lets through. A BGR array of
    // uint8, 640 pixels wide, has strides 1920, 3, 1; a crop of 10 columns keeps them, and 1920 >=
    // 30, so it is viewable. Reversing the columns makes strides[1] -3, and it is not.
    const py::ssize_t item = array.itemsize();
    const py::ssize_t* strides = array.strides();
    // A 2-D array has no strides[2]; its channel count is 1, so the test stops before reading it.
    const bool packedChannels = channels == 1 || strides[2] == item;
    // The stride of an axis of length 1 is not used to step anywhere, so its value does not
    // matter; the same holds for a single row below.
    const bool packedPixels = width == 1 || strides[1] == channels * item;
    const bool rows =
        array.shape(0) == 1 || (strides[0] >= width * channels * item && strides[0] % item == 0);
    // NumPy can lay an array over a buffer at an odd offset; uint16 pixels there must not be read
    // through a plain pointer.
    const bool aligned = reinterpret_cast<std::uintptr_t>(array.data()) % item == 0;
    return packedChannels && packedPixels && rows && aligned;
}

// Hands back the same dict, not a copy, with a reference of its own.
py::dict Fields(py::handle record)
{
    if (!py::isinstance<py::dict>(record))
        Raise(Errors().error, "want the dicts of locate_files, not " + TypeName(record));
    return py::reinterpret_borrow<py::dict>(record);
}

// A whole number of a line from `minimum` to `maximum`; `what` names it in the error.
std::int64_t WholeNumber(py::handle value, const std::string& what, std::int64_t minimum,
                         std::int64_t maximum)
{
    // bool is a subclass of int in Python, so True would otherwise pass as 1.
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
        Raise(Errors().error, "not a photograph of locate_files: " + what + " is no whole number");
    int overflow = 0;
    // Beyond 64 bits this call returns -1 and sets `overflow` without raising. The flag has to be
    // tested as well, since -1 can also be a genuine value.
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || number < minimum || number > maximum)
        Raise(Errors().error, "not a photograph of locate_files: " + what + " " +
                                  std::string(py::str(value)) + " is out of range");
    return number;
}

// A missing key needs no test of its own: get yields None, which WholeNumber turns down as no
// whole number. The limits passed make the cast to int lossless.
int IntField(py::handle record, const char* name)
{
    const py::object value = Fields(record).attr("get")(name);
    return static_cast<int>(WholeNumber(value, std::string("'") + name + "'",
                                        std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()));
}

// Adds a count of a line to a sum of the summary, in 64 bits.
void AddCount(std::int64_t& sum, py::handle count)
{
    // Counts are at least 0, so a sum only grows and can overflow at its upper end alone.
    const std::int64_t value =
        WholeNumber(count, "a count", 0, std::numeric_limits<std::int64_t>::max());
    // The built-in stores the wrapped sum even when it reports an overflow, so `sum` is of no use
    // after the error; SummaryOfDicts gives up its whole summary then.
    if (__builtin_add_overflow(sum, value, &sum))
        Raise(Errors().error, "the lines' counts add up to more than 64 bits hold");
}

// Returns the record's own list, not a copy. A missing key and a value of another type raise the
// same error; an empty list is accepted.
py::list ListField(py::handle record, const char* name)
{
    const py::dict fields = Fields(record);
    if (!fields.contains(name) || !py::isinstance<py::list>(fields[name]))
        Raise(Errors().error,
              std::string("not a photograph of locate_files: no list '") + name + "'");
    return fields[name];
}

} // namespace

// One instance, built at the first call and handed out by reference, so that what one caller
// stores in it the next one finds.
ErrorTypes& Errors()
{
    static ErrorTypes types;
    return types;
}

// Bytes that are not UTF-8 do not fail here: a stray 0xFF becomes the four characters \xff, so an
// error message can quote any file name. The decoder returns a new reference, which is taken over
// rather than counted a second time.
py::str Text(const std::string& text)
{
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        text.data(), static_cast<py::ssize_t>(text.size()), "backslashreplace"));
}

// Never returns, and callers rely on it: PhotoOfArray goes on after its type checks as if they had
// passed. py::error_already_set picks up the Python error pending when it is constructed, so
// PyErr_SetObject has to come first.
void Raise(py::handle type, const std::string& message)
{
    PyErr_SetObject(type.ptr(), Text(message).ptr());
    throw py::error_already_set();
}

// Raises the exception that fileErrorOf makes of an error number, the reason and the path. The
// number stays 0 when `probe` is false, when the path is empty or when the file turns out to be
// readable now; a missing file gives ENOENT, a directory EISDIR. An empty path is passed on as
// None.
void RaiseFileError(const std::string& reason, const std::string& path, bool probe)
{
    // the error number of reading the file now; without side effects, as opening a device has
    int code = 0;
    struct stat status = {};
    if (probe && !path.empty()) {
        // Each errno is read straight after the call that set it, before a Python call can
        // overwrite it. stat follows symbolic links, so a link to a directory counts as a
        // directory.
        if (stat(path.c_str(), &status) != 0)
            code = errno;
        else if (S_ISDIR(status.st_mode))
            code = EISDIR;
        else if (access(path.c_str(), R_OK) != 0)
            code = errno;
    }
    // fileErrorOf chooses the exception's class, so the type raised below is taken from the object
    // it returns.
    const py::object error =
        Errors().fileErrorOf(code, Text(reason), path.empty() ? py::none() : PathText(path));
    PyErr_SetObject(py::type::handle_of(error).ptr(), error.ptr());
    throw py::error_already_set();
}

// Describes a NumPy array as a cv::Mat header over its pixels. The Mat does not own them: the
// caller must keep `image` alive, and also `keep`, which is set only when the pixels had to be
// copied, for as long as the Mat is in use. The checks run from type to dimensions to size, so
// that shape(1) and shape(2) are read only where they exist.
cv::Mat PhotoOfArray(py::handle image, py::object& keep)
{
    if (!py::isinstance<py::array>(image))
        Raise(Errors().error, "want a NumPy array, not " + TypeName(image));
    py::array array = py::reinterpret_borrow<py::array>(image);
    int depth = 0;
    // These tests look at the item type and accept any layout, leaving the strides to Viewable. A
    // uint16 array in the other byte order does not match and ends in the error below.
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
    // The sizes stay in py::ssize_t until the limit has been checked. That check compares each
    // side alone before it multiplies them, so two huge sides cannot overflow the product.
    const py::ssize_t height = array.shape(0);
    const py::ssize_t width = array.shape(1);
    // H x W and H x W x 1 both count as gray; ArrayOfImage tells them apart again by the
    // dimensions of `like`.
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
    // Arrays with reversed columns or in Fortran order are copied here. `keep` has to hold the
    // copy, as the local `array` is gone once the function returns while the Mat still points at
    // the pixels.
    if (!Viewable(array, width, channels)) {
        // a new array: ascontiguousarray would hand back a packed array that is not aligned
        keep = py::module_::import("numpy").attr("array")(array, py::arg("order") = "C");
        // From here on the data pointer and the strides must be the copy's, not those of the
        // original.
        array = py::reinterpret_borrow<py::array>(keep);
    }
    // Viewable lets a single row pass whatever its row stride, which may be too small or negative;
    // with AUTO_STEP OpenCV works out the step from the width instead.
    const std::size_t step =
        height == 1 ? std::size_t{cv::Mat::AUTO_STEP} : static_cast<std::size_t>(array.strides(0));
    // the analysis only reads the photograph
    return cv::Mat(static_cast<int>(height), static_cast<int>(width),
                   CV_MAKETYPE(depth, static_cast<int>(channels)), const_cast<void*>(array.data()),
                   step);
}

// Copies the image into a new array, H x W when `like` is 2-D and H x W x C when it is 3-D;
// nothing else of `like` is used. With a 2-D `like` the image must have one channel, because
// rowBytes counts all channels while the array has room for one. Any depth but CV_16U is taken as
// 8 bits, so the image must have one of these two depths.
py::array ArrayOfImage(const cv::Mat& image, const py::array& like)
{
    std::vector<py::ssize_t> shape = {image.rows, image.cols};
    if (like.ndim() == 3)
        shape.push_back(image.channels());
    py::array array = image.depth() == CV_16U ? py::array(py::dtype::of<std::uint16_t>(), shape)
                                              : py::array(py::dtype::of<std::uint8_t>(), shape);
    // The new array is packed, so row y starts at y * rowBytes. The Mat may have gaps between its
    // rows, which is why they are copied one by one. Four columns of 16-bit BGR make 4 * 6 = 24
    // bytes.
    const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * image.elemSize();
    auto* out = static_cast<std::uint8_t*>(array.mutable_data());
    for (int y = 0; y < image.rows; ++y)
        std::memcpy(out + static_cast<std::size_t>(y) * rowBytes, image.ptr(y), rowBytes);
    return array;
}

// Turns a Python path into the bytes the system calls take; `name` opens the error messages. The
// type is tested first, so that a wrong argument raises the module's own error and not the
// TypeError of os.fsencode.
std::string PathBytes(py::handle path, const char* name)
{
    if (!py::isinstance<py::str>(path) && !py::isinstance<py::bytes>(path) &&
        !py::hasattr(path, "__fspath__"))
        Raise(Errors().error, std::string(name) +
                                  " wants a file name (str, bytes or os.PathLike), "
                                  "not " +
                                  TypeName(path));
    // fsencode passes bytes through and turns surrogate escapes in a str back into the bytes they
    // stand for, so names that are not valid UTF-8 survive.
    const std::string bytes = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
    // the system would read the name up to it
    if (bytes.find('\0') != std::string::npos)
        Raise(Errors().error, std::string(name) + " holds a NUL byte, which no file name can");
    return bytes;
}

// The counterpart of PathBytes: on POSIX systems bytes that do not decode become surrogate
// escapes, so the str still opens the same file when it comes back.
py::object PathText(const std::string& bytes)
{
    return py::module_::import("os").attr("fsdecode")(py::bytes(bytes));
}

namespace {

// The state each class pickles, in its fields' order: what a copy is made from and what __eq__
// compares. Texts that come from files are bytes, as they are not always UTF-8.
py::tuple RectState(const cv::Rect& box)
{
    // Python code sees this tuple too, as Plate.box and Rejected.box, so its order is not free to
    // change.
    return py::make_tuple(box.x, box.y, box.width, box.height);
}

// Guards the tuples read back from a pickle. The readers index by position, so a tuple of the
// wrong length has to be turned down before its first field is read; `type` only names it in the
// error.
py::tuple StateOf(py::handle state, std::size_t size, const char* type)
{
    if (!py::isinstance<py::tuple>(state) || py::len(state) != size)
        Raise(Errors().error, std::string("not the state of a ") + type);
    return py::reinterpret_borrow<py::tuple>(state);
}

// The length check covers boxes nested in other states as well, since the outer StateOf counts a
// box as a single field.
cv::Rect RectOf(py::handle state)
{
    const py::tuple box = StateOf(state, 4, "box");
    return {box[0].cast<int>(), box[1].cast<int>(), box[2].cast<int>(), box[3].cast<int>()};
}

// None for a plate that was not read
py::object ReadingState(const Plate& plate)
{
    if (!plate.reading)
        return py::none();
    const PlateText& reading = *plate.reading;
    // A list of (text, score) pairs that keeps their order. The float scores widen to Python's
    // doubles without loss, so they come back equal.
    py::list alternatives;
    for (const TextCandidate& other : reading.alternatives)
        alternatives.append(py::make_tuple(py::bytes(other.text), other.score));
    return py::make_tuple(py::bytes(reading.text), reading.score, alternatives,
                          py::bytes(reading.pattern), reading.byPattern);
}

// None gives back an empty optional, so a plate that was not read stays distinct from one that was
// read.
std::optional<PlateText> ReadingOfState(py::handle fields)
{
    if (fields.is_none())
        return std::nullopt;
    const py::tuple state = StateOf(fields, 5, "reading");
    PlateText reading;
    // pybind11 copies a bytes object into a std::string without decoding it, so a text comes back
    // byte for byte.
    reading.text = state[0].cast<std::string>();
    reading.score = state[1].cast<float>();
    for (const py::handle other : state[2].cast<py::list>()) {
        const py::tuple candidate = StateOf(other, 2, "reading");
        reading.alternatives.push_back(
            {candidate[0].cast<std::string>(), candidate[1].cast<float>()});
    }
    reading.pattern = state[3].cast<std::string>();
    reading.byPattern = state[4].cast<bool>();
    return reading;
}

// Ten fields, in the order in which PlateOfState reads them. A new field needs the same place
// there and a larger size in its StateOf call; one left out here is lost by every copy and ignored
// by ==. An absent score travels as None.
py::tuple PlateState(const Plate& plate)
{
    return py::make_tuple(plate.group, plate.members, plate.left, plate.right, plate.top,
                          plate.bottom, plate.ratio, plate.score, RectState(plate.clipped),
                          ReadingState(plate));
}

// pybind11 calls this for __setstate__ and builds the object from the Plate it returns, so a bad
// state raises before a half-filled plate can be seen.
Plate PlateOfState(const py::tuple& fields)
{
    const py::tuple state = StateOf(fields, 10, "Plate");
    Plate plate;
    plate.group = state[0].cast<int>();
    plate.members = state[1].cast<int>();
    plate.left = state[2].cast<int>();
    plate.right = state[3].cast<int>();
    plate.top = state[4].cast<int>();
    plate.bottom = state[5].cast<int>();
    plate.ratio = state[6].cast<double>();
    plate.score = state[7].cast<std::optional<float>>();
    // Restored as it was saved, not worked out again from the four sides.
    plate.clipped = RectOf(state[8]);
    plate.reading = ReadingOfState(state[9]);
    return plate;
}

// The rejection is stored as its number, so existing pickles depend on the numeric values of
// RejectionReason staying as they are.
py::tuple CandidateState(const RoughCandidate& candidate)
{
    return py::make_tuple(candidate.group, candidate.members, candidate.valid, candidate.left,
                          candidate.right, candidate.top, candidate.bottom,
                          static_cast<int>(candidate.rejection));
}

// Reads the eight fields of CandidateState by position. The error says 'Rejected' because that is
// the class's name in Python.
RoughCandidate CandidateOfState(const py::tuple& fields)
{
    const py::tuple state = StateOf(fields, 8, "Rejected");
    RoughCandidate candidate;
    candidate.group = state[0].cast<int>();
    candidate.members = state[1].cast<int>();
    candidate.valid = state[2].cast<bool>();
    candidate.left = state[3].cast<int>();
    candidate.right = state[4].cast<int>();
    candidate.top = state[5].cast<int>();
    candidate.bottom = state[6].cast<int>();
    candidate.rejection = static_cast<RejectionReason>(state[7].cast<int>());
    return candidate;
}

// The plates and candidates become lists of Plate and Rejected objects, which pickle and compare
// through their own states; both classes must be registered before this runs. The method is stored
// by name, so its number may change without harm to old pickles.
py::tuple LocatedState(const LocateResult& result)
{
    return py::make_tuple(py::bytes(result.error), MethodName(result.method), result.width,
                          result.height, result.plates, result.componentCount, result.candidates,
                          result.minScore, result.scoreFloor, result.belowMinScore, result.read);
}

LocateResult LocatedOfState(py::handle fields)
{
    const py::tuple state = StateOf(fields, 11, "located photograph");
    LocateResult result;
    result.error = state[0].cast<std::string>();
    // A name that is not known gives an empty optional, which is reported as an error instead of
    // falling back on some method.
    const std::optional<Method> method = MethodNamed(state[1].cast<std::string>());
    if (!method)
        Raise(Errors().error, "not the state of a located photograph: no such method");
    result.method = *method;
    result.width = state[2].cast<int>();
    result.height = state[3].cast<int>();
    result.plates = state[4].cast<std::vector<Plate>>();
    result.componentCount = state[5].cast<int>();
    result.candidates = state[6].cast<std::vector<RoughCandidate>>();
    result.minScore = state[7].cast<std::optional<float>>();
    result.scoreFloor = state[8].cast<float>();
    result.belowMinScore = state[9].cast<std::vector<Plate>>();
    result.read = state[10].cast<bool>();
    return result;
}

// Each plate is packed as ((x, y, width, height), text), without a Python class of its own.
py::tuple TruthState(const TruthFile& truth)
{
    py::list plates;
    for (const TruthPlate& plate : truth.plates)
        plates.append(py::make_tuple(RectState(plate.box), py::bytes(plate.text)));
    return py::make_tuple(truth.present, plates, py::bytes(truth.error), truth.fileMismatch);
}

// Takes the plates apart by hand: the pair and the box inside it are each checked for their length
// before they are read.
TruthFile TruthOfState(py::handle fields)
{
    const py::tuple state = StateOf(fields, 4, "ground truth");
    TruthFile truth;
    truth.present = state[0].cast<bool>();
    for (py::handle plate : state[1].cast<py::list>()) {
        const py::tuple pair = StateOf(plate, 2, "ground-truth plate");
        truth.plates.push_back({RectOf(pair[0]), pair[1].cast<std::string>()});
    }
    truth.error = state[2].cast<std::string>();
    truth.fileMismatch = state[3].cast<bool>();
    return truth;
}

// Ten fields in the order of ScoreOfState. pybind11/stl.h turns the vectors into lists, so an
// empty vector comes back empty.
py::tuple ScoreState(const PhotoScore& score)
{
    return py::make_tuple(score.truthPlates, score.foundPlates, score.matchedStrict,
                          score.matchedLoose, score.truthMatchStrict, score.truthMatchLoose,
                          score.foundMatchStrict, score.truthBestIou, score.foundAtScore,
                          score.matchedAtScore);
}

// The fields of one type stand side by side, so swapping two of them here or in ScoreState would
// raise no error and only mix up the counts.
PhotoScore ScoreOfState(py::handle fields)
{
    const py::tuple state = StateOf(fields, 10, "score");
    PhotoScore score;
    score.truthPlates = state[0].cast<int>();
    score.foundPlates = state[1].cast<int>();
    score.matchedStrict = state[2].cast<int>();
    score.matchedLoose = state[3].cast<int>();
    score.truthMatchStrict = state[4].cast<std::vector<int>>();
    score.truthMatchLoose = state[5].cast<std::vector<int>>();
    score.foundMatchStrict = state[6].cast<std::vector<int>>();
    score.truthBestIou = state[7].cast<std::vector<double>>();
    score.foundAtScore = state[8].cast<std::vector<int>>();
    score.matchedAtScore = state[9].cast<std::vector<int>>();
    return score;
}

// The time comes last, so that equality can leave it out.
py::tuple ResultState(const Result& result)
{
    // Only outcome.milliseconds, in the last place, is kept out of equality; outcome.timeMs, the
    // time of a video's frame, is compared.
    const PhotoOutcome& outcome = result.outcome;
    return py::make_tuple(
        result.fromFile, py::bytes(outcome.file), py::bytes(outcome.error), outcome.isFrame,
        outcome.frame, outcome.timeMs, LocatedState(outcome.result), outcome.truthAsked,
        TruthState(outcome.truth), ScoreState(outcome.score), outcome.milliseconds);
}

// The nested states at 6, 8 and 9 are checked by their own readers; the other fields are cast
// directly.
Result ResultOfState(const py::tuple& fields)
{
    const py::tuple state = StateOf(fields, 11, "Result");
    Result result;
    // A reference into `result`, so the assignments below fill the object that is returned.
    PhotoOutcome& outcome = result.outcome;
    result.fromFile = state[0].cast<bool>();
    outcome.file = state[1].cast<std::string>();
    outcome.error = state[2].cast<std::string>();
    outcome.isFrame = state[3].cast<bool>();
    outcome.frame = state[4].cast<std::int64_t>();
    outcome.timeMs = state[5].cast<double>();
    outcome.result = LocatedOfState(state[6]);
    outcome.truthAsked = state[7].cast<bool>();
    outcome.truth = TruthOfState(state[8]);
    outcome.score = ScoreOfState(state[9]);
    outcome.milliseconds = state[10].cast<double>();
    return result;
}

// Builds the full states of both results and compares fields 0 to 9 of the eleven. Nested plates
// are compared through Plate's own __eq__, so a difference in a single reading is enough to make
// two results unequal.
bool SameResult(const Result& a, const Result& b)
{
    const py::tuple first = ResultState(a);
    const py::tuple second = ResultState(b);
    return first[py::slice(0, 10, 1)].equal(second[py::slice(0, 10, 1)]);
}

// The boxes of the plates within the photograph as the rows of an N x 4 array: x, y, width,
// height, or with `corners` x0, y0, x1, y1 (x1 = x + width, y1 = y + height).
py::array_t<std::int32_t> BoxArray(const std::vector<Plate>& plates, bool corners)
{
    // Without plates this is a 0 x 4 array, so code that takes a column needs no special case.
    py::array_t<std::int32_t> boxes({static_cast<py::ssize_t>(plates.size()), py::ssize_t{4}});
    // This view does no bounds checks; the loop keeps to the N rows and 4 columns allocated above.
    auto rows = boxes.mutable_unchecked<2>();
    for (std::size_t i = 0; i < plates.size(); ++i) {
        const cv::Rect box = plates[i].box();
        const auto row = static_cast<py::ssize_t>(i);
        rows(row, 0) = box.x;
        rows(row, 1) = box.y;
        // A box at x 10, y 20 of 100 x 30 gives the row 10, 20, 100, 30, or with `corners` 10, 20,
        // 110, 50, whose last two values lie just past the plate, as slices want them.
        rows(row, 2) = corners ? box.x + box.width : box.width;
        rows(row, 3) = corners ? box.y + box.height : box.height;
    }
    return boxes;
}

} // namespace

// Registers the three classes Python code sees. Their attributes are read-only, and lists are
// built anew at each access, so changing the list from Result.plates does not change the result.
void DefineResultTypes(py::module_& module)
{
    // Rows count downwards and `top` is the larger index: bottom 20 and top 49 give a height of
    // 30. With py::is_operator, == against another type returns NotImplemented, so Python answers
    // False instead of raising a TypeError. As __eq__ comes without __hash__, pybind11 makes the
    // class unhashable; the same goes for the two classes below.
    py::class_<Plate>(module, "Plate",
                      "A plate found in the photograph. Plates pickle and copy, and are equal "
                      "when their fields are.")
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
            "width", [](const Plate& plate) { return plate.box().width; },
            "right - left + 1, within the photograph")
        .def_property_readonly(
            "height", [](const Plate& plate) { return plate.box().height; },
            "top - bottom + 1, within the photograph")
        .def_property_readonly(
            "w", [](const Plate& plate) { return plate.box().width; }, "width")
        .def_property_readonly(
            "h", [](const Plate& plate) { return plate.box().height; }, "height")
        .def_property_readonly(
            "box", [](const Plate& plate) { return RectState(plate.box()); },
            "(x, y, width, height), within the photograph: photo[y:y + height, x:x + width] is "
            "the plate.")
        .def_property_readonly(
            "xyxy",
            [](const Plate& plate) {
                const cv::Rect box = plate.box();
                return py::make_tuple(box.x, box.y, box.x + box.width, box.y + box.height);
            },
            "(x0, y0, x1, y1), the corners, x1 = x + width and y1 = y + height: "
            "photo[y0:y1, x0:x1] is the plate.")
        .def_readonly("score", &Plate::score,
                      "The learned method's score from 0 to 1; None for the edge method, which "
                      "gives none.")
        .def_property_readonly(
            "text",
            [](const Plate& plate) -> py::object {
                // py::str and py::none have no common type for the conditional, so one side is
                // wrapped as py::object; text_score, pattern, frame and time_ms do likewise.
                return plate.reading ? py::object(py::str(plate.reading->text)) : py::none();
            },
            "The plate's text (A-Z, 0-9) when the locator reads plates (read=True); else None.")
        .def_property_readonly(
            "text_score",
            [](const Plate& plate) -> py::object {
                return plate.reading ? py::object(py::float_(plate.reading->score)) : py::none();
            },
            "The reader's probability of the text, from 0 to 1; None when not read.")
        .def_property_readonly(
            "alternatives",
            [](const Plate& plate) {
                // The texts are given as str here, while the pickled state keeps them as bytes.
                py::list alternatives;
                if (plate.reading)
                    for (const TextCandidate& other : plate.reading->alternatives)
                        alternatives.append(py::make_tuple(other.text, other.score));
                return alternatives;
            },
            "The next readings after the text, best first, as (text, score); empty when not "
            "read.")
        .def_property_readonly(
            "pattern",
            [](const Plate& plate) -> py::object {
                // A plate that was not read and a reading that follows no layout both show as
                // None; `text` tells the two apart.
                return plate.reading && !plate.reading->pattern.empty()
                           ? py::object(py::str(plate.reading->pattern))
                           : py::none();
            },
            "The region's layout the text follows ('LLLDLDD'), None when none does or when not "
            "read.")
        .def(
            "__eq__",
            [](const Plate& a, const Plate& b) { return PlateState(a).equal(PlateState(b)); },
            py::is_operator())
        .def(py::pickle(&PlateState, &PlateOfState))
        .def("__repr__", [](const Plate& plate) {
            // Shows the score where there is one and the ratio otherwise.
            return "Plate(x=" + std::to_string(plate.box().x) +
                   ", y=" + std::to_string(plate.box().y) +
                   ", width=" + std::to_string(plate.box().width) +
                   ", height=" + std::to_string(plate.box().height) +
                   (plate.score ? ", score=" + FixedNumber(*plate.score, 4)
                                : ", ratio=" + FixedNumber(plate.ratio, 3)) +
                   ")";
        });

    py::class_<RoughCandidate>(module, "Rejected",
                               "A candidate that was turned down. Pickles and copies, and is "
                               "equal to another when their fields are.")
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
                // A group without members has no extent. None keeps its empty rectangle from being
                // used to slice the photograph.
                const cv::Rect box = CandidateBox(candidate);
                if (box.width <= 0 || box.height <= 0)
                    return py::none();
                return RectState(box);
            },
            "Its rectangle after grouping as (x, y, width, height), y counted from the top row; "
            "None for a group without members.")
        .def(
            "__eq__",
            [](const RoughCandidate& a, const RoughCandidate& b) {
                return CandidateState(a).equal(CandidateState(b));
            },
            py::is_operator())
        .def(py::pickle(&CandidateState, &CandidateOfState))
        .def("__repr__", [](const RoughCandidate& candidate) {
            return "Rejected(group=" + std::to_string(candidate.group) + ", reason='" +
                   ReasonName(candidate.rejection) + "')";
        });

    // A Result is a PhotoOutcome with the flag fromFile. That flag decides whether `file` is None,
    // as isFrame does for `frame` and `time_ms`, so frame 0 at 0 ms is still reported as a frame.
    py::class_<Result>(module, "Result",
                       "The plates of one photograph. Results pickle and copy (a process pool "
                       "or a Dask task can return one), and are equal when everything but the "
                       "time of the call is.")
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
            "boxes",
            [](const Result& result) { return BoxArray(result.outcome.result.plates, false); },
            "The plates' boxes as an N x 4 array of int32, one row (x, y, width, height) per "
            "plate, in the order of plates.")
        .def_property_readonly(
            "xyxy",
            [](const Result& result) { return BoxArray(result.outcome.result.plates, true); },
            "The plates' boxes as an N x 4 array of int32, one row (x0, y0, x1, y1) per plate, "
            "as Plate.xyxy gives them.")
        .def_property_readonly(
            "rejected",
            [](const Result& result) {
                const LocateResult& located = result.outcome.result;
                py::list rejected;
                // Candidates without a rejection reason passed and are skipped. The list can hold
                // two types, Rejected first and then Plate, so a caller must not expect `reason`
                // on each item.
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
        .def("__eq__", &SameResult, py::is_operator())
        .def(py::pickle(&ResultState, &ResultOfState))
        .def("__repr__", [](const Result& result) {
            return "Result(width=" + std::to_string(result.outcome.result.width) +
                   ", height=" + std::to_string(result.outcome.result.height) +
                   ", plates=" + std::to_string(result.outcome.result.plates.size()) + ")";
        });
}

// Writes the JSON line and parses it again, so the dict cannot drift from the line's format. Each
// call returns a new dict, which the caller may change.
py::dict ResultDict(const Result& result)
{
    py::dict fields = py::module_::import("json").attr("loads")(PhotoJsonLine(result.outcome));
    if (!result.fromFile) {
        // `file` is popped without a default and so must be in the line, or a KeyError follows;
        // `file_bytes` may be absent, hence its default.
        fields.attr("pop")("file");
        fields.attr("pop")("file_bytes", py::none());
    }
    return fields;
}

// Sums the dicts in a single pass, so a generator will do. Each one counts as a failure, as a
// video frame or as a photograph scored against its ground truth. The first malformed dict raises,
// and the sums so far are lost.
Summary SummaryOfDicts(py::iterable photos)
{
    Summary summary;
    for (py::handle photo : photos) {
        const py::dict fields = Fields(photo);
        // The presence of the key decides, whatever its value. It is tested first, so a frame that
        // failed counts as failed and not as a frame, and a failed photograph needs no ground
        // truth.
        if (fields.contains("error")) {
            ++summary.failed;
            continue;
        }
        // a video's frames, which have no ground truth, are counted apart
        if (fields.contains("frame")) {
            ++summary.videoFrames;
            summary.videoFramesWithPlates += py::len(ListField(photo, "plates")) > 0 ? 1 : 0;
            continue;
        }
        // An empty list passes: a photograph whose truth has no plates is still scored, and only a
        // missing key is refused.
        if (!fields.contains("truth"))
            Raise(Errors().error, "a photograph without ground truth: run locate_files with "
                                  "truth=True");
        std::vector<TruthPlate> truth;
        for (py::handle plate : ListField(photo, "truth"))
            truth.push_back({{IntField(plate, "x"), IntField(plate, "y"), IntField(plate, "width"),
                              IntField(plate, "height")},
                             Fields(plate).attr("get")("text", "").cast<std::string>()});
        std::vector<Plate> plates;
        for (py::handle plate : ListField(photo, "plates")) {
            // Only the four sides and the text come from the dict; the other members keep their
            // defaults, so ScorePhoto must not depend on them here.
            Plate found;
            found.left = IntField(plate, "left");
            found.right = IntField(plate, "right");
            found.top = IntField(plate, "top");
            found.bottom = IntField(plate, "bottom");
            // get returns None both for a missing key and for a JSON null, and either leaves the
            // plate without a reading.
            if (const py::object text = Fields(plate).attr("get")("text"); !text.is_none()) {
                found.reading.emplace();
                found.reading->text = text.cast<std::string>();
            }
            plates.push_back(found);
        }
        // The matches are worked out anew from the boxes and texts rather than taken over from the
        // line.
        summary.Add(ScorePhoto(truth, plates));
        // the score curve, which takes boxes the line does not list, from the line's counts
        if (const py::object curve = fields.attr("get")("by_min_score"); !curve.is_none()) {
            const py::list found = ListField(curve, "found");
            const py::list matched = ListField(curve, "matched_iou50");
            // Both lengths are checked before anything is added, since the loop below indexes the
            // two lists up to CURVE_POINTS.
            if (py::len(found) != CURVE_POINTS || py::len(matched) != CURVE_POINTS)
                Raise(Errors().error, "not a photograph of locate_files: by_min_score does not "
                                      "hold " +
                                          std::to_string(CURVE_POINTS) + " counts");
            // resize keeps the sums already there and fills new places with 0, so it may run for
            // each photograph.
            summary.foundAtScore.resize(CURVE_POINTS);
            summary.matchedAtScore.resize(CURVE_POINTS);
            for (int point = 0; point < CURVE_POINTS; ++point) {
                AddCount(summary.foundAtScore[point], found[point]);
                AddCount(summary.matchedAtScore[point], matched[point]);
            }
        }
        // Compares with the True object itself: a missing key gives None, and neither that nor a 1
        // is counted. The test for truth_missing below works the same way.
        if (const py::object mismatch = fields.attr("get")("truth_file_mismatch");
            mismatch.is(py::bool_(true)))
            ++summary.truthFileMismatches;
        if (Fields(photo).attr("get")("truth_missing").is(py::bool_(true)))
            ++summary.truthFilesMissing;
    }
    return summary;
}

} // namespace platelocate::python
