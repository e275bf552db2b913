#include "pipeline/Pipeline.h"

namespace platelocate {

std::string ReplaceExtension(const std::string& name, const std::string& suffix)
{
    // A "." in a directory name must not cut the path there, so only the last component counts.
    const std::size_t slash = name.rfind('/');
    const std::size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t firstOther = name.find_first_not_of('.', componentStart);
    std::size_t cut = std::string::npos;
    if (firstOther != std::string::npos)
        cut = name.find('.', firstOther);
    return name.substr(0, cut) + suffix;
}

} // namespace platelocate
