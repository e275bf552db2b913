/*
 * Runs a shared plate reader over each plate already in the result, passing the photograph, the
 * plate's box and the region fixed at construction, and turns a std::exception into the result's
 * error text.
 */
#include "locate/Locate.h"

#include <stdexcept>

namespace platelocate {

namespace {

class ReadStep final : public PlateStep
{
public:
    ReadStep(std::shared_ptr<const PlateReader> reader, PlateRegion region)
        : reader_(std::move(reader)), region_(region)
    {}

    void run(const cv::Mat& photo, LocateResult& result) const override
    {
        try {
            for (Plate& plate : result.plates)
                plate.reading = reader_->read(photo, plate.box(), region_);
            // Reached only if no plate threw; otherwise the plates before the failing one keep
            // their new readings.
            result.read = true;
        } catch (const std::exception& exception) {
            result.error = exception.what();
        }
    }

private:
    std::shared_ptr<const PlateReader> reader_;
    PlateRegion region_;
};

} // namespace

std::shared_ptr<const PlateStep> MakeReadStep(std::shared_ptr<const PlateReader> reader,
                                              PlateRegion region)
{
    return std::make_shared<const ReadStep>(std::move(reader), region);
}

} // namespace platelocate
