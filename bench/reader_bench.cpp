// The plate reader on the ground-truth plates of a folder of photographs (each subfolder of
// PHOTOS a set, its name the region when it names one), one thread.
//
//   platelocate_reader_bench [--model FILE] [--repeat N] [--crops DIR] PHOTOS
//
// Each plate is read N times (default 5) at its ground-truth box, with the set's region, after
// one warm-up read; its time is the median of those reads, from the decoded photograph to the
// text. Per set the program prints the plates read exactly (the text equals the ground
// truth's), also counting a zero where the ground truth writes the letter O, those read with a
// score of at least 0.9 and how many of them are right, and the median and 90th percentile of
// the time per plate. With --crops, it also writes every plate for another reader to try:
// DIR/SET/N.png (the box widened by a tenth of its width and a fifth of its height, gray,
// scaled to 48 pixels high) and DIR/SET/truth.txt ("N.png TEXT" per line).
#include "platelocate/reader.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

constexpr float CONFIDENT = 0.9f;
constexpr int CROP_HEIGHT = 48;

struct Options
{
    std::string model; // empty: the default model
    int repeat = 5;
    fs::path crops;
    fs::path photos;
};

struct TruthPlate
{
    fs::path photo;
    cv::Rect box;
    std::string text;
};

std::vector<TruthPlate> ReadTruth(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".txt")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<TruthPlate> plates;
    for (const fs::path& file : files) {
        fs::path photo;
        for (const char* extension : {".jpg", ".png", ".jpeg"})
            if (fs::exists(fs::path(file).replace_extension(extension)))
                photo = fs::path(file).replace_extension(extension);
        if (photo.empty())
            continue;
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string name;
            TruthPlate plate{photo, {}, {}};
            if (fields >> name >> plate.box.x >> plate.box.y >> plate.box.width >>
                plate.box.height >> plate.text)
                plates.push_back(plate);
        }
    }
    return plates;
}

bool ZeroForLetterO(const std::string& text, const std::string& truth)
{
    if (text.size() != truth.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != truth[i] && !(text[i] == '0' && truth[i] == 'O'))
            return false;
    return true;
}

void WriteCrop(const cv::Mat& photo, const cv::Rect& box, const fs::path& file)
{
    const int dx = box.width / 10, dy = box.height / 5;
    const cv::Rect widened =
        cv::Rect(box.x - dx, box.y - dy, box.width + 2 * dx, box.height + 2 * dy) &
        cv::Rect(0, 0, photo.cols, photo.rows);
    cv::Mat gray = photo(widened), scaled;
    if (photo.channels() > 1)
        cv::cvtColor(gray, gray, photo.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    const double scale = static_cast<double>(CROP_HEIGHT) / gray.rows;
    cv::resize(gray, scaled, {}, scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    cv::imwrite(file.string(), scaled);
}

double Percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

int Run(const Options& options)
{
    cv::setNumThreads(1);
    const PlateReader reader = options.model.empty() ? PlateReader() : PlateReader(options.model);
    std::cout << "model " << reader.modelPath() << ", " << options.repeat
              << " reads per plate, one thread\n\n"
              << "| Set | Plates | Exact | O as 0 | Read at >= 0.9 | Of them right | Median ms "
                 "| 90th percentile ms |\n|---|---|---|---|---|---|---|---|\n";
    std::vector<fs::path> sets;
    for (const fs::directory_entry& entry : fs::directory_iterator(options.photos))
        if (entry.is_directory())
            sets.push_back(entry.path());
    std::sort(sets.begin(), sets.end());
    for (const fs::path& set : sets) {
        const std::vector<TruthPlate> plates = ReadTruth(set);
        if (plates.empty())
            continue;
        PlateRegion region = PlateRegion::Any;
        ParseRegion(set.filename().string(), region);
        if (!options.crops.empty())
            fs::create_directories(options.crops / set.filename());
        std::ofstream truthList;
        if (!options.crops.empty())
            truthList.open(options.crops / set.filename() / "truth.txt");
        int exact = 0, folded = 0, confident = 0, confidentRight = 0, number = 0;
        std::vector<double> times;
        for (const TruthPlate& plate : plates) {
            const cv::Mat photo = cv::imread(plate.photo.string(), cv::IMREAD_UNCHANGED);
            if (photo.empty()) {
                std::cerr << "cannot read " << plate.photo << "\n";
                return 1;
            }
            PlateText text = reader.read(photo, plate.box, region); // the warm-up
            std::vector<double> runs;
            for (int k = 0; k < options.repeat; ++k) {
                const auto start = std::chrono::steady_clock::now();
                text = reader.read(photo, plate.box, region);
                runs.push_back(std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
            }
            times.push_back(Percentile(runs, 0.5));
            exact += text.text == plate.text;
            folded += ZeroForLetterO(text.text, plate.text);
            if (text.score >= CONFIDENT) {
                ++confident;
                confidentRight += text.text == plate.text;
            }
            if (!options.crops.empty()) {
                const std::string name = std::to_string(number) + ".png";
                WriteCrop(photo, plate.box, options.crops / set.filename() / name);
                truthList << name << " " << plate.text << "\n";
            }
            ++number;
        }
        const double n = static_cast<double>(plates.size());
        std::printf("| %s | %zu | %.3f | %.3f | %d | %.3f | %.2f | %.2f |\n",
                    set.filename().c_str(), plates.size(), exact / n, folded / n, confident,
                    confident ? static_cast<double>(confidentRight) / confident : 1.0,
                    Percentile(times, 0.5), Percentile(times, 0.9));
    }
    return 0;
}

int Usage()
{
    std::cerr << "usage: platelocate_reader_bench [--model FILE] [--repeat N] [--crops DIR] "
                 "PHOTOS\n";
    return 2;
}

} // namespace
} // namespace platelocate

int main(int argc, char** argv)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    platelocate::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model" && i + 1 < argc)
            options.model = argv[++i];
        else if (arg == "--repeat" && i + 1 < argc)
            options.repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--crops" && i + 1 < argc)
            options.crops = argv[++i];
        else if (options.photos.empty() && arg.rfind("--", 0) != 0)
            options.photos = arg;
        else
            return platelocate::Usage();
    }
    if (options.photos.empty())
        return platelocate::Usage();
    try {
        return platelocate::Run(options);
    } catch (const std::exception& e) {
        std::cerr << "platelocate_reader_bench: " << e.what() << "\n";
        return 1;
    }
}
