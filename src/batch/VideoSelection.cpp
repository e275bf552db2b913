#include "batch/Video.h"

#include <charconv>
#include <cmath>

namespace platelocate {

namespace {

// The whole text must be the number: no spaces, no trailing characters.
template <typename Number> bool Parse(std::string_view text, Number& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end && std::isfinite(double(value));
}

} // namespace

std::string SetVideoSelection(VideoSelection& selection, std::string_view field,
                              std::string_view text, const std::string& name)
{
    const std::string quoted = "'" + std::string(text) + "'";
    if (field == "every") {
        int every = 0;
        if (!Parse(text, every) || every < 1)
            return name + " wants a whole number of at least 1, not " + quoted;
        selection.every = every;
    } else if (field == "start") {
        double start = 0;
        if (!Parse(text, start) || start < 0)
            return name + " wants seconds, 0 or more, not " + quoted;
        selection.startSeconds = start;
    } else {
        double duration = 0;
        if (!Parse(text, duration) || duration <= 0)
            return name + " wants seconds, more than 0, not " + quoted;
        selection.durationSeconds = duration;
    }
    return "";
}

} // namespace platelocate
