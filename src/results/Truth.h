#pragma once

// Ground truth beside a photograph, and how the plates found compare with it.

#include "platelocate/platelocate.hpp"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace platelocate {

// Ground truth beside a photograph: NAME.txt for NAME.ext, one line per plate,
// "FILE x y w h TEXT" separated by tabs (or by spaces when a line has no tab), x and y the top
// left corner with y counted from the top row.
struct TruthPlate
{
    cv::Rect box;
    std::string text;
};

struct TruthFile
{
    bool present = false; // false when there is no such file: the photograph has no plate
    std::vector<TruthPlate> plates;
    std::string error;         // a line that cannot be read, or a file that cannot be opened
    bool fileMismatch = false; // a line's FILE names another file than the photograph
};

// The longest line a ground-truth file may have.
constexpr std::size_t MAX_TRUTH_LINE = 4096;

std::string TruthFileName(const std::string& photoPath);
// `photoName`, when given, is the photograph's file name that the FILE column should hold. A
// box has w, h > 0 and its corners x, y, x + w, y + h within the range of int.
TruthFile ParseTruth(std::istream& in, const std::string& fileName,
                     const std::string& photoName = "");
// Only a regular file (after following links) is read: a pipe, a device or a folder of that
// name is an error, never a wait or an endless read.
TruthFile ReadTruth(const std::string& photoPath);

// Areas in 64 bits: a box within the range of int can still cover more pixels than int counts.
std::int64_t BoxArea(const cv::Rect& box);
std::int64_t OverlapArea(const cv::Rect& a, const cv::Rect& b);

// Intersection over union of two boxes of whole pixels (x, y, width, height).
double IntersectionOverUnion(const cv::Rect& a, const cv::Rect& b);

struct BoxMatch
{
    int truth = 0; // index into the truth boxes
    int found = 0; // index into the found boxes
    double iou = 0;
};

// One-to-one matching: pairs with IoU >= threshold are taken from the highest IoU down (ties in
// index order), each box in at most one pair.
std::vector<BoxMatch> MatchBoxes(const std::vector<cv::Rect>& truth,
                                 const std::vector<cv::Rect>& found, double threshold);

constexpr double STRICT_IOU = 0.5;
constexpr double LOOSE_IOU = 0.3;
// A box below the minimum score is kept, as a rejected one, when its IoU with a ground-truth
// plate reaches this.
constexpr double REJECTED_IOU = 0.3;

// The scores at which the summary of a method that scores gives recall and precision: 0.1, ...,
// 0.9.
constexpr int CURVE_POINTS = 9;
float CurveScore(int point);

// How one photograph's plates compare with its truth.
struct PhotoScore
{
    int truthPlates = 0;
    int foundPlates = 0;
    int matchedStrict = 0;             // at IoU 0.5
    int matchedLoose = 0;              // at IoU 0.3
    std::vector<int> truthMatchStrict; // per truth plate: index of its found plate, or -1
    std::vector<int> truthMatchLoose;
    std::vector<int> foundMatchStrict; // per found plate: index of its truth plate, or -1
    std::vector<double> truthBestIou;  // per truth plate: best IoU with any found plate
    // Per point of the score curve, for a method that scores its plates (empty otherwise): the
    // plates of at least CurveScore(point) and how many of them match the truth at IoU 0.5.
    std::vector<int> foundAtScore;
    std::vector<int> matchedAtScore;
    // Of the truth plates matched at IoU 0.5 to a plate that was read: how many, how many read
    // exactly (the text equals the truth's), and the characters to change and the truth's
    // characters, for the character error rate.
    int readPlates = 0;
    int readExactly = 0;
    int characterErrors = 0;
    int truthCharacters = 0;
};

// How one photograph's plates compare with its truth; the texts of the plates that were read
// with those of the truth plates they match at IoU 0.5.
PhotoScore ScorePhoto(const std::vector<TruthPlate>& truth, const std::vector<Plate>& plates);

// The characters to insert, delete or replace to turn one text into the other (Levenshtein).
int EditDistance(const std::string& a, const std::string& b);
// Fills the score curve of `score` from every box that the method scored, those below its
// minimum score included.
void ScoreCurve(const std::vector<TruthPlate>& truth, const std::vector<Plate>& scored,
                PhotoScore& score);

// A rough candidate's rectangle as x, y (counted from the top row), width and height.
cv::Rect CandidateBox(const RoughCandidate& candidate);

} // namespace platelocate
