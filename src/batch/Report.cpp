/*
 * Builds an HTML page about a batch: a summary table, a score curve and sections for photographs
 * and videos, with the pictures embedded as base64. HtmlReport::Open makes the page and three
 * temporary files, Add and AddVideo write finished sections into those files and count them, and
 * Finish joins the head, the headings, the collected sections and the script and commits the page.
 * The sections wait in files because the headings above them carry counts known only at the end.
 * VideoSummary and its FrameStrip gather a video's frames before AddVideo turns them into a
 * section.
 */
#include "batch/Report.h"

#include "locate/Locate.h"
#include "results/Json.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace platelocate {

namespace {

// The order of the colour rules matters: .loose has the same weight as .miss and stands after it,
// so an item with both classes gets the colour of .loose.
constexpr const char* PAGE_HEAD = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>platelocate-batch report</title>
<style>
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; }
table.summary { border-collapse: collapse; margin-bottom: 1em; }
table.summary th, table.summary td { border: 1px solid #bbb; padding: 0.2em 0.6em; }
table.summary th { text-align: left; font-weight: normal; background: #f2f2f2; }
table.summary td { text-align: right; font-variant-numeric: tabular-nums; }
section.photo { border-top: 1px solid #ccc; padding: 0.6em 0; display: flex; gap: 1em;
                align-items: flex-start; }
section.photo[hidden] { display: none; }
section.photo h3 { margin: 0 0 0.3em; font-size: 1em; word-break: break-all; }
img.thumb { max-width: 480px; max-height: 640px; height: auto; flex: none; }
div.crops { display: flex; flex-wrap: wrap; gap: 0.6em; margin-top: 0.4em; }
div.crops figure { margin: 0; } div.crops figcaption { color: #555; font-size: 0.9em; }
.miss, .false, .error { color: #a00; }
.loose { color: #a60; }
.hit { color: #070; }
ul { margin: 0.2em 0; padding-left: 1.2em; }
p.why { color: #555; margin: 0.2em 0; }
.legend .found { color: #d00; } .legend .truth { color: #090; } .legend .rejected { color: #e80; }
p.made, p.rendered { color: #555; } p.made code { overflow-wrap: break-word; }
div.strip { display: flex; flex-wrap: wrap; gap: 0.4em; }
div.strip figure { margin: 0; } div.strip img.frame { max-width: 240px; }
</style>
</head>
<body>
<h1>platelocate-batch report</h1>
)";

// Which photographs are shown: the kinds ticked, or those the address names
// (r.html#show=miss,error).
constexpr const char* FILTER =
    R"(<p class="filter">Show: <label><input type="checkbox" value="miss" checked> misses</label>
<label><input type="checkbox" value="false" checked> false plates</label>
<label><input type="checkbox" value="error" checked> failures</label>
<label><input type="checkbox" value="correct" checked> photographs with every plate found</label></p>
)";

// Counts the thumbnails the browser could decode, so a headless browser shows what it drew;
// hides the photographs of the kinds not ticked.
constexpr const char* PAGE_TAIL = R"(<script>
window.addEventListener("load", function () {
  var shown = 0;
  document.querySelectorAll("img.thumb").forEach(function (img) {
    if (img.complete && img.naturalWidth > 0) shown += 1;
  });
  document.getElementById("thumbnails-rendered").textContent = String(shown);
});
var kinds = document.querySelectorAll("p.filter input");
function filter() {
  var show = {};
  kinds.forEach(function (box) { show[box.value] = box.checked; });
  document.querySelectorAll("section.photo").forEach(function (section) {
    section.hidden = !Array.prototype.some.call(section.classList, function (c) { return show[c]; });
  });
}
var asked = /^#show=([a-z,]*)$/.exec(location.hash);
kinds.forEach(function (box) {
  if (asked) box.checked = asked[1].split(",").indexOf(box.value) >= 0;
  box.addEventListener("change", filter);
});
filter();
</script>
</body>
</html>
)";

std::string BoxText(const cv::Rect& box)
{
    return "x " + std::to_string(box.x) + ", y " + std::to_string(box.y) + ", " +
           std::to_string(box.width) + " x " + std::to_string(box.height);
}

std::string CandidateText(const RoughCandidate& candidate)
{
    // This is plain text, not HTML. ReportSection passes it through HtmlEscaped, directly or as
    // part of MissText, so escaping it here would do it twice.
    return "group " + std::to_string(candidate.group) + " (" + std::to_string(candidate.members) +
           (candidate.members == 1 ? " member)" : " members)") + ", rejected by " +
           (RejectedByGrouping(candidate.rejection) ? "grouping" : "refinement") + ": " +
           ReasonText(candidate.rejection);
}

// How a found plate is named: the edge method's by its group, a scored one by its score.
std::string PlateName(const Plate& plate)
{
    return plate.score ? "a box of score " + FixedNumber(*plate.score, 2)
                       : "group " + std::to_string(plate.group);
}

// Why a truth plate was not found: the rejected candidates or boxes over it, or that none was.
std::string MissText(const TruthPlate& plate, const PhotoOutcome& outcome)
{
    const LocateResult& result = outcome.result;
    // A scored result explains a miss by the boxes it kept from below the minimum score, the edge
    // method by its rejected candidates. Each text starts with a space and ends with a full stop,
    // because it follows a finished sentence.
    if (result.scored()) {
        std::string text;
        for (const Plate& box : result.belowMinScore) {
            const double iou = IntersectionOverUnion(box.rawBox(), plate.box);
            // Boxes that overlap the plate by less than REJECTED_IOU are not named as the reason
            // for the miss.
            if (iou >= REJECTED_IOU)
                text += (text.empty() ? " Below the minimum score over it: " : "; ") +
                        std::string("score ") + FixedNumber(box.score.value_or(0), 2) + " at " +
                        BoxText(box.rawBox()) + " (IoU " + FixedNumber(iou, 2) + ")";
        }
        return text.empty() ? " No box of score " + FixedNumber(result.scoreFloor, 2) +
                                  " or more lay over it."
                            : text + ".";
    }
    std::string text;
    for (const RoughCandidate& candidate : result.candidates) {
        // Here a single shared pixel is enough, unlike the IoU limit for scored boxes: a rejected
        // group may cover only a small part of the plate and still explain the miss.
        if (candidate.rejection == RejectionReason::None ||
            OverlapArea(CandidateBox(candidate), plate.box) == 0)
            continue;
        text += (text.empty() ? " Candidates over it: " : "; ") + CandidateText(candidate);
    }
    if (!text.empty())
        return text + ".";
    // Without any group there is no candidate to name, so the number of components shows how far
    // the search came.
    if (result.candidates.empty())
        return " Rough location made no group: " + std::to_string(result.componentCount) +
               " character-shaped edge components, none kept in a row of three.";
    return " No candidate covered it.";
}

// A word as a POSIX shell reads it back: bare when it holds only safe characters.
std::string ShellWord(const std::string& word)
{
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789-_./=:,+%@") == std::string::npos)
        return word;
    // Inside single quotes the shell takes everything literally except the quote itself, which is
    // written by closing, escaping and reopening: a'b becomes 'a'\''b'.
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Row(const char* id, const std::string& label, const std::string& value)
{
    // Nothing is escaped here, so label and value must already be fit for HTML; Finish passes
    // fixed labels and formatted numbers.
    return "<tr><th>" + label + "</th><td id=\"" + id + "\">" + value + "</td></tr>\n";
}

bool CopyInto(std::FILE* from, std::FILE* to)
{
    // The file was written up to this point, and C requires a reposition between writing and
    // reading the same stream. It also makes the copy start at the first section.
    std::rewind(from);
    char buffer[1 << 16];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, from)) > 0)
        if (std::fwrite(buffer, 1, count, to) != count)
            return false;
    // fread gives 0 both at the end of the file and on an error, and only ferror tells them apart.
    return !std::ferror(from);
}

bool Put(std::FILE* file, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

bool IsProblem(const PhotoOutcome& outcome)
{
    const PhotoScore& score = outcome.score;
    // These are the same three conditions that give a section the class error, miss or false in
    // ReportSection. Keep them in step, or a section lands under a heading that contradicts its
    // class. With 2 truth plates, 3 found and 2 matched, nothing is missed but one found plate is
    // false, so it is a problem.
    return !outcome.error.empty() || score.matchedStrict < score.truthPlates ||
           score.matchedStrict < score.foundPlates;
}

} // namespace

std::string CurveSvg(const Summary& s, float minScore)
{
    // Both vectors are indexed by curve point below, so a summary that does not hold exactly
    // CURVE_POINTS of each gets no curve.
    if (s.foundAtScore.size() != CURVE_POINTS || s.matchedAtScore.size() != CURVE_POINTS)
        return "";
    // 0 to 1 on both axes, the minimum score across and the fractions up
    constexpr int LEFT = 40, TOP = 10, WIDTH = 360, HEIGHT = 200;
    // These map a value from 0 to 1 into the picture: score 0.5 gives 40 + 0.5 * 360 = 220.0.
    const auto x = [&](double score) { return FixedNumber(LEFT + score * WIDTH, 1); };
    // SVG counts y downwards, so the fraction is turned over: 0.75 gives 10 + 0.25 * 200 = 60.0,
    // and 1 lies on the top edge.
    const auto y = [&](double fraction) { return FixedNumber(TOP + (1 - fraction) * HEIGHT, 1); };
    // a fraction of nothing (no truth plate, no plate found at that score) is no point
    std::vector<std::optional<double>> recall(CURVE_POINTS), precision(CURVE_POINTS);
    std::string rows;
    // A missing value is shown as a dash in the table, so that it is not taken for a measured 0.
    const auto cell = [](const std::optional<double>& value) {
        return value ? FixedNumber(*value, 3) : std::string("-");
    };
    // Recall divides by the same number of truth plates at each point, while precision divides by
    // the plates found at that score. Precision can therefore have gaps where recall has none.
    for (int point = 0; point < CURVE_POINTS; ++point) {
        if (s.truthPlates > 0)
            recall[point] = Fraction(s.matchedAtScore[point], s.truthPlates);
        if (s.foundAtScore[point] > 0)
            precision[point] = Fraction(s.matchedAtScore[point], s.foundAtScore[point]);
        rows += "<tr><td>" + FixedNumber(CurveScore(point), 1) + "</td><td>" +
                std::to_string(s.foundAtScore[point]) + "</td><td>" + cell(recall[point]) +
                "</td><td>" + cell(precision[point]) + "</td></tr>\n";
    }
    // a line through each stretch of points there are, a dot for a point alone
    const auto draw = [&](const std::vector<std::optional<double>>& values, const char* name,
                          const char* colour, const char* dashes) {
        const std::string look = "class=\"" + std::string(name) + "\"";
        std::string svg;
        // Each round takes one unbroken stretch from first to last. With values at points 0 to 3
        // and at 5 but none at 4, the result is a line over four points and a dot; joining 3 to 5
        // would suggest a value at 4.
        for (int first = 0; first < CURVE_POINTS;) {
            if (!values[first]) {
                ++first;
                continue;
            }
            int last = first;
            while (last + 1 < CURVE_POINTS && values[last + 1])
                ++last;
            // A polyline of one point draws nothing, hence the circle.
            if (last == first) {
                svg += "<circle " + look + " fill=\"" + colour + "\" r=\"2.5\" cx=\"" +
                       x(CurveScore(first)) + "\" cy=\"" + y(*values[first]) + "\"/>\n";
            } else {
                std::string points;
                for (int point = first; point <= last; ++point)
                    points +=
                        (point > first ? " " : "") + x(CurveScore(point)) + "," + y(*values[point]);
                svg += "<polyline " + look + " fill=\"none\" stroke=\"" + colour +
                       "\" stroke-width=\"2\"" + dashes + " points=\"" + points + "\"/>\n";
            }
            first = last + 1;
        }
        return svg;
    };
    // The frame repeats LEFT, TOP, WIDTH and HEIGHT as literal numbers, and so do the labels and
    // the mark below: 210 is TOP + HEIGHT. Changing a constant means changing these texts too.
    std::string svg = "<svg id=\"score-curve\" xmlns=\"http://www.w3.org/2000/svg\" width=\"420\" "
                      "height=\"250\" viewBox=\"0 0 420 250\" role=\"img\" aria-label=\"Recall "
                      "and precision at IoU 0.5 against the minimum score\">\n"
                      "<rect x=\"40\" y=\"10\" width=\"360\" height=\"200\" fill=\"none\" "
                      "stroke=\"#bbb\"/>\n";
    // Both axes run from 0 to 1, so one loop labels both, at 0.0, 0.2 and so on to 1.0. Counting
    // in whole numbers avoids adding up rounding errors.
    for (int tick = 0; tick <= 10; tick += 2) {
        const double value = tick / 10.0;
        svg += "<text x=\"" + x(value) + "\" y=\"226\" font-size=\"11\" text-anchor=\"middle\">" +
               FixedNumber(value, 1) + "</text>\n<text x=\"34\" y=\"" + y(value) +
               "\" font-size=\"11\" text-anchor=\"end\" dominant-baseline=\"middle\">" +
               FixedNumber(value, 1) + "</text>\n";
    }
    // the run's own minimum score, which the summary above is for
    const std::string mark = x(minScore);
    // Past 0.6 the label goes to the left of the mark and ends there, so that it stays within the
    // picture. At 0.8 the mark is at 328.0 and the text ends at 324.0; at 0.3 the mark is at 148.0
    // and the text starts at 152.0.
    const bool right = minScore > 0.6f;
    svg += "<line id=\"min-score-mark\" x1=\"" + mark + "\" y1=\"10\" x2=\"" + mark +
           "\" y2=\"210\" stroke=\"#555\" stroke-dasharray=\"2 3\"/>\n<text x=\"" +
           FixedNumber(LEFT + minScore * WIDTH + (right ? -4 : 4), 1) +
           "\" y=\"24\" font-size=\"11\" fill=\"#555\"" + (right ? " text-anchor=\"end\"" : "") +
           ">this run: " + FixedNumber(minScore, 2) + "</text>\n";
    svg += "<text x=\"220\" y=\"244\" font-size=\"12\" text-anchor=\"middle\">minimum "
           "score</text>\n" +
           draw(recall, "recall", "#07c", "") +
           draw(precision, "precision", "#c50", " stroke-dasharray=\"5 3\"") +
           "<text x=\"40\" y=\"244\" font-size=\"12\" fill=\"#07c\">recall</text>\n"
           "<text x=\"400\" y=\"244\" font-size=\"12\" fill=\"#c50\" text-anchor=\"end\">precision "
           "(dashed)</text>\n</svg>\n";
    return "<h2>Recall and precision at IoU 0.5 by minimum score</h2>\n<div class=\"curve\" "
           "style=\"display: flex; gap: 1.5em; align-items: flex-start\">\n" +
           svg +
           "<table class=\"summary\" id=\"curve-table\">\n<tr><th>Minimum score</th><th>Plates "
           "found</th><th>Recall</th><th>Precision</th></tr>\n" +
           rows + "</table>\n</div>\n";
}

// Both kinds of quote are replaced as well, so the result can be used inside an attribute, such as
// the alt text of a picture, and not only between tags.
std::string HtmlEscaped(std::string_view text)
{
    std::string escaped;
    // Going byte by byte does not split a character: in UTF-8 the bytes of a multi-byte character
    // are all 128 or more and cannot equal one of the five ASCII characters below.
    for (const char c : ValidUtf8(text)) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string Base64(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char DIGITS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Three bytes are packed into 24 bits and read back as four digits of 6 bits. Bytes past
        // the end count as zero.
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 |
                                    (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
        text += DIGITS[group >> 18 & 63];
        text += DIGITS[group >> 12 & 63];
        // The equals signs tell the decoder how many bytes were really there. The single byte 0x4D
        // gives the group 0x4D0000, whose digits 19 and 16 are T and Q, so the text is TQ==.
        text += left > 1 ? DIGITS[group >> 6 & 63] : '=';
        text += left > 2 ? DIGITS[group & 63] : '=';
    }
    return text;
}

// What a plate was read as, and whether that is the truth's text (when it has one); empty for a
// plate that was not read. Its crop, with the same texts, is among the photograph's.
std::string ReadingHtml(const PhotoOutcome& outcome, std::size_t found, const std::string* truth)
{
    const Plate& plate = outcome.result.plates[found];
    if (!plate.reading)
        return "";
    std::string html = " Read as <b class=\"text\">\"" + HtmlEscaped(plate.reading->text) +
                       "\"</b> (score " + FixedNumber(plate.reading->score, 2) + ")";
    // A null truth means there is nothing to compare with, as for the plates ReportSection lists
    // without a match. Otherwise the texts must be equal character for character to count as
    // right.
    if (truth != nullptr)
        html += plate.reading->text == *truth
                    ? ", <span class=\"read\" style=\"color:#090\">right</span>"
                    : ", <span class=\"misread\" style=\"color:#d00\">not \"" +
                          HtmlEscaped(*truth) + "\"</span>";
    return html + ".";
}

std::string PhotoLink(const std::string& photo, const std::string& reportFile)
{
    namespace fs = std::filesystem;
    // The link is relative to the report's folder, so it keeps working when report and photographs
    // are moved together. For /pics/a b.jpg and /out/r.html it is ../pics/a%20b.jpg.
    std::error_code error;
    const fs::path file = fs::absolute(photo, error).lexically_normal();
    const fs::path folder = fs::absolute(reportFile, error).lexically_normal().parent_path();
    fs::path relative = file.lexically_relative(folder);
    // lexically_relative gives an empty path when it finds no relative one, and then the absolute
    // path is used.
    const std::string path = (relative.empty() ? file : relative).string();
    std::string link;
    for (const char c : path) {
        // isalnum is undefined for negative values, which a plain char may have for bytes from 128
        // up. The unsigned byte also keeps the hexadecimal form to two digits.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::strchr("-._~/", c) != nullptr) {
            link += c;
        } else {
            // This holds the percent sign, two digits and the terminating zero. Quotes and angle
            // brackets are among the bytes escaped this way, so ReportSection can put the link
            // into href as it is.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            link += escaped;
        }
    }
    return link;
}

std::string ReportSection(const PhotoOutcome& outcome, const std::string& link)
{
    const LocateResult& result = outcome.result;
    const PhotoScore& score = outcome.score;
    // Each class starts with a space because it is appended to photo. The names must match the
    // values of the check boxes in FILTER, since the script shows a section when one of its
    // classes is ticked. A photograph with both a miss and a false plate stays visible until both
    // are unticked.
    std::string classes;
    if (!outcome.error.empty())
        classes = " error";
    if (score.matchedStrict < score.truthPlates)
        classes += " miss";
    if (score.matchedStrict < score.foundPlates)
        classes += " false";
    if (classes.empty())
        classes = " correct";
    std::string html = "<section class=\"photo" + classes + "\">\n";
    // the thumbnail and the name lead to the photograph itself
    const std::string open = link.empty() ? "" : "<a href=\"" + link + "\">";
    const std::string close = link.empty() ? "" : "</a>";
    // The class thumb is what the script counts, and HtmlReport::Add counts the outcomes that have
    // a thumbnail, so both must go by the same condition.
    if (!outcome.thumbnail.empty())
        html += open + "<img class=\"thumb\" alt=\"" + HtmlEscaped(outcome.file) +
                "\" src=\"data:image/jpeg;base64," + Base64(outcome.thumbnail) + "\">" + close +
                "\n";
    html += "<div>\n<h3>" + open + HtmlEscaped(outcome.file) + close + "</h3>\n";
    // After a failure there is no result to describe, so the section ends here. It must still
    // close the div and the section opened above.
    if (!outcome.error.empty())
        return html + "<p class=\"error\">Not processed: " + HtmlEscaped(outcome.error) +
               "</p>\n</div>\n</section>\n";
    // each plate, and each missed one, at full resolution
    std::string crops;
    // The crops are built here but added at the very end, below the list. Their class is crop and
    // not thumb, which keeps them out of the count of pictures.
    for (const PlateCrop& crop : outcome.crops)
        crops += "<figure><img class=\"crop\" alt=\"" + HtmlEscaped(crop.label) +
                 "\" src=\"data:image/jpeg;base64," + Base64(crop.jpeg) + "\"><figcaption>" +
                 HtmlEscaped(crop.label) + "</figcaption></figure>\n";
    if (!crops.empty())
        crops = "<div class=\"crops\">\n" + crops + "</div>\n";

    html += "<ul>\n";
    for (std::size_t t = 0; t < outcome.truth.plates.size(); ++t) {
        const TruthPlate& plate = outcome.truth.plates[t];
        const std::string what =
            "Plate \"" + HtmlEscaped(plate.text) + "\" at " + BoxText(plate.box) + ": ";
        // The matches run parallel to the truth plates: each holds an index into result.plates, or
        // a negative number when there is no match.
        const int strict = score.truthMatchStrict[t];
        const int loose = score.truthMatchLoose[t];
        if (strict >= 0) {
            html +=
                "<li class=\"hit\">" + what + "found as " + PlateName(result.plates[strict]) +
                " (IoU " +
                FixedNumber(IntersectionOverUnion(plate.box, result.plates[strict].rawBox()), 2) +
                ")." + ReadingHtml(outcome, static_cast<std::size_t>(strict), &plate.text) +
                "</li>\n";
        } else if (loose >= 0) {
            // A match at the lower IoU is still a miss in the scores, so the item has both classes
            // and says how well the box covers the plate.
            html +=
                "<li class=\"loose miss\">" + what + "missed at IoU 0.5; " +
                PlateName(result.plates[loose]) + " covers it at IoU " +
                FixedNumber(IntersectionOverUnion(plate.box, result.plates[loose].rawBox()), 2) +
                ".</li>\n";
        } else {
            html += "<li class=\"miss\">" + what + "missed (best IoU " +
                    FixedNumber(score.truthBestIou[t], 2) + ")." +
                    HtmlEscaped(MissText(plate, outcome)) + "</li>\n";
        }
    }
    // What remains are the found plates the list above has not named as correct. One that matched
    // only loosely appears there as covering a missed plate and again here as a false one.
    for (std::size_t f = 0; f < result.plates.size(); ++f) {
        // truthAsked is tested first, so the matches are not looked at when no truth was asked
        // for. Each plate is then listed, and called a plate instead of a false one.
        if (outcome.truthAsked && score.foundMatchStrict[f] >= 0)
            continue;
        const Plate& plate = result.plates[f];
        html +=
            std::string(outcome.truthAsked ? "<li class=\"false\">False plate" : "<li>Plate") +
            (plate.score
                 ? " of score " + FixedNumber(*plate.score, 2) + " at " + BoxText(plate.rawBox())
                 : " of group " + std::to_string(plate.group) + " (" +
                       std::to_string(plate.members) + " members) at " + BoxText(plate.rawBox()) +
                       ", ratio " + FixedNumber(plate.ratio, 3)) +
            "." + ReadingHtml(outcome, f, nullptr) + "</li>\n";
    }
    if (outcome.truthAsked && !outcome.truth.present)
        html += "<li>No ground truth beside it: taken as a photograph without a plate.</li>\n";
    html += "</ul>\n";
    // A scored result has no groups or rejection reasons to tell about, so its section is closed
    // here with the number of boxes on each side of the minimum score.
    if (result.scored())
        return html + "<p class=\"why\">" + std::to_string(result.plates.size()) +
               (result.plates.size() == 1 ? " plate" : " plates") +
               " of at least the minimum score; " + std::to_string(result.belowMinScore.size()) +
               (result.belowMinScore.size() == 1 ? " box" : " boxes") +
               " below it over the ground truth.</p>\n" + crops + "</div>\n</section>\n";

    // Rows of a single component are many and alike: they are counted, the others listed.
    std::string why;
    int loners = 0;
    for (const RoughCandidate& candidate : result.candidates) {
        if (candidate.rejection == RejectionReason::TooFewMembers)
            ++loners;
        else if (candidate.rejection != RejectionReason::None)
            why += (why.empty() ? "" : "; ") + CandidateText(candidate);
    }
    // The count comes after the listed candidates and needs the separator only if there were some.
    if (loners > 0)
        why += (why.empty() ? "" : "; ") + std::to_string(loners) +
               (loners == 1 ? " group" : " groups") + " of fewer than two members";
    html += "<p class=\"why\">" + std::to_string(result.componentCount) +
            " character-shaped components, " + std::to_string(result.candidates.size()) +
            " groups, " + std::to_string(result.validCandidateCount()) + " rough candidates, " +
            std::to_string(result.plates.size()) + " plates. ";
    html += (why.empty() ? std::string("No candidate was rejected.")
                         : "Rejected: " + HtmlEscaped(why) + ".") +
            "</p>\n" + crops + "</div>\n</section>\n";
    return html;
}

// Keeps a bounded sample of a video whose length is not known beforehand. It collects up to twice
// VIDEO_STRIP_FRAMES, then halves the list and doubles the stride, so memory stays bounded however
// many frames are offered.
void FrameStrip::Offer(StripFrame frame)
{
    // offered_ also counts the frames passed over, since the stride is measured from the first
    // offer: with stride 2, offers 0, 2, 4 and so on are taken.
    if (offered_++ % stride_ != 0)
        return;
    kept_.push_back(std::move(frame));
    if (kept_.size() < 2 * VIDEO_STRIP_FRAMES)
        return;
    // every other one goes: those left are 2 * stride apart, as the ones to come will be
    for (std::size_t i = 0; 2 * i < kept_.size(); ++i)
        kept_[i] = std::move(kept_[2 * i]);
    // The upper half holds moved-from frames and is cut off.
    kept_.resize(VIDEO_STRIP_FRAMES);
    stride_ *= 2;
}

std::vector<const StripFrame*> FrameStrip::Frames() const
{
    // The pointers lead into kept_, so they are valid only until the next Offer or the end of the
    // strip.
    std::vector<const StripFrame*> frames;
    const std::size_t count = std::min(kept_.size(), VIDEO_STRIP_FRAMES);
    // Spreads the choice evenly from the first kept frame to the last. If 8 were wanted of 12
    // kept, the indexes i * 11 / 7 would be 0, 1, 3, 4, 6, 7, 9 and 11. A single frame is handled
    // apart, as the divisor would be 0.
    for (std::size_t i = 0; i < count; ++i)
        frames.push_back(&kept_[count > 1 ? i * (kept_.size() - 1) / (count - 1) : 0]);
    return frames;
}

void VideoSummary::Add(const PhotoOutcome& frame)
{
    // Frames must come in playing order, because a run of plates is recognised only from the frame
    // before. A new run starts when this frame has plates and the last one had none.
    ++framesLocated;
    const bool plates = !frame.result.plates.empty();
    if (plates && !lastHadPlates) {
        ++runCount;
        // runCount goes on past the limit while the list stops, so VideoSection can say how many
        // stretches are not listed.
        if (runs.size() < MAX_LISTED_RUNS)
            runs.push_back({frame.frame, frame.frame, frame.timeMs, frame.timeMs});
    } else if (plates && runs.size() == static_cast<std::size_t>(runCount)) {
        // Reached only while the list holds as many runs as were counted, so its last entry is the
        // current run. Beyond the limit the sizes differ, and the last listed run must not be
        // stretched by a later one.
        runs.back().lastFrame = frame.frame;
        runs.back().lastMs = frame.timeMs;
    }
    // This has to be set before the early return below, or a gap without plates would not end the
    // run.
    lastHadPlates = plates;
    if (!plates)
        return;
    ++framesWithPlates;
    if (!frame.thumbnail.empty())
        strip.Offer({frame.frame, frame.timeMs, frame.thumbnail});
}

std::string VideoTime(double milliseconds)
{
    // Rounding to tenths comes before the split into units, so a carry reaches the minutes: 59960
    // ms is 600 tenths and reads 1:00.0, not 0:60.0. Times that are not finite or lie below zero
    // read 0:00.0.
    const long long tenths =
        std::isfinite(milliseconds) ? std::llround(std::max(0.0, milliseconds) / 100) : 0;
    const long long seconds = tenths / 10;
    char text[48];
    // From one hour on the hours are added and the minutes padded: 3723400 ms reads 1:02:03.4.
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", seconds / 3600,
                      seconds / 60 % 60, seconds % 60, tenths % 10);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", seconds / 60, seconds % 60,
                      tenths % 10);
    return text;
}

std::string VideoSection(const VideoSummary& video)
{
    std::string html = "<section class=\"video" + std::string(video.error.empty() ? "" : " error") +
                       "\">\n<h3>" + HtmlEscaped(video.source) + "</h3>\n";
    if (!video.error.empty())
        html += "<p class=\"error\">" + HtmlEscaped(video.error) + "</p>\n";
    // The counts follow an error message too, so a video that failed part-way still shows what was
    // located before that.
    html += "<p>" + std::to_string(video.framesLocated) + " frames located, plates on " +
            std::to_string(video.framesWithPlates) + " of them";
    // the stretches of analysed frames with plates, with their times: 3-7 (0:00.3 to 0:00.7)
    std::string runs;
    for (const PlateRun& run : video.runs) {
        runs += (runs.empty() ? "" : ", ") + std::to_string(run.firstFrame);
        if (run.lastFrame > run.firstFrame)
            runs += "-" + std::to_string(run.lastFrame) + " (" + VideoTime(run.firstMs) + " to " +
                    VideoTime(run.lastMs) + ")";
        else
            runs += " (" + VideoTime(run.firstMs) + ")";
    }
    if (!runs.empty())
        html += ": frames " + runs;
    // runCount is signed, so the size is converted before subtracting. The difference is above 0
    // only when the list reached its limit.
    if (const std::int64_t more = video.runCount - static_cast<std::int64_t>(video.runs.size());
        more > 0)
        html += ", and " + std::to_string(more) + " more stretches (the JSON lines list them)";
    html += ".</p>\n";
    const std::vector<const StripFrame*> strip = video.strip.Frames();
    // The frames carry the class thumb, so the script counts them together with the photographs'
    // thumbnails.
    if (!strip.empty()) {
        html += "<div class=\"strip\">\n";
        for (const StripFrame* frame : strip)
            html += "<figure><img class=\"thumb frame\" alt=\"frame " +
                    std::to_string(frame->frame) + "\" src=\"data:image/jpeg;base64," +
                    Base64(frame->jpeg) + "\"><figcaption>frame " + std::to_string(frame->frame) +
                    ", " + VideoTime(frame->timeMs) + "</figcaption></figure>\n";
        html += "</div>\n";
    }
    return html + "</section>\n";
}

// Members are initialised in the order the class declares them, so fileName_ has to be declared
// before page_, which takes the argument by move.
HtmlReport::HtmlReport(std::string fileName) : fileName_(fileName), page_(std::move(fileName)) {}

HtmlReport::~HtmlReport()
{
    // A pointer is still null if Open was not called or did not get that far. Closing a file from
    // tmpfile also deletes it.
    for (std::FILE* file : {problems_, rest_, videos_})
        if (file != nullptr)
            std::fclose(file);
}

bool HtmlReport::Open(std::string& error)
{
    if (!page_.Open()) {
        error = "cannot write " + fileName_ + ": " + std::strerror(errno);
        return false;
    }
    // The three files hold the sections of the problems, of the other photographs and of the
    // videos, so the page can group them while outcomes arrive in any order.
    problems_ = std::tmpfile();
    rest_ = std::tmpfile();
    videos_ = std::tmpfile();
    if (problems_ == nullptr || rest_ == nullptr || videos_ == nullptr) {
        error = "cannot make a temporary file for the report: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

void HtmlReport::Add(const PhotoOutcome& outcome)
{
    // The same answer picks both the file and the counter, so the number in each heading agrees
    // with the sections under it.
    const bool problem = IsProblem(outcome);
    Put(problem ? problems_ : rest_, ReportSection(outcome, PhotoLink(outcome.file, fileName_)));
    ++(problem ? problemCount_ : restCount_);
    // This total is set beside the number the script finds decoded, so it counts only sections
    // that contain a thumbnail.
    pictureCount_ += outcome.thumbnail.empty() ? 0 : 1;
}

void HtmlReport::AddVideo(const VideoSummary& video)
{
    Put(videos_, VideoSection(video));
    ++videoCount_;
    // Frames() is asked again because it decides how many pictures VideoSection showed; the strip
    // may hold more than that.
    pictureCount_ += static_cast<std::int64_t>(video.strip.Frames().size());
}

bool HtmlReport::Finish(const Summary& s, std::string& error)
{
    // Ratios have three decimals. With 10 truth plates, 8 found and 6 matched, recall is 6 / 10 =
    // 0.600 and precision 6 / 8 = 0.750.
    const auto fraction = [](std::int64_t count, std::int64_t total) {
        return FixedNumber(Fraction(count, total), 3);
    };
    // The ids passed to Row mark the cells for programs that read the page, so they should stay
    // the same when a label is reworded. The rows on reading share a numerator: exact readings are
    // divided once by the plates read and once by all truth plates, so the second also falls with
    // each missed plate.
    std::string head = PAGE_HEAD;
    head +=
        "<table class=\"summary\">\n" +
        Row("photographs", "Photographs located", std::to_string(s.photographs)) +
        Row("failed", "Photographs that could not be read", std::to_string(s.failed)) +
        Row("truth-plates", "Plates in the ground truth", std::to_string(s.truthPlates)) +
        Row("found-plates", "Plates found", std::to_string(s.foundPlates)) +
        Row("recall-iou50", "Recall at IoU 0.5", fraction(s.matchedStrict, s.truthPlates)) +
        Row("precision-iou50", "Precision at IoU 0.5", fraction(s.matchedStrict, s.foundPlates)) +
        Row("recall-iou30", "Recall at IoU 0.3", fraction(s.matchedLoose, s.truthPlates)) +
        Row("precision-iou30", "Precision at IoU 0.3", fraction(s.matchedLoose, s.foundPlates)) +
        Row("photographs-hit-iou50", "Photographs with a correct plate (IoU 0.5)",
            fraction(s.photographsHitStrict, s.photographs)) +
        Row("found-per-photograph", "Plates found per photograph",
            FixedNumber(Fraction(s.foundPlates, s.photographs), 2)) +
        (s.read ? Row("read-exactly", "Matched plates (IoU 0.5) read exactly",
                      fraction(s.readExactly, s.readPlates)) +
                      Row("character-error-rate", "Character error rate of the matched plates",
                          fraction(s.characterErrors, s.truthCharacters)) +
                      Row("read-end-to-end", "Truth plates found and read exactly",
                          fraction(s.readExactly, s.truthPlates))
                : "") +
        Row("truth-files-missing", "Photographs without ground truth (taken as without a plate)",
            std::to_string(s.truthFilesMissing));
    // A batch without video frames has no such rows, so whoever reads the page by id must expect
    // them to be absent.
    if (s.videoFrames > 0)
        head += Row("video-frames", "Video frames located", std::to_string(s.videoFrames)) +
                Row("video-frames-with-plates", "Video frames with plates",
                    std::to_string(s.videoFramesWithPlates));
    // minScore_ is set only for a method with scores; it also chooses the wording of the legend
    // below.
    head += "</table>\n" + (minScore_ ? CurveSvg(s, *minScore_) : std::string());
    head += "<p class=\"legend\">In the pictures: <span class=\"found\">red</span> the plates "
            "found" +
            std::string(minScore_ ? " with their scores" : "") +
            ", <span class=\"truth\">green</span> the ground truth, <span "
            "class=\"rejected\">orange</span> " +
            (minScore_ ? "with its score each box below the minimum score"
                       : "with its group number each rejected candidate") +
            " over a missed plate. A picture or a name opens the photograph itself.</p>\n";
    head += provenance_ + FILTER;
    std::FILE* page = page_.file();
    // The parts are written in page order and the chain stops at the first failure. The videos get
    // a heading only if there are some, and the script comes last because it looks up the check
    // boxes and sections as soon as it runs.
    bool written = Put(page, head) &&
                   Put(page, "<h2>Misses, false plates and failures (" +
                                 std::to_string(problemCount_) + ")</h2>\n") &&
                   CopyInto(problems_, page) &&
                   Put(page, "<h2>Every plate found, no false plate (" +
                                 std::to_string(restCount_) + ")</h2>\n") &&
                   CopyInto(rest_, page) &&
                   (videoCount_ == 0 ||
                    (Put(page, "<h2>Videos (" + std::to_string(videoCount_) + ")</h2>\n") &&
                     CopyInto(videos_, page))) &&
                   Put(page, "<p class=\"rendered\">Pictures this browser could decode: <span "
                             "id=\"thumbnails-rendered\">-</span> of " +
                                 std::to_string(pictureCount_) + ".</p>\n") &&
                   Put(page, PAGE_TAIL);
    // The page is committed only when each part was written, so a failed report is not put in
    // place as if it were complete.
    written = written && page_.Commit();
    if (!written)
        error = "cannot write " + fileName_ + ": " + std::strerror(errno);
    return written;
}

std::string ProvenanceHtml(const LocateOptions& options,
                           const std::vector<std::string>& commandLine)
{
    std::string settings;
    // Only settings that differ from the defaults are named; if none does, the paragraph says so
    // in words.
    for (const auto& [name, value] : ChangedSettings(options.settings))
        settings += (settings.empty() ? "" : ", ") + name + "=" + value;
    std::string command;
    for (const std::string& word : commandLine)
        command += (command.empty() ? "" : " ") + ShellWord(word);
    // the default method's page reads as it did before there was a second method
    std::string method;
    // What is shown for another method comes from the option table, so an option added there
    // appears on the page without a change here.
    if (options.method != DEFAULT_METHOD) {
        method =
            ", method <span id=\"method\">" + HtmlEscaped(MethodName(options.method)) + "</span>";
        for (const LocateOption& option : LocateOptionTable()) {
            // Options of other methods do not apply to this run, and those marked as a setting are
            // left to the settings part of the paragraph.
            if (option.method != options.method || option.setting)
                continue;
            std::string id = option.name;
            // Ids on the page are written with hyphens: an option named min_score gets the id
            // min-score.
            std::replace(id.begin(), id.end(), '_', '-');
            // An option that is a file is set as code and shows the name from ModelName, while the
            // others show their value.
            const char* element = option.file ? "code" : "span";
            method +=
                std::string(" ") + option.words + " <" + element + " id=\"" + id + "\">" +
                HtmlEscaped(option.file ? ModelName(options) : LocateOptionValue(options, option)) +
                "</" + element + ">";
        }
    }
    // The command is escaped only here, after each word was quoted for the shell, so the quotes
    // reach the reader as they would be typed.
    return "<p class=\"made\">Made by platelocate-batch <span id=\"version\">" +
           HtmlEscaped(Version()) + "</span>" + method + ", settings <span id=\"settings\">" +
           (settings.empty() ? std::string("as compiled in") : HtmlEscaped(settings)) +
           "</span>: <code id=\"command-line\">" + HtmlEscaped(command) + "</code></p>\n";
}

} // namespace platelocate
