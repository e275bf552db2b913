/*
 * Builds the input files of the batch tests, runs the batch and takes its output apart. A test
 * writes photographs, truth or raw bytes into a folder, then runs the batch either in its own
 * process through string streams or as the real binary. The text helpers then split the output and
 * pick keys and numbers out of its JSON by pattern, without a full parser.
 */
#include "BatchFixtures.h"

#include "TestPaths.h"
#include "batch/Run.h"

#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <sstream>

namespace platelocate::test {

namespace fs = std::filesystem;

namespace {
// The tests run the batch in their own process, far from where the video decoder is built; a
// decoder named in the environment (the sanitizer build's) is kept.
[[maybe_unused]] const int DECODER_NAMED =
    setenv("PLATELOCATE_VIDEO_DECODER", PLATELOCATE_VIDEO_DECODER_BINARY, 0);
} // namespace

fs::path SamplePhoto()
{
    return SourceDir() / "examples" / "sample.jpg";
}

void CopySample(const fs::path& to)
{
    fs::copy_file(SamplePhoto(), to, fs::copy_options::overwrite_existing);
}

void WriteFlatPhoto(const fs::path& to)
{
    // imwrite reports some failures by returning false, so that is turned into an exception here.
    if (!cv::imwrite(to.string(), cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 100, 110))))
        throw std::runtime_error("cannot write " + to.string());
}

void WriteHugePngHeader(const fs::path& to)
{
    const unsigned char bytes[] = {0x89, 'P',  'N', 'G', '\r', '\n', 0x1a, '\n', 0,    0, 0,
                                   13,   'I',  'H', 'D', 'R',  0,    0,    0x4e, 0x20, 0, 0,
                                   0x4e, 0x20, 8,   2,   0,    0,    0,    0,    0,    0, 0};
    // The length is passed because the bytes contain zeros, at which a plain C string would end.
    WriteText(to, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

void WriteTruth(const fs::path& photo, const std::vector<cv::Rect>& boxes)
{
    // replace_extension changes the path it is called on, so it works on a copy; photo.filename()
    // below still needs the old name.
    std::ofstream out(fs::path(photo).replace_extension(".txt"));
    for (std::size_t i = 0; i < boxes.size(); ++i)
        out << photo.filename().string() << '\t' << boxes[i].x << '\t' << boxes[i].y << '\t'
            << boxes[i].width << '\t' << boxes[i].height << "\tPLATE" << i << "\n";
}

void WriteText(const fs::path& file, const std::string& text)
{
    // Binary mode keeps the bytes as given, which the picture headers written through here need.
    std::ofstream(file, std::ios::binary) << text;
}

ProcessResult RunBatchHere(const std::vector<std::string>& args, const std::string& input,
                           bool errIsTerminal)
{
    std::istringstream in(input);
    std::ostringstream out, err;
    ProcessResult result;
    result.status = RunBatch(args, in, out, err, Terminal{false, errIsTerminal});
    result.out = out.str();
    result.err = err.str();
    return result;
}

ProcessResult RunBatchBinary(const std::vector<std::string>& args, const fs::path& workingDir)
{
    return RunProcess(PLATELOCATE_BATCH_BINARY, args, workingDir);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string WithoutTime(const std::string& line)
{
    // The comma before the key goes too: {"a":1,"ms":12.5} becomes {"a":1}.
    return std::regex_replace(line, std::regex(",\"ms\":[0-9.]+"), "");
}

double NumberAfter(const std::string& json, const std::string& key)
{
    // The opening quote is part of the marker, so asking for "iou" does not stop at "best_iou".
    const std::string marker = "\"" + key + "\":";
    const std::size_t at = json.find(marker);
    if (at == std::string::npos)
        throw std::runtime_error("no key " + key + " in " + json);
    // strtod stops at the first character that is not part of a number, such as the comma after
    // it.
    return std::strtod(json.c_str() + at + marker.size(), nullptr);
}

std::vector<std::string> KeysOf(const std::string& json)
{
    std::vector<std::string> keys;
    const std::regex key("\"([a-z0-9_]+)\":");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), key);
         it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    return keys;
}

} // namespace platelocate::test
