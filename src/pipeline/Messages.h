#pragma once

// The fixed texts of the driver, each printed exactly as it stands.
namespace platelocate::messages {

constexpr const char* USAGE = "Usage: %s oldfile newfile\n";
constexpr const char* LOAD_ERROR_NAMED = "%s -> Load image error.\n";
constexpr const char* UNSUPPORTED_FORMAT = "%s -> Unsupported image format.\n";
constexpr const char* WOULD_OVERWRITE = "%s -> Output would overwrite the photograph.\n";
constexpr const char* SAVE_GRAYING = "Save image error in Graying.\n";
constexpr const char* SAVE_EQUALIZATION = "Save image error in HistogramEqualization.\n";
constexpr const char* LOAD_SMOOTHED = "Load image error in GaussianSmooth.\n";
constexpr const char* COULD_NOT_LOAD = "Could not load image file.\n";
constexpr const char* LOAD_ERROR = "Load image error.\n";
constexpr const char* COULD_NOT_SAVE = "Could not save image.\n";
constexpr const char* OUTPUT_FAILED = "Could not write the results to standard output.\n";
constexpr const char* NO_PLATE_CAPTION = "Attention";
constexpr const char* NO_PLATE_TEXT = "Could not find any license plate, please try other method.";

} // namespace platelocate::messages
