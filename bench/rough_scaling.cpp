// Rough location against the number of character-shaped components, on synthetic edge images.
//
//   platelocate_rough_scaling [COUNT...]   (default: 1,000 to 500,000)
//
// Each edge image is a grid of rectangle outlines 7 columns by 12 rows, 12 columns and 18 rows
// apart: every outline is a component of character shape with peers, neighbours and row-mates,
// so every one survives to the grouping, the worst case for the walks over the component list.
// Prints per count the image size, the components found and the median time of five runs.
#include "analysis/Analysis.h"
#include "rough/Rough.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

constexpr int OUTLINE_WIDTH = 7;
constexpr int OUTLINE_HEIGHT = 12;
constexpr int COLUMN_PITCH = 12;
constexpr int ROW_PITCH = 18;
constexpr int MARGIN = 4;
constexpr int RUNS = 5;

cv::Mat GridEdges(long count)
{
    const int columns = std::max(1, static_cast<int>(std::lround(std::sqrt(
                                        static_cast<double>(count) * ROW_PITCH / COLUMN_PITCH))));
    const int rows = static_cast<int>((count + columns - 1) / columns);
    cv::Mat edges(rows * ROW_PITCH + 2 * MARGIN, columns * COLUMN_PITCH + 2 * MARGIN, CV_8UC1,
                  cv::Scalar(0));
    long drawn = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns && drawn < count; ++c, ++drawn)
            cv::rectangle(edges,
                          cv::Rect(MARGIN + c * COLUMN_PITCH, MARGIN + r * ROW_PITCH, OUTLINE_WIDTH,
                                   OUTLINE_HEIGHT),
                          cv::Scalar(255), 1);
    return edges;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace platelocate;
    std::vector<long> counts = {1000, 3000, 10000, 30000, 100000, 300000, 500000};
    if (argc > 1) {
        counts.clear();
        for (int i = 1; i < argc; ++i)
            counts.push_back(std::atol(argv[i]));
    }
    const PipelineSettings settings;
    LabelScratch scratch;
    std::printf("%10s %13s %11s %12s %14s\n", "count", "image", "components", "median ms",
                "us/component");
    for (const long count : counts) {
        const cv::Mat grid = GridEdges(count);
        std::vector<double> times;
        std::size_t components = 0;
        for (int run = 0; run < RUNS; ++run) {
            cv::Mat edges = grid.clone();
            {
                cv::Mat probe = grid.clone();
                components = ExtractCharComponents(ViewOf(probe), settings, scratch).size();
            }
            const auto start = std::chrono::steady_clock::now();
            const RoughResult rough = RoughLocation(ViewOf(edges), settings, scratch);
            const auto end = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        std::printf("%10ld %6d x %-6d %11zu %12.1f %14.3f\n", count, grid.cols, grid.rows,
                    components, median, 1000.0 * median / static_cast<double>(components));
    }
    return 0;
}
