/*
 * Turns the words of a command line into a ParsedOptions, which carries either usable options or
 * one error message, and builds the help text. A getopt_long loop stores each option as it comes
 * and stops at the first error; options of the locator go through the shared table behind
 * FindLocateOption and are noted in locateGiven. Checks that depend on several options follow the
 * loop, because options may come in any order. Callers should look at the error before they use
 * the options. The scan runs on getopt's process-wide variables, so two parses must not overlap.
 */
#include "batch/Options.h"

#include "batch/Memory.h"
#include "locate/Locate.h"
#include "results/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <getopt.h>
#include <limits>

namespace platelocate {

namespace {

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// The whole text must be the number: no spaces, no trailing characters.
bool ParseInt(std::string_view text, int& value)
{
    // from_chars takes neither leading blanks nor a plus sign and reports a number too large for
    // int as an error. Comparing stop with end refuses "12x", but value has been set to 12 by
    // then, so callers must not use it after a false result.
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

// "K/N" with 1 <= K <= N.
bool ParseShard(std::string_view text, int& index, int& count)
{
    // "2/3" splits at the first slash into index 2 and count 3. "0/3" and "4/3" fail the range
    // tests, and "1/2/3" fails because "2/3" is not a whole number. The index may already be
    // written when the count is refused, so both outputs count only when the result is true.
    const std::size_t slash = text.find('/');
    return slash != std::string_view::npos && ParseInt(text.substr(0, slash), index) &&
           ParseInt(text.substr(slash + 1), count) && count >= 1 && index >= 1 && index <= count;
}

} // namespace

// Applies one NAME=VALUE to settings and returns an empty string, or returns the message to show
// and leaves settings as they were.
std::string AssignSetting(PipelineSettings& settings, std::string_view assignment)
{
    // Only the first equals sign separates, so a value may contain more of them: "a=b=c" is name
    // "a" with value "b=c".
    const std::size_t equals = assignment.find('=');
    if (equals == std::string_view::npos)
        return "--set wants NAME=VALUE, not " + Quoted(assignment);
    const std::string_view name = assignment.substr(0, equals);
    const LocateOption* option = FindLocateOption(name);
    // The table is shared with options that are not settings of the pipeline; an entry without a
    // setting is refused here just like an unknown name.
    if (option == nullptr || option->setting == nullptr)
        return "unknown setting " + Quoted(name) + " (platelocate-batch --help lists them)";
    // SetLocateOption works on a whole LocateOptions, so the settings are put into a temporary one
    // and copied back only after success. Settings changed by earlier calls are kept, since the
    // temporary starts from them.
    LocateOptions options;
    options.settings = settings;
    if (std::string error = SetLocateOption(options, *option, assignment.substr(equals + 1),
                                            OptionSpelling::CommandLine);
        !error.empty())
        return error;
    settings = options.settings;
    return "";
}

namespace {

// Codes for options without a short form. They start at 256 to stay clear of the character codes
// that getopt_long returns for -h and -j, of ':' and '?' for errors, and of 1 for a plain word.
enum LongOnly : int
{
    OPTION_VERSION = 256,
    OPTION_TRUTH,
    OPTION_SHARD,
    OPTION_SET,
    OPTION_SUMMARY_JSON,
    OPTION_REPORT,
    OPTION_NO_PROGRESS,
    OPTION_QUIET,
    OPTION_MEMORY_BUDGET,
    OPTION_VIDEO,
    OPTION_EVERY,
    OPTION_START,
    OPTION_DURATION,
    OPTION_METHOD,
    OPTION_MODEL,
    OPTION_MIN_SCORE,
    OPTION_READ,
    OPTION_READER_MODEL,
    OPTION_REGION,
    OPTION_REDACT,
    OPTION_REDACT_STYLE,
};

// Rows with 'h' and 'j' return the same code as the short options, so one case serves both
// spellings. With a null flag pointer getopt_long returns the last column. The row of zeros ends
// the table and must stay last. A new row also needs a case in ParseBatchOptions, or it would be
// reported as an unknown option, and a line in BatchHelp.
const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {"truth", no_argument, nullptr, OPTION_TRUTH},
    {"jobs", required_argument, nullptr, 'j'},
    {"shard", required_argument, nullptr, OPTION_SHARD},
    {"set", required_argument, nullptr, OPTION_SET},
    {"summary-json", required_argument, nullptr, OPTION_SUMMARY_JSON},
    {"report", required_argument, nullptr, OPTION_REPORT},
    {"no-progress", no_argument, nullptr, OPTION_NO_PROGRESS},
    {"quiet", no_argument, nullptr, OPTION_QUIET},
    {"memory-budget", required_argument, nullptr, OPTION_MEMORY_BUDGET},
    {"video", required_argument, nullptr, OPTION_VIDEO},
    {"every", required_argument, nullptr, OPTION_EVERY},
    {"start", required_argument, nullptr, OPTION_START},
    {"duration", required_argument, nullptr, OPTION_DURATION},
    {"method", required_argument, nullptr, OPTION_METHOD},
    {"model", required_argument, nullptr, OPTION_MODEL},
    {"min-score", required_argument, nullptr, OPTION_MIN_SCORE},
    {"read", no_argument, nullptr, OPTION_READ},
    {"reader-model", required_argument, nullptr, OPTION_READER_MODEL},
    {"region", required_argument, nullptr, OPTION_REGION},
    {"redact", required_argument, nullptr, OPTION_REDACT},
    {"redact-style", required_argument, nullptr, OPTION_REDACT_STYLE},
    {nullptr, 0, nullptr, 0},
};

// The name in LocateOptionTable() of a command-line option of the locator's.
const char* LocateOptionName(int code)
{
    // Table names use underscores where the command line has hyphens, as in min_score for
    // --min-score. OPTION_REGION has no case of its own and takes the default, so another locator
    // option must get its own case here, or its value would be stored as the region.
    switch (code) {
    case OPTION_METHOD:
        return "method";
    case OPTION_MODEL:
        return "model";
    case OPTION_MIN_SCORE:
        return "min_score";
    case OPTION_READ:
        return "read";
    case OPTION_READER_MODEL:
        return "reader_model";
    default:
        return "region";
    }
}

// The option as it was typed: "--name" without any "=value", or "-c".
std::string TypedName(const char* arg, int longIndex, int shortOption)
{
    // A long option that getopt_long recognised is named from the table, so an abbreviation such
    // as "--sum" appears in full as "--summary-json" in messages.
    if (longIndex >= 0)
        return std::string("--") + LONG_OPTIONS[longIndex].name;
    // Without a table index the typed word itself is used, cut before any equals sign: "--foo=1"
    // becomes "--foo". Other words fall through to the single option character, which picks the
    // right letter out of a group such as "-hx".
    if (arg != nullptr && std::string_view(arg).rfind("--", 0) == 0) {
        const std::string_view text(arg);
        return std::string(text.substr(0, text.find('=')));
    }
    return std::string("-") + static_cast<char>(shortOption);
}

} // namespace

// Parses the arguments without the program name. When a single-valued option is repeated the last
// one wins, while paths, video sources and settings add up. Asking for help or the version does
// not end the scan, so a mistake elsewhere on the line is still reported.
ParsedOptions ParseBatchOptions(const std::vector<std::string>& args)
{
    ParsedOptions parsed;
    BatchOptions& options = parsed.options;
    // getopt_long wants writable strings and a program name first
    std::vector<std::string> words = {"platelocate-batch"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in words, so words must not grow or change after this
    // loop. The null pointer added behind them is the usual end of an argv array and is not
    // counted in argc.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    // "-": options anywhere, other words handed back in order whatever POSIXLY_CORRECT says;
    // ":": a missing value is told apart from an unknown option
    optind = 0; // a fresh scan
    // Silences getopt's own messages; errors reach the caller through parsed.error alone.
    opterr = 0;
    bool styleGiven = false;
    while (parsed.error.empty()) {
        // Reset in each round because getopt_long writes it only for long options; otherwise a
        // short option could be reported under the name of an earlier long one.
        int longIndex = -1;
        // Remembers the word about to be scanned. By the time an error is returned, optind may
        // have moved past a long option or still point at a group of short ones, so the default
        // case needs this index to find the offending word. A fresh scan starts at 1, behind the
        // program name.
        const int previous = optind == 0 ? 1 : optind;
        const int code = getopt_long(argc, argv.data(), "-:hj:", LONG_OPTIONS, &longIndex);
        if (code == -1)
            break;
        const std::string value = optarg != nullptr ? optarg : "";
        const auto name = [&] { return TypedName(argv[optind - 1], longIndex, code); };
        switch (code) {
        // A leading "-" in the option string makes getopt_long return plain words as code 1, with
        // the word in optarg. A lone "-" arrives here too and stands for the list on standard
        // input.
        case 1:
            options.paths.push_back(value);
            break;
        case 'h':
            options.help = true;
            break;
        case OPTION_VERSION:
            options.version = true;
            break;
        case OPTION_TRUTH:
            options.truth = true;
            break;
        case OPTION_NO_PROGRESS:
            options.progress = false;
            break;
        case OPTION_QUIET:
            options.quiet = true;
            break;
        case 'j':
            // "0" parses but fails the second test. A refused number may already be stored in
            // jobs, which does no harm because the error ends the loop and goes to the caller.
            if (!ParseInt(value, options.jobs) || options.jobs < 1)
                parsed.error = name() + " wants a whole number of at least 1, not " + Quoted(value);
            break;
        case OPTION_SHARD:
            if (!ParseShard(value, options.shardIndex, options.shardCount))
                parsed.error = "--shard wants K/N with 1 <= K <= N, not " + Quoted(value);
            break;
        case OPTION_SET: {
            parsed.error = AssignSetting(options.locate.settings, value);
            // Records which setting was named, for CheckLocateOptions after the loop. Without an
            // equals sign the search yields npos and the whole text is looked up, but
            // AssignSetting has set an error by then.
            if (const LocateOption* setting = FindLocateOption(value.substr(0, value.find('=')));
                setting != nullptr)
                options.locateGiven.push_back(setting);
            break;
        }
        case OPTION_METHOD:
        case OPTION_MODEL:
        case OPTION_MIN_SCORE:
        case OPTION_READ:
        case OPTION_READER_MODEL:
        case OPTION_REGION: {
            // The lookup is dereferenced without a test, so each name that LocateOptionName
            // returns must be in the table. --read takes no value on the command line, hence the
            // "1" passed on its behalf.
            const LocateOption& option = *FindLocateOption(LocateOptionName(code));
            parsed.error =
                SetLocateOption(options.locate, option, code == OPTION_READ ? "1" : value,
                                OptionSpelling::CommandLine);
            // Keeps the fact that the option was given, which its value cannot tell when it equals
            // the default. The redaction defaults and CheckLocateOptions rely on it.
            options.locateGiven.push_back(&option);
            break;
        }
        case OPTION_SUMMARY_JSON:
            if (value.empty())
                parsed.error = "--summary-json needs a file name";
            options.summaryJson = value;
            // The summary is about the comparison with the ground truth, so asking for the file
            // turns that comparison on; --report does the same.
            options.truth = true;
            break;
        case OPTION_REPORT:
            if (value.empty())
                parsed.error = "--report needs a file name";
            options.report = value;
            options.truth = true;
            break;
        case OPTION_REDACT:
            if (value.empty())
                parsed.error = "--redact needs a folder";
            options.redact = value;
            break;
        case OPTION_REDACT_STYLE:
            if (!RedactStyleByName(value, options.redactStyle))
                parsed.error = "--redact-style wants blur, pixelate or fill, not " + Quoted(value);
            styleGiven = true;
            break;
        case OPTION_MEMORY_BUDGET:
            // Zero is ParseMemorySize's answer for text that is not a size, so "0M" is refused
            // along with "abc".
            options.memoryBudget = ParseMemorySize(value);
            if (options.memoryBudget == 0)
                parsed.error =
                    "--memory-budget wants a size such as 512M or 4G, not " + Quoted(value);
            break;
        case OPTION_VIDEO:
            if (value.empty())
                parsed.error = "--video needs a source";
            // The source goes into both lists: paths keeps its place among the other inputs, and
            // videoSources marks it to be read as a video whatever its extension.
            options.paths.push_back(value);
            options.videoSources.push_back(value);
            break;
        case OPTION_EVERY:
            parsed.error = SetVideoSelection(options.video, "every", value, name());
            break;
        case OPTION_START:
            parsed.error = SetVideoSelection(options.video, "start", value, name());
            break;
        case OPTION_DURATION:
            parsed.error = SetVideoSelection(options.video, "duration", value, name());
            break;
        case ':':
            // For a missing value getopt_long leaves the option's code in optopt and sets no table
            // index, so the name comes from the last word scanned: "--jobs" at the end of the line
            // gives "--jobs needs a value".
            parsed.error = TypedName(argv[optind - 1], -1, optopt) + " needs a value";
            break;
        default: {
            // an unknown option, or a value given to one that takes none
            const char* arg = argv[std::min(previous, argc - 1)];
            const std::string typed = TypedName(arg, -1, optopt);
            // getopt_long sets optopt to the option's code when a known long option is given a
            // value it does not take, and to 0 for an unknown long option. So "--quiet=1" gives
            // "--quiet takes no value", while "--foo=1" gives "unknown option '--foo'".
            if (optopt != 0 && std::string_view(arg).rfind("--", 0) == 0 &&
                std::string_view(arg).find('=') != std::string_view::npos)
                parsed.error = typed + " takes no value";
            else
                parsed.error = "unknown option " + Quoted(typed);
        }
        }
    }
    // styleGiven is needed because redactStyle holds a value either way and cannot show whether
    // the option was typed.
    if (parsed.error.empty() && styleGiven && options.redact.empty())
        parsed.error = "--redact-style needs --redact DIR";
    // redaction wants every plate: the learned method at its recall-first minimum score, unless
    // the line names them
    if (parsed.error.empty() && !options.redact.empty()) {
        // Compares with the names in the table, so it must be asked for "min_score" and not for
        // "min-score".
        const auto given = [&](std::string_view name) {
            return std::any_of(options.locateGiven.begin(), options.locateGiven.end(),
                               [&](const LocateOption* option) { return option->name == name; });
        };
        // The method is settled first because the minimum score depends on it: "--redact out
        // --method edges" keeps both as they are, while "--redact out --min-score 0.2" selects the
        // learned method and keeps 0.2. This has to precede CheckLocateOptions, which must judge
        // the options against the method that will run.
        if (!given("method"))
            options.locate.method = Method::Learned;
        if (options.locate.method == Method::Learned && !given("min_score"))
            options.locate.minScore = REDACT_MIN_SCORE;
    }
    // each value is in its range, but a minimum may have been set above its maximum, or an
    // option given that the method does not take
    if (parsed.error.empty())
        parsed.error =
            CheckLocateOptions(options.locate, options.locateGiven, OptionSpelling::CommandLine);
    // after "--" every word is a path
    if (parsed.error.empty())
        for (int i = optind; i < argc; ++i)
            options.paths.push_back(argv[i]);
    // Tested only after the words behind "--" have been added, since they may be the only paths.
    // Help and version need no input.
    if (parsed.error.empty() && !options.help && !options.version && options.paths.empty())
        parsed.error = "no photographs given";
    // Standard input can be read through just once, so a second "-" would find nothing left. The
    // count covers the words after "--" as well, because they are already in paths.
    std::size_t lists = 0;
    for (const std::string& path : options.paths)
        lists += path == "-" ? 1 : 0;
    if (parsed.error.empty() && lists > 1)
        parsed.error = "'-' (the list on standard input) can be given only once";
    return parsed;
}

// Builds the text at run time so that the two minimum scores, shown with two decimals, follow
// their constants. The other defaults and limits in the text are written out by hand and must be
// changed together with the code they describe.
std::string BatchHelp()
{
    std::string text =
        "Usage: platelocate-batch [OPTION]... PATH...\n"
        "Finds licence plates in many photographs, the way `platelocate` does in one, and\n"
        "writes one JSON object per photograph to standard output (JSON Lines), in the order\n"
        "of the input whatever the number of workers. Nothing is written beside the\n"
        "photographs and no window opens.\n"
        "\n"
        "PATH is an image file, a folder (searched with its subfolders for image files, in\n"
        "sorted order) or '-' for a list of such paths on standard input, one per line.\n"
        "A file named .mp4, .avi, .mkv, .mov, .webm, .mpg or .ts is read as a video: one line\n"
        "per analysed frame, with its frame index and time_ms besides the photograph's fields.\n"
        "\n"
        "Options:\n"
        "  -j, --jobs N          N workers (default: one per core; at most 4 per core)\n"
        "      --shard K/N       process only part K of N: the photographs at positions K,\n"
        "                        K+N, K+2N, ... of the input; the N parts together are the\n"
        "                        whole input, so machines can share a large corpus\n"
        "      --method edges|learned  how plates are found: from rows of character-shaped\n"
        "                        edges (the default, as `platelocate` finds them) or by a\n"
        "                        convolutional network that scores each box\n"
        "      --model FILE      the learned method's model (default: the installed one)\n"
        "      --min-score S     the learned method's minimum score, from 0 to 1 (default " +
        FixedNumber(DEFAULT_MIN_SCORE, 2) +
        ")\n"
        "      --set NAME=VALUE  change one setting of the edge method (repeatable); see below\n"
        "      --read            read every plate's text (either method): each plate gains\n"
        "                        text, text_score, pattern, by_pattern and alternatives\n"
        "      --reader-model FILE  the reader's model (default: the installed one)\n"
        "      --region any|us|eu|br  the plate layouts the texts follow (default any: none);\n"
        "                        a reading that fits one replaces the network's first when\n"
        "                        that fits none\n"
        "      --truth           compare with the ground truth NAME.txt beside each photograph\n"
        "                        (lines FILE x y w h TEXT, tab-separated) and print a summary\n"
        "                        on standard error at the end\n"
        "      --summary-json FILE  also write the summary as one JSON object (implies --truth)\n"
        "      --report FILE     write a self-contained HTML page with a picture of every\n"
        "                        photograph, misses and false plates first (implies --truth)\n"
        "      --redact DIR      also write a copy of every photograph and video under DIR,\n"
        "                        at its path under the folder given (or under its name), each\n"
        "                        plate found widened by 15% and covered; implies --method\n"
        "                        learned and --min-score " +
        FixedNumber(REDACT_MIN_SCORE, 2) +
        " unless they are given. Every frame of a\n"
        "                        video is written; with --every N the boxes of the frames\n"
        "                        analysed before and after cover the ones between\n"
        "      --redact-style blur|pixelate|fill  how plates are covered (default blur)\n"
        "      --memory-budget SIZE  the memory the workers may hold for photographs at once,\n"
        "                        such as 512M or 4G (default: half the machine's memory); a\n"
        "                        photograph waits for its share, by the pixels its header\n"
        "                        declares, and one that needs more than all of it fails\n"
        "      --video SOURCE    read SOURCE as a video whatever its name (repeatable): a\n"
        "                        file, a pipe, a device such as /dev/video0, a stream URL\n"
        "                        (rtsp, rtmp, http, https, udp, rtp, tcp), numbered image\n"
        "                        files (frame%04d.png) or gstreamer:PIPELINE; a live source\n"
        "                        runs until it ends or Ctrl-C, which ends the run cleanly\n"
        "                        with the lines and the summary of the frames done\n"
        "      --every N         analyse every Nth frame of a video (default 1)\n"
        "      --start S         begin S seconds into a video (default 0)\n"
        "      --duration D      analyse D seconds of a video (default: to its end)\n"
        "      --no-progress     show no progress bar\n"
        "      --quiet           print no summary on standard error at the end\n"
        "  -h, --help            show this help and exit\n"
        "      --version         show the version and exit\n"
        "\n"
        "Each line holds file, width, height, rough_candidates (candidates that passed\n"
        "grouping), plates, rejected (each rejected candidate's group and reason) and ms. A\n"
        "plate has group, members, left, right, top, bottom and ratio as `platelocate` prints\n"
        "them (top is the larger row index), and the same box as x, y (= bottom, counted from\n"
        "the top row), width and height. A photograph that cannot be read gives an object with\n"
        "file and error, and the batch goes on. A progress bar is shown on standard error when\n"
        "it is a terminal.\n"
        "With --method learned a line also has \"method\":\"learned\", and each plate has x,\n"
        "y, width, height and score, with left, right, top and bottom as above; rejected\n"
        "holds the boxes below the minimum score that lie over a ground-truth plate.\n"
        "With --read and --truth each ground-truth plate has read (the text of the plate\n"
        "matched at IoU 0.5, or null) and read_exactly, and the summary tells the share of\n"
        "matched plates read exactly, the character error rate and the share of all truth\n"
        "plates found and read exactly.\n"
        "\n"
        "Settings (--set NAME=VALUE; each within its range, no minimum above its maximum).\n"
        "Defaults:\n";
    // The setting lines are generated from a default-constructed PipelineSettings, so a changed
    // default shows up here without an edit.
    for (const std::string& line : DescribeSettings(PipelineSettings{}))
        text += "  " + line + "\n";
    text += "\n"
            "Exit status:\n"
            "  0  every photograph was read and located\n"
            "  1  at least one photograph (or its ground truth) could not be read, the others\n"
            "     were processed; or there was no photograph; or standard output could not\n"
            "     be written (the run stops)\n"
            "  2  wrong command line, a model (of --method learned, of --read) that cannot be\n"
            "     loaded, or the report, the summary or the redacted copies would replace or\n"
            "     join an input; nothing was processed\n"
            "  3  the report, the summary file or a redacted copy could not be written\n";
    return text;
}

} // namespace platelocate
