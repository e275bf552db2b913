#pragma once

// Video files made by the tests, byte by byte where the image library's writers cannot make
// them: frames whose size or sampling changes part-way, damaged frames, containers that
// declare more than they hold.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace platelocate::test {

using Bytes = std::vector<std::uint8_t>;

// A baseline JPEG of a flat mid-grey picture: every block is a zero difference and an end of
// block, so any size costs two bits a block. Chroma at full resolution (4:4:4) or halved both
// ways (4:2:0).
Bytes FlatJpeg(int width, int height, bool fullChroma);

// An AVI of Motion JPEG frames, one chunk each and an index, declaring `width` x `height`.
void WriteMjpegAvi(const std::filesystem::path& file, const std::vector<Bytes>& frames, int width,
                   int height, int fps);

// Rewrites the sample tables of an MPEG-4 file of one track so that it declares `samples`
// samples of the first sample's size, all in its first chunk.
void DeclareSamples(const std::filesystem::path& file, std::uint32_t samples);

} // namespace platelocate::test
