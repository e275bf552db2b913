/*
 * Lists the tunable fields of PipelineSettings in one table and checks a settings object against
 * it. Each entry ties a name to a member pointer and an allowed range, so values can be read by
 * name without code for each field. The check tests the ranges first, then the pairs in BOUNDS,
 * and returns the first failure as text, or an empty string.
 */
#include "platelocate/core.hpp"

#include <cstdio>

namespace platelocate {

namespace {

constexpr double MAX_RATIO = 1000;         // of heights, widths and sizes
constexpr double MAX_EDGE_THRESHOLD = 1e6; // far above any gradient of an 8-bit picture

// A field that may not exceed another.
struct Bound
{
    const char* minimumName;
    const char* maximumName;
};
const Bound BOUNDS[] = {{"charRatioMin1", "charRatioMax1"},
                        {"charRatioMin2", "charRatioMax2"},
                        {"roughCannyLow", "roughCannyHigh"},
                        {"fineCannyLow", "fineCannyHigh"},
                        {"peerHeightRatioMin", "peerHeightRatioMax"}};

// An entry sets one of its two member pointers and leaves the other null; an int is widened to
// double here.
double ValueOf(const PipelineSettings& settings, const SettingField& field)
{
    return field.integer ? settings.*field.integer : settings.*field.number;
}

// This format drops trailing zeros, so the upper limits print as 1000 and 1000000.
std::string Text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Compares characters, not pointers. An unknown name gives null, which CheckSettings dereferences
// without a test, so each name in BOUNDS must also stand in SettingFields.
const SettingField* Find(const char* name)
{
    for (const SettingField& field : SettingFields())
        if (std::string(field.name) == name)
            return &field;
    return nullptr;
}

} // namespace

const std::vector<SettingField>& SettingFields()
{
    using S = PipelineSettings;
    static const std::vector<SettingField> fields = {
        {"charRatioMin1", nullptr, &S::charRatioMin1, 0, MAX_RATIO},
        {"charRatioMax1", nullptr, &S::charRatioMax1, 0, MAX_RATIO},
        {"charRatioMin2", nullptr, &S::charRatioMin2, 0, MAX_RATIO},
        {"charRatioMax2", nullptr, &S::charRatioMax2, 0, MAX_RATIO},
        {"roughCannyLow", &S::roughCannyLow, nullptr, 0, MAX_EDGE_THRESHOLD},
        {"roughCannyHigh", &S::roughCannyHigh, nullptr, 0, MAX_EDGE_THRESHOLD},
        {"fineCannyLow", &S::fineCannyLow, nullptr, 0, MAX_EDGE_THRESHOLD},
        {"fineCannyHigh", &S::fineCannyHigh, nullptr, 0, MAX_EDGE_THRESHOLD},
        {"peerWidthRatioMin", nullptr, &S::peerWidthRatioMin, 0, MAX_RATIO},
        {"peerHeightRatioMax", nullptr, &S::peerHeightRatioMax, 0, MAX_RATIO},
        {"peerHeightRatioMin", nullptr, &S::peerHeightRatioMin, 0, MAX_RATIO},
    };
    return fields;
}

std::string CheckSettings(const PipelineSettings& settings)
{
    for (const SettingField& field : SettingFields()) {
        const double value = ValueOf(settings, field);
        // written so that NaN fails too
        if (!(value >= field.minimum && value <= field.maximum))
            return std::string(field.name) + " is outside " + Text(field.minimum) + " to " +
                   Text(field.maximum);
    }
    // NaN was turned away by the range test, so it cannot slip through this comparison. Equal
    // values pass; roughCannyLow 200 with roughCannyHigh 100 gives "roughCannyLow is above
    // roughCannyHigh".
    for (const Bound& bound : BOUNDS)
        if (ValueOf(settings, *Find(bound.minimumName)) >
            ValueOf(settings, *Find(bound.maximumName)))
            return std::string(bound.minimumName) + " is above " + bound.maximumName;
    return "";
}

} // namespace platelocate
