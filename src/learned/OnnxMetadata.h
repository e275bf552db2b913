#pragma once

// The key/value pairs an ONNX model file carries beside its graph (ModelProto.metadata_props),
// read without a protocol buffer library: the detector reads its numbers from them, and any
// other model of the project can read its own.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platelocate {

struct MetadataEntry
{
    std::string key, value;
};

struct MetadataResult
{
    std::vector<MetadataEntry> entries;
    std::string error; // empty when the bytes were read
};

// The metadata_props of a serialized ONNX ModelProto, in file order, read from its top-level
// fields alone (the graph is skipped by its length). Every length is checked against the
// bytes that are left; groups and unknown wire types are refused, and so is a damaged entry.
MetadataResult ReadOnnxMetadata(std::span<const std::uint8_t> bytes);

} // namespace platelocate
