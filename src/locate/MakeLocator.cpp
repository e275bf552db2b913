/*
 * Maps each method to its name and factory through one table, and runs the steps that follow a
 * search. MakeLocator checks the options and calls the chosen row's factory. The Locator
 * constructor gathers the steps; locate calls the method's own find, stamps the method on the
 * result and runs those steps in order.
 */
#include "locate/Locate.h"

#include <stdexcept>

namespace platelocate {

namespace {

struct MethodEntry
{
    Method method;
    const char* name;
    std::unique_ptr<const Locator> (*make)(const LocateOptions& options);
};

// Every method, in the enumeration's order: its name and its locator. A new method is one row.
constexpr MethodEntry METHODS[] = {
    {Method::Edges, "edges", MakeEdgeLocator},
    {Method::Learned, "learned", MakeLearnedLocator},
};

// Null for a value without a row, such as an integer cast to Method: MakeLocator makes that an
// error, while MethodName falls back to the first row's name.
const MethodEntry* EntryOf(Method method)
{
    for (const MethodEntry& entry : METHODS)
        if (entry.method == method)
            return &entry;
    return nullptr;
}

} // namespace

const char* MethodName(Method method)
{
    const MethodEntry* entry = EntryOf(method);
    return entry != nullptr ? entry->name : METHODS[0].name;
}

const std::vector<Method>& Methods()
{
    static const std::vector<Method> methods = [] {
        std::vector<Method> all;
        for (const MethodEntry& entry : METHODS)
            all.push_back(entry.method);
        return all;
    }();
    return methods;
}

std::optional<Method> MethodNamed(std::string_view name)
{
    for (const MethodEntry& entry : METHODS)
        if (name == entry.name)
            return entry.method;
    return std::nullopt;
}

Plate PlateOfBox(const cv::Rect& box, std::optional<float> score)
{
    Plate plate;
    plate.left = box.x;
    // Both edges are inclusive: x = 10 and width 5 give left 10 and right 14.
    plate.right = box.x + box.width - 1;
    plate.bottom = box.y; // the smaller row index, as the edge method's plates have it
    plate.top = box.y + box.height - 1;
    plate.ratio = static_cast<double>(box.width) / box.height;
    plate.score = score;
    plate.clipped = box;
    return plate;
}

Locator::Locator(const LocateOptions& options) : method_(options.method)
{
    if (options.read) {
        auto reader = std::make_shared<const PlateReader>(
            options.readerModelPath.empty() ? PlateReader() : PlateReader(options.readerModelPath));
        // Must come before the next statement, which moves `reader` away.
        readerModel_ = reader->modelPath();
        steps_.push_back(MakeReadStep(std::move(reader), options.region));
    }
    // The caller's steps run after reading, so they can use the readings.
    steps_.insert(steps_.end(), options.steps.begin(), options.steps.end());
}

LocateResult Locator::locate(const cv::Mat& photo, LocateScratch& scratch) const
{
    LocateResult result = find(photo, scratch);
    result.method = method_;
    // Tested before each step: once the result is not ok, the remaining steps are skipped and the
    // result is returned as it stands.
    for (const std::shared_ptr<const PlateStep>& step : steps_)
        if (result.ok())
            step->run(photo, result);
    return result;
}

LocateResult Locator::locate(const cv::Mat& photo) const
{
    LocateScratch scratch;
    return locate(photo, scratch);
}

std::unique_ptr<const Locator> MakeLocator(const LocateOptions& options)
{
    if (const std::string problem = CheckSettings(options.settings); !problem.empty())
        throw std::invalid_argument(problem);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(options.minScore >= 0 && options.minScore <= 1))
        throw std::invalid_argument("minimum score " + std::to_string(options.minScore) +
                                    " is outside 0 to 1");
    const MethodEntry* entry = EntryOf(options.method);
    if (entry == nullptr)
        throw std::invalid_argument("unknown method " +
                                    std::to_string(static_cast<int>(options.method)));
    return entry->make(options);
}

const char* Version()
{
    return PLATELOCATE_VERSION;
}

} // namespace platelocate
