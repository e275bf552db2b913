#pragma once

#include "RunProcess.h"

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace platelocate::test {

// The project's sample photograph: one plate, found by the method.
std::filesystem::path SamplePhoto();
void CopySample(const std::filesystem::path& to);
// A picture without a single edge.
void WriteFlatPhoto(const std::filesystem::path& to);
// A PNG header that declares 20000 x 20000 pixels and holds none of them.
void WriteHugePngHeader(const std::filesystem::path& to);
// NAME.txt beside the photograph, one line per box, as in the shared photographs.
void WriteTruth(const std::filesystem::path& photo, const std::vector<cv::Rect>& boxes);
void WriteText(const std::filesystem::path& file, const std::string& text);

// RunBatch in this process.
ProcessResult RunBatchHere(const std::vector<std::string>& args, const std::string& input = "",
                           bool errIsTerminal = false);
// The real platelocate-batch binary.
ProcessResult RunBatchBinary(const std::vector<std::string>& args,
                             const std::filesystem::path& workingDir);

std::vector<std::string> Lines(const std::string& text);
// A line of the output without its "ms" field, which changes from run to run.
std::string WithoutTime(const std::string& line);
// The number after "key": in a JSON text (the first occurrence).
double NumberAfter(const std::string& json, const std::string& key);
// Every key of a flat JSON object, in order.
std::vector<std::string> KeysOf(const std::string& json);

} // namespace platelocate::test
