#pragma once

// The whole of platelocate-batch.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace platelocate {

class RunOutput;

// Whether standard output and standard error are terminals.
struct Terminal
{
    bool out = false;
    bool err = false;
};

// The whole of platelocate-batch; `args` without the program name. `moreOutputs` are given
// every photograph and frame after the run's own outputs (Outputs.h). Returns the exit status.
int RunBatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err, Terminal terminal, const std::vector<RunOutput*>& moreOutputs = {});

// The progress line: "[=====>    ] 37/126  12.3/s  0:05 left", `width` characters of bar.
std::string ProgressLine(std::size_t done, std::size_t total, double elapsedSeconds,
                         int width = 30);

} // namespace platelocate
