/*
 * Checks which pixels DrawCandidates turns red by drawing on a 6 x 5 image and comparing the
 * result with a text picture. A DrawCase holds the boxes and the rows expected afterwards; the
 * test body draws the boxes, and Render turns the pixels back into text, so missing and surplus
 * pixels both show.
 */
#include "Candidates.h"
#include "overlay/Overlay.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace platelocate::test {

namespace {

// OpenCV keeps colour pixels in blue, green, red order, so pure red has its 255 last. GROUND holds
// no 255, which the byte count in the test depends on.
const cv::Vec3b RED(0, 0, 255);
const cv::Vec3b GROUND(10, 20, 30);

// '#' for pure red, '.' for `ground`, '?' for anything else; row 0 is the buffer's first row.
std::vector<std::string> Render(const cv::Mat& image, cv::Vec3b ground)
{
    std::vector<std::string> rows;
    for (int y = 0; y < image.rows; ++y) {
        std::string row;
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
            row += p == RED ? '#' : p == ground ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

struct DrawCase
{
    const char* name;
    std::vector<PlateCandidate> candidates;
    std::vector<std::string> after; // 6 columns, 5 rows
    friend void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }
};

class DrawCandidatesTest : public testing::TestWithParam<DrawCase>
{};

TEST_P(DrawCandidatesTest, OutlinesExactlyTheValidBoxes)
{
    // a ROI, so drawing that takes the width for the row step lands in the wrong place
    cv::Mat whole(7, 9, CV_8UC3, cv::Scalar(GROUND[0], GROUND[1], GROUND[2]));
    // The view shares the memory of the 9-column image: its rows hold 18 bytes of pixels but start
    // 27 bytes apart.
    cv::Mat image = whole(cv::Rect(1, 1, 6, 5));
    DrawCandidates(image, GetParam().candidates);
    EXPECT_EQ(Render(image, GROUND), GetParam().after);
    // Seen as single bytes, a red pixel adds one 255 and a ground pixel none, so equal counts mean
    // no red outside the view.
    EXPECT_EQ(cv::countNonZero(whole.reshape(1) == 255), cv::countNonZero(image.reshape(1) == 255))
        << "nothing outside the view is drawn";
}

// Box edges are inclusive, and a side beyond the image is dropped, not moved to the border. With
// Candidate(-1, 3, 1, 5) the sides at column -1 and row 5 vanish; row 1 from column 0 to 3 and
// column 3 from row 1 to 4 remain.
INSTANTIATE_TEST_SUITE_P(
    Boxes, DrawCandidatesTest,
    testing::Values(DrawCase{"RowsInMemoryOrder",
                             {Candidate(1, 4, 1, 3)},
                             {"......", ".####.", ".#..#.", ".####.", "......"}},
                    DrawCase{"LeftEqualsRight",
                             {Candidate(2, 2, 0, 2)},
                             {"..#...", "..#...", "..#...", "......", "......"}},
                    DrawCase{"BottomEqualsTop",
                             {Candidate(0, 3, 4, 4)},
                             {"......", "......", "......", "......", "####.."}},
                    DrawCase{"InvalidIsSkipped",
                             {Invalid(Candidate(1, 4, 1, 3), Rejection::TooFewMembers),
                              Candidate(0, 0, 0, 0)},
                             {"#.....", "......", "......", "......", "......"}},
                    DrawCase{"OverlappingBoxes",
                             {Candidate(0, 2, 0, 2), Candidate(2, 5, 2, 4)},
                             {"###...", "#.#...", "######", "..#..#", "..####"}},
                    DrawCase{"PastLeftAndTop",
                             {Candidate(-1, 3, 1, 5)},
                             {"......", "####..", "...#..", "...#..", "...#.."}},
                    DrawCase{"PastRight",
                             {Candidate(2, 6, 0, 2)},
                             {"..####", "..#...", "..####", "......", "......"}},
                    DrawCase{"PastEverySide",
                             {Candidate(-1, 6, -1, 5)},
                             {"......", "......", "......", "......", "......"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace platelocate::test
