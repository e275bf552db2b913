#include "rough/Rough.h"

namespace platelocate {
// placeholder until rough location lands
std::vector<PlateCandidate> RoughLocation(GrayView, const RoughSettings&, LabelScratch&,
                                          std::ostream&)
{
    return {};
}
bool AnyValid(const std::vector<PlateCandidate>& candidates)
{
    for (const PlateCandidate& c : candidates)
        if (c.valid)
            return true;
    return false;
}
} // namespace platelocate
