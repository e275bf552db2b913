#include "batch/Report.h"

#include "locate/Locate.h"
#include "results/Json.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platelocate {

namespace {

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
section.photo h3 { margin: 0 0 0.3em; font-size: 1em; word-break: break-all; }
img.thumb { max-width: 480px; height: auto; flex: none; }
.miss, .false, .error { color: #a00; }
.loose { color: #a60; }
.hit { color: #070; }
ul { margin: 0.2em 0; padding-left: 1.2em; }
p.why { color: #555; margin: 0.2em 0; }
.legend .found { color: #d00; } .legend .truth { color: #090; } .legend .rejected { color: #e80; }
p.made { color: #555; } p.made code { word-break: break-all; }
div.strip { display: flex; flex-wrap: wrap; gap: 0.4em; }
div.strip figure { margin: 0; } div.strip img.frame { max-width: 240px; }
</style>
</head>
<body>
<h1>platelocate-batch report</h1>
)";

// Counts the thumbnails the browser could decode, so a headless browser shows what it drew.
constexpr const char* PAGE_TAIL = R"(<script>
window.addEventListener("load", function () {
  var shown = 0;
  document.querySelectorAll("img.thumb").forEach(function (img) {
    if (img.complete && img.naturalWidth > 0) shown += 1;
  });
  document.getElementById("thumbnails-rendered").textContent = String(shown);
});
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
    if (result.scored()) {
        std::string text;
        for (const Plate& box : result.belowMinScore) {
            const double iou = IntersectionOverUnion(box.rawBox(), plate.box);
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
        if (candidate.rejection == RejectionReason::None ||
            OverlapArea(CandidateBox(candidate), plate.box) == 0)
            continue;
        text += (text.empty() ? " Candidates over it: " : "; ") + CandidateText(candidate);
    }
    if (!text.empty())
        return text + ".";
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
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Row(const char* id, const std::string& label, const std::string& value)
{
    return "<tr><th>" + label + "</th><td id=\"" + id + "\">" + value + "</td></tr>\n";
}

bool CopyInto(std::FILE* from, std::FILE* to)
{
    std::rewind(from);
    char buffer[1 << 16];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, from)) > 0)
        if (std::fwrite(buffer, 1, count, to) != count)
            return false;
    return !std::ferror(from);
}

bool Put(std::FILE* file, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

bool IsProblem(const PhotoOutcome& outcome)
{
    const PhotoScore& score = outcome.score;
    return !outcome.error.empty() || score.matchedStrict < score.truthPlates ||
           score.matchedStrict < score.foundPlates;
}

} // namespace

std::string CurveSvg(const Summary& s)
{
    if (s.foundAtScore.size() != CURVE_POINTS || s.matchedAtScore.size() != CURVE_POINTS)
        return "";
    // 0 to 1 on both axes, the minimum score across and the fractions up
    constexpr int LEFT = 40, TOP = 10, WIDTH = 360, HEIGHT = 200;
    const auto x = [&](double score) { return FixedNumber(LEFT + score * WIDTH, 1); };
    const auto y = [&](double fraction) { return FixedNumber(TOP + (1 - fraction) * HEIGHT, 1); };
    std::string recall, precision, rows;
    for (int point = 0; point < CURVE_POINTS; ++point) {
        const double score = CurveScore(point);
        const double r = Fraction(s.matchedAtScore[point], s.truthPlates);
        const double p = Fraction(s.matchedAtScore[point], s.foundAtScore[point]);
        recall += (point > 0 ? " " : "") + x(score) + "," + y(r);
        precision += (point > 0 ? " " : "") + x(score) + "," + y(p);
        rows += "<tr><td>" + FixedNumber(score, 1) + "</td><td>" +
                std::to_string(s.foundAtScore[point]) + "</td><td>" + FixedNumber(r, 3) +
                "</td><td>" + FixedNumber(p, 3) + "</td></tr>\n";
    }
    std::string svg = "<svg id=\"score-curve\" xmlns=\"http://www.w3.org/2000/svg\" width=\"420\" "
                      "height=\"250\" viewBox=\"0 0 420 250\" role=\"img\" aria-label=\"Recall "
                      "and precision at IoU 0.5 against the minimum score\">\n"
                      "<rect x=\"40\" y=\"10\" width=\"360\" height=\"200\" fill=\"none\" "
                      "stroke=\"#bbb\"/>\n";
    for (int tick = 0; tick <= 10; tick += 2) {
        const double value = tick / 10.0;
        svg += "<text x=\"" + x(value) + "\" y=\"226\" font-size=\"11\" text-anchor=\"middle\">" +
               FixedNumber(value, 1) + "</text>\n<text x=\"34\" y=\"" + y(value) +
               "\" font-size=\"11\" text-anchor=\"end\" dominant-baseline=\"middle\">" +
               FixedNumber(value, 1) + "</text>\n";
    }
    svg += "<text x=\"220\" y=\"244\" font-size=\"12\" text-anchor=\"middle\">minimum "
           "score</text>\n"
           "<polyline class=\"recall\" fill=\"none\" stroke=\"#07c\" stroke-width=\"2\" "
           "points=\"" +
           recall +
           "\"/>\n<polyline class=\"precision\" fill=\"none\" stroke=\"#c50\" "
           "stroke-width=\"2\" stroke-dasharray=\"5 3\" points=\"" +
           precision +
           "\"/>\n<text x=\"40\" y=\"244\" font-size=\"12\" fill=\"#07c\">recall</text>\n"
           "<text x=\"400\" y=\"244\" font-size=\"12\" fill=\"#c50\" text-anchor=\"end\">precision "
           "(dashed)</text>\n</svg>\n";
    return "<h2>Recall and precision at IoU 0.5 by minimum score</h2>\n<div class=\"curve\" "
           "style=\"display: flex; gap: 1.5em; align-items: flex-start\">\n" +
           svg +
           "<table class=\"summary\" id=\"curve-table\">\n<tr><th>Minimum score</th><th>Plates "
           "found</th><th>Recall</th><th>Precision</th></tr>\n" +
           rows + "</table>\n</div>\n";
}

std::string HtmlEscaped(std::string_view text)
{
    std::string escaped;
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
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 |
                                    (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
        text += DIGITS[group >> 18 & 63];
        text += DIGITS[group >> 12 & 63];
        text += left > 1 ? DIGITS[group >> 6 & 63] : '=';
        text += left > 2 ? DIGITS[group & 63] : '=';
    }
    return text;
}

std::string ReportSection(const PhotoOutcome& outcome)
{
    const LocateResult& result = outcome.result;
    const PhotoScore& score = outcome.score;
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
    if (!outcome.thumbnail.empty())
        html += "<img class=\"thumb\" alt=\"" + HtmlEscaped(outcome.file) +
                "\" src=\"data:image/jpeg;base64," + Base64(outcome.thumbnail) + "\">\n";
    html += "<div>\n<h3>" + HtmlEscaped(outcome.file) + "</h3>\n";
    if (!outcome.error.empty())
        return html + "<p class=\"error\">Not processed: " + HtmlEscaped(outcome.error) +
               "</p>\n</div>\n</section>\n";

    html += "<ul>\n";
    for (std::size_t t = 0; t < outcome.truth.plates.size(); ++t) {
        const TruthPlate& plate = outcome.truth.plates[t];
        const std::string what =
            "Plate \"" + HtmlEscaped(plate.text) + "\" at " + BoxText(plate.box) + ": ";
        const int strict = score.truthMatchStrict[t];
        const int loose = score.truthMatchLoose[t];
        if (strict >= 0) {
            html +=
                "<li class=\"hit\">" + what + "found as " + PlateName(result.plates[strict]) +
                " (IoU " +
                FixedNumber(IntersectionOverUnion(plate.box, result.plates[strict].rawBox()), 2) +
                ").</li>\n";
        } else if (loose >= 0) {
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
    for (std::size_t f = 0; f < result.plates.size(); ++f) {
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
            ".</li>\n";
    }
    if (outcome.truthAsked && !outcome.truth.present)
        html += "<li>No ground truth beside it: taken as a photograph without a plate.</li>\n";
    html += "</ul>\n";
    if (result.scored())
        return html + "<p class=\"why\">" + std::to_string(result.plates.size()) +
               (result.plates.size() == 1 ? " plate" : " plates") +
               " of at least the minimum score; " + std::to_string(result.belowMinScore.size()) +
               (result.belowMinScore.size() == 1 ? " box" : " boxes") +
               " below it over the ground truth.</p>\n</div>\n</section>\n";

    // Rows of a single component are many and alike: they are counted, the others listed.
    std::string why;
    int loners = 0;
    for (const RoughCandidate& candidate : result.candidates) {
        if (candidate.rejection == RejectionReason::TooFewMembers)
            ++loners;
        else if (candidate.rejection != RejectionReason::None)
            why += (why.empty() ? "" : "; ") + CandidateText(candidate);
    }
    if (loners > 0)
        why += (why.empty() ? "" : "; ") + std::to_string(loners) +
               (loners == 1 ? " group" : " groups") + " of fewer than two members";
    html += "<p class=\"why\">" + std::to_string(result.componentCount) +
            " character-shaped components, " + std::to_string(result.candidates.size()) +
            " groups, " + std::to_string(result.validCandidateCount()) + " rough candidates, " +
            std::to_string(result.plates.size()) + " plates. ";
    html += (why.empty() ? std::string("No candidate was rejected.")
                         : "Rejected: " + HtmlEscaped(why) + ".") +
            "</p>\n</div>\n</section>\n";
    return html;
}

std::string VideoSection(const VideoSummary& video)
{
    std::string html = "<section class=\"video" + std::string(video.error.empty() ? "" : " error") +
                       "\">\n<h3>" + HtmlEscaped(video.source) + "</h3>\n";
    if (!video.error.empty())
        html += "<p class=\"error\">" + HtmlEscaped(video.error) + "</p>\n";
    html += "<p>" + std::to_string(video.framesLocated) + " frames located, plates on " +
            std::to_string(video.framesWithPlates.size()) + " of them";
    if (!video.framesWithPlates.empty()) {
        // the frames as ranges of consecutive analysed frames: 3-7, 12, 15-20
        std::string frames;
        std::size_t i = 0;
        while (i < video.framesWithPlates.size()) {
            std::size_t j = i;
            while (j + 1 < video.framesWithPlates.size() &&
                   video.framesWithPlates[j + 1] == video.framesWithPlates[j] + 1)
                ++j;
            frames += (frames.empty() ? "" : ", ") + std::to_string(video.framesWithPlates[i]);
            if (j > i)
                frames += "-" + std::to_string(video.framesWithPlates[j]);
            i = j + 1;
        }
        html += ": frames " + frames + " (from " +
                FixedNumber(video.timesWithPlates.front() / 1000.0, 1) + " s to " +
                FixedNumber(video.timesWithPlates.back() / 1000.0, 1) + " s)";
    }
    html += ".</p>\n";
    if (!video.strip.empty()) {
        html += "<div class=\"strip\">\n";
        for (const auto& [frame, jpeg] : video.strip)
            html += "<figure><img class=\"thumb frame\" alt=\"frame " + std::to_string(frame) +
                    "\" src=\"data:image/jpeg;base64," + Base64(jpeg) + "\"><figcaption>frame " +
                    std::to_string(frame) + "</figcaption></figure>\n";
        html += "</div>\n";
    }
    return html + "</section>\n";
}

HtmlReport::HtmlReport(std::string fileName) : fileName_(fileName), page_(std::move(fileName)) {}

HtmlReport::~HtmlReport()
{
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
    const bool problem = IsProblem(outcome);
    Put(problem ? problems_ : rest_, ReportSection(outcome));
    ++(problem ? problemCount_ : restCount_);
}

void HtmlReport::AddVideo(const VideoSummary& video)
{
    Put(videos_, VideoSection(video));
    ++videoCount_;
}

bool HtmlReport::Finish(const Summary& s, std::string& error)
{
    const auto fraction = [](int count, int total) {
        return FixedNumber(Fraction(count, total), 3);
    };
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
        Row("thumbnails-rendered", "Pictures shown", "-") + "</table>\n" + CurveSvg(s);
    head += "<p class=\"legend\">In the pictures: <span class=\"found\">red</span> the plates "
            "found, <span class=\"truth\">green</span> the ground truth, <span "
            "class=\"rejected\">orange</span> with its group number each rejected candidate over "
            "a missed plate.</p>\n";
    head += provenance_;
    std::FILE* page = page_.file();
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
                   Put(page, PAGE_TAIL);
    written = written && page_.Commit();
    if (!written)
        error = "cannot write " + fileName_ + ": " + std::strerror(errno);
    return written;
}

std::string ProvenanceHtml(const LocateOptions& options,
                           const std::vector<std::string>& commandLine)
{
    std::string settings;
    for (const auto& [name, value] : ChangedSettings(options.settings))
        settings += (settings.empty() ? "" : ", ") + name + "=" + value;
    std::string command;
    for (const std::string& word : commandLine)
        command += (command.empty() ? "" : " ") + ShellWord(word);
    // the default method's page reads as it did before there was a second method
    std::string method;
    if (options.method != DEFAULT_METHOD) {
        method =
            ", method <span id=\"method\">" + HtmlEscaped(MethodName(options.method)) + "</span>";
        for (const LocateOption& option : LocateOptionTable()) {
            if (option.method != options.method || option.setting)
                continue;
            std::string id = option.name;
            std::replace(id.begin(), id.end(), '_', '-');
            const char* element = option.file ? "code" : "span";
            method +=
                std::string(" ") + option.words + " <" + element + " id=\"" + id + "\">" +
                HtmlEscaped(option.file ? ModelName(options) : LocateOptionValue(options, option)) +
                "</" + element + ">";
        }
    }
    return "<p class=\"made\">Made by platelocate-batch <span id=\"version\">" +
           HtmlEscaped(Version()) + "</span>" + method + ", settings <span id=\"settings\">" +
           (settings.empty() ? std::string("as compiled in") : HtmlEscaped(settings)) +
           "</span>: <code id=\"command-line\">" + HtmlEscaped(command) + "</code></p>\n";
}

} // namespace platelocate
