/*
 * Offers LocatePlates behind the Locator interface, through a factory that returns only the base
 * type.
 */
#include "locate/Locate.h"

namespace platelocate {

namespace {

// The program's method: LocatePlates with the options' settings.
class EdgeLocator final : public Locator
{
public:
    explicit EdgeLocator(const LocateOptions& options)
        : Locator(options), settings_(options.settings)
    {}

private:
    LocateResult find(const cv::Mat& photo, LocateScratch& scratch) const override
    {
        return LocatePlates(photo, settings_, scratch);
    }

    // Copied at construction, so later changes to the caller's options do not reach this locator.
    PipelineSettings settings_;
};

} // namespace

std::unique_ptr<const Locator> MakeEdgeLocator(const LocateOptions& options)
{
    return std::make_unique<const EdgeLocator>(options);
}

} // namespace platelocate
