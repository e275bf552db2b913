/*
 * Reads the ground truth kept beside a photograph, compares it with the plates found, and turns
 * the totals into a summary. ReadTruth finds the file and ParseTruth makes plates of its lines.
 * ScorePhoto matches those plates with the found ones by overlap, Summary::Add sums the scores of
 * the photographs, and SummaryJson and SummaryText print the sums. Matches are kept as indexes
 * into the two plate lists, with -1 for none, so those lists must keep their order while a score
 * is in use.
 */
#include "batch/Batch.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>

namespace platelocate {

namespace {

// One tab anywhere makes tabs the only separator, so a file name with spaces stays whole and an
// empty field between two tabs is kept. Without tabs, runs of white space separate, and "my
// photo.jpg 1 2 30 10" puts "photo.jpg" where x belongs, which ParseTruth rejects.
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

// The whole text must be a number that fits an int: "-5" passes, while "12.5", "+5", " 5" and the
// empty string fail. `value` may have been changed even on failure, as "12.5" leaves 12 in it.
bool ParseWhole(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

bool IsBlank(const std::string& line)
{
    return line.find_first_not_of(" \t") == std::string::npos;
}

} // namespace

// Only the extension changes, so "a/car.jpg" gives "a/car.txt", and car.png in the same folder
// shares that file.
std::string TruthFileName(const std::string& photoPath)
{
    return std::filesystem::path(photoPath).replace_extension(".txt").string();
}

// All or nothing: the first bad line sets the error and drops the plates read before it, so a
// score is never based on part of a file. `present` is set even if no line holds a plate, which
// records an empty file as ground truth without plates.
TruthFile ParseTruth(std::istream& in, const std::string& fileName)
{
    TruthFile truth;
    truth.present = true;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // This has to come before the blank test, as IsBlank does not count a carriage return as
        // blank.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (IsBlank(line))
            continue;
        const std::vector<std::string> fields = SplitFields(line);
        TruthPlate plate;
        // The || order matters: the count is checked before fields 1 to 4 are read, and the sizes
        // only after they are parsed. x and y may be negative. The text is optional, so five
        // fields are enough.
        if (fields.size() < 5 || !ParseWhole(fields[1], plate.box.x) ||
            !ParseWhole(fields[2], plate.box.y) || !ParseWhole(fields[3], plate.box.width) ||
            !ParseWhole(fields[4], plate.box.height) || plate.box.width <= 0 ||
            plate.box.height <= 0) {
            truth.error = fileName + " line " + std::to_string(number) +
                          ": want FILE x y w h TEXT with whole numbers and w, h above 0";
            truth.plates.clear();
            return truth;
        }
        // Text that was split is joined again with single spaces: "a.jpg 10 20 100 30 AB 123"
        // gives "AB 123", however many spaces stood between the parts.
        for (std::size_t i = 5; i < fields.size(); ++i)
            plate.text += (i > 5 ? " " : "") + fields[i];
        truth.plates.push_back(plate);
    }
    return truth;
}

TruthFile ReadTruth(const std::string& photoPath)
{
    const std::string fileName = TruthFileName(photoPath);
    std::error_code error;
    // With an error code, exists reports a failed lookup as false instead of throwing, so that
    // case is treated like a photograph without ground truth. A file that exists but will not open
    // is an error instead.
    if (!std::filesystem::exists(fileName, error))
        return {};
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        TruthFile truth;
        truth.present = true;
        truth.error = "cannot read " + fileName;
        return truth;
    }
    return ParseTruth(in, fileName);
}

// Two 100 x 20 boxes shifted sideways by 50 share 1000 of 3000 pixels, giving 0.33. Boxes that do
// not meet give 0, and so do two empty ones, without a division by zero.
double IntersectionOverUnion(const cv::Rect& a, const cv::Rect& b)
{
    const double intersection = static_cast<double>((a & b).area());
    const double united =
        static_cast<double>(a.area()) + static_cast<double>(b.area()) - intersection;
    return united > 0 ? intersection / united : 0;
}

// Pairs boxes one to one, best overlap first. With T0-F1 at 0.8, T1-F1 at 0.7 and T0-F0 at 0.6, T0
// takes F1 and both other pairs fall away, leaving T1 and F0 unmatched. The threshold itself
// counts as a match.
std::vector<BoxMatch> MatchBoxes(const std::vector<cv::Rect>& truth,
                                 const std::vector<cv::Rect>& found, double threshold)
{
    std::vector<BoxMatch> pairs;
    for (std::size_t t = 0; t < truth.size(); ++t)
        for (std::size_t f = 0; f < found.size(); ++f)
            if (const double iou = IntersectionOverUnion(truth[t], found[f]); iou >= threshold)
                pairs.push_back({static_cast<int>(t), static_cast<int>(f), iou});
    // Equal overlaps keep the order of the loops above, truth first and then found, so the same
    // input gives the same matches.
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
    // The lists get one entry per plate up front, so unmatched plates keep -1 and every index from
    // MatchBoxes is in range.
    score.truthMatchStrict.assign(truth.size(), -1);
    score.truthMatchLoose.assign(truth.size(), -1);
    score.foundMatchStrict.assign(plates.size(), -1);
    score.truthBestIou.assign(truth.size(), 0.0);
    for (const BoxMatch& match : MatchBoxes(truthBoxes, foundBoxes, STRICT_IOU)) {
        score.truthMatchStrict[match.truth] = match.found;
        score.foundMatchStrict[match.found] = match.truth;
        ++score.matchedStrict;
    }
    for (const BoxMatch& match : MatchBoxes(truthBoxes, foundBoxes, LOOSE_IOU)) {
        score.truthMatchLoose[match.truth] = match.found;
        ++score.matchedLoose;
    }
    // The best overlap ignores the matching: it is filled in for missed truth plates too, and may
    // come from a found plate that another truth plate took.
    for (std::size_t t = 0; t < truthBoxes.size(); ++t)
        for (const cv::Rect& found : foundBoxes)
            score.truthBestIou[t] =
                std::max(score.truthBestIou[t], IntersectionOverUnion(truthBoxes[t], found));
    return score;
}

// A photograph adds at most one to the strict hits, however many of its plates matched. `failed`
// is not touched here.
void Summary::Add(const PhotoScore& score)
{
    ++photographs;
    truthPlates += score.truthPlates;
    foundPlates += score.foundPlates;
    matchedStrict += score.matchedStrict;
    matchedLoose += score.matchedLoose;
    photographsHitStrict += score.matchedStrict > 0 ? 1 : 0;
}

// A total of zero gives 0, so a run without truth or without found plates prints 0 rather than
// dividing by zero.
double Fraction(int count, int total)
{
    return total > 0 ? static_cast<double>(count) / total : 0.0;
}

// Recall divides the matches by the truth plates, precision by the found ones: 8 matches with 10
// truth and 16 found plates give 0.8 and 0.5.
std::string SummaryJson(const Summary& s)
{
    return "{\"photographs\":" + std::to_string(s.photographs) +
           ",\"truth_plates\":" + std::to_string(s.truthPlates) +
           ",\"found_plates\":" + std::to_string(s.foundPlates) +
           ",\"recall_iou50\":" + JsonNumber(Fraction(s.matchedStrict, s.truthPlates)) +
           ",\"precision_iou50\":" + JsonNumber(Fraction(s.matchedStrict, s.foundPlates)) +
           ",\"recall_iou30\":" + JsonNumber(Fraction(s.matchedLoose, s.truthPlates)) +
           ",\"precision_iou30\":" + JsonNumber(Fraction(s.matchedLoose, s.foundPlates)) +
           ",\"photographs_hit_iou50\":" +
           JsonNumber(Fraction(s.photographsHitStrict, s.photographs)) + "}\n";
}

// Prints the same ratios as SummaryJson, to three digits, and adds the raw counts, the plates per
// photograph and the number of unreadable photographs.
std::string SummaryText(const Summary& s)
{
    const auto fraction = [](int count, int total) {
        return FixedNumber(Fraction(count, total), 3);
    };
    std::ostringstream text;
    text << "photographs: " << s.photographs << " located, " << s.failed << " could not be read\n"
         << "plates: " << s.truthPlates << " in the ground truth, " << s.foundPlates << " found ("
         << FixedNumber(Fraction(s.foundPlates, s.photographs), 2) << " per photograph, truth "
         << FixedNumber(Fraction(s.truthPlates, s.photographs), 2) << ")\n"
         << "recall:    " << fraction(s.matchedStrict, s.truthPlates) << " at IoU 0.5, "
         << fraction(s.matchedLoose, s.truthPlates) << " at IoU 0.3 (" << s.matchedStrict << " and "
         << s.matchedLoose << " of " << s.truthPlates << " truth plates)\n"
         << "precision: " << fraction(s.matchedStrict, s.foundPlates) << " at IoU 0.5, "
         << fraction(s.matchedLoose, s.foundPlates) << " at IoU 0.3 (of " << s.foundPlates
         << " found plates)\n"
         << "photographs with a correct plate (IoU 0.5): " << s.photographsHitStrict << " of "
         << s.photographs << " (" << fraction(s.photographsHitStrict, s.photographs) << ")\n";
    return text.str();
}

} // namespace platelocate
