#include "overlay/Overlay.h"

namespace platelocate {
// placeholder until the overlay lands
void DisplayCandidates(const cv::Mat&, const std::string&, const std::vector<PlateCandidate>&,
                       bool, const StageIo&, std::ostream&)
{
}
} // namespace platelocate
