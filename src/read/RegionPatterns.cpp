#include "read/Read.h"

#include <cassert>

namespace platelocate {

namespace {

bool Follows(char c, char kind)
{
    const bool letter = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
    return kind == 'L' ? letter : kind == 'D' ? digit : letter || digit;
}

bool FollowsFrom(const std::string& text, const std::string& pattern)
{
    if (text.size() > pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!Follows(text[i], pattern[i]))
            return false;
    return true;
}

// Letters and digits by position, spaces and dashes left out. Where a country has more
// layouts than these, the common ones of current plates are listed.
const std::vector<std::string> EU_PATTERNS = {
    "LLDDDLL",  // Italy, France, Croatia, Slovakia, Serbia, Montenegro (AB 123 CD)
    "LLDDDDL",  // Croatia (ZG 1234 A), Poland (WA 1234A)
    "LLDDDDLL", // Croatia, Serbia, Bulgaria (ZG 1234 AB)
    "LLDDDL",   // Croatia (ZG 123 A)
    "LDDLLL",   // Romania (B 12 ABC)
    "LDDDLLL",  // Romania (B 123 ABC)
    "LLDDLLL",  // Romania (AB 12 ABC), United Kingdom (AB12 CDE)
    "LDDDDLL",  // Bulgaria (A 1234 BC)
    "DLDDDDD",  // Czech Republic (1A2 3456)
    "DLLDDDD",  // Czech Republic (1AB 2345)
    "LLDDDDD",  // Poland (WA 12345), Denmark, Norway
    "LLLDDDD",  // Poland (WSQ 1234), Greece, Germany
    "LLLDDDL",  // Poland (WSQ 123A)
    "LLLDDLL",  // Poland (WSQ 12AB)
    "LDDDDDD",  // Poland, diplomatic (W 123456)
    "DDDDLLL",  // Spain (1234 ABC)
    "DLLLDDD",  // Belgium (1 ABC 123)
    "LLLDDD",   // Hungary, Sweden, Finland, Lithuania (ABC 123), Germany
    "LLLLDDD",  // Hungary (AB CD 123), Slovenia, Germany
    "LLDDLL",   // Portugal (AB 12 CD), the Netherlands
    "DDLLDD",   // Portugal (12 AB 34), the Netherlands
    "LLDDDD",   // Latvia, Germany, Austria
    "DDDLLL",   // Estonia
    "LDDLDDD",  // Bosnia and Herzegovina (A12 B 345)
    "LLDDD",    // Germany (AB 123)
    "LLLDD",    // Germany
    "LLDD",     // Germany
};

const std::vector<std::string> US_PATTERNS = {"XXXXX", "XXXXXX", "XXXXXXX"};
const std::vector<std::string> BR_PATTERNS = {"LLLDDDD", "LLLDLDD"};

} // namespace

const char* RegionName(PlateRegion region)
{
    switch (region) {
    case PlateRegion::Us:
        return "us";
    case PlateRegion::Eu:
        return "eu";
    case PlateRegion::Br:
        return "br";
    case PlateRegion::Any:
        break;
    }
    return "any";
}

bool ParseRegion(const std::string& name, PlateRegion& region)
{
    for (const PlateRegion r :
         {PlateRegion::Any, PlateRegion::Us, PlateRegion::Eu, PlateRegion::Br})
        if (name == RegionName(r)) {
            region = r;
            return true;
        }
    return false;
}

bool TextFilter::allowsPrefix(const std::string& prefix) const
{
    if (patterns.empty())
        return true;
    for (const std::string& pattern : patterns)
        if (FollowsFrom(prefix, pattern))
            return true;
    return false;
}

const std::string* TextFilter::patternOf(const std::string& text) const
{
    for (const std::string& pattern : patterns)
        if (text.size() == pattern.size() && FollowsFrom(text, pattern))
            return &pattern;
    return nullptr;
}

std::uint64_t TextFilter::all() const
{
    assert(patterns.size() <= 64);
    return patterns.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << patterns.size()) - 1;
}

std::uint64_t TextFilter::following(std::uint64_t set, int position, char character) const
{
    std::uint64_t kept = 0;
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if ((set >> i & 1) != 0 && static_cast<std::size_t>(position) < patterns[i].size() &&
            Follows(character, patterns[i][static_cast<std::size_t>(position)]))
            kept |= std::uint64_t{1} << i;
    return kept;
}

const std::string* TextFilter::patternAt(std::uint64_t set, int length) const
{
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if ((set >> i & 1) != 0 && patterns[i].size() == static_cast<std::size_t>(length))
            return &patterns[i];
    return nullptr;
}

const TextFilter& RegionFilter(PlateRegion region)
{
    static const TextFilter any, us{US_PATTERNS}, eu{EU_PATTERNS}, br{BR_PATTERNS};
    switch (region) {
    case PlateRegion::Us:
        return us;
    case PlateRegion::Eu:
        return eu;
    case PlateRegion::Br:
        return br;
    case PlateRegion::Any:
        break;
    }
    return any;
}

} // namespace platelocate
