#pragma once

// One entry point for every method: LocateOptions names the method and what it takes,
// MakeLocator builds the Locator that serves them, and Locator::locate gives the plates of a
// photograph in one record, whichever method found them.
//
//     platelocate::LocateOptions options;
//     options.method = platelocate::Method::Learned; // the default model, min score 0.55
//     const auto locator = platelocate::MakeLocator(options);
//     platelocate::LocateScratch scratch; // one per thread, reused between photographs
//     for (const platelocate::Plate& plate : locator->locate(photo, scratch).plates)
//         std::cout << plate.box() << " " << plate.score.value_or(0) << "\n";
//
// Link with the CMake target platelocate::platelocate (find_package(platelocate)) or with
// `pkg-config --cflags --libs platelocate`.

#include "platelocate/detector.hpp"
#include "platelocate/platelocate.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platelocate {

// The method unless another is named: the program's own. Its results are written as they were
// before there was a second method, without naming it.
constexpr Method DEFAULT_METHOD = Method::Edges;

// Every method, in the order of the enumeration.
const std::vector<Method>& Methods();
// The method of that short name ("edges", "learned"), or none.
std::optional<Method> MethodNamed(std::string_view name);

// Work done on every photograph after its plates are found, in the thread that found them, with
// the photograph as it was given: reading each plate's text is one such step. It may add to the
// plates; one that cannot do its work sets `result.error`.
class PlateStep
{
public:
    virtual ~PlateStep() = default;
    // `result` is the method's result for `photo`, without error.
    virtual void run(const cv::Mat& photo, LocateResult& result) const = 0;
};

// What a Locator is made of. Every field is also an option by name in LocateOptionTable().
struct LocateOptions
{
    Method method = DEFAULT_METHOD;
    PipelineSettings settings; // the edge method's
    // The learned method's model: its file (empty: DefaultModelPath()), or the file's bytes held
    // in memory, which `modelPath` then names in messages.
    std::string modelPath;
    std::vector<std::uint8_t> modelBytes;
    float minScore = DEFAULT_MIN_SCORE; // the learned method's plates reach this score
    // Whether every plate is read (PlateReader, reader.hpp): its text lands in Plate::reading.
    // The reader's model file (empty: DefaultReaderModelPath()) and the region whose patterns
    // the texts follow go with it.
    bool read = false;
    std::string readerModelPath;
    PlateRegion region = PlateRegion::Any;
    std::vector<std::shared_ptr<const PlateStep>> steps; // run in order after the plates are found
};

// How a front end names the options in its messages: platelocate-batch by its command line
// (--min-score), Python by its keywords (min_score=).
enum class OptionSpelling
{
    CommandLine,
    Keywords,
};

// One option of LocateOptions as the front ends take it by name: the method, the model, the
// minimum score, every field of the edge method's settings, whose rows take their names and
// ranges from SettingFields(), and reading with its model and region. Exactly one of `file`,
// `number`, `setting`, `toggle` and `region` is set, or none for the method itself.
struct LocateOption
{
    const char* name;  // Python's keyword and the summary's key: "min_score", "roughCannyLow"
    const char* flag;  // platelocate-batch's option: "--min-score", "--set" for every setting
    const char* words; // how a sentence names it: "at the minimum score"; null but for the
                       // options of a method's own
    std::optional<Method> method;               // the method that takes it; none: every method
    std::string LocateOptions::*file = nullptr; // a file's name
    float LocateOptions::*number = nullptr;     // a number from `minimum` to `maximum`
    const SettingField* setting = nullptr;      // a field of the edge method's settings
    double minimum = 0;
    double maximum = 0;
    bool LocateOptions::*toggle = nullptr;        // on or off: "1" or "0"
    PlateRegion LocateOptions::*region = nullptr; // a region by its name (RegionName)
};

// Every option: the method, the model, the minimum score, the settings in their record's order,
// then reading, the reader's model and the region.
const std::vector<LocateOption>& LocateOptionTable();
// The option of that name (LocateOption::name), or null.
const LocateOption* FindLocateOption(std::string_view name);
// Sets `option` of `options` from its text: a method or a region by its short name, a file by a
// name that is not empty, numbers within their ranges, whole numbers for the whole settings, a
// flag by "1" or "0". Returns "" when it was set, else the error, which names the option as
// `spelling` does; a refused value leaves `options` as they were.
std::string SetLocateOption(LocateOptions& options, const LocateOption& option,
                            std::string_view value, OptionSpelling spelling);
// The option's value in `options` as text that SetLocateOption reads back.
std::string LocateOptionValue(const LocateOptions& options, const LocateOption& option);
// Why a locator cannot be made of `options`, "" when it can: settings that CheckSettings
// refuses, an option among `given` that is not one of the method's own, or the reader's model or
// the region without reading. The error names the options as `spelling` does.
std::string CheckLocateOptions(const LocateOptions& options,
                               const std::vector<const LocateOption*>& given,
                               OptionSpelling spelling);

// Finds the plates of photographs with one method. A locator holds what its method loaded once
// (the learned method's model) and may serve several threads at once, each with its own scratch.
class Locator
{
public:
    virtual ~Locator() = default;
    Locator(const Locator&) = delete;
    Locator& operator=(const Locator&) = delete;

    // The plates of `photo` (8 or 16 bits with 1, 3 (BGR) or 4 (BGRA) channels, of any size, as
    // cv::imread with cv::IMREAD_UNCHANGED gives it; only read), then the steps of the options
    // run on them. A photograph the method cannot use gives a result with `error` set; this
    // never throws for a photograph. The form without a scratch makes one per call.
    LocateResult locate(const cv::Mat& photo, LocateScratch& scratch) const;
    LocateResult locate(const cv::Mat& photo) const;

    Method method() const { return method_; }
    // The model it loaded, by its file name (or the name given for its bytes); empty for a method
    // without one.
    virtual std::string model() const { return {}; }
    // The plate reader's model it loaded, by its file name; empty when it does not read.
    const std::string& readerModel() const { return readerModel_; }

protected:
    explicit Locator(const LocateOptions& options);

private:
    // The method's own work: the plates of `photo`, or the error.
    virtual LocateResult find(const cv::Mat& photo, LocateScratch& scratch) const = 0;

    Method method_;
    std::string readerModel_;
    std::vector<std::shared_ptr<const PlateStep>> steps_; // reading first, when asked for
};

// The locator of `options.method`: the one place that knows which methods exist. Throws
// std::invalid_argument for settings that CheckSettings refuses or a minimum score outside 0 to
// 1, and std::runtime_error, whose what() is one line naming the model, for a model (the
// method's or the reader's) that cannot be loaded (as PlateDetector's constructors do).
std::unique_ptr<const Locator> MakeLocator(const LocateOptions& options);

} // namespace platelocate
