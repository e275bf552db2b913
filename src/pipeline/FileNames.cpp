/*
 * Builds the paths a run writes to from the two names it is given, and sets every preview switch
 * from one build setting.
 */
#include "pipeline/Pipeline.h"

namespace platelocate {

std::string ReplaceExtension(const std::string& name, const std::string& suffix)
{
    // A "." in a directory name must not cut the path there, so only the last component counts.
    const std::size_t slash = name.rfind('/');
    const std::size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
    // Leading dots belong to the name, so ".a.b" is cut to ".a"; a component of dots alone is kept
    // whole.
    const std::size_t firstOther = name.find_first_not_of('.', componentStart);
    std::size_t cut = std::string::npos;
    // The first dot cuts, not the last: "d.1/x.tar.gz" leaves "d.1/x".
    if (firstOther != std::string::npos)
        cut = name.find('.', firstOther);
    return name.substr(0, cut) + suffix;
}

RunFiles RunFilesOf(const std::string& oldFile, const std::string& newFile)
{
    // Filled by position, so the order must match the members of RunFiles.
    return {ReplaceExtension(newFile, "_Graying.bmp"),
            ReplaceExtension(newFile, "_HistogramEqualization.bmp"),
            ReplaceExtension(newFile, "_GaussianSmooth.bmp"),
            ReplaceExtension(newFile, "_Canny.bmp"),
            ReplaceExtension(newFile, "_RoughLocation.bmp"),
            ReplaceExtension(oldFile, "_display.jpg"),
            "temp_Binary.jpg",
            ReplaceExtension(oldFile, "_AccurateExtraction.jpg")};
}

std::vector<std::string> RunFiles::all() const
{
    // RunPipeline compares each of these with the photograph, so an output missing here could
    // overwrite it.
    return {gray, equalized, smoothed, roughEdges, roughLocated, display, refined, fineEdges};
}

PreviewFlags CompiledPreviews()
{
    constexpr bool previews = PLATELOCATE_PREVIEWS;
    return {previews, previews, previews, previews, previews, previews, previews, previews};
}

} // namespace platelocate
