/*
 * Turns the run's outcomes into JSON lines, a summary and an HTML report. The base class's
 * defaults do nothing and report success, so an output overrides just the steps it needs. Outcomes
 * pass from Prepare, which may attach pictures, to Write and at last to Finish. BeginVideo and
 * EndVideo bracket a video's frames, and the state kept between them decides how Write treats an
 * outcome.
 */
#include "batch/Outputs.h"

#include "results/Json.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace platelocate {

void RunOutput::Prepare(const cv::Mat&, PhotoOutcome&) const {}

bool RunOutput::WriteFrame(const VideoFrame&, const PhotoOutcome*, std::string&)
{
    return true;
}

void RunOutput::BeginVideo(const std::string&) {}

bool RunOutput::EndVideo(std::string&)
{
    return true;
}

bool RunOutput::Finish(const Summary&, std::string&)
{
    return true;
}

bool JsonLinesOutput::Put(const std::string& line, std::string& error)
{
    // Cleared first, since a stream need not set errno when it fails: an older value would
    // otherwise be reported as the cause.
    errno = 0;
    // Flushed per line, so a closed pipe shows at this line and not many photographs later.
    out_ << line << std::flush;
    if (out_)
        return true;
    // nobody reads the lines any more: the rest of the run would be lost work
    error = "cannot write standard output" +
            (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
}

bool JsonLinesOutput::PutTracks(const std::vector<PlateTrack>& tracks, std::string& error)
{
    for (const PlateTrack& track : tracks)
        if (!Put(TrackJsonLine(video_, track), error))
            return false;
    return true;
}

// A failed frame is not given to the vote; its error line is still written.
bool JsonLinesOutput::Write(const PhotoOutcome& outcome, std::string& error)
{
    // the tracks this frame ends come before it
    if (read_ && outcome.isFrame && outcome.error.empty() &&
        !PutTracks(vote_.add(outcome.frame, outcome.result.plates), error))
        return false;
    return Put(PhotoJsonLine(outcome), error);
}

void JsonLinesOutput::BeginVideo(const std::string& source)
{
    video_ = source;
    // A fresh vote, so that no track runs on from the previous video into this one.
    vote_ = FrameVote(region_);
}

bool JsonLinesOutput::EndVideo(std::string& error)
{
    return !read_ || PutTracks(vote_.finish(), error);
}

SummaryOutput::SummaryOutput(const BatchOptions& options, std::ostream& err)
    : options_(options), err_(err)
{}

bool SummaryOutput::Open(std::string& error)
{
    if (options_.summaryJson.empty())
        return true;
    file_.emplace(options_.summaryJson);
    if (file_->Open())
        return true;
    error = "cannot write " + options_.summaryJson + ": " + std::strerror(errno);
    return false;
}

// The text goes out before the file is tried, so a failed file still leaves the summary on `err`.
bool SummaryOutput::Finish(const Summary& summary, std::string& error)
{
    if (!options_.quiet)
        err_ << SummaryText(summary);
    if (!file_)
        return true;
    const std::string json =
        SummaryJson(summary, ProvenanceJson(options_.locate, options_.commandLine));
    // After a short write Commit is not reached, and the file's destructor then removes the
    // temporary one, leaving an earlier summary as it was.
    if (std::fwrite(json.data(), 1, json.size(), file_->file()) == json.size() && file_->Commit())
        return true;
    error = "cannot write " + options_.summaryJson + ": " + std::strerror(errno);
    return false;
}

ReportOutput::ReportOutput(const BatchOptions& options) : options_(options), report_(options.report)
{}

bool ReportOutput::Open(std::string& error)
{
    if (!report_.Open(error))
        return false;
    report_.SetProvenance(ProvenanceHtml(options_.locate, options_.commandLine));
    if (options_.locate.method == Method::Learned)
        report_.SetMinScore(options_.locate.minScore);
    return true;
}

// Changes nothing but `outcome`, as workers run this at once on the same object.
void ReportOutput::Prepare(const cv::Mat& pixels, PhotoOutcome& outcome) const
{
    if (outcome.isFrame && outcome.result.plates.empty())
        return; // a video's strip shows only frames with plates
    outcome.thumbnail = ReportThumbnail(pixels, outcome.result, outcome.truth, outcome.score);
    if (!outcome.isFrame)
        outcome.crops = ReportCrops(pixels, outcome.result, outcome.truth, outcome.score);
}

bool ReportOutput::Write(const PhotoOutcome& outcome, std::string&)
{
    if (!video_) {
        report_.Add(outcome);
        return true;
    }
    // A failure marks the whole video but keeps the frames already added; a later failure replaces
    // the earlier text.
    if (!outcome.error.empty())
        video_->error = outcome.error;
    else
        video_->Add(outcome);
    return true;
}

void ReportOutput::BeginVideo(const std::string& source)
{
    video_.emplace();
    video_->source = source;
}

bool ReportOutput::EndVideo(std::string&)
{
    if (video_)
        report_.AddVideo(*video_);
    // Emptied so that the next photograph goes straight to the report again.
    video_.reset();
    return true;
}

bool ReportOutput::Finish(const Summary& summary, std::string& error)
{
    return report_.Finish(summary, error);
}

} // namespace platelocate
