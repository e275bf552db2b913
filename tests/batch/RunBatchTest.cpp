/*
 * Runs the batch command over small folders made on the spot and compares its exit status, JSON
 * lines, messages and summary with expected text. Most runs go through RunBatchHere, which takes
 * the arguments, the text of standard input and whether standard error is a terminal; where a real
 * process matters, the built binary is started instead. Lines are compared after WithoutTime,
 * because the milliseconds differ from run to run. The truth test counts matches itself, with
 * MostMatches over the box from SamplePlate, and holds the summary to that count. The last tests
 * call the worker start, the memory budget and the size texts directly.
 */
#include "BatchFixtures.h"
#include "batch/Memory.h"
#include "batch/Options.h"
#include "batch/Run.h"
#include "batch/WorkLoop.h"
#include "results/Json.h"
#include "results/Truth.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platelocate {
namespace {

namespace fs = std::filesystem;
using test::Lines;
using test::RunBatchHere;
using test::WithoutTime;
using test::WriteHugePngHeader;

// Gives the box the method itself finds in the sample, so a truth file written from it matches
// that plate exactly.
Plate SamplePlate()
{
    const LocateResult result =
        LocatePlates(cv::imread(test::SamplePhoto().string(), cv::IMREAD_UNCHANGED));
    // An exception, because gtest's ASSERT macros return nothing and so cannot be used in a
    // function that returns a value.
    if (result.plates.size() != 1)
        throw std::runtime_error("the sample should have one plate");
    return result.plates[0];
}

// Photographs that can be read, and every way one cannot, with a folder among them.
class BatchRunTest : public testing::Test
{
protected:
    // The names are chosen so that their byte order is a, b, c, d, e, sub/f, which fixes the place
    // of each line. The missing file is an argument of its own, since listing a folder cannot
    // yield a file that is not there.
    void SetUp() override
    {
        set = dir.path() / "set";
        fs::create_directories(set / "sub");
        test::CopySample(set / "a.jpg");
        test::WriteText(set / "b_broken.jpg", "not a picture\n");
        test::WriteFlatPhoto(set / "c_flat.png");
        // The header claims 20000 x 20000, which is 400 million pixels against the 150 million
        // allowed, so the size alone gets it refused.
        WriteHugePngHeader(set / "d_huge.png");
        test::CopySample(set / "e.jpg");
        test::CopySample(set / "sub" / "f.jpg");
        args = {set.string(), (dir.path() / "missing.jpg").string()};
    }

    // gtest builds a new fixture object for each test, so no test sees what another left in the
    // folder.
    test::ScratchDir dir;
    fs::path set;
    // Two arguments that stand for seven photographs: six in the folder and the missing one.
    std::vector<std::string> args;
};

// The lines come in input order with the same content whatever the number of workers, and a
// photograph that cannot be read gives its error and the batch goes on.
TEST_F(BatchRunTest, LinesInInputOrderWhateverTheWorkers)
{
    // Filled by the run with one worker; the runs with 3 and 16 are then held to it.
    std::vector<std::string> reference;
    // 16 is more workers than there are photographs, so some find nothing to do.
    for (const char* jobs : {"1", "3", "16"}) {
        std::vector<std::string> command = {"--jobs", jobs};
        command.insert(command.end(), args.begin(), args.end());
        const test::ProcessResult run = RunBatchHere(command);
        EXPECT_EQ(run.status, BATCH_PHOTO_FAILED);
        // A photograph that fails is told in its own line and by the exit status; standard error
        // stays empty.
        EXPECT_EQ(run.err, "");
        std::vector<std::string> lines;
        for (const std::string& line : Lines(run.out))
            lines.push_back(WithoutTime(line));
        if (reference.empty())
            reference = lines;
        EXPECT_EQ(lines, reference) << jobs << " workers";
    }
    const std::string s = set.string();
    // Fatal, because the loop below indexes the lines by the position of the expected starts.
    ASSERT_EQ(reference.size(), 7u);
    const std::vector<std::string> starts = {
        "{\"file\":\"" + s + "/a.jpg\",\"width\":800,\"height\":600,",
        "{\"file\":\"" + s +
            "/b_broken.jpg\",\"error\":\"cannot read the image (not an image "
            "file, or damaged)\"}",
        "{\"file\":\"" + s +
            "/c_flat.png\",\"width\":320,\"height\":240,\"rough_candidates\":0,"
            "\"plates\":[],\"rejected\":[]}",
        "{\"file\":\"" + s +
            "/d_huge.png\",\"error\":\"image too large: 20000 x 20000 pixels, "
            "at most 150000000\"}",
        "{\"file\":\"" + s + "/e.jpg\",\"width\":800,",
        "{\"file\":\"" + s + "/sub/f.jpg\",\"width\":800,",
        "{\"file\":\"" + (dir.path() / "missing.jpg").string() + "\",\"error\":\"no such file\"}"};
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(reference[i].substr(0, starts[i].size()), starts[i]);
}

// A plate carries the console's values and the same box counted from the top row.
TEST(BatchPlateTest, CarriesTheConsoleValuesAndTheBox)
{
    const test::ProcessResult run = RunBatchHere({test::SamplePhoto().string()});
    ASSERT_EQ(run.status, BATCH_DONE) << run.err;
    // the plate line: " Group $1 - 6: Left = 341, Right = 456, Top = 467, Bottom = 442\t 4.600"
    const std::string expected =
        "\"rough_candidates\":1,\"plates\":[{\"group\":1,\"members\":6,\"left\":341,"
        "\"right\":456,\"top\":467,\"bottom\":442,\"ratio\":4.600,\"x\":341,\"y\":442,"
        "\"width\":116,\"height\":26}],\"rejected\":[],\"ms\":";
    // The edges are inclusive and rows count upwards, so y is the bottom edge 442, the width is
    // 456 - 341 + 1 = 116 and the height 467 - 442 + 1 = 26. The ratio uses the plain differences
    // instead: 115 / 25 = 4.600, not 116 / 26.
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
}

// A setting must reach the locating itself, and a wrong name must stop the run before it writes a
// line.
TEST(BatchSettingsTest, SetChangesTheMethodAndRefusesBadValues)
{
    const std::string sample = test::SamplePhoto().string();
    // with an edge threshold no gradient reaches, the sample has no edge and so no plate
    const test::ProcessResult blind =
        RunBatchHere({"--set", "roughCannyLow=100000", "--set", "roughCannyHigh=200000", sample});
    // A photograph without a plate is a result, not a failure, so the status is still BATCH_DONE.
    EXPECT_EQ(blind.status, BATCH_DONE);
    EXPECT_NE(blind.out.find("\"rough_candidates\":0,\"plates\":[]"), std::string::npos);

    // The name is misspelt on purpose, with one n; the message must quote it as it was typed.
    const test::ProcessResult bad = RunBatchHere({"--set", "roughCanyLow=120", sample});
    EXPECT_EQ(bad.status, BATCH_USAGE);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "platelocate-batch: unknown setting 'roughCanyLow' (platelocate-batch "
                       "--help lists them)\nTry 'platelocate-batch --help' for more "
                       "information.\n");
}

// The parts of --shard, each on its own list from standard input, are the whole run.
TEST_F(BatchRunTest, ShardsTogetherAreTheWholeRun)
{
    // The list holds two paths, one of them a folder, so the shards have to divide the seven
    // photographs found and not the lines of the list.
    std::string list;
    for (const std::string& path : args)
        list += path + "\n";
    const test::ProcessResult whole = RunBatchHere({"-"}, list);
    const std::vector<std::string> all = Lines(whole.out);
    ASSERT_EQ(all.size(), 7u);
    for (int k = 1; k <= 3; ++k) {
        const test::ProcessResult part =
            RunBatchHere({"--shard", std::to_string(k) + "/3", "-"}, list);
        const std::vector<std::string> lines = Lines(part.out);
        std::vector<std::string> expected;
        // Shard k takes every third photograph from index k - 1. Of seven, shard 1 has 0, 3 and 6,
        // shard 2 has 1 and 4, shard 3 has 2 and 5, so together they cover each one once.
        for (std::size_t i = static_cast<std::size_t>(k - 1); i < all.size(); i += 3)
            expected.push_back(WithoutTime(all[i]));
        std::vector<std::string> got;
        for (const std::string& line : lines)
            got.push_back(WithoutTime(line));
        EXPECT_EQ(got, expected) << "shard " << k;
    }
}

// Names that JSON cannot carry as they are still come out as valid JSON strings.
TEST(BatchFileNameTest, NamesAreEscapedAndNonUtf8BytesKept)
{
    test::ScratchDir dir;
    // In turn: characters JSON must escape, control characters, a lone byte that is not valid
    // UTF-8, and the same letter in valid UTF-8. A hex escape swallows all hex digits after it, so
    // take care when changing the character that follows one.
    const std::string names[] = {"quo\"te\\back.png", std::string("ctl\x01\t.png"), "caf\xE9.png",
                                 "\xC3\xA9t\xC3\xA9.png"};
    for (const std::string& name : names)
        test::WriteFlatPhoto(dir.path() / name);
    const test::ProcessResult run = RunBatchHere({dir.path().string()});
    ASSERT_EQ(run.status, BATCH_DONE) << run.err;
    const std::string d = dir.path().string();
    const std::vector<std::string> lines = Lines(run.out);
    // Only the lone byte gets a second field. In "file" it becomes the replacement character EF BF
    // BD, which loses the real name, so "file_bytes" repeats the path with that byte as %E9.
    ASSERT_EQ(lines.size(), 4u);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix
    // without scanning the line.
    const auto starts = [](const std::string& line, const std::string& start) {
        return line.rfind(start, 0) == 0;
    };
    // byte order: "caf", "ctl", "quo", then the two-byte letter
    EXPECT_TRUE(starts(lines[0], "{\"file\":\"" + d + "/caf\xEF\xBF\xBD.png\",\"file_bytes\":\"" +
                                     d + "/caf%E9.png\",\"width\":320"))
        << lines[0];
    EXPECT_TRUE(starts(lines[1], "{\"file\":\"" + d + "/ctl\\u0001\\t.png\",\"width\""))
        << lines[1];
    EXPECT_TRUE(starts(lines[2], "{\"file\":\"" + d + "/quo\\\"te\\\\back.png\",\"width\""))
        << lines[2];
    EXPECT_TRUE(starts(lines[3], "{\"file\":\"" + d + "/\xC3\xA9t\xC3\xA9.png\",\"width\""))
        << lines[3];
}

// The largest number of plate pairs with IoU >= threshold, by trying every assignment.
int MostMatches(const std::vector<cv::Rect>& truth, const std::vector<cv::Rect>& found,
                double threshold, std::size_t t = 0, std::vector<bool> used = {})
{
    // An empty vector marks the outermost call. The spare entry keeps it from being empty in the
    // deeper calls even when no plate was found.
    if (used.empty())
        used.assign(found.size() + 1, false);
    if (t == truth.size())
        return 0;
    // Leaving plate t unmatched is tried as well, as taking the first fit can cost a match: if
    // truth A overlaps found 1 and 2 but truth B only 1, pairing A with 1 gives one match, and A
    // with 2 gives two. The work grows exponentially, so this suits only a handful of plates.
    int best = MostMatches(truth, found, threshold, t + 1, used);
    for (std::size_t f = 0; f < found.size(); ++f) {
        if (used[f] || IntersectionOverUnion(truth[t], found[f]) < threshold)
            continue;
        // Taken for the plates after t, then given back so that the next choice of f starts from
        // the same state. The deeper call has its own copy of the flags.
        used[f] = true;
        best = std::max(best, 1 + MostMatches(truth, found, threshold, t + 1, used));
        used[f] = false;
    }
    return best;
}

// A small set with known boxes: the summary agrees with a count made here from the boxes.
TEST(BatchTruthTest, SummaryAgreesWithAnIndependentCount)
{
    const cv::Rect found = SamplePlate().rawBox();
    const cv::Rect painted(310, 432, 180, 46); // the plate panel the sample generator paints
    // the panel is larger than its characters: found at IoU 0.3, missed at 0.5
    const double panelIou = IntersectionOverUnion(found, painted);
    // The box that BatchPlateTest expects, 116 x 26, lies inside the panel of 180 x 46, so the IoU
    // is 3016 / 8280, about 0.36. If the sample or the method changes and this leaves the range,
    // b_panel.jpg no longer tells the two thresholds apart.
    ASSERT_GE(panelIou, 0.3);
    ASSERT_LT(panelIou, 0.5);

    test::ScratchDir dir;
    struct Photo
    {
        std::string name;
        bool sample; // else a flat picture without plate
        // Without a value no truth file is written, which the summary reports as missing.
        std::optional<std::vector<cv::Rect>> truth;
    };
    const std::vector<Photo> photos = {
        {"a_exact.jpg", true, std::vector<cv::Rect>{found}},
        {"b_panel.jpg", true, std::vector<cv::Rect>{painted}},
        {"c_elsewhere.jpg", true, std::vector<cv::Rect>{{20, 20, 120, 30}}},
        {"d_flat.png", false, std::vector<cv::Rect>{{50, 50, 100, 25}}},
        {"e_flat_no_truth.png", false, std::nullopt},
        {"f_two.jpg", true, std::vector<cv::Rect>{{600, 100, 90, 25}, found}},
    };
    int truthPlates = 0, foundPlates = 0, strict = 0, loose = 0, hit = 0;
    for (const Photo& photo : photos) {
        const fs::path path = dir.path() / photo.name;
        if (photo.sample)
            test::CopySample(path);
        else
            test::WriteFlatPhoto(path);
        // A missing truth file counts as no plates here, as it does in the summary.
        const std::vector<cv::Rect> truth = photo.truth.value_or(std::vector<cv::Rect>{});
        if (photo.truth)
            test::WriteTruth(path, truth);
        // What the run should find: the same one box in each copy of the sample, and nothing in a
        // flat picture.
        const std::vector<cv::Rect> plates =
            photo.sample ? std::vector<cv::Rect>{found} : std::vector<cv::Rect>{};
        truthPlates += static_cast<int>(truth.size());
        foundPlates += static_cast<int>(plates.size());
        const int strictHere = MostMatches(truth, plates, 0.5);
        strict += strictHere;
        loose += MostMatches(truth, plates, 0.3);
        // A photograph counts once, however many of its plates match.
        hit += strictHere > 0 ? 1 : 0;
    }
    // Written after the count and left out of it: a photograph that cannot be read changes the
    // status and the first line of the summary, but none of the rates.
    test::WriteText(dir.path() / "g_broken.jpg", "not a picture");
    // the count by hand, so the fixture itself stays what it claims
    ASSERT_EQ(truthPlates, 6);
    // The four copies of the sample give one plate each. At IoU 0.5 a_exact and f_two match; at
    // 0.3 b_panel joins them.
    ASSERT_EQ(foundPlates, 4);
    ASSERT_EQ(strict, 2);
    ASSERT_EQ(loose, 3);

    const std::string summaryFile = (dir.path() / "summary.json").string();
    // No --truth is given: asking for the summary file is enough to have the truth files read.
    const test::ProcessResult run =
        RunBatchHere({"--summary-json", summaryFile, dir.path().string()});
    EXPECT_EQ(run.status, BATCH_PHOTO_FAILED); // the broken photograph
    const std::string summary = test::ReadFile(summaryFile);
    EXPECT_EQ(test::NumberAfter(summary, "photographs"), 6);
    EXPECT_EQ(test::NumberAfter(summary, "truth_plates"), truthPlates);
    EXPECT_EQ(test::NumberAfter(summary, "found_plates"), foundPlates);
    // Compared almost to the last bit, so the file must carry the full value of 2 / 6; the 0.333
    // printed on standard error would not pass.
    EXPECT_DOUBLE_EQ(test::NumberAfter(summary, "recall_iou50"), double(strict) / truthPlates);
    EXPECT_DOUBLE_EQ(test::NumberAfter(summary, "precision_iou50"), double(strict) / foundPlates);
    EXPECT_DOUBLE_EQ(test::NumberAfter(summary, "recall_iou30"), double(loose) / truthPlates);
    EXPECT_DOUBLE_EQ(test::NumberAfter(summary, "precision_iou30"), double(loose) / foundPlates);
    EXPECT_DOUBLE_EQ(test::NumberAfter(summary, "photographs_hit_iou50"), double(hit) / 6);
    // The averages are over the six photographs read: 4 / 6 = 0.67 plates found and 6 / 6 = 1.00
    // in the truth.
    EXPECT_EQ(run.err, "photographs: 6 located, 1 could not be read\n"
                       "plates: 6 in the ground truth, 4 found (0.67 per photograph, truth 1.00)\n"
                       "recall:    0.333 at IoU 0.5, 0.500 at IoU 0.3 (2 and 3 of 6 truth "
                       "plates)\n"
                       "precision: 0.500 at IoU 0.5, 0.750 at IoU 0.3 (of 4 found plates)\n"
                       "photographs with a correct plate (IoU 0.5): 2 of 6 (0.333)\n"
                       "warning: 1 photograph has no ground-truth file (counted as without a "
                       "plate)\n");
    EXPECT_EQ(test::NumberAfter(summary, "truth_files_missing"), 1);

    // each line tells how its truth plates fared
    const std::vector<std::string> lines = Lines(run.out);
    // The lines follow the names, so 0 is a_exact, 1 is b_panel and 4 is e_flat_no_truth.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_NE(lines[0].find("\"hit_iou50\":true,\"hit_iou30\":true"), std::string::npos);
    EXPECT_NE(lines[1].find("\"hit_iou50\":false,\"hit_iou30\":true"), std::string::npos);
    EXPECT_NE(lines[4].find("\"truth\":[],\"truth_missing\":true"), std::string::npos);
}

// The picture itself can be read; a truth file that cannot be parsed is enough to fail it, and it
// is then counted among those that could not be read.
TEST(BatchTruthTest, BadTruthFailsItsPhotograph)
{
    test::ScratchDir dir;
    test::CopySample(dir.path() / "car.jpg");
    // Only a name and two numbers, too few for a box.
    test::WriteText(dir.path() / "car.txt", "car.jpg\t1\t2\n");
    const test::ProcessResult run = RunBatchHere({"--truth", dir.path().string()});
    EXPECT_EQ(run.status, BATCH_PHOTO_FAILED);
    EXPECT_NE(run.out.find("\"error\":\"" + (dir.path() / "car.txt").string() + " line 1: want"),
              std::string::npos);
    EXPECT_NE(run.err.find("photographs: 0 located, 1 could not be read\n"), std::string::npos);
}

// The real binary follows the conventions of command-line tools.
TEST(BatchCommandLineTest, HelpVersionAndErrors)
{
    test::ScratchDir dir;
    const test::ProcessResult help = test::RunBatchBinary({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    // Compared with the function that makes the text, so a new option needs no change here.
    EXPECT_EQ(help.out, BatchHelp());
    EXPECT_EQ(help.err, "");
    const test::ProcessResult version = test::RunBatchBinary({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("platelocate-batch ") + Version() + "\n");

    const std::vector<std::pair<std::vector<std::string>, std::string>> usage = {
        {{}, "no photographs given"},
        {{"--frobnicate", "x.jpg"}, "unknown option '--frobnicate'"},
    };
    for (const auto& [args, message] : usage) {
        const test::ProcessResult run = test::RunBatchBinary(args, dir.path());
        EXPECT_EQ(run.status, BATCH_USAGE);
        // Standard output stays empty on a usage error, so a program reading the results gets no
        // stray text.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "platelocate-batch: " + message +
                               "\nTry 'platelocate-batch --help' for more information.\n");
    }
    // an output that cannot be written stops the run before any photograph, and says why
    fs::create_directory(dir.path() / "folder");
    // Both options are tried with a folder that does not exist and with a name that is itself a
    // folder. The names are relative to the scratch folder, where the binary runs.
    for (const char* option : {"--report", "--summary-json"})
        for (const auto& [name, why] : std::vector<std::pair<std::string, std::string>>{
                 {"no/such/folder/r.html", "No such file or directory"},
                 {"folder", "Is a directory"}}) {
            const test::ProcessResult unwritable =
                test::RunBatchBinary({option, name, test::SamplePhoto().string()}, dir.path());
            EXPECT_EQ(unwritable.status, BATCH_OUTPUT_FAILED);
            EXPECT_EQ(unwritable.out, "");
            EXPECT_EQ(unwritable.err,
                      "platelocate-batch: cannot write " + name + ": " + why + "\n");
        }
    // The refused runs leave nothing behind, neither an output nor a temporary file.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder"});
}

// The progress bar appears on a terminal and nowhere else.
TEST(BatchProgressTest, OnlyOnATerminal)
{
    const std::string sample = test::SamplePhoto().string();
    const test::ProcessResult quiet = RunBatchHere({sample, sample});
    EXPECT_EQ(quiet.err, "");
    // The third argument puts standard error on a terminal, the one difference from the quiet run
    // above.
    const test::ProcessResult shown = RunBatchHere({sample, sample}, "", true);
    // The carriage return and ESC[K go back to the start of the line and clear it, so each state
    // of the bar replaces the one before.
    EXPECT_NE(shown.err.find("\r\033[K[==============================] 2/2"), std::string::npos)
        << shown.err;
    // the last state stays on a line of its own
    EXPECT_NE(shown.err.rfind("\r\033[K[==============================] 2/2  "), std::string::npos);
    EXPECT_EQ(shown.err.substr(shown.err.size() - 8), " in all\n") << shown.err;
    // The bar must not touch the results: the lines are the same with and without it.
    EXPECT_EQ(WithoutTime(shown.out), WithoutTime(quiet.out));
    EXPECT_EQ(RunBatchHere({"--no-progress", sample, sample}, "", true).err, "");

    test::ScratchDir dir;
    const test::ProcessResult piped = test::RunBatchBinary({sample, sample}, dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");

    // the real binary with its standard error on a terminal and its output in a file
    const std::string outFile = (dir.path() / "out.jsonl").string();
    int terminal = -1;
    // forkpty gives the child a new terminal as its standard input, output and error; the child
    // then moves only its output to the file.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit and not exit, so that the child does not flush buffers copied from the test or run
        // its exit handlers. Status 127 fails the check in the parent.
        if (out < 0 || dup2(out, 1) < 0)
            _exit(127);
        execl(PLATELOCATE_BATCH_BINARY, PLATELOCATE_BATCH_BINARY, sample.c_str(), sample.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    // Read to the end before waiting for the child: one blocked on a full terminal buffer would
    // never exit. On Linux the read fails, rather than giving 0, once the child has closed the
    // terminal, and both end the loop.
    for (ssize_t count; (count = read(terminal, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, static_cast<std::size_t>(count));
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(screen.find("] 2/2"), std::string::npos) << screen;
    EXPECT_EQ(Lines(test::ReadFile(outFile)).size(), 2u);
}

// SIGINT or SIGTERM in the middle of a run removes the temporary files of the report and the
// summary, keeps an earlier report as it was, and ends the program by that signal.
TEST(BatchSignalTest, RemovesTemporaryFilesAndEndsByTheSignal)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        test::ScratchDir dir;
        test::WriteText(dir.path() / "r.html", "earlier report");
        std::string list;
        for (int i = 0; i < 5000; ++i) // a minute or more of work: the signal comes long before
            list += test::SamplePhoto().string() + "\n";
        test::WriteText(dir.path() / "list", list);
        const std::string outFile = (dir.path() / "out").string();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int in = open((dir.path() / "list").c_str(), O_RDONLY);
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int null = open("/dev/null", O_WRONLY);
            if (in < 0 || out < 0 || null < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
                dup2(null, 2) < 0 || chdir(dir.path().c_str()) != 0)
                _exit(127);
            // One worker keeps the run long, and the relative names put both outputs in the
            // scratch folder after the chdir.
            execl(PLATELOCATE_BATCH_BINARY, PLATELOCATE_BATCH_BINARY, "-j1", "--report", "r.html",
                  "--summary-json", "s.json", "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        // the temporary files are made before the first photograph, whose line then comes
        bool started = false;
        // Waits up to 6000 x 10 ms, one minute, for the first whole line of output.
        for (int wait = 0; wait < 6000 && !started; ++wait) {
            started = test::ReadFile(outFile).find('\n') != std::string::npos;
            if (!started)
                usleep(10000);
        }
        // Listed before the signal, which makes the program remove the files looked for here.
        std::vector<std::string> during = dir.entries();
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        // Checked only after the child was killed and waited for, because a failed ASSERT leaves
        // the test at once and would leave the child running.
        ASSERT_TRUE(started);
        // Two temporary files, one for the report and one for the summary.
        EXPECT_EQ(std::count_if(during.begin(), during.end(),
                                [](const std::string& name) {
                                    return name.find(".part") != std::string::npos;
                                }),
                  2);
        // Ending by the signal differs from exiting with a code: a program that cleaned up and
        // then called exit would fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        // There is no s.json, since the summary was not finished, and r.html is still the earlier
        // one.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"list", "out", "r.html"}));
        EXPECT_EQ(test::ReadFile(dir.path() / "r.html"), "earlier report");
    }
}

// The summary tells how it was made and warns of ground truth naming another file and of
// photographs without any; --quiet keeps the summary off standard error.
TEST(BatchSummaryTest, ProvenanceMismatchMissingTruthAndQuiet)
{
    test::ScratchDir dir;
    test::CopySample(dir.path() / "car.jpg");
    // The truth file belongs to car.jpg by its own name but names van.jpg inside. That is a
    // warning and a mark in the line, and the run still ends with BATCH_DONE.
    test::WriteText(dir.path() / "car.txt", "van.jpg\t341\t442\t116\t26\tX\n");
    test::CopySample(dir.path() / "lone.jpg");
    const std::string summaryFile = (dir.path() / "s.json").string();
    const std::vector<std::string> args = {"--summary-json",
                                           summaryFile,
                                           "--set",
                                           "fineCannyLow=71",
                                           (dir.path() / "car.jpg").string(),
                                           (dir.path() / "lone.jpg").string()};
    const test::ProcessResult run = RunBatchHere(args);
    EXPECT_EQ(run.status, BATCH_DONE);
    EXPECT_NE(run.out.find("\"truth_file_mismatch\":true"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("\nwarning: 1 photograph has ground truth that names another file\n"
                           "warning: 1 photograph has no ground-truth file (counted as without a "
                           "plate)\n"),
              std::string::npos)
        << run.err;
    // The command line is expected as a JSON array with the program's name first. JsonString
    // escapes each argument, so the scratch folder's path may hold any character.
    std::string commandLine = "[\"platelocate-batch\"";
    for (const std::string& arg : args)
        commandLine += "," + JsonString(arg);
    // Only the setting that was changed is listed, and these fields close the object.
    EXPECT_NE(test::ReadFile(summaryFile)
                  .find(",\"truth_file_mismatches\":1,\"truth_files_missing\":1,\"version\":\"" +
                        std::string(Version()) +
                        "\",\"method\":\"edges\",\"settings\":{\"fineCannyLow\":71},"
                        "\"command_line\":" +
                        commandLine + "]}\n"),
              std::string::npos)
        << test::ReadFile(summaryFile);

    std::vector<std::string> quiet = args;
    quiet.insert(quiet.begin(), "--quiet");
    EXPECT_EQ(RunBatchHere(quiet).err, "");
}

// More photographs than results may wait to be written: the slots are reused in order.
TEST(BatchOrderTest, ManyMorePhotographsThanSlots)
{
    test::ScratchDir dir;
    test::WriteFlatPhoto(dir.path() / "flat.png");
    // Links to one picture save writing 150 of them. Counting from 1000 keeps all numbers at four
    // digits, so byte order is also number order, with "flat" before them all.
    for (int i = 0; i < 150; ++i)
        fs::create_symlink("flat.png", dir.path() / ("p" + std::to_string(1000 + i) + ".png"));
    for (const char* jobs : {"1", "3"}) {
        const test::ProcessResult run = RunBatchHere({"-j", jobs, dir.path().string()});
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 151u);
        EXPECT_EQ(lines[0].rfind("{\"file\":\"" + (dir.path() / "flat.png").string(), 0), 0u);
        for (int i = 0; i < 150; ++i)
            EXPECT_EQ(lines[static_cast<std::size_t>(i + 1)].rfind(
                          "{\"file\":\"" +
                              (dir.path() / ("p" + std::to_string(1000 + i))).string() +
                              ".png\",\"width\":320",
                          0),
                      0u)
                << lines[static_cast<std::size_t>(i + 1)];
    }
}

// A thread that cannot start leaves fewer workers, and the work is still done.
TEST(StartWorkersTest, AThreadThatCannotStartLeavesFewerWorkers)
{
    // Atomic, because the workers add to it from their own threads.
    std::atomic<int> runs = 0;
    int started = 0;
    // Stands in for starting a thread: the third call throws the error std::thread gives when the
    // system has no more to spare.
    const auto startTwo = [&](const std::function<void()>& work) {
        if (started == 2)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
        return std::thread(work);
    };
    // Five are asked for. The failure must not lose the two already running, as destroying a
    // thread that was not joined ends the program.
    std::vector<std::thread> workers = StartWorkers(
        5, [&] { ++runs; }, startTwo);
    EXPECT_EQ(workers.size(), 2u);
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(runs, 2);
}

// Reserve blocks while the amount could fit later, and returns false only for what is larger than
// the whole budget.
TEST(MemoryBudgetTest, ReservesWaitsAndRefuses)
{
    MemoryBudget budget(100);
    EXPECT_FALSE(budget.Reserve(101)); // never fits: refused at once, not waited for
    ASSERT_TRUE(budget.Reserve(60));
    std::atomic<bool> second = false;
    std::thread waiter([&] {
        EXPECT_TRUE(budget.Reserve(60));
        second = true;
    });
    EXPECT_FALSE(second); // 60 + 60 > 100: it waits for the first to be given back
    // Must come before the join: the waiter is blocked until these 60 are given back.
    budget.Release(60);
    waiter.join();
    EXPECT_TRUE(second);
    // The waiter's 60 are still held, as nothing released them when its thread ended.
    EXPECT_TRUE(budget.Reserve(40)); // 60 + 40 fit exactly
    // The factors are 64-bit so that the bytes of 144 million pixels cannot overflow an int.
    EXPECT_EQ(PhotoMemory(12000LL * 12000), 12000ull * 12000 * PHOTO_BYTES_PER_PIXEL);
    // A budget of 0 would refuse every photograph, as nothing larger than the budget is reserved.
    EXPECT_GT(DefaultMemoryBudget(), 0u);
}

// A size is told exactly, in the largest unit that divides it.
TEST(SizeTextTest, ExactInTheLargestUnit)
{
    // 1536 bytes is one and a half KB, so it stays in bytes, and 3 x 2^29 is one and a half GB, so
    // it is told in MB. 2^50 shows that TB is the last unit.
    const std::vector<std::pair<std::uint64_t, const char*>> cases = {
        {1, "1 byte"},           {10, "10 bytes"},     {1025, "1025 bytes"},
        {1536, "1536 bytes"},    {3072, "3 KB"},       {1u << 20, "1 MB"},
        {3ull << 29, "1536 MB"}, {4ull << 30, "4 GB"}, {1ull << 50, "1024 TB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(SizeText(bytes), text) << bytes;
}

// The result 0 means refused. Units are powers of 1024 in either case, and a number without one is
// in bytes.
TEST(ParseMemorySizeTest, UnitsAndRefusals)
{
    // A fraction is allowed if it makes at least a byte: 1.5g is 3 x 2^29, while 0.1 gives 0.
    // Refused are text after the unit, a unit without a number, a sign, "nan", and 1e30T, which is
    // far beyond 64 bits.
    const std::vector<std::pair<const char*, std::uint64_t>> cases = {{"1048576", 1048576},
                                                                      {"512K", 512u << 10},
                                                                      {"512M", 512u << 20},
                                                                      {"4G", 4ull << 30},
                                                                      {"1.5g", 3ull << 29},
                                                                      {"2T", 2ull << 40},
                                                                      {"", 0},
                                                                      {"0", 0},
                                                                      {"-1G", 0},
                                                                      {"4GB", 0},
                                                                      {"G", 0},
                                                                      {"nanG", 0},
                                                                      {"1e30T", 0},
                                                                      {"0.1", 0}};
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(ParseMemorySize(text), bytes) << text;
}

} // namespace
} // namespace platelocate
