/*
 * Sets, prints and checks the locator's options from one table, in the spelling of the command
 * line or of Python. Each row points at the field it sets, and the kind of pointer that is set
 * decides how SetLocateOption parses a text and LocateOptionValue prints the value; the method's
 * row has none and is the last case in both. Problems come back as text, empty for success.
 * CheckLocateOptions judges combinations, so it needs the finished options, and LoadLocator turns
 * them into a locator.
 */
#include "locate/Locate.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace platelocate {

namespace {

// The name of the model's bytes when no file name comes with them.
constexpr const char* MODEL_IN_MEMORY = "in memory";

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// The whole text must be the number: no spaces, no trailing characters.
bool ParseInt(std::string_view text, int& value)
{
    const char* end = text.data() + text.size();
    // from_chars takes no leading plus sign, so "+5" is refused, and a number too large for an int
    // is reported in `error` instead of wrapping.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

bool ParseDouble(std::string_view text, double& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars accepts "inf" and "nan"; isfinite turns them away.
    return !text.empty() && error == std::errc() && stop == end && std::isfinite(value);
}

// Gives the fewest digits that read back as the same double. That takes at most 24 characters, so
// the buffer is large enough.
std::string Shortest(double value)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : "0";
}

// The shortest text that reads back as the same float: 0.3, not 0.30000001192092896.
std::string Shortest(float value)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : "0";
}

// Rounds to no decimals for SetSetting's range message: 180.0 prints as 180.
std::string Whole(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// The option as the front end calls it.
std::string Spelled(const LocateOption& option, OptionSpelling spelling)
{
    return spelling == OptionSpelling::CommandLine ? option.flag : option.name;
}

// The choice of a method as the front end writes it: "--method learned", "method='learned'".
std::string SpelledMethod(Method method, OptionSpelling spelling)
{
    return spelling == OptionSpelling::CommandLine
               ? std::string("--method ") + MethodName(method)
               : std::string("method='") + MethodName(method) + "'";
}

// Parsed aside, so a refused value leaves the field as it was.
std::string SetSetting(PipelineSettings& settings, const SettingField& field,
                       std::string_view value)
{
    const std::string name = field.name;
    double parsed = 0;
    if (field.integer) {
        int whole = 0;
        if (!ParseInt(value, whole))
            return "setting " + name + " is a whole number, not " + Quoted(value);
        // Widened so that both kinds share the range check below. A double holds a 32-bit int
        // exactly, so the cast back loses nothing.
        parsed = whole;
    } else if (!ParseDouble(value, parsed)) {
        return "setting " + name + " is a finite decimal number, not " + Quoted(value);
    }
    // Both limits are allowed values.
    if (parsed < field.minimum || parsed > field.maximum)
        return "setting " + name + " takes " + Whole(field.minimum) + " to " +
               Whole(field.maximum) + ", not " + Quoted(value);
    if (field.integer)
        settings.*field.integer = static_cast<int>(parsed);
    else
        settings.*field.number = parsed;
    return "";
}

} // namespace

// Built once and returned by reference. CheckLocateOptions compares rows by address, so callers
// must keep pointers into this table and not copies of its rows. The rows are filled by position
// and follow the member order of LocateOption.
const std::vector<LocateOption>& LocateOptionTable()
{
    using O = LocateOptions;
    static const std::vector<LocateOption> table = [] {
        std::vector<LocateOption> options = {
            {"method", "--method", nullptr, std::nullopt},
            {"model", "--model", "with the model", Method::Learned, &O::modelPath},
            {"min_score", "--min-score", "at the minimum score", Method::Learned, nullptr,
             &O::minScore, nullptr, 0, 1},
        };
        // Each edge setting gets a row of its own; they share the flag --set and differ by name. A
        // row keeps the address of `field`, so what SettingFields returns must live as long as
        // this table.
        for (const SettingField& field : SettingFields())
            options.push_back({field.name, "--set", nullptr, Method::Edges, nullptr, nullptr,
                               &field, field.minimum, field.maximum});
        options.push_back({"read", "--read", "reading the plates", std::nullopt, nullptr, nullptr,
                           nullptr, 0, 0, &O::read});
        options.push_back({"reader_model", "--reader-model", "with the reader's model",
                           std::nullopt, &O::readerModelPath});
        options.push_back({"region", "--region", "in a region", std::nullopt, nullptr, nullptr,
                           nullptr, 0, 0, nullptr, &O::region});
        return options;
    }();
    return table;
}

// Searches by name and not by flag: "min_score" is found, "--min-score" gives null.
const LocateOption* FindLocateOption(std::string_view name)
{
    for (const LocateOption& option : LocateOptionTable())
        if (name == option.name)
            return &option;
    return nullptr;
}

// Tests the row's pointers in turn. No row of the table sets more than one, so the order of the
// tests does not matter, but the method's row, which has none, must stay last.
std::string SetLocateOption(LocateOptions& options, const LocateOption& option,
                            std::string_view value, OptionSpelling spelling)
{
    // The spelling is not passed on: --set is common to all the settings, so SetSetting's messages
    // name the setting itself.
    if (option.setting)
        return SetSetting(options.settings, *option.setting, value);
    const std::string name = Spelled(option, spelling);
    if (option.file) {
        if (value.empty())
            return name + " needs a file name";
        // Only an empty name is refused here; a path to a missing file is stored as it is.
        options.*option.file = value;
        return "";
    }
    if (option.number) {
        double number = 0;
        // The range is tested on the double, before it is narrowed to float. ParseDouble has
        // refused NaN, so plain comparisons are enough.
        if (!ParseDouble(value, number) || number < option.minimum || number > option.maximum)
            return name + " wants a number from " + Shortest(option.minimum) + " to " +
                   Shortest(option.maximum) + ", not " + Quoted(value);
        options.*option.number = static_cast<float>(number);
        return "";
    }
    if (option.toggle) {
        // Strictly "1" or "0"; words such as "true" are refused.
        if (value != "1" && value != "0")
            return name + " is on or off, not " + Quoted(value);
        options.*option.toggle = value == "1";
        return "";
    }
    if (option.region) {
        if (ParseRegion(std::string(value), options.*option.region))
            return "";
        // Serves the message alone, as ParseRegion decides what is accepted. A new region must be
        // added here to be named in it.
        const PlateRegion regions[] = {PlateRegion::Any, PlateRegion::Us, PlateRegion::Eu,
                                       PlateRegion::Br};
        std::string names;
        for (std::size_t i = 0; i < std::size(regions); ++i) {
            const std::string region = RegionName(regions[i]);
            // The separator goes before each name: nothing before the first, " or " before the
            // last and a comma between others, so a, b and c give "a, b or c".
            names += (i == 0                        ? ""
                      : i + 1 == std::size(regions) ? " or "
                                                    : ", ") +
                     (spelling == OptionSpelling::CommandLine ? region : Quoted(region));
        }
        return name + " wants " + names + ", not " + Quoted(value);
    }
    // None of the pointers was set, so this is the method's row.
    if (const std::optional<Method> method = MethodNamed(value)) {
        options.method = *method;
        return "";
    }
    std::string names;
    for (std::size_t i = 0; i < Methods().size(); ++i) {
        const std::string method = MethodName(Methods()[i]);
        // Joined as the regions are. On the command line the value x gives "--method wants edges
        // or learned, not 'x'".
        names += (i == 0                      ? ""
                  : i + 1 == Methods().size() ? " or "
                                              : ", ") +
                 (spelling == OptionSpelling::CommandLine ? method : Quoted(method));
    }
    return name + " wants " + names + ", not " + Quoted(value);
}

// Tests the same pointers as SetLocateOption, so a new kind of option needs a branch in both;
// without one here it would print the method's name.
std::string LocateOptionValue(const LocateOptions& options, const LocateOption& option)
{
    if (const SettingField* field = option.setting)
        return field->integer ? std::to_string(options.settings.*field->integer)
                              : Shortest(options.settings.*field->number);
    if (option.file)
        return options.*option.file;
    if (option.number)
        return Shortest(options.*option.number);
    if (option.toggle)
        return options.*option.toggle ? "1" : "0";
    if (option.region)
        return RegionName(options.*option.region);
    return MethodName(options.method);
}

// Finds options that were given but would have no effect. The caller has to list them in `given`,
// because a value equal to the default does not show whether it was set.
std::string CheckLocateOptions(const LocateOptions& options,
                               const std::vector<const LocateOption*>& given,
                               OptionSpelling spelling)
{
    if (const std::string problem = CheckSettings(options.settings); !problem.empty())
        return spelling == OptionSpelling::CommandLine ? "--set: " + problem : problem;
    // in the table's order, whatever the order they were given in
    for (const LocateOption& option : LocateOptionTable()) {
        // Rows without a method go with every method.
        if (!option.method || *option.method == options.method)
            continue;
        bool wasGiven = false;
        // Compared by address, so `given` must point into LocateOptionTable, as the results of
        // FindLocateOption do.
        for (const LocateOption* one : given)
            wasGiven = wasGiven || one == &option;
        if (!wasGiven)
            continue;
        // would be silently ignored by the method that runs
        if (option.setting)
            return Spelled(option, spelling) + " changes the edge method's settings; " +
                   SpelledMethod(options.method, spelling) + " takes none";
        // For --model given with the edge method this reads "--model goes with --method learned".
        return Spelled(option, spelling) + " goes with " + SpelledMethod(*option.method, spelling);
    }
    // the reader's options would be ignored without reading
    if (!options.read)
        for (const LocateOption* one : given)
            if (one->file == &LocateOptions::readerModelPath ||
                one->region == &LocateOptions::region)
                return Spelled(*one, spelling) + " goes with " +
                       (spelling == OptionSpelling::CommandLine ? "--read" : "read=True");
    return "";
}

std::string ModelName(const LocateOptions& options)
{
    // Not null, since the table has a row of this name. Its method is the one that needs a model.
    const LocateOption& model = *FindLocateOption("model");
    if (options.method != *model.method)
        return "";
    // Bytes come before the path: when both are given, the path serves here as the name of the
    // bytes.
    if (!options.modelBytes.empty())
        return options.modelPath.empty() ? MODEL_IN_MEMORY : options.modelPath;
    return options.modelPath.empty() ? DefaultModelPath() : options.modelPath;
}

// Empty also when reading is on but there is no default model, so LoadLocator tests `read` itself
// before it reports a missing one.
std::string ReaderModelName(const LocateOptions& options)
{
    if (!options.read)
        return "";
    return options.readerModelPath.empty() ? DefaultReaderModelPath() : options.readerModelPath;
}

// Missing models are looked for before MakeLocator runs, so that the message can say how to give
// one in the caller's spelling. Later failures pass on the exception's own text. `error` is left
// as it was on success, so the returned pointer tells the outcome.
std::shared_ptr<const Locator> LoadLocator(const LocateOptions& options, OptionSpelling spelling,
                                           std::string& error)
{
    const LocateOption& model = *FindLocateOption("model");
    if (options.method == *model.method && ModelName(options).empty()) {
        error = spelling == OptionSpelling::CommandLine
                    ? "no model for --method " + std::string(MethodName(options.method)) +
                          ": give --model FILE or set PLATELOCATE_MODEL"
                    : "no model for " + SpelledMethod(options.method, spelling) +
                          ": give model=FILE or set PLATELOCATE_MODEL";
        return nullptr;
    }
    if (options.read && ReaderModelName(options).empty()) {
        error = spelling == OptionSpelling::CommandLine
                    ? "no model for --read: give --reader-model FILE or set "
                      "PLATELOCATE_READER_MODEL"
                    : "no model for read=True: give reader_model=FILE or set "
                      "PLATELOCATE_READER_MODEL";
        return nullptr;
    }
    try {
        return MakeLocator(options);
    } catch (const std::exception& exception) {
        error = exception.what();
        return nullptr;
    }
}

std::vector<std::string> DescribeSettings(const PipelineSettings& settings)
{
    // The table's rows reach a setting through a LocateOptions, so the settings are copied into
    // one whose other fields keep their defaults.
    LocateOptions options;
    options.settings = settings;
    std::vector<std::string> lines;
    for (const LocateOption& option : LocateOptionTable())
        if (option.setting)
            lines.push_back(std::string(option.name) + "=" + LocateOptionValue(options, option));
    return lines;
}

} // namespace platelocate
