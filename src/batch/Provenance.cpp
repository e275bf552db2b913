/*
 * Turns the options of a batch run into a record of how its output was made, once as JSON members
 * and once as an HTML paragraph. Both forms start from ChangedSettings, which compares the run's
 * settings with a default PipelineSettings, so a run on the defaults lists none. The model and the
 * minimum score are added when ScoresPlates holds for the method. Nothing is kept between calls.
 */
#include "batch/Batch.h"

#include <charconv>

namespace platelocate {

namespace {

// A word as a POSIX shell reads it back: bare when it holds only safe characters.
std::string ShellWord(const std::string& word)
{
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789-_./=:,+%@") == std::string::npos)
        return word;
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting opened again: it's becomes 'it'\''s'. An empty word becomes '', which
    // keeps its place as an argument.
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The shortest text that reads back as the same float: 0.3, not 0.30000001192092896.
std::string FloatNumber(float value)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the string is built from the range that ends at end.
    return error == std::errc() ? std::string(text, end) : "0";
}

std::string ModelOf(const BatchOptions& options)
{
    // A detector that is already there names its own model, whatever options.model says.
    if (options.detector != nullptr)
        return options.detector->modelPath();
    return options.model.empty() ? DefaultModelPath() : options.model;
}

} // namespace

std::vector<std::pair<std::string, std::string>> ChangedSettings(const PipelineSettings& settings)
{
    const std::vector<std::string> now = DescribeSettings(settings);
    const std::vector<std::string> defaults = DescribeSettings(PipelineSettings{});
    std::vector<std::pair<std::string, std::string>> changed;
    // Entries are compared by position, so DescribeSettings must list the same names in the same
    // order whatever their values.
    for (std::size_t i = 0; i < now.size() && i < defaults.size(); ++i)
        if (now[i] != defaults[i]) {
            const std::size_t equals = now[i].find('=');
            changed.emplace_back(now[i].substr(0, equals), now[i].substr(equals + 1));
        }
    return changed;
}

std::string ProvenanceJson(const BatchOptions& options)
{
    // The result has no braces around it: these are members to be placed inside an object.
    std::string json = "\"version\":" + JsonString(Version());
    // the edge method's summary reads as it did before there was a second method
    if (ScoresPlates(options.method))
        json += ",\"method\":" + JsonString(MethodName(options.method)) +
                ",\"model\":" + JsonString(ModelOf(options)) +
                ",\"min_score\":" + FloatNumber(options.minScore);
    json += ",\"settings\":{";
    bool first = true;
    for (const auto& [name, value] : ChangedSettings(options.settings)) {
        json += (first ? "" : ",") + JsonString(name) + ":" + value; // values are numbers
        first = false;
    }
    json += "},\"command_line\":[";
    for (std::size_t i = 0; i < options.commandLine.size(); ++i)
        json += (i > 0 ? "," : "") + JsonString(options.commandLine[i]);
    return json + "]";
}

std::string ProvenanceHtml(const BatchOptions& options)
{
    std::string settings;
    for (const auto& [name, value] : ChangedSettings(options.settings))
        settings += (settings.empty() ? "" : ", ") + name + "=" + value;
    std::string command;
    // Words are quoted for the shell first and escaped for HTML last, so the browser shows the
    // line as it could be typed.
    for (const std::string& word : options.commandLine)
        command += (command.empty() ? "" : " ") + ShellWord(word);
    std::string method;
    if (ScoresPlates(options.method))
        method = ", method <span id=\"method\">learned</span> with the model <code id=\"model\">" +
                 HtmlEscaped(ModelOf(options)) + "</code> at the minimum score <span " +
                 "id=\"min-score\">" + FloatNumber(options.minScore) + "</span>";
    return "<p class=\"made\">Made by platelocate-batch <span id=\"version\">" +
           HtmlEscaped(Version()) + "</span>" + method + ", settings <span id=\"settings\">" +
           (settings.empty() ? std::string("as compiled in") : HtmlEscaped(settings)) +
           "</span>: <code id=\"command-line\">" + HtmlEscaped(command) + "</code></p>\n";
}

} // namespace platelocate
