/*
 * Derives the rough-location settings from the full set, and builds default settings whose preview
 * switches follow the build.
 */
#include "pipeline/Pipeline.h"

namespace platelocate {

RoughSettings PipelineSettings::Rough() const
{
    // Filled by position, so this order must match the fields of RoughSettings.
    return {charRatioMin1,     charRatioMax1,      charRatioMin2,     charRatioMax2,
            peerWidthRatioMin, peerHeightRatioMax, peerHeightRatioMin};
}

PipelineSettings CompiledSettings()
{
    PipelineSettings settings;
    constexpr bool previews = PLATELOCATE_PREVIEWS;
    settings.showOriginal = settings.showGraying = settings.showEqualization =
        settings.showSmoothing = settings.showCanny = settings.showRoughLocation =
            settings.showDisplay = settings.showAccurateExtraction = previews;
    return settings;
}

} // namespace platelocate
