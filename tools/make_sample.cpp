// Draws the project's sample photograph: the front of a car with a light licence plate of dark
// characters, in the proportions the locator looks for (a row of character-shaped strokes,
// a plate of several times its height in width, a clear margin inside the plate's border).
//
//   make_sample OUTPUT            the sample scene, 800 x 600
//   make_sample --flat OUTPUT     a flat gray picture without any edge, 320 x 240
#include <algorithm>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

// Characters about 22 pixels high: a row of them, widened to plate proportions, stays well
// inside 0.7 of the picture's width.
constexpr double FONT_SCALE = 0.85;

cv::Mat DrawScene()
{
    cv::Mat scene(600, 800, CV_8UC3);
    // sky fading into a road
    for (int y = 0; y < scene.rows; ++y) {
        const double t = y / double(scene.rows - 1);
        scene.row(y).setTo(cv::Scalar(200 - 90 * t, 185 - 85 * t, 170 - 80 * t));
    }
    // body, windscreen, bonnet line
    cv::rectangle(scene, cv::Rect(110, 170, 580, 340), cv::Scalar(60, 40, 150), cv::FILLED);
    cv::rectangle(scene, cv::Rect(190, 90, 420, 110), cv::Scalar(60, 40, 150), cv::FILLED);
    cv::rectangle(scene, cv::Rect(215, 105, 370, 85), cv::Scalar(110, 90, 70), cv::FILLED);
    // headlights
    cv::ellipse(scene, cv::Point(190, 270), cv::Size(55, 30), 0, 0, 360, cv::Scalar(225, 235, 240),
                cv::FILLED);
    cv::ellipse(scene, cv::Point(610, 270), cv::Size(55, 30), 0, 0, 360, cv::Scalar(225, 235, 240),
                cv::FILLED);
    // grille: long bars, nothing shaped like a character
    cv::rectangle(scene, cv::Rect(290, 240, 220, 70), cv::Scalar(35, 35, 35), cv::FILLED);
    for (int y = 250; y < 305; y += 12)
        cv::rectangle(scene, cv::Rect(298, y, 204, 4), cv::Scalar(95, 95, 95), cv::FILLED);
    // bumper
    cv::rectangle(scene, cv::Rect(100, 380, 600, 30), cv::Scalar(45, 45, 45), cv::FILLED);
    // wheels under the body
    cv::rectangle(scene, cv::Rect(130, 510, 90, 60), cv::Scalar(25, 25, 25), cv::FILLED);
    cv::rectangle(scene, cv::Rect(580, 510, 90, 60), cv::Scalar(25, 25, 25), cv::FILLED);

    // the plate: a light panel, a dark border, and dark characters well inside it
    const cv::Rect plate(310, 432, 180, 46);
    cv::rectangle(scene, plate, cv::Scalar(235, 240, 240), cv::FILLED);
    cv::rectangle(scene, plate, cv::Scalar(30, 30, 30), 2);
    // Condensed characters, drawn one by one with clear space between them so that no two
    // characters' edges touch; the wider gap between the letters and the digits stays below
    // the width that refinement cuts at.
    const std::string text = "KX5829";
    std::vector<cv::Mat> glyphs;
    int textWidth = 0;
    int textHeight = 0;
    for (const char c : text) {
        cv::Mat canvas(60, 60, CV_8UC1, cv::Scalar(0));
        cv::putText(canvas, std::string(1, c), cv::Point(10, 45), cv::FONT_HERSHEY_SIMPLEX,
                    FONT_SCALE, cv::Scalar(255), 3, cv::LINE_8);
        const cv::Rect ink = cv::boundingRect(canvas);
        cv::Mat glyph;
        cv::resize(canvas(ink), glyph, cv::Size(ink.width * 3 / 4, ink.height), 0, 0,
                   cv::INTER_NEAREST);
        glyphs.push_back(glyph);
        textWidth += glyph.cols;
        textHeight = std::max(textHeight, glyph.rows);
    }
    constexpr int GAP = 7;
    constexpr int GROUP_GAP = 13;
    textWidth += GAP * int(text.size() - 2) + GROUP_GAP;
    int x = plate.x + (plate.width - textWidth) / 2;
    const int y = plate.y + (plate.height - textHeight) / 2;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const cv::Mat& glyph = glyphs[i];
        scene(cv::Rect(x, y + textHeight - glyph.rows, glyph.cols, glyph.rows))
            .setTo(cv::Scalar(20, 20, 20), glyph);
        x += glyph.cols + (i == 1 ? GROUP_GAP : GAP);
    }
    return scene;
}

} // namespace

int main(int argc, char** argv)
{
    const bool flat = argc == 3 && std::string(argv[1]) == "--flat";
    if (argc != 2 && !flat) {
        std::fprintf(stderr, "Usage: %s [--flat] OUTPUT\n", argv[0]);
        return 1;
    }
    const std::string output = argv[argc - 1];
    const cv::Mat image = flat ? cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 100, 110)) : DrawScene();
    if (!cv::imwrite(output, image)) {
        std::fprintf(stderr, "%s: could not write %s\n", argv[0], output.c_str());
        return 1;
    }
    return 0;
}
