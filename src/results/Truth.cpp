/*
 * Reads the ground truth beside a photograph and measures found plates against it. ReadTruth opens
 * the file and hands the stream to ParseTruth, which yields either the plates of the whole file or
 * an error and no plates. ScorePhoto then pairs truth and found boxes by overlap, through
 * MatchBoxes, and compares the texts of the strict pairs. ScoreCurve is a separate step that fills
 * the curve fields of the same score, which ScorePhoto leaves empty. Areas and box edges are
 * computed in 64 bits, since their sums and products can exceed int.
 */
#include "results/Truth.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platelocate {

namespace {

// With a tab in the line, spaces belong to the fields and an empty field between two tabs keeps
// its place, so the columns do not shift. Without one, a run of blanks counts as a single
// separator.
std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    if (line.find('\t') != std::string::npos) {
        std::stringstream in(line);
        std::string field;
        while (std::getline(in, field, '\t'))
            fields.push_back(field);
        return fields;
    }
    std::istringstream in(line);
    std::string field;
    while (in >> field)
        fields.push_back(field);
    return fields;
}

bool ParseWhole(const std::string& text, std::int64_t& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be consumed, so "12a" and "1.5" fail, as does a number beyond 64 bits.
    return !text.empty() && error == std::errc() && stop == end;
}

bool IsBlank(const std::string& line)
{
    return line.find_first_not_of(" \t") == std::string::npos;
}

} // namespace

std::string TruthFileName(const std::string& photoPath)
{
    return std::filesystem::path(photoPath).replace_extension(".txt").string();
}

namespace {

// The next line without its end, at most `limit` bytes; false at the end of the input or when
// the line is longer (`tooLong` then set).
bool BoundedLine(std::istream& in, std::string& line, std::size_t limit, bool& tooLong)
{
    line.clear();
    tooLong = false;
    // Wider than char, so that a byte of value 255 is not taken for the end of the input.
    std::istream::int_type c;
    while ((c = in.get()) != std::istream::traits_type::eof()) {
        if (c == '\n')
            return true;
        // Checked before the byte is added, so a line of exactly the limit still passes and memory
        // stays bounded however long the input line is.
        if (line.size() == limit) {
            tooLong = true;
            return false;
        }
        line += static_cast<char>(c);
    }
    // A last line without a newline still counts as a line; with nothing read, the input is over.
    return !line.empty();
}

// Marked as present so that a file that failed is not mistaken for a missing one, which means a
// photograph without plates.
TruthFile Refused(const std::string& error)
{
    TruthFile truth;
    truth.present = true;
    truth.error = error;
    return truth;
}

} // namespace

// One bad line refuses the file: plates from earlier lines are dropped, so a score is never based
// on part of the truth. Blank lines are skipped but still counted in the line number of an error.
TruthFile ParseTruth(std::istream& in, const std::string& fileName, const std::string& photoName)
{
    TruthFile truth;
    truth.present = true;
    std::string line;
    bool tooLong = false;
    for (int number = 1;; ++number) {
        const auto where = [&] { return fileName + " line " + std::to_string(number); };
        if (!BoundedLine(in, line, MAX_TRUTH_LINE, tooLong)) {
            if (tooLong)
                return Refused(where() + ": longer than " + std::to_string(MAX_TRUTH_LINE) +
                               " bytes");
            break;
        }
        // Files with Windows line ends would otherwise carry the carriage return into the plate's
        // text and spoil the exact comparison.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (IsBlank(line))
            continue;
        const std::vector<std::string> fields = SplitFields(line);
        std::int64_t x = 0, y = 0, w = 0, h = 0;
        if (fields.size() < 5 || !ParseWhole(fields[1], x) || !ParseWhole(fields[2], y) ||
            !ParseWhole(fields[3], w) || !ParseWhole(fields[4], h) || w <= 0 || h <= 0)
            return Refused(where() +
                           ": want FILE x y w h TEXT with whole numbers and w, h above 0");
        // a box may start outside the photograph, but its corners stay within the range of int
        constexpr std::int64_t LOWEST = std::numeric_limits<int>::min();
        constexpr std::int64_t HIGHEST = std::numeric_limits<int>::max();
        // The lower bounds come first because they keep the subtractions from overflowing 64 bits.
        // For x = 2147483600 the difference is 47, so a width of 47 passes and 48 is refused.
        if (x < LOWEST || y < LOWEST || w > HIGHEST - x || h > HIGHEST - y)
            return Refused(where() +
                           ": the box leaves the range of whole numbers (x + w and y + h " +
                           "at most " + std::to_string(HIGHEST) + ")");
        TruthPlate plate;
        plate.box = cv::Rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                             static_cast<int>(h));
        // A text split at spaces is joined again with single spaces, so "AB 123" survives in a
        // line without tabs. With just five fields the text stays empty.
        for (std::size_t i = 5; i < fields.size(); ++i)
            plate.text += (i > 5 ? " " : "") + fields[i];
        truth.plates.push_back(plate);
        // A wrong name only raises the flag; the plate is kept and scored.
        if (!photoName.empty() && fields[0] != photoName)
            truth.fileMismatch = true;
    }
    return truth;
}

TruthFile ReadTruth(const std::string& photoPath)
{
    const std::string fileName = TruthFileName(photoPath);
    // without blocking on a pipe; the file is checked to be regular before anything is read
    const int descriptor = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Only a file that does not exist means no plates; other failures, such as lacking permission,
    // are reported as errors.
    if (descriptor < 0)
        return errno == ENOENT ? TruthFile{} : Refused("cannot read " + fileName);
    struct stat status = {};
    // Checks the open descriptor rather than the path, so the file that is tested is the one that
    // is read.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return Refused(fileName + " is not a regular file");
    }
    // The buffer takes over the descriptor and closes it when destroyed, so this path needs no
    // close of its own, unlike the refusal above.
    __gnu_cxx::stdio_filebuf<char> buffer(descriptor, std::ios::in | std::ios::binary);
    std::istream in(&buffer);
    return ParseTruth(in, fileName,
                      std::filesystem::path(photoPath).filename().string()); // closes it
}

std::int64_t BoxArea(const cv::Rect& box)
{
    return box.width > 0 && box.height > 0
               ? static_cast<std::int64_t>(box.width) * static_cast<std::int64_t>(box.height)
               : 0;
}

// Right and bottom edges are exclusive, so boxes that merely touch share no area.
std::int64_t OverlapArea(const cv::Rect& a, const cv::Rect& b)
{
    const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
    const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
    const std::int64_t right = std::min(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t bottom =
        std::min(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
}

// Two boxes of 100 x 50 shifted by 50 along x share 2500 of 7500 pixels, an IoU of 1/3: a loose
// match but not a strict one.
double IntersectionOverUnion(const cv::Rect& a, const cv::Rect& b)
{
    const double intersection = static_cast<double>(OverlapArea(a, b));
    const double united =
        static_cast<double>(BoxArea(a)) + static_cast<double>(BoxArea(b)) - intersection;
    return united > 0 ? intersection / united : 0;
}

// The choice is greedy and may leave a box over that another pairing would use. With truth 0 at
// IoU 0.8 to found 0 and 0.6 to found 1, and truth 1 at 0.7 to found 0, only the first pair is
// taken at threshold 0.5.
std::vector<BoxMatch> MatchBoxes(const std::vector<cv::Rect>& truth,
                                 const std::vector<cv::Rect>& found, double threshold)
{
    std::vector<BoxMatch> pairs;
    for (std::size_t t = 0; t < truth.size(); ++t)
        for (std::size_t f = 0; f < found.size(); ++f)
            if (const double iou = IntersectionOverUnion(truth[t], found[f]); iou >= threshold)
                pairs.push_back({static_cast<int>(t), static_cast<int>(f), iou});
    // The pairs were built in index order and the stable sort keeps that order among equal IoUs,
    // so results are repeatable.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const BoxMatch& a, const BoxMatch& b) { return a.iou > b.iou; });
    std::vector<bool> truthTaken(truth.size()), foundTaken(found.size());
    std::vector<BoxMatch> matches;
    for (const BoxMatch& pair : pairs) {
        if (truthTaken[pair.truth] || foundTaken[pair.found])
            continue;
        truthTaken[pair.truth] = foundTaken[pair.found] = true;
        matches.push_back(pair);
    }
    return matches;
}

PhotoScore ScorePhoto(const std::vector<TruthPlate>& truth, const std::vector<Plate>& plates)
{
    std::vector<cv::Rect> truthBoxes, foundBoxes;
    for (const TruthPlate& plate : truth)
        truthBoxes.push_back(plate.box);
    for (const Plate& plate : plates)
        foundBoxes.push_back(plate.rawBox());
    PhotoScore score;
    score.truthPlates = static_cast<int>(truth.size());
    score.foundPlates = static_cast<int>(plates.size());
    score.truthMatchStrict.assign(truth.size(), -1);
    score.truthMatchLoose.assign(truth.size(), -1);
    score.foundMatchStrict.assign(plates.size(), -1);
    score.truthBestIou.assign(truth.size(), 0.0);
    for (const BoxMatch& match : MatchBoxes(truthBoxes, foundBoxes, STRICT_IOU)) {
        score.truthMatchStrict[match.truth] = match.found;
        score.foundMatchStrict[match.found] = match.truth;
        ++score.matchedStrict;
    }
    // Pairs of at least 0.5 sort first here too, so the strict matches are all among the loose
    // ones and matchedLoose is never below matchedStrict.
    for (const BoxMatch& match : MatchBoxes(truthBoxes, foundBoxes, LOOSE_IOU)) {
        score.truthMatchLoose[match.truth] = match.found;
        ++score.matchedLoose;
    }
    // Independent of the matching: a truth plate can have a high best IoU and still no match, when
    // its found plate went to another.
    for (std::size_t t = 0; t < truthBoxes.size(); ++t)
        for (const cv::Rect& found : foundBoxes)
            score.truthBestIou[t] =
                std::max(score.truthBestIou[t], IntersectionOverUnion(truthBoxes[t], found));
    for (std::size_t t = 0; t < truth.size(); ++t) {
        const int found = score.truthMatchStrict[t];
        // Plates that were missed or not read stay out of the reading counts, so they do not weigh
        // on the character error rate.
        if (found < 0 || !plates[static_cast<std::size_t>(found)].reading)
            continue;
        const std::string& text = plates[static_cast<std::size_t>(found)].reading->text;
        ++score.readPlates;
        score.readExactly += text == truth[t].text ? 1 : 0;
        score.characterErrors += EditDistance(text, truth[t].text);
        score.truthCharacters += static_cast<int>(truth[t].text.size());
    }
    return score;
}

// Keeps one row of the distance table instead of all of it. For "AB" against "A8" the row goes
// from 0 1 2 to 1 0 1 to 2 1 1, and its last entry, 1, is the distance. Lengths and differences
// are counted in bytes.
int EditDistance(const std::string& a, const std::string& b)
{
    std::vector<int> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0]; // the distance of a[0, i - 1) and b[0, j - 1)
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, as it is the diagonal neighbour of the next column.
            const int above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

float CurveScore(int point)
{
    return static_cast<float>(point + 1) / 10.0f;
}

void ScoreCurve(const std::vector<TruthPlate>& truth, const std::vector<Plate>& scored,
                PhotoScore& score)
{
    std::vector<cv::Rect> truthBoxes;
    for (const TruthPlate& plate : truth)
        truthBoxes.push_back(plate.box);
    score.foundAtScore.assign(CURVE_POINTS, 0);
    score.matchedAtScore.assign(CURVE_POINTS, 0);
    for (int point = 0; point < CURVE_POINTS; ++point) {
        // Matching is done afresh at each point, because dropping a low-scored box can free a
        // truth plate for another box. A plate without a score counts as 0 and so appears at no
        // point.
        std::vector<cv::Rect> found;
        for (const Plate& plate : scored)
            if (plate.score.value_or(0) >= CurveScore(point))
                found.push_back(plate.rawBox());
        score.foundAtScore[point] = static_cast<int>(found.size());
        score.matchedAtScore[point] =
            static_cast<int>(MatchBoxes(truthBoxes, found, STRICT_IOU).size());
    }
}

cv::Rect CandidateBox(const RoughCandidate& c)
{
    // The edges are inclusive, hence the + 1: left 10 and right 19 give a width of 10. Here bottom
    // is the smaller row number, so it becomes y.
    return {c.left, c.bottom, c.right - c.left + 1, c.top - c.bottom + 1};
}

} // namespace platelocate
