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

// Where the plates come from, for the patterns their texts follow (reader.hpp). Any reads every
// sequence of letters and digits the network gives.
enum class PlateRegion
{
    Any,
    Us, // 5 to 7 letters and digits, in any order
    Eu, // the layouts of European countries' plates, by letters and digits at each position
    Br, // ABC1234 (grey plates) and ABC1D23 (Mercosur plates)
};

// "any", "us", "eu" or "br".
const char* RegionName(PlateRegion region);
// The region with that name; false, leaving `region` alone, for another name.
bool ParseRegion(const std::string& name, PlateRegion& region);

struct TextCandidate
{
    std::string text; // A-Z and 0-9, as plates are written without spaces or dashes
    float score = 0;  // the network's probability of this text, from 0 to 1
};

// The text of a plate as PlateReader reads it.
struct PlateText
{
    std::string text; // empty when the network sees no character
    float score = 0;  // the network's probability of `text`, from 0 to 1
    // The next readings after `text`, best first (at most MAX_ALTERNATIVES); with a region,
    // the network's own first reading is among them when the region's patterns chose another.
    std::vector<TextCandidate> alternatives;
    // The region's pattern that `text` follows, with 'L' for a letter and 'D' for a digit
    // ("LLLDLDD"); empty for PlateRegion::Any and when no reading of the network fits one, in
    // which case `text` is its first reading.
    std::string pattern;
    // Whether the region's patterns chose a reading other than the network's first.
    bool byPattern = false;
};

constexpr int MAX_ALTERNATIVES = 4;

} // namespace platelocate
