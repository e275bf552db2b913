#pragma once

// The library's front: how MakeLocator reaches each method's locator, and what the front ends
// (platelocate-batch, the Python module) share around it.

#include "platelocate/locator.hpp"
#include "platelocate/reader.hpp"

#include <memory>
#include <string>
#include <vector>

namespace platelocate {

// Each method's locator, made by MakeLocator from options it has checked. A method's folder
// holds its own.
std::unique_ptr<const Locator> MakeEdgeLocator(const LocateOptions& options);
std::unique_ptr<const Locator> MakeLearnedLocator(const LocateOptions& options);

// A box of a method that finds boxes, as a plate: left = x, right = x + width - 1, bottom = y,
// top = y + height - 1, as the edge method's plates print them; `box` lies inside the photograph.
Plate PlateOfBox(const cv::Rect& box, std::optional<float> score);

// The locator of `options` for a front end, or null with `error` set to one line that names the
// options as `spelling` does: a method whose model is not given and has no default, or a model
// that cannot be loaded.
std::shared_ptr<const Locator> LoadLocator(const LocateOptions& options, OptionSpelling spelling,
                                           std::string& error);

// The model a locator of `options` loads, by its name: the file or the name of its bytes, or the
// default model; empty for a method without one.
std::string ModelName(const LocateOptions& options);
// The reader's model a locator of `options` loads: the file, or the default one; empty when it
// does not read.
std::string ReaderModelName(const LocateOptions& options);

// The step that reads every plate of a result with `reader` (Plate::reading), in `region`. A
// plate it cannot read sets the result's error.
std::shared_ptr<const PlateStep> MakeReadStep(std::shared_ptr<const PlateReader> reader,
                                              PlateRegion region);

// Every field of the edge method's settings as "name=value", in the record's order.
std::vector<std::string> DescribeSettings(const PipelineSettings& settings);

} // namespace platelocate
