#pragma once

// The parts of platelocate's library that need no image library: the box of a plate, the
// methods, the edge method's settings and why a candidate was rejected. Included by
// platelocate.hpp.

#include <string>
#include <vector>

namespace platelocate {

// A rectangle of pixels with all four edges included. Rows are counted from the top row of the
// photograph; `top` is the larger row index and `bottom` the smaller, as the program prints them.
struct EdgeBox
{
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// How plates are found. MakeLocator (locator.hpp) builds the Locator of each.
enum class Method
{
    Edges,   // rows of character-shaped edge components, refined on a finer edge image
    Learned, // a convolutional network scores boxes: PlateDetector in detector.hpp
};

// The method's short name, as platelocate-batch --method and Python's method= take it.
const char* MethodName(Method method);

// The values the edge method's analysis works with. Every field is listed, with its valid
// range, in SettingFields().
struct PipelineSettings
{
    double charRatioMin1 = 0.6; // first window of a character's height-to-width ratio
    double charRatioMax1 = 1.3;
    double charRatioMin2 = 1.4; // second window
    double charRatioMax2 = 3.7;
    int roughCannyLow = 150; // hysteresis thresholds of the rough edge pass
    int roughCannyHigh = 300;
    int fineCannyLow = 70; // and of the fine edge pass that refines the candidates
    int fineCannyHigh = 140;
    double peerWidthRatioMin = 0.1; // bounds of the size ratios of two peer characters
    double peerHeightRatioMax = 1.5;
    double peerHeightRatioMin = 0.6;
};

// One field of PipelineSettings: its name, where it lives (exactly one of the two members is
// set) and the closed range of values it takes.
struct SettingField
{
    const char* name;
    int PipelineSettings::*integer;
    double PipelineSettings::*number;
    double minimum;
    double maximum;
};

// Every field, in the record's order.
const std::vector<SettingField>& SettingFields();

// Why `settings` cannot be used: a field outside its range, or a minimum above its maximum.
// Empty when they can.
std::string CheckSettings(const PipelineSettings& settings);

// Which test rejected a candidate: grouping judges the row of characters, refinement the window
// that is left after cleaning the fine edge image.
enum class RejectionReason
{
    None,           // not rejected: the candidate became a plate
    TooFewMembers,  // grouping: fewer than two character components in the row
    GroupTooWide,   // grouping: the row is wider than 0.7 of the photograph
    GroupTooTall,   // grouping: the row is taller than half the photograph
    WindowTooWide,  // refinement: the widened window is wider than 0.7 of the photograph
    WindowTooTall,  // refinement: the window with its margins is taller than half of it
    NoEdgesLeft,    // refinement: nothing is left in the window after cleaning
    NotPlateShaped, // refinement: what is left is less than four times as wide as high
};

// A short stable name, such as "not_plate_shaped", and a sentence for people.
const char* ReasonName(RejectionReason reason);
const char* ReasonText(RejectionReason reason);
bool RejectedByGrouping(RejectionReason reason);

} // namespace platelocate
