#pragma once

// The program's fixed texts, each printed exactly as it stands. The patterns take printf
// arguments.
namespace platelocate::messages {

// standard output
constexpr const char* ORIGINAL_SIZE = "Original image size: %d x %d, \n";
// cv::Mat has no bottom-left origin: every photograph is addressed from its first row
constexpr const char* ORIGIN = "The origin: TopLeft,\n";
constexpr const char* CHANNELS = "Channels = %d.\n";
constexpr const char* COMPONENT_COUNT = "count = %d\n";
constexpr const char* GROUP_TOTAL = "total group: %d \n";

// standard error
constexpr const char* USAGE = "Usage: %s oldfile newfile\n";
constexpr const char* TOO_LARGE = "%s -> Image too large: %d x %d pixels, at most %lld.\n";
constexpr const char* LOAD_ERROR_NAMED = "%s -> Load image error.\n";
constexpr const char* UNSUPPORTED_FORMAT = "%s -> Unsupported image format.\n";
constexpr const char* WOULD_OVERWRITE = "%s -> Output would overwrite the photograph.\n";
constexpr const char* SAVE_GRAYING = "Save image error in Graying.\n";
constexpr const char* SAVE_EQUALIZATION = "Save image error in HistogramEqualization.\n";
constexpr const char* SAVE_SMOOTHING = "Save image error in GaussianSmooth.\n";
constexpr const char* LOAD_SMOOTHED = "Load image error in GaussianSmooth.\n";
constexpr const char* COULD_NOT_LOAD = "Could not load image file.\n";
constexpr const char* LOAD_ERROR = "Load image error.\n";
constexpr const char* COULD_NOT_SAVE = "Could not save image.\n";
constexpr const char* COULD_NOT_SAVE_NAMED = "Could not save image: %s.\n";
constexpr const char* OUTPUT_FAILED = "Could not write the results to standard output.\n";
constexpr const char* NO_PLATE_CAPTION = "Attention";
constexpr const char* NO_PLATE_TEXT = "Could not find any license plate, please try other method.";

// window titles; the equalized and the smoothed picture are titled with their file names
constexpr const char* ORIGINAL_TITLE = "Original image";
constexpr const char* GRAY_TITLE = "Graying";
constexpr const char* ROUGH_EDGES_TITLE = "Canny";
constexpr const char* ROUGH_LOCATION_TITLE = "rough location";
constexpr const char* DISPLAY_TITLE = "Display";
constexpr const char* REFINED_TITLE = "Accurate Extraction";

} // namespace platelocate::messages
