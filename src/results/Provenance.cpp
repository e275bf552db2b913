/*
 * Turns a run's options into JSON text that tells how the run was made, and lists the settings
 * that differ from the defaults. The list feeds the settings object of that text, which has no
 * outer braces or leading comma, so it can be placed among another object's fields.
 */
#include "locate/Locate.h"
#include "results/Json.h"
#include "results/Summary.h"

namespace platelocate {

std::vector<std::pair<std::string, std::string>> ChangedSettings(const PipelineSettings& settings)
{
    const std::vector<std::string> now = DescribeSettings(settings);
    const std::vector<std::string> defaults = DescribeSettings(PipelineSettings{});
    std::vector<std::pair<std::string, std::string>> changed;
    for (std::size_t i = 0; i < now.size() && i < defaults.size(); ++i)
        if (now[i] != defaults[i]) {
            // Cuts at the first equals sign: "a=5" becomes the pair "a" and "5", while a text
            // without one would give the whole text twice.
            const std::size_t equals = now[i].find('=');
            changed.emplace_back(now[i].substr(0, equals), now[i].substr(equals + 1));
        }
    return changed;
}

std::string ProvenanceJson(const LocateOptions& options,
                           const std::vector<std::string>& commandLine)
{
    std::string json = "\"version\":" + JsonString(Version()) +
                       ",\"method\":" + JsonString(MethodName(options.method));
    // A file option gives the model's name instead of its own value; other values go in unquoted
    // and must already be JSON.
    for (const LocateOption& option : LocateOptionTable())
        if (option.method == options.method && !option.setting)
            json +=
                ",\"" + std::string(option.name) + "\":" +
                (option.file ? JsonString(ModelName(options)) : LocateOptionValue(options, option));
    // and reading, when the run read its plates
    if (options.read)
        json += ",\"read\":true,\"reader_model\":" + JsonString(ReaderModelName(options)) +
                ",\"region\":" + JsonString(RegionName(options.region));
    json += ",\"settings\":{";
    bool first = true;
    for (const auto& [name, value] : ChangedSettings(options.settings)) {
        json += (first ? "" : ",") + JsonString(name) + ":" + value; // values are numbers
        first = false;
    }
    json += "},\"command_line\":[";
    for (std::size_t i = 0; i < commandLine.size(); ++i)
        json += (i > 0 ? "," : "") + JsonString(commandLine[i]);
    return json + "]";
}

} // namespace platelocate
