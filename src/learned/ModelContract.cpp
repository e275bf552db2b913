#include "learned/Learned.h"

#include <charconv>
#include <string>

namespace platelocate {

namespace {

template <typename Number> bool ParseNumber(const std::string& text, Number& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && !text.empty();
}

} // namespace

ContractResult ReadContract(const std::vector<MetadataEntry>& entries)
{
    ContractResult result;
    ModelContract& c = result.contract;
    // every key the detector needs, with its range
    struct Key
    {
        const char* name;
        double low, high;
        bool integer;
        double* real;
        int* whole;
        bool seen = false;
    };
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
    };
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
        for (Key& key : keys) {
            if (entry.key != key.name)
                continue;
            if (key.seen) {
                result.error = "the model's metadata gives " + entry.key + " twice";
                return result;
            }
            key.seen = true;
            double value = 0;
            int whole = 0;
            const bool parsed =
                key.integer ? ParseNumber(entry.value, whole) : ParseNumber(entry.value, value);
            if (key.integer)
                value = whole;
            if (!parsed || !(value >= key.low && value <= key.high)) {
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
    for (const Key& key : keys)
        if (!key.seen) {
            result.error = std::string("the model's metadata lacks ") + key.name +
                           " (a model written by train/export.py carries it)";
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
    if (c.peakWindow % 2 == 0) {
        result.error = "the model's metadata gives peak_window " + std::to_string(c.peakWindow) +
                       ", not an odd number";
        return result;
    }
    if (c.inputMultiple % c.outputStride != 0) {
        result.error = "the model's input_multiple " + std::to_string(c.inputMultiple) +
                       " is not a multiple of its output_stride " + std::to_string(c.outputStride);
        return result;
    }
    c.overlapIou = overlapIou;
    c.scoreFloor = static_cast<float>(scoreFloor);
    c.defaultMinScore = static_cast<float>(defaultMinScore);
    return result;
}

} // namespace platelocate
