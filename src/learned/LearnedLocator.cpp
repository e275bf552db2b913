#include "locate/Locate.h"

#include <algorithm>
#include <stdexcept>

namespace platelocate {

namespace {

PlateDetector DetectorOf(const LocateOptions& options)
{
    if (!options.modelBytes.empty())
        return PlateDetector(options.modelBytes, ModelName(options));
    return options.modelPath.empty() ? PlateDetector() : PlateDetector(options.modelPath);
}

// The learned method: PlateDetector's boxes as plates with their score, split at the minimum
// score.
class LearnedLocator final : public Locator
{
public:
    explicit LearnedLocator(const LocateOptions& options)
        : Locator(options), detector_(DetectorOf(options)), minScore_(options.minScore),
          floor_(detector_.scoreFloor())
    {}

    std::string model() const override { return detector_.modelPath(); }

private:
    LocateResult find(const cv::Mat& photo, LocateScratch&) const override
    {
        LocateResult result;
        if (photo.empty() || photo.dims != 2) {
            result.error = photo.empty() ? "empty image" : "not a two-dimensional image";
            return result;
        }
        std::vector<DetectedPlate> found;
        try {
            // boxes below the minimum score too, down to the model's floor (or the minimum
            // score, when lower): they are the result's belowMinScore, for the score curve and
            // the misses. The greedy suppression keeps the same boxes above the minimum score
            // whatever the floor, since a box is only ever dropped for a better one
            found = detector_.detect(photo, std::min(floor_, minScore_));
        } catch (const std::invalid_argument& exception) {
            result.error = exception.what();
            return result;
        }
        result.width = photo.cols;
        result.height = photo.rows;
        result.minScore = minScore_;
        result.scoreFloor = floor_;
        for (const DetectedPlate& plate : found)
            (plate.score >= minScore_ ? result.plates : result.belowMinScore)
                .push_back(PlateOfBox(plate.box, plate.score));
        return result;
    }

    PlateDetector detector_;
    float minScore_;
    float floor_;
};

} // namespace

std::unique_ptr<const Locator> MakeLearnedLocator(const LocateOptions& options)
{
    return std::make_unique<const LearnedLocator>(options);
}

} // namespace platelocate
