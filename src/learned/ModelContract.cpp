/*
 * Fills a ModelContract from a model's metadata entries and refuses any set of numbers the
 * detector could not follow. ReadContract works from a table that ties each numeric key to its
 * range and to the variable it fills. It first parses and range-checks the entries, then looks for
 * missing keys, and last compares the numbers with each other, which relies on their ranges having
 * been checked. The first problem ends the reading with an error text, and the contract may then
 * be partly filled, so callers must look at the error before using it.
 */
#include "learned/Learned.h"

#include <charconv>
#include <string>

namespace platelocate {

namespace {

// The whole text has to be the number: "12px" stops early and fails, as do "3.5" read as an
// integer, a leading space and a value too large for the type. Parsing does not depend on the
// locale.
template <typename Number> bool ParseNumber(const std::string& text, Number& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && !text.empty();
}

std::string NumberText(double value)
{
    std::string text = std::to_string(value);
    // std::to_string writes six decimals, so 0.25 arrives as "0.250000" and leaves as "0.25". The
    // decimal point stops the erasing, which keeps the zero of 10: "10.000000" becomes "10." and
    // then "10".
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text;
}

} // namespace

ContractResult ReadContract(const std::vector<MetadataEntry>& entries)
{
    ContractResult result;
    // A reference into the result, so what is written through the table's pointers lands in the
    // object returned.
    ModelContract& c = result.contract;
    // every key the detector needs, with its range
    struct Key
    {
        const char* name;
        double low, high;
        bool integer;
        // Exactly one of these two pointers is set, the one that the integer flag selects when the
        // value is stored.
        double* real;
        int* whole;
        bool look = false; // one of the second look's keys, which come all together or not at all
        bool seen = false;
    };
    // The table stores real numbers through double pointers, while the contract's scoreFloor and
    // defaultMinScore are floats. These locals hold the values until the end.
    double overlapIou = 0, scoreFloor = 0, defaultMinScore = 0;
    Key keys[] = {
        {"input_max_side", 32, 16384, true, nullptr, &c.inputMaxSide},
        {"input_min_side", 1, 16384, true, nullptr, &c.inputMinSide},
        {"input_multiple", 1, 1024, true, nullptr, &c.inputMultiple},
        {"output_stride", 1, 256, true, nullptr, &c.outputStride},
        {"peak_window", 1, 15, true, nullptr, &c.peakWindow},
        {"overlap_iou", 0, 1, false, &overlapIou, nullptr},
        {"max_detections", 1, 10000, true, nullptr, &c.maxDetections},
        {"score_floor", 0, 1, false, &scoreFloor, nullptr},
        {"default_min_score", 0, 1, false, &defaultMinScore, nullptr},
        {"look_low", 0, 1, false, &c.lookLow, nullptr, true},
        {"look_high", 0, 1, false, &c.lookHigh, nullptr, true},
        {"look_count", 0, 100, true, nullptr, &c.lookCount, true},
        {"look_width", 1, 1024, true, nullptr, &c.lookWidth, true},
        {"look_height", 1, 1024, true, nullptr, &c.lookHeight, true},
        {"look_plate_width", 1, 1024, true, nullptr, &c.lookPlateWidth, true},
        {"look_min_zoom", 0, 64, false, &c.lookMinZoom, nullptr, true},
        {"look_max_zoom", 0, 64, false, &c.lookMaxZoom, nullptr, true},
        {"look_match_iou", 0, 1, false, &c.lookMatchIou, nullptr, true},
    };
    // Rounding is a word, not a number, so it is checked outside the table.
    bool roundingSeen = false;
    for (const MetadataEntry& entry : entries) {
        if (entry.key == "rounding") {
            if (roundingSeen) {
                result.error = "the model's metadata gives rounding twice";
                return result;
            }
            roundingSeen = true;
            if (entry.value != "half_up") {
                result.error = "the model asks for rounding \"" + entry.value +
                               "\"; this detector rounds half_up only";
                return result;
            }
            continue;
        }
        // The names in the table are distinct, so an entry matches at most one key; an entry that
        // matches none is ignored.
        for (Key& key : keys) {
            if (entry.key != key.name)
                continue;
            // A repeated key is an error even when both values agree, so the order of the entries
            // cannot change the outcome.
            if (key.seen) {
                result.error = "the model's metadata gives " + entry.key + " twice";
                return result;
            }
            key.seen = true;
            double value = 0;
            int whole = 0;
            const bool parsed =
                key.integer ? ParseNumber(entry.value, whole) : ParseNumber(entry.value, value);
            // Lets one range test serve both kinds of number.
            if (key.integer)
                value = whole;
            // The number parser accepts "nan", and every comparison with NaN is false, so the
            // negated range test refuses it.
            if (!parsed || !(value >= key.low && value <= key.high)) {
                // The bounds in the table are whole numbers, so the casts lose nothing: an
                // input_max_side of "20" is reported as not an integer from 32 to 16384.
                result.error = "the model's metadata gives " + entry.key + " \"" + entry.value +
                               "\", not a" + (key.integer ? "n integer" : " number") + " from " +
                               std::to_string(static_cast<int>(key.low)) + " to " +
                               std::to_string(static_cast<int>(key.high));
                return result;
            }
            if (key.integer)
                *key.whole = whole;
            else
                *key.real = value;
        }
    }
    // Both a flag that the second look is wanted and the key named in the message: with look_low
    // alone, the error says that look_high is lacking but look_low is given.
    const Key* lookSeen = nullptr;
    for (const Key& key : keys)
        if (key.look && key.seen)
            lookSeen = &key;
    for (const Key& key : keys) {
        if (key.seen || (key.look && lookSeen == nullptr))
            continue;
        result.error = std::string("the model's metadata lacks ") + key.name +
                       (key.look ? std::string(" but gives ") + lookSeen->name
                                 : std::string(" (a model written by train/export.py carries it)"));
        return result;
    }
    if (!roundingSeen) {
        result.error = "the model's metadata lacks rounding (a model written by train/export.py "
                       "carries it)";
        return result;
    }
    if (c.inputMinSide > c.inputMaxSide) {
        result.error = "the model's input_min_side " + std::to_string(c.inputMinSide) +
                       " is above its input_max_side " + std::to_string(c.inputMaxSide);
        return result;
    }
    // PeakBoxes reaches half the window, rounded down, to each side of a cell, so a window of 4
    // would span the same 5 cells as a window of 5.
    if (c.peakWindow % 2 == 0) {
        result.error = "the model's metadata gives peak_window " + std::to_string(c.peakWindow) +
                       ", not an odd number";
        return result;
    }
    // The stride is at least 1 by its range, so this never divides by zero. A multiple of 32 with
    // stride 4 gives padded inputs a whole number of cells; stride 5 would leave a remainder.
    if (c.inputMultiple % c.outputStride != 0) {
        result.error = "the model's input_multiple " + std::to_string(c.inputMultiple) +
                       " is not a multiple of its output_stride " + std::to_string(c.outputStride);
        return result;
    }
    if (lookSeen != nullptr) {
        // The largest side rounded up to the input multiple, as padding does: 1000 with multiple
        // 32 gives 1024.
        const int largest =
            (c.inputMaxSide + c.inputMultiple - 1) / c.inputMultiple * c.inputMultiple;
        // Equal ends pass: the band excludes its high end, so it then holds no box.
        if (c.lookLow > c.lookHigh) {
            result.error = "the model's look_low " + NumberText(c.lookLow) +
                           " is above its look_high " + NumberText(c.lookHigh);
            return result;
        }
        if (c.lookWidth % c.inputMultiple != 0 || c.lookHeight % c.inputMultiple != 0 ||
            c.lookWidth > largest || c.lookHeight > largest) {
            result.error = "the model's look window " + std::to_string(c.lookWidth) + " x " +
                           std::to_string(c.lookHeight) + " is not made of multiples of " +
                           std::to_string(c.inputMultiple) + " up to " + std::to_string(largest);
            return result;
        }
        // The table's range lets 0 through, but box coordinates are divided by the zoom. A lowest
        // zoom above 0 and in order makes the highest positive too.
        if (!(c.lookMinZoom > 0) || c.lookMinZoom > c.lookMaxZoom) {
            result.error = "the model's look zooms " + NumberText(c.lookMinZoom) + " to " +
                           NumberText(c.lookMaxZoom) + " are not above 0 and in order";
            return result;
        }
    }
    // Reached only when every check has passed; after an error these three fields keep their
    // zeros.
    c.overlapIou = overlapIou;
    c.scoreFloor = static_cast<float>(scoreFloor);
    c.defaultMinScore = static_cast<float>(defaultMinScore);
    return result;
}

} // namespace platelocate
