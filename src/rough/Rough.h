#pragma once

#include "platelocate/core.hpp"
#include "rough/GrayView.h"

#include <cstdint>
#include <vector>

namespace platelocate {

// Only this exact value is an edge for the fills; 254 and the rest are background.
constexpr std::uint8_t EDGE_PIXEL = 255;

// One 8-connected component of the rough edge image that passed the shape test, with its box.
struct EdgeComponent : EdgeBox
{
    int id = 0;         // 1, 2, ... in scan order of the seeds
    int group = -1;     // -1 until grouping numbers it
    int pixelCount = 0; // as labelling counted them
    int peerCount = 0;  // grouping: the components of its row that it found, itself included
    int seedX = 0;      // first pixel in scan order: smallest row, then smallest column
    int seedY = 0;
    bool keep = true;     // cleared by the peer-size filter
    bool removed = false; // out of the list: skipped by every later walk until compaction
    double height = 0;    // of the box, top - bottom + 1
    double width = 0;     // right - left + 1
};
// the filters walk the list many times: a record fills one 64-byte cache line
static_assert(sizeof(EdgeComponent) <= 64);

// Why a candidate lost its validity; None while it is valid.
using Rejection = RejectionReason;

// One record per group number, with the rectangle that grouping and then refinement give it.
struct PlateCandidate : EdgeBox
{
    int id = 0;
    int memberCount = 0;
    bool valid = false;
    Rejection rejection = Rejection::None;
};

// Working memory of every fill, owned by the caller and reused for one image after another.
// When it holds what: a stage asks for the map of the image it fills (Prepare or Fit), which
// sizes it then; the allocation only grows, so a smaller image reuses a larger one's memory, and
// it is kept from one image to the next until Release gives it back.
struct LabelScratch
{
    std::vector<std::uint8_t> visitedMap; // one flag per pixel, row after row
    int mapWidth = 0;
    int mapHeight = 0;
    std::vector<Pixel> pointStack; // the explicit stack: fills never recurse
    std::vector<Pixel> pixelTrail; // pixels of the component being labelled

    // Sizes the map for an image and clears every flag: before labelling a whole image.
    void Prepare(int width, int height);
    // Sizes the map for an image unless it already is, keeping the flags then: for fills that
    // clear the flags of their own window.
    void Fit(int width, int height);
    // Gives the map's memory back while no fill runs; the next Prepare or Fit allocates it again.
    void Release();
    std::uint8_t& visited(int x, int y)
    {
        return visitedMap[static_cast<std::size_t>(y) * static_cast<std::size_t>(mapWidth) +
                          static_cast<std::size_t>(x)];
    }
};

constexpr double PEER_WIDTH_RATIO_MAX = 1.4;

// The largest plate, as shares of the photograph's width and height: grouping tests the row of
// characters against them, refinement the window after its margins and widening.
constexpr double MAX_PLATE_WIDTH_SHARE = 0.7;
constexpr double MAX_PLATE_HEIGHT_SHARE = 0.5;

// What labelling measures of a component: its box and its pixel count.
struct LabelledComponent : EdgeBox
{
    int pixelCount = 0;
};

// The one fill that labels: flags every pixel of the seed's 8-connected component of
// EDGE_PIXEL values in `visitedMap` (the seed itself unflagged and an edge pixel), records them
// in `pixelTrail` and measures the component.
LabelledComponent LabelComponent(GrayView edgeImage, int seedX, int seedY, LabelScratch& scratch);

// Sets the seed's 8-connected component of EDGE_PIXEL values to 0; nothing else changes.
void EraseComponent(GrayView edgeImage, int seedX, int seedY, LabelScratch& scratch);

// Labels every component, keeps the character-shaped ones as records in scan order and clears
// every other component from the image.
std::vector<EdgeComponent>
ExtractCharComponents(GrayView edgeImage, const PipelineSettings& settings, LabelScratch& scratch);

// Clears `keep` of the components that lack density or a peer of similar size.
void PeerSizeFilter(std::vector<EdgeComponent>& components, double peerWidthRatioMin,
                    double peerHeightRatioMax, double peerHeightRatioMin);

// Erases and drops every component whose `keep` is cleared.
void RemoveUnkept(GrayView edgeImage, std::vector<EdgeComponent>& components,
                  LabelScratch& scratch);

// Erases and drops every component without a neighbour of similar size in its row.
void NeighbourFilter(GrayView edgeImage, std::vector<EdgeComponent>& components,
                     LabelScratch& scratch);

// Groups the components into rows, erases those with too few row-mates and returns one record
// per group number given out (valid or not).
std::vector<PlateCandidate>
GroupCandidates(GrayView edgeImage, std::vector<EdgeComponent>& components, LabelScratch& scratch);

struct RoughResult
{
    int componentCount = 0;                 // character-shaped components, before the filters
    std::vector<PlateCandidate> candidates; // one per group number, valid or not
};

// The whole rough location on the rough edge image, which it edits in place.
RoughResult RoughLocation(GrayView edgeImage, const PipelineSettings& settings,
                          LabelScratch& scratch);

// The candidate list exists only while at least one record is valid.
bool AnyValid(const std::vector<PlateCandidate>& candidates);

} // namespace platelocate
