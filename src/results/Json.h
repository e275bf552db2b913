#pragma once

// JSON text, and the JSON line of one photograph or frame that platelocate-batch writes and
// Python's Result.to_dict() reads back.

#include <string>
#include <string_view>

namespace platelocate {

struct PhotoOutcome;
struct PlateTrack;

// JSON text. Valid UTF-8 passes through; each byte that is not part of valid UTF-8 becomes
// U+FFFD. Control characters, quotes and backslashes are escaped.
std::string JsonString(std::string_view text);
bool IsValidUtf8(std::string_view text);
// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
// The exact bytes of a name that JSON cannot carry: printable ASCII but "%" as it is, every
// other byte as %XX.
std::string PercentEncoded(std::string_view bytes);
// Shortest text that reads back as the same double.
std::string JsonNumber(double value);
std::string FixedNumber(double value, int decimals);

// The photograph's line of JSON Lines, "\n" included.
std::string PhotoJsonLine(const PhotoOutcome& outcome);

// The line of a plate followed through consecutive analysed frames of `video`, with the text
// they voted for; "\n" included.
std::string TrackJsonLine(const std::string& video, const PlateTrack& track);

} // namespace platelocate
