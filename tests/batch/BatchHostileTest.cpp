/*
 * Runs the real batch binary on awkward inputs, outputs and options, and checks that it refuses or
 * carries on in the expected way. Each row of the table fills a fresh folder, and the test expands
 * "@" in the arguments to that folder. RunBinary then forks, arranges the child's streams and
 * user, and executes the program there. The exit status, the messages and pieces of the output are
 * compared, and a last step may look at the files left behind. RunBinary's own capture folder is
 * gone by then, so directory listings show just what the setup and the program made.
 */
#include "BatchFixtures.h"
#include "TestPaths.h"
#include "batch/Inputs.h"
#include "batch/Options.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

// Where the program's standard output goes.
enum class Output
{
    // Captured in a file and handed back as the result's output. The other three make the
    // program's own writing fail, so their cases check the status and messages instead.
    File,
    Full,       // /dev/full: every write fails
    Closed,     // no descriptor 1 at all
    ReaderGone, // a pipe whose reader has gone, with SIGPIPE ignored
};

struct Launch
{
    Output output = Output::File;
    bool dropRoot = false;  // run as nobody when the tests run as root, who may read any folder
    // Written to a file and opened as descriptor 0, so the program meets the end of input after
    // this text and cannot wait for a terminal.
    std::string input = ""; // standard input
};

// The real binary in `dir`, with its standard output and its user as `launch` says.
test::ProcessResult RunBinary(const std::vector<std::string>& args, const fs::path& dir,
                              const Launch& launch)
{
    // Lies inside the case's folder and is removed before the results are returned. Checks that
    // count or list the folder's entries depend on that removal.
    const fs::path capture = dir / ".capture";
    fs::create_directory(capture);
    fs::permissions(capture, fs::perms::all);
    const std::string outFile = (capture / "out").string();
    const std::string errFile = (capture / "err").string();
    const std::string inFile = (capture / "in").string();
    test::WriteText(inFile, launch.input);
    fs::permissions(inFile, fs::perms::all);

    // Owns the text that argv points into. It has to be complete before the pointers are taken,
    // since adding a word could move the strings and leave the earlier pointers dangling.
    std::vector<std::string> words = {PLATELOCATE_BATCH_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    // The child leaves by _exit on every failure, never by return or exception; otherwise a second
    // copy of the test program would carry on with the remaining tests. Status 126 means that the
    // preparation failed, 127 that the program could not be started.
    if (child == 0) {
        const int in = open(inFile.c_str(), O_RDONLY);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // The capture files are opened before the change of folder and before root is given up, so
        // neither step affects access to them.
        if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        int out = -1;
        int ends[2] = {-1, -1};
        switch (launch.output) {
        case Output::File:
            out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            break;
        case Output::Full:
            out = open("/dev/full", O_WRONLY);
            break;
        case Output::Closed:
            // There is nothing to put in place of descriptor 1, so out stays -1 and the dup2 check
            // below leaves this case out.
            close(1);
            break;
        case Output::ReaderGone:
            if (pipe(ends) != 0)
                _exit(126);
            // With the only read end closed, a write to the pipe fails with "Broken pipe". SIGPIPE
            // has to be ignored for the program to see that error; by default the signal would end
            // it, and the status would be reported as -1.
            close(ends[0]);
            out = ends[1];
            signal(SIGPIPE, SIG_IGN); // inherited through exec
            break;
        }
        if (launch.output != Output::Closed && (out < 0 || dup2(out, 1) < 0))
            _exit(126);
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. When the tests do not run as root, nothing is dropped and the current user is
        // kept.
        if (launch.dropRoot && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        // Returns only when the program could not be started, so the line after it is reached just
        // on failure.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // Waiting before reading cannot lock up: the captured streams go to files, which do not fill
    // and block the child as an unread pipe would.
    waitpid(child, &status, 0);
    test::ProcessResult result;
    // A child ended by a signal has no exit status and gets -1, so a crash cannot be mistaken for
    // an ordinary exit code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = test::ReadFile(outFile);
    result.err = test::ReadFile(errFile);
    fs::remove_all(capture);
    return result;
}

// "@" in a text stands for the case's folder.
std::string InDir(std::string text, const fs::path& dir)
{
    // The search goes on behind the inserted path, so an "@" in the folder's own name is not
    // expanded again. With the folder /tmp/x, "@/d" becomes "/tmp/x/d" and the search resumes at
    // position 6.
    for (std::size_t at = 0; (at = text.find('@', at)) != std::string::npos;) {
        text.replace(at, 1, dir.string());
        at += dir.string().size();
    }
    return text;
}

std::string SampleBytes()
{
    return test::ReadFile(test::SamplePhoto());
}

void WriteCarAndTruth(const fs::path& dir, const std::string& truth)
{
    test::CopySample(dir / "car.jpg");
    test::WriteText(dir / "car.txt", truth);
}

// A PNG whose header chunk fails its checksum, and the sample with damaged entropy data.
void WriteDamagedPhotographs(const fs::path& dir)
{
    const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0,  0, 0,
                                 13,   'I', 'H', 'D', 'R',  0,    0,    0,    32, 0, 0,
                                 0,    32,  8,   2,   0,    0,    0,    1,    2,  3, 4};
    test::WriteText(dir / "crc.png", std::string(reinterpret_cast<const char*>(png), sizeof png));
    std::string jpeg = SampleBytes();
    // XOR with a value other than zero changes each of these 100 bytes, while the length and the
    // first 2000 bytes stay as they were. The sample must be at least 2100 bytes long. The cases
    // that use this file still expect a result with the width of 800, not an error.
    for (std::size_t i = 2000; i < 2100; ++i)
        jpeg[i] = static_cast<char>(jpeg[i] ^ 0x55);
    test::WriteText(dir / "damaged.jpg", jpeg);
}

struct HostileBatchCase
{
    const char* name;
    // Called without a check, so a case that needs no files still gives an empty function.
    std::function<void(const fs::path& dir)> setup;
    std::vector<std::string> args; // "@" is the folder of the case, also the working directory
    Launch launch;
    int status;
    const char* err;                      // exact, "@" as above; nullptr: not looked at
    std::vector<std::string> inLine = {}; // texts each expected in the output, in order
    // Runs after the program has ended, to look at the files or to undo what the setup did. Null
    // means there is nothing to do.
    std::function<void(const fs::path& dir)> after = nullptr;
    // Lets GoogleTest show a case by its name in messages.
    friend void PrintTo(const HostileBatchCase& c, std::ostream* os) { *os << c.name; }
};

class HostileBatchTest : public testing::TestWithParam<HostileBatchCase>
{};

TEST_P(HostileBatchTest, RefusesOrCarriesOnAsDocumented)
{
    const HostileBatchCase& c = GetParam();
    test::ScratchDir scratch;
    const fs::path dir = scratch.path() / "case";
    fs::create_directory(dir);
    // A child that has given up root must still be able to find its inputs from this folder.
    fs::permissions(dir, fs::perms::all);
    c.setup(dir);
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(InDir(arg, dir));
    const test::ProcessResult run = RunBinary(args, dir, c.launch);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.err != nullptr) {
        EXPECT_EQ(run.err, InDir(c.err, dir));
    }
    // Each search starts where the previous text was found, which enforces the order. It starts at
    // the beginning of that match, not behind it, so neighbouring texts may overlap, but two equal
    // texts would both be satisfied by one occurrence.
    std::size_t from = 0;
    for (const std::string& text : c.inLine) {
        const std::size_t at = run.out.find(InDir(text, dir), from);
        EXPECT_NE(at, std::string::npos) << text << "\nin\n" << run.out;
        // A missing text leaves the position unchanged, so the texts after it are still looked for
        // and reported.
        from = at == std::string::npos ? from : at;
    }
    // The checks above are EXPECTs, which do not end the test, so this step also runs after a
    // mismatch. The case with a locked folder relies on it to get the permissions back.
    if (c.after)
        c.after(dir);
}

// Both files are copies of the same photograph, so a check can compare either of them with the
// sample's bytes.
const auto TWO_SAMPLES = [](const fs::path& dir) {
    test::CopySample(dir / "a.jpg");
    test::CopySample(dir / "b.jpg");
};

const auto SAMPLES_UNTOUCHED = [](const fs::path& dir) {
    EXPECT_EQ(test::ReadFile(dir / "a.jpg"), SampleBytes());
    EXPECT_EQ(test::ReadFile(dir / "b.jpg"), SampleBytes());
};

// The photograph lies one level down, so the program has to find it by searching the folder. A
// clash with its truth file can be noticed only after that search.
const auto FOLDER_WITH_CAR = [](const fs::path& dir) {
    fs::create_directory(dir / "d");
    test::CopySample(dir / "d" / "car.jpg");
};

const auto ONLY_CAR_IN_FOLDER = [](const fs::path& dir) {
    EXPECT_EQ(fs::exists(dir / "d" / "car.txt"), false);
    // Counts the entries, so a leftover under any other name fails too, not just car.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "d"), fs::directory_iterator()), 1);
};

// An earlier report stays whole when the run stops before its end, and no part file is left.
const auto EARLIER_REPORT = [](const fs::path& dir) {
    // Uses the plain text below as the old report, which no real report could be confused with,
    // since the program's reports begin with a doctype.
    TWO_SAMPLES(dir);
    test::WriteText(dir / "r.html", "earlier report");
};
const auto EARLIER_REPORT_KEPT = [](const fs::path& dir) {
    EXPECT_EQ(test::ReadFile(dir / "r.html"), "earlier report");
    // Any name that is neither the report nor an image counts as a leftover. RunBinary's capture
    // folder would fail this check as well if it were still there.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_TRUE(entry.path().filename() == "r.html" || IsImageFileName(entry.path().string()))
            << entry.path();
};

// A network that runs, whatever it finds: the learned method's cases need no trained model.
std::string TinyModel()
{
    return (test::SourceDir() / "tests" / "learned" / "data" / "tiny_plates.onnx").string();
}

// Also compares a.jpg and b.jpg with the sample, so the setup of a case that uses this must have
// made both.
const auto NO_REPORT = [](const fs::path& dir) {
    EXPECT_FALSE(fs::exists(dir / "r.html"));
    SAMPLES_UNTOUCHED(dir);
};

// The fields are the output, whether to drop root, and the standard input. A case that gives {} as
// its launch gets the same values as PLAIN from the defaults.
const Launch PLAIN{Output::File, false, ""};
const Launch FULL{Output::Full, false, ""};
const Launch CLOSED{Output::Closed, false, ""};
const Launch READER_GONE{Output::ReaderGone, false, ""};
// Needed where a case depends on denied permissions, which do not hold root back.
const Launch NOT_ROOT{Output::File, true, ""};

// Shared by the cases in which car.txt is a pipe, a link to a device and a folder. The error
// belongs to the photograph's line in the output, not to standard error.
const char* const NOT_REGULAR = "\"error\":\"car.txt is not a regular file\"";

// A row gives the name, setup, arguments, launch, status, standard error, expected output texts
// and final check, in that order; the last two may be left out. The name also becomes part of the
// test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Inputs, HostileBatchTest,
    testing::Values(
        // what a shell makes of --report *.jpg
        HostileBatchCase{"ReportNamedLikeAPhotograph",
                         TWO_SAMPLES,
                         {"--report", "a.jpg", "b.jpg"},
                         PLAIN,
                         BATCH_USAGE,
                         "platelocate-batch: --report a.jpg has the name of an image file; "
                         "nothing was written\n",
                         {},
                         SAMPLES_UNTOUCHED},
        HostileBatchCase{"SummaryOverGroundTruth",
                         [](const fs::path& dir) { WriteCarAndTruth(dir, "car.jpg 1 2 3 4 X\n"); },
                         {"--summary-json", "car.txt", "car.jpg"},
                         PLAIN,
                         BATCH_USAGE,
                         "platelocate-batch: --summary-json car.txt is the ground truth of the "
                         "photograph car.jpg; nothing was written\n",
                         {},
                         [](const fs::path& dir) {
                             // The truth must be word for word what the setup wrote, which shows
                             // that the refusal came before the file was opened for writing.
                             EXPECT_EQ(test::ReadFile(dir / "car.txt"), "car.jpg 1 2 3 4 X\n");
                         }},
        HostileBatchCase{"ReportThroughALinkToAPhotograph",
                         [](const fs::path& dir) {
                             TWO_SAMPLES(dir);
                             // The link's name does not end like an image, so a check of the name
                             // alone would let it pass. The clash shows only when the link is
                             // followed to a.jpg, which the report would otherwise overwrite.
                             fs::create_symlink("a.jpg", dir / "alias.html");
                         },
                         {"--report", "alias.html", "a.jpg"},
                         PLAIN,
                         BATCH_USAGE,
                         "platelocate-batch: --report alias.html is the input photograph a.jpg; "
                         "nothing was written\n",
                         {},
                         SAMPLES_UNTOUCHED},
        HostileBatchCase{"SummaryAsTruthInAFolder",
                         FOLDER_WITH_CAR,
                         {"--summary-json", "d/car.txt", "d"},
                         PLAIN,
                         BATCH_USAGE,
                         "platelocate-batch: --summary-json d/car.txt is the ground truth of the "
                         "photograph @/d/car.jpg; nothing was written\n",
                         {},
                         ONLY_CAR_IN_FOLDER},
        HostileBatchCase{"SummaryAsTruthInAFolderOfTheList",
                         FOLDER_WITH_CAR,
                         {"--summary-json", "d/car.txt", "-"},
                         Launch{Output::File, false, "d\n"},
                         BATCH_USAGE,
                         "platelocate-batch: --summary-json d/car.txt is the ground truth of the "
                         "photograph @/d/car.jpg; nothing was written\n",
                         {},
                         ONLY_CAR_IN_FOLDER},
        HostileBatchCase{"ReportAndSummaryOneFile",
                         TWO_SAMPLES,
                         {"--report", "x.html", "--summary-json", "./x.html", "a.jpg"},
                         {},
                         BATCH_USAGE,
                         "platelocate-batch: --report and --summary-json name the same file "
                         "x.html; nothing was written\n",
                         {},
                         [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "x.html")); }},
        HostileBatchCase{"OutputFull",
                         TWO_SAMPLES,
                         {"a.jpg"},
                         FULL,
                         BATCH_PHOTO_FAILED,
                         "platelocate-batch: cannot write standard output: No space left on "
                         "device\n"},
        HostileBatchCase{"OutputClosed",
                         TWO_SAMPLES,
                         {"a.jpg"},
                         CLOSED,
                         BATCH_PHOTO_FAILED,
                         "platelocate-batch: cannot write standard output: Bad file descriptor\n"},
        HostileBatchCase{"OutputReaderGone",
                         TWO_SAMPLES,
                         {"a.jpg", "b.jpg"},
                         READER_GONE,
                         BATCH_PHOTO_FAILED,
                         "platelocate-batch: cannot write standard output: Broken pipe\n"},
        HostileBatchCase{"EarlierReportKeptWhenTheRunStops",
                         EARLIER_REPORT,
                         {"--report", "r.html", "a.jpg", "b.jpg"},
                         FULL,
                         BATCH_PHOTO_FAILED,
                         nullptr,
                         {},
                         EARLIER_REPORT_KEPT},
        HostileBatchCase{
            "EarlierReportReplacedAtTheEnd",
            EARLIER_REPORT,
            {"--report", "r.html", "a.jpg"},
            PLAIN,
            BATCH_DONE,
            nullptr,
            {"{\"file\":\"a.jpg\""},
            [](const fs::path& dir) {
                // rfind with position 0 can match only at the very start, so this asks whether the
                // report begins with the doctype and thus whether the old text is gone.
                EXPECT_EQ(test::ReadFile(dir / "r.html").rfind("<!DOCTYPE html>", 0), 0u);
                EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
                          3); // a.jpg, b.jpg and r.html: no part file left
            }},
        HostileBatchCase{"TruthIsAPipe",
                         [](const fs::path& dir) {
                             test::CopySample(dir / "car.jpg");
                             // A failed ASSERT leaves just this function, not the test, which
                             // would go on and run the program. Opening a pipe that has no writer
                             // blocks a reader, so the program has to look at the kind of file
                             // before it opens it in the ordinary way.
                             ASSERT_EQ(mkfifo((dir / "car.txt").c_str(), 0600), 0);
                         },
                         {"--truth", "car.jpg"},
                         PLAIN,
                         BATCH_PHOTO_FAILED,
                         nullptr,
                         {NOT_REGULAR}},
        HostileBatchCase{"TruthLinkedToAnEndlessDevice",
                         [](const fs::path& dir) {
                             test::CopySample(dir / "car.jpg");
                             // Reading /dev/zero yields bytes without end and without a line
                             // break, so a reader that waited for the end of the file or line
                             // would not finish.
                             fs::create_symlink("/dev/zero", dir / "car.txt");
                         },
                         {"--truth", "car.jpg"},
                         PLAIN,
                         BATCH_PHOTO_FAILED,
                         nullptr,
                         {NOT_REGULAR}},
        HostileBatchCase{"TruthIsAFolder",
                         [](const fs::path& dir) {
                             test::CopySample(dir / "car.jpg");
                             // The truth's name exists but is a folder, which must be reported as
                             // an error and not taken for a photograph without truth.
                             fs::create_directory(dir / "car.txt");
                         },
                         {"--truth", "car.jpg"},
                         PLAIN,
                         BATCH_PHOTO_FAILED,
                         nullptr,
                         {NOT_REGULAR}},
        HostileBatchCase{"TruthLineTooLong",
                         [](const fs::path& dir) {
                             // The line has 16 bytes before the run of X and so 5016 in all, past
                             // the limit of 4096 that the message names. It has no line break at
                             // its end either.
                             WriteCarAndTruth(dir, "car.jpg 1 2 3 4 " + std::string(5000, 'X'));
                         },
                         {"--truth", "car.jpg"},
                         PLAIN,
                         BATCH_PHOTO_FAILED,
                         nullptr,
                         {"\"error\":\"car.txt line 1: longer than 4096 bytes\""}},
        HostileBatchCase{"TruthBoxPastTheRangeOfInt",
                         [](const fs::path& dir) {
                             // Each number fits an int by itself, but x + w is 2147483000 + 1000 =
                             // 2147484000, which is 353 past the largest int.
                             WriteCarAndTruth(dir, "car.jpg\t2147483000\t0\t1000\t10\tX\n");
                         },
                         {"--truth", "car.jpg"},
                         PLAIN,
                         BATCH_PHOTO_FAILED,
                         nullptr,
                         {"\"error\":\"car.txt line 1: the box leaves the range of whole numbers "
                          "(x + w and y + h at most 2147483647)\""}},
        // over the found plate; its area, 4.3 billion pixels, does not fit an int
        HostileBatchCase{
            "TruthBoxLargerThanIntCounts",
            [](const fs::path& dir) { WriteCarAndTruth(dir, "car.jpg 300 30 11339 378779 X\n"); },
            {"--truth", "car.jpg"},
            PLAIN,
            BATCH_DONE,
            nullptr,
            {"\"best_iou\":0.000,\"hit_iou50\":false,\"hit_iou30\":false"}},
        HostileBatchCase{"TruthBoxesAtTheEndsOfTheRangeInTheReport",
                         [](const fs::path& dir) {
                             // Both boxes are just allowed. The first ends at 2147483000 + 647 =
                             // 2147483647, the largest int itself. The second starts at the
                             // smallest int and ends at -2147483648 + 2147483647 = -1, so both its
                             // sums fit.
                             WriteCarAndTruth(dir, "car.jpg\t2147483000\t0\t647\t10\tX\n"
                                                   "car.jpg\t-2147483648\t-2147483648\t2147483647\t"
                                                   "2147483647\tY\n");
                         },
                         {"--report", "r.html", "car.jpg"},
                         PLAIN,
                         BATCH_DONE,
                         nullptr,
                         {"\"x\":2147483000,\"y\":0,\"width\":647"},
                         [](const fs::path& dir) {
                             // The coordinate must reach the report's text unchanged, as it does
                             // the JSON line.
                             EXPECT_NE(test::ReadFile(dir / "r.html").find("x 2147483000"),
                                       std::string::npos);
                         }},
        HostileBatchCase{"PhotographThroughALinkToAPipe",
                         [](const fs::path& dir) {
                             ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
                             // The name looks like a photograph while the link leads to a pipe, so
                             // the kind of the link's target has to be checked. Opening the pipe
                             // to decode it would wait for a writer that does not come.
                             fs::create_symlink("pipe", dir / "p.jpg");
                         },
                         {"p.jpg"},
                         PLAIN,
                         BATCH_PHOTO_FAILED,
                         "",
                         {"{\"file\":\"p.jpg\",\"error\":\"not a regular file\"}"}},
        // as find does: what can be read is processed, each folder that cannot is a line
        HostileBatchCase{
            "UnreadableSubfolder",
            [](const fs::path& dir) {
                fs::create_directories(dir / "d" / "locked");
                test::CopySample(dir / "d" / "a.jpg");
                test::CopySample(dir / "d" / "locked" / "b.jpg");
                test::CopySample(dir / "d" / "z.jpg");
                fs::permissions(dir / "d", fs::perms::all);
                // The folder is locked last, since the copy into it needs access. With no
                // permission bits even its owner is shut out, unless that is root, which is why
                // the case runs with NOT_ROOT. The expected texts place the locked folder's error
                // between a.jpg and z.jpg, and the final step gives the permissions back so that
                // the folder can be removed.
                fs::permissions(dir / "d" / "locked", fs::perms::none);
            },
            {"d"},
            NOT_ROOT,
            BATCH_PHOTO_FAILED,
            "",
            {"{\"file\":\"d/a.jpg\",\"width\":800",
             "{\"file\":\"d/locked\",\"error\":\"cannot search the folder: "
             "Permission denied\"}",
             "{\"file\":\"d/z.jpg\",\"width\":800"},
            [](const fs::path& dir) { fs::permissions(dir / "d" / "locked", fs::perms::all); }},
        HostileBatchCase{"FolderWithoutPhotographs",
                         [](const fs::path& dir) { fs::create_directory(dir / "empty"); },
                         {"empty"},
                         PLAIN,
                         BATCH_PHOTO_FAILED,
                         "platelocate-batch: no photographs\n"},
        HostileBatchCase{"EmptyList",
                         [](const fs::path&) {},
                         {"-"},
                         PLAIN,
                         BATCH_PHOTO_FAILED,
                         "platelocate-batch: no photographs\n"},
        // a shard of a small input may get nothing, which is no failure; an empty input is one
        HostileBatchCase{"EmptyShardOfASmallInput",
                         TWO_SAMPLES,
                         {"--shard", "3/3", "a.jpg", "b.jpg"},
                         PLAIN,
                         BATCH_DONE,
                         "platelocate-batch: shard 3 of 3 is empty: the input has 2 items, all in "
                         "the other shards\n"},
        // its summary is written, with nothing counted, for the shards' summaries to be added up
        HostileBatchCase{"EmptyShardQuietWithSummary",
                         TWO_SAMPLES,
                         {"--shard", "2/2", "--quiet", "--summary-json", "s.json", "a.jpg"},
                         PLAIN,
                         BATCH_DONE,
                         "",
                         {},
                         [](const fs::path& dir) {
                             // Compares just the beginning of the summary, with rfind tied to
                             // position 0. The file must exist and count zero photographs although
                             // this shard had nothing to process.
                             EXPECT_EQ(test::ReadFile(dir / "s.json")
                                           .rfind("{\"photographs\":0,\"truth_plates\":0,", 0),
                                       0u);
                         }},
        HostileBatchCase{"EmptyShardOfAnEmptyInput",
                         [](const fs::path& dir) { fs::create_directory(dir / "empty"); },
                         {"--shard", "2/2", "empty"},
                         PLAIN,
                         BATCH_PHOTO_FAILED,
                         "platelocate-batch: no photographs\n"},
        // the learned method takes every photograph the edge method takes, the smallest and the
        // thinnest too, and goes on past the ones it cannot use
        HostileBatchCase{"LearnedPastDamagedAndOddPhotographs",
                         [](const fs::path& dir) {
                             WriteDamagedPhotographs(dir);
                             // A single pixel, the smallest picture there can be; its line must
                             // still give the width and height as 1.
                             cv::imwrite((dir / "dot.png").string(), cv::Mat(1, 1, CV_8UC1, 7));
                             // One row of 3000 pixels with 16 bits each, which PNG keeps, so the
                             // program has to cope with both the depth and the extreme shape.
                             cv::imwrite((dir / "line.png").string(),
                                         cv::Mat(1, 3000, CV_16UC1, cv::Scalar(40000)));
                             // Four channels with an alpha of 0, so the picture is fully
                             // transparent. It must still be processed and reported with its width
                             // of 900.
                             cv::imwrite((dir / "alpha.png").string(),
                                         cv::Mat(40, 900, CV_8UC4, cv::Scalar(9, 99, 199, 0)));
                         },
                         {"--method", "learned", "--model", TinyModel(), "-j2", "--quiet",
                          "--report", "r.html", "crc.png", "damaged.jpg", "dot.png", "line.png",
                          "alpha.png"},
                         PLAIN,
                         BATCH_PHOTO_FAILED,
                         "",
                         {"{\"file\":\"crc.png\",\"error\"",
                          "{\"file\":\"damaged.jpg\",\"method\":\"learned\",\"width\":800",
                          "{\"file\":\"dot.png\",\"method\":\"learned\",\"width\":1,\"height\":1,",
                          "{\"file\":\"line.png\",\"method\":\"learned\",\"width\":3000,"
                          "\"height\":1,",
                          "{\"file\":\"alpha.png\",\"method\":\"learned\",\"width\":900"},
                         [](const fs::path& dir) {
                             // The report is expected although crc.png failed and the status says
                             // so: one bad photograph does not stop the run from finishing it.
                             EXPECT_NE(test::ReadFile(dir / "r.html").find("id=\"score-curve\""),
                                       std::string::npos);
                         }},
        // the codec libraries' own messages stay off standard error
        HostileBatchCase{
            "CodecMessages",
            WriteDamagedPhotographs,
            {"--jobs", "2", "crc.png", "damaged.jpg"},
            PLAIN,
            BATCH_PHOTO_FAILED,
            "",
            {"{\"file\":\"crc.png\",\"error\"", "{\"file\":\"damaged.jpg\",\"width\":800"}},
        HostileBatchCase{"ManyMoreJobsThanCores",
                         TWO_SAMPLES,
                         {"-j40000", "a.jpg", "b.jpg"},
                         {},
                         BATCH_DONE,
                         "",
                         {"{\"file\":\"a.jpg\"", "{\"file\":\"b.jpg\""}},
        HostileBatchCase{"PhotographLargerThanTheMemoryBudget",
                         TWO_SAMPLES,
                         {"--memory-budget", "1M", "a.jpg"},
                         PLAIN,
                         BATCH_PHOTO_FAILED,
                         "",
                         {"{\"file\":\"a.jpg\",\"error\":\"needs about 8 MB of memory, more than "
                          "the memory budget of 1 MB\"}"}},
        // the budget as given, not rounded to a megabyte
        HostileBatchCase{"MemoryBudgetOfAFewBytes",
                         TWO_SAMPLES,
                         {"--memory-budget", "10", "a.jpg"},
                         PLAIN,
                         BATCH_PHOTO_FAILED,
                         "",
                         {"{\"file\":\"a.jpg\",\"error\":\"needs about 8 MB of memory, more than "
                          "the memory budget of 10 bytes\"}"}},
        // a model that cannot be used stops the run before the first photograph, and before
        // any output file is made
        HostileBatchCase{
            "ModelMissing",
            TWO_SAMPLES,
            {"--method", "learned", "--model", "none.onnx", "--report", "r.html", "a.jpg"},
            PLAIN,
            BATCH_USAGE,
            "platelocate-batch: cannot load the model none.onnx: no such file\n",
            {},
            NO_REPORT},
        HostileBatchCase{
            "ModelIsText",
            [](const fs::path& dir) {
                TWO_SAMPLES(dir);
                // The name ends in .onnx, so the content alone has to give the file away.
                test::WriteText(dir / "text.onnx", "this is not a network\n");
            },
            {"--method", "learned", "--model", "text.onnx", "--report", "r.html", "a.jpg"},
            PLAIN,
            BATCH_USAGE,
            "platelocate-batch: cannot load the model text.onnx: not an ONNX model "
            "that OpenCV's dnn module can read\n",
            {},
            NO_REPORT},
        HostileBatchCase{"ModelCutShort",
                         [](const fs::path& dir) {
                             TWO_SAMPLES(dir);
                             const std::string model =
                                 test::ReadFile(test::SourceDir() / "tests" / "learned" / "data" /
                                                "tiny_plates.onnx");
                             // The first half of a working model begins like a real one and breaks
                             // off later, unlike the text file above. The message expected is the
                             // same for both.
                             test::WriteText(dir / "cut.onnx", model.substr(0, model.size() / 2));
                         },
                         {"--method", "learned", "--model", "cut.onnx", "a.jpg"},
                         PLAIN,
                         BATCH_USAGE,
                         "platelocate-batch: cannot load the model cut.onnx: not an ONNX model "
                         "that OpenCV's dnn module can read\n",
                         {},
                         NO_REPORT},
        HostileBatchCase{"ModelIsAFolder",
                         [](const fs::path& dir) {
                             TWO_SAMPLES(dir);
                             // The path exists, so this must be told apart from a missing model,
                             // and the message names the directory as the reason.
                             fs::create_directory(dir / "m.onnx");
                         },
                         {"--method", "learned", "--model", "m.onnx", "a.jpg"},
                         PLAIN,
                         BATCH_USAGE,
                         "platelocate-batch: cannot load the model m.onnx: it is a directory\n",
                         {},
                         NO_REPORT}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace platelocate
