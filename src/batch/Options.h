#pragma once

// platelocate-batch's command line: its options and exit statuses.

#include "batch/Video.h"
#include "platelocate/locator.hpp"
#include "platelocate/redact.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platelocate {

// Exit statuses of platelocate-batch.
constexpr int BATCH_DONE = 0;          // every photograph was read and located
constexpr int BATCH_PHOTO_FAILED = 1;  // at least one photograph (or its truth file) failed
constexpr int BATCH_USAGE = 2;         // the command line is wrong; nothing was processed
constexpr int BATCH_OUTPUT_FAILED = 3; // the report, the summary or a redacted copy cannot be
                                       // written

struct BatchOptions
{
    std::vector<std::string> paths;        // files, folders, or "-" for a list on standard input
    std::vector<std::string> videoSources; // of the paths, those --video names: read as videos
    VideoSelection video;                  // the frames of each video that are analysed
    int jobs = 0;                          // workers; 0 means one per core
    int shardIndex = 1;                    // this run takes part shardIndex of shardCount
    int shardCount = 1;
    LocateOptions locate; // --method and what it takes: --model, --min-score, --set
    std::vector<const LocateOption*> locateGiven; // the options of `locate` the line gave
    bool truth = false;
    std::string summaryJson; // file names; empty when not asked for
    std::string report;
    // --redact: the folder of the redacted copies (empty: none), in --redact-style
    std::string redact;
    RedactStyle redactStyle = RedactStyle::Blur;
    bool progress = true;           // the bar on a terminal; --no-progress turns it off
    bool quiet = false;             // no summary on standard error at the end
    std::uint64_t memoryBudget = 0; // bytes the workers may hold for photographs; 0: the default
    std::vector<std::string> commandLine; // as typed, the program's name first
    bool help = false;
    bool version = false;
};

struct ParsedOptions
{
    BatchOptions options;
    std::string error; // empty when the command line is good
};

// `args` without the program name. --summary-json and --report turn --truth on.
ParsedOptions ParseBatchOptions(const std::vector<std::string>& args);
std::string BatchHelp();

// Sets one field of PipelineSettings from "NAME=VALUE" as --set does: integers take whole
// numbers, the others finite decimal numbers, each within the field's range. Returns the error,
// or "".
std::string AssignSetting(PipelineSettings& settings, std::string_view assignment);

} // namespace platelocate
