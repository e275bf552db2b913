#include "batch/Batch.h"

#include <algorithm>
#include <stdexcept>

namespace platelocate {

Plate ScoredPlate(const cv::Rect& box, float score)
{
    Plate plate;
    plate.left = box.x;
    plate.right = box.x + box.width - 1;
    plate.bottom = box.y; // the smaller row index, as the edge method's plates have it
    plate.top = box.y + box.height - 1;
    plate.ratio = static_cast<double>(box.width) / box.height;
    plate.score = score;
    plate.clipped = box; // the detector's boxes lie inside the photograph
    return plate;
}

bool ScoresPlates(Method method)
{
    switch (method) {
    case Method::Edges:
        return false;
    case Method::Learned:
        return true;
    }
    return false;
}

std::string PrepareMethod(BatchOptions& options)
{
    switch (options.method) {
    case Method::Edges:
        return "";
    case Method::Learned:
        if (options.model.empty() && DefaultModelPath().empty())
            return "no model for --method learned: give --model FILE or set PLATELOCATE_MODEL";
        try {
            options.detector = std::make_shared<const PlateDetector>(
                options.model.empty() ? PlateDetector() : PlateDetector(options.model));
        } catch (const std::exception& exception) {
            return exception.what();
        }
        return "";
    }
    return "";
}

LocateResult LocateWithMethod(const cv::Mat& photo, const BatchOptions& options,
                              LocateScratch& scratch, std::vector<Plate>& belowMinScore)
{
    belowMinScore.clear();
    switch (options.method) {
    case Method::Edges:
        return LocatePlates(photo, options.settings, Method::Edges, scratch);
    case Method::Learned:
        break;
    }
    LocateResult result;
    if (photo.empty() || photo.dims != 2) {
        result.error = photo.empty() ? "empty image" : "not a two-dimensional image";
        return result;
    }
    if (options.detector == nullptr) {
        result.error = "the learned method has no model loaded";
        return result;
    }
    std::vector<DetectedPlate> found;
    try {
        // boxes below the minimum score too: the greedy suppression keeps the same boxes above
        // it whatever the floor, since a box is only ever dropped for a better one
        found = options.detector->detect(photo, std::min(LEARNED_FLOOR, options.minScore));
    } catch (const std::invalid_argument& exception) {
        result.error = exception.what();
        return result;
    }
    result.width = photo.cols;
    result.height = photo.rows;
    for (const DetectedPlate& plate : found)
        (plate.score >= options.minScore ? result.plates : belowMinScore)
            .push_back(ScoredPlate(plate.box, plate.score));
    return result;
}

} // namespace platelocate
