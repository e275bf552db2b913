// Photographs for the benchmarks.
//
//   platelocate_bench_photo size FILE...                      "WIDTH HEIGHT FILE" per readable file
//   platelocate_bench_photo enlarge INPUT OUTPUT WIDTH HEIGHT  INPUT scaled up to fit, mirrored
//                                                              out to WIDTH x HEIGHT, with a fine
//                                                              grain, saved as JPEG
//   platelocate_bench_photo grid OUTPUT WIDTH HEIGHT [PITCH]   a white picture covered with a
//                                                              grid of dark rectangles, each an
//                                                              edge component shaped like a
//                                                              character, PITCH columns apart
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace {

// Sensor-like grain, so the large picture is not flat between its strokes (flat areas would make
// its JPEG and its edge passes unrealistically cheap). The seed is fixed: every run makes the
// same file.
constexpr double GRAIN_SIGMA = 3.0;
constexpr std::uint64_t GRAIN_SEED = 20240601;

int PrintSizes(int count, char** names)
{
    for (int i = 0; i < count; ++i) {
        const cv::Mat image = cv::imread(names[i], cv::IMREAD_UNCHANGED);
        if (!image.empty())
            std::printf("%d %d %s\n", image.cols, image.rows, names[i]);
    }
    return 0;
}

int Enlarge(const std::string& input, const std::string& output, int width, int height)
{
    const cv::Mat source = cv::imread(input, cv::IMREAD_COLOR);
    if (source.empty() || width <= 0 || height <= 0) {
        std::fprintf(stderr, "enlarge: cannot read %s or bad size\n", input.c_str());
        return 1;
    }
    const double scale = std::min(double(width) / source.cols, double(height) / source.rows);
    cv::Mat scaled;
    cv::resize(source, scaled,
               cv::Size(std::min(width, cvRound(source.cols * scale)),
                        std::min(height, cvRound(source.rows * scale))),
               0, 0, cv::INTER_CUBIC);
    const int padX = width - scaled.cols;
    const int padY = height - scaled.rows;
    cv::Mat framed;
    cv::copyMakeBorder(scaled, framed, padY / 2, padY - padY / 2, padX / 2, padX - padX / 2,
                       cv::BORDER_REFLECT);
    cv::Mat grain(framed.size(), CV_16SC3);
    cv::RNG rng(GRAIN_SEED);
    rng.fill(grain, cv::RNG::NORMAL, 0.0, GRAIN_SIGMA);
    cv::Mat grained;
    cv::add(framed, grain, grained, cv::noArray(), CV_8UC3);
    if (!cv::imwrite(output, grained)) {
        std::fprintf(stderr, "enlarge: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

// The rectangles are 5 columns by 10 rows, so their edges are outlines 7 columns by 12 rows, as
// labelling measures them: a rough location sees about one component per cell.
constexpr int GRID_RECT_WIDTH = 5;
constexpr int GRID_RECT_HEIGHT = 10;
constexpr int GRID_ROW_PITCH = 18;

int Grid(const std::string& output, int width, int height, int pitch)
{
    if (width <= 0 || height <= 0 || pitch <= GRID_RECT_WIDTH + 2) {
        std::fprintf(stderr, "grid: bad size or pitch\n");
        return 1;
    }
    cv::Mat picture(height, width, CV_8UC1, cv::Scalar(255));
    for (int y = 4; y + GRID_RECT_HEIGHT + 4 <= height; y += GRID_ROW_PITCH)
        for (int x = 4; x + GRID_RECT_WIDTH + 4 <= width; x += pitch)
            cv::rectangle(picture, cv::Rect(x, y, GRID_RECT_WIDTH, GRID_RECT_HEIGHT), cv::Scalar(0),
                          cv::FILLED);
    if (!cv::imwrite(output, picture)) {
        std::fprintf(stderr, "grid: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "size")
        return PrintSizes(argc - 2, argv + 2);
    if (command == "enlarge" && argc == 6)
        return Enlarge(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (command == "grid" && (argc == 5 || argc == 6))
        return Grid(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                    argc == 6 ? std::atoi(argv[5]) : 12);
    std::fprintf(stderr,
                 "Usage: %s size FILE...\n"
                 "       %s enlarge INPUT OUTPUT WIDTH HEIGHT\n"
                 "       %s grid OUTPUT WIDTH HEIGHT [PITCH]\n",
                 argv[0], argv[0], argv[0]);
    return 1;
}
