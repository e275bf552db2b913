#include "read/Read.h"
#include "results/Json.h"
#include "results/Outcome.h"

namespace platelocate {

namespace {

std::string Field(const char* name, int value)
{
    return std::string("\"") + name + "\":" + std::to_string(value);
}

// null for a group without members, whose rectangle is empty
std::string BoxJson(const cv::Rect& box)
{
    if (box.width <= 0 || box.height <= 0)
        return "null";
    return "{" + Field("x", box.x) + "," + Field("y", box.y) + "," + Field("width", box.width) +
           "," + Field("height", box.height) + "}";
}

std::string FileFields(const std::string& file)
{
    std::string json = "\"file\":" + JsonString(file);
    // a name that is not UTF-8 cannot travel in JSON as it is: give its bytes too
    if (!IsValidUtf8(file))
        json += ",\"file_bytes\":" + JsonString(PercentEncoded(file));
    return json;
}

// The file, and for a frame of a video its index and time.
std::string SourceFields(const PhotoOutcome& outcome)
{
    std::string json = FileFields(outcome.file);
    if (outcome.isFrame)
        json += ",\"frame\":" + std::to_string(outcome.frame) +
                ",\"time_ms\":" + FixedNumber(outcome.timeMs, 1);
    return json;
}

// A plate's box fields without braces: a scored one by its box both ways and its score, one of
// the edge method by its group and ratio too, as the program's plate line gives them.
std::string BoxFields(const Plate& plate)
{
    const cv::Rect box = plate.rawBox();
    const std::string boxFields = Field("x", box.x) + "," + Field("y", box.y) + "," +
                                  Field("width", box.width) + "," + Field("height", box.height);
    const std::string edges = Field("left", plate.left) + "," + Field("right", plate.right) + "," +
                              Field("top", plate.top) + "," + Field("bottom", plate.bottom);
    if (plate.score)
        return edges + "," + boxFields + ",\"score\":" + FixedNumber(*plate.score, 4);
    return Field("group", plate.group) + "," + Field("members", plate.members) + "," + edges +
           ",\"ratio\":" + FixedNumber(plate.ratio, 3) + "," + boxFields;
}

// A plate's text and the next readings, as fields to follow its box's.
std::string ReadingFields(const PlateText& reading)
{
    std::string json =
        ",\"text\":" + JsonString(reading.text) +
        ",\"text_score\":" + FixedNumber(reading.score, 4) +
        ",\"pattern\":" + (reading.pattern.empty() ? "null" : JsonString(reading.pattern)) +
        ",\"by_pattern\":" + (reading.byPattern ? "true" : "false") + ",\"alternatives\":[";
    for (std::size_t i = 0; i < reading.alternatives.size(); ++i)
        json += std::string(i > 0 ? "," : "") +
                "{\"text\":" + JsonString(reading.alternatives[i].text) +
                ",\"score\":" + FixedNumber(reading.alternatives[i].score, 4) + "}";
    return json + "]";
}

// A plate's fields without its braces, its text when it was read.
std::string PlateFields(const Plate& plate)
{
    return BoxFields(plate) + (plate.reading ? ReadingFields(*plate.reading) : "");
}

std::string RejectedFields(const RoughCandidate& candidate)
{
    return Field("group", candidate.group) + "," + Field("members", candidate.members) +
           ",\"stage\":" +
           (RejectedByGrouping(candidate.rejection) ? "\"grouping\"" : "\"refinement\"") +
           ",\"reason\":" + JsonString(ReasonName(candidate.rejection)) +
           ",\"box\":" + BoxJson(CandidateBox(candidate));
}

std::string IntList(const std::vector<int>& values)
{
    std::string json = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        json += (i > 0 ? "," : "") + std::to_string(values[i]);
    return json + "]";
}

// The plates, then every candidate turned down and every box below the minimum score.
std::string PlatesJson(const LocateResult& result)
{
    std::string json = "\"plates\":[";
    for (std::size_t i = 0; i < result.plates.size(); ++i)
        json += (i > 0 ? ",{" : "{") + PlateFields(result.plates[i]) + "}";
    json += "],\"rejected\":[";
    bool first = true;
    const auto add = [&](const std::string& fields) {
        json += (first ? "{" : ",{") + fields + "}";
        first = false;
    };
    for (const RoughCandidate& candidate : result.candidates)
        if (candidate.rejection != RejectionReason::None)
            add(RejectedFields(candidate));
    for (const Plate& box : result.belowMinScore)
        add(PlateFields(box) + ",\"reason\":\"below_min_score\"");
    return json + "]";
}

std::string TruthJson(const PhotoOutcome& outcome)
{
    std::string json = ",\"truth\":[";
    const PhotoScore& score = outcome.score;
    for (std::size_t t = 0; t < outcome.truth.plates.size(); ++t) {
        const TruthPlate& plate = outcome.truth.plates[t];
        json += std::string(t > 0 ? "," : "") + "{" + Field("x", plate.box.x) + "," +
                Field("y", plate.box.y) + "," + Field("width", plate.box.width) + "," +
                Field("height", plate.box.height) + ",\"text\":" + JsonString(plate.text) +
                ",\"best_iou\":" + FixedNumber(score.truthBestIou[t], 3) +
                ",\"hit_iou50\":" + (score.truthMatchStrict[t] >= 0 ? "true" : "false") +
                ",\"hit_iou30\":" + (score.truthMatchLoose[t] >= 0 ? "true" : "false") +
                (t < outcome.truthCovered.size()
                     ? std::string(",\"covered\":") + (outcome.truthCovered[t] ? "true" : "false")
                     : "");
        // what the plate matched at IoU 0.5 was read as, in a run that reads
        if (outcome.result.read) {
            const int found = score.truthMatchStrict[t];
            const Plate* matched =
                found >= 0 ? &outcome.result.plates[static_cast<std::size_t>(found)] : nullptr;
            const bool read = matched != nullptr && matched->reading;
            json += ",\"read\":" + (read ? JsonString(matched->reading->text) : "null") +
                    ",\"read_exactly\":" +
                    (read && matched->reading->text == plate.text ? "true" : "false");
        }
        json += "}";
    }
    json += "]";
    if (!outcome.truth.present)
        json += ",\"truth_missing\":true";
    if (outcome.truth.fileMismatch)
        json += ",\"truth_file_mismatch\":true";
    // the counts behind the summary's score curve, so that lines alone give the summary
    if (!score.foundAtScore.empty())
        json += ",\"by_min_score\":{\"found\":" + IntList(score.foundAtScore) +
                ",\"matched_iou50\":" + IntList(score.matchedAtScore) + "}";
    return json;
}

// Where the copy went, or why it could not be written, and what the covered regions take.
std::string RedactedJson(const PhotoOutcome& outcome)
{
    std::string json = ",\"redacted\":";
    json += outcome.redacted.empty() ? "null" : JsonString(outcome.redacted);
    if (!outcome.redactError.empty())
        json += ",\"redact_error\":" + JsonString(outcome.redactError);
    if (!outcome.isFrame)
        json += ",\"share_covered\":" + FixedNumber(outcome.shareCovered, 4);
    return json;
}

} // namespace

std::string PhotoJsonLine(const PhotoOutcome& outcome)
{
    if (!outcome.error.empty())
        return "{" + SourceFields(outcome) + ",\"error\":" + JsonString(outcome.error) + "}\n";
    const LocateResult& result = outcome.result;
    std::string json = "{" + SourceFields(outcome) + ",";
    // the default method's lines name no method, as they did before there was a second one
    if (result.method != DEFAULT_METHOD)
        json += "\"method\":" + JsonString(MethodName(result.method)) + ",";
    json += Field("width", result.width) + "," + Field("height", result.height) + ",";
    // a method without scores tells how many of its rough candidates passed grouping
    if (!result.scored())
        json += Field("rough_candidates", result.validCandidateCount()) + ",";
    json += PlatesJson(result);
    if (outcome.truthAsked)
        json += TruthJson(outcome);
    if (outcome.redactAsked)
        json += RedactedJson(outcome);
    return json + ",\"ms\":" + FixedNumber(outcome.milliseconds, 1) + "}\n";
}

std::string TrackJsonLine(const std::string& video, const PlateTrack& track)
{
    return "{" + FileFields(video) +
           ",\"track\":{\"first_frame\":" + std::to_string(track.firstFrame) +
           ",\"last_frame\":" + std::to_string(track.lastFrame) + "," +
           Field("frames", track.frames) + "," + Field("x", track.box.x) + "," +
           Field("y", track.box.y) + "," + Field("width", track.box.width) + "," +
           Field("height", track.box.height) + ",\"text\":" + JsonString(track.text) +
           ",\"text_score\":" + FixedNumber(track.score, 4) + "," +
           Field("agreeing", track.agreeing) + "}}\n";
}

} // namespace platelocate
