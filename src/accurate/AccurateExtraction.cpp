#include "accurate/Accurate.h"

namespace platelocate {
// placeholder until refinement lands
void AccurateExtraction(const cv::Mat&, int, int, std::vector<PlateCandidate>&, const std::string&,
                        bool, const StageIo&, LabelScratch&, std::ostream&, std::ostream&)
{
}
} // namespace platelocate
