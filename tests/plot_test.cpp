// Plots on the 640 x 480, 16-colour screen in memory: the frame, the grid, the legends and
// ranges, the scaling of the dots and where they are left out, the curve limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model_fixture.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/screen.h"

using kelvor::getpixel;
using kelvor_test::run_model;

namespace {

constexpr int FRAME = 15, GRID = 8, GREEN = 10, CYAN = 11;

// Empty when `text` stands at (x, y) in `colour` on black, cell for cell in the font.
std::string text_at(int x, int y, int colour, const std::string& text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const unsigned char* glyph = kelvor::font_glyph(static_cast<unsigned char>(text[k]));
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col) {
        int px = x + 8 * static_cast<int>(k) + col, py = y + row;
        int want = glyph[row] & (0x80 >> col) ? colour : 0;
        if (getpixel(px, py) != want)
          return "'" + text + "' at (" + std::to_string(x) + ", " + std::to_string(y) + "): pixel (" +
                 std::to_string(px) + ", " + std::to_string(py) + ") is " +
                 std::to_string(getpixel(px, py)) + ", not " + std::to_string(want);
      }
  }
  return "";
}

int count(int colour, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) n += getpixel(x, y) == colour;
  return n;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// v = 0 at t = 5 lands in the middle of the frame; w is a flat line from the left edge.
TEST(Plot, DrawsTheExampleFrameGridLegendsAndDots) {
  auto r = run_model(
      "timing 0.1, 10;\nv = _T_ - 5;\nw = 0.25;\nplot(_T_, v, w): 0, 10, -1, 1;\nend;\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(ends_with(r.out, "This simulation requires 100 iterations.\nPlot saved as \"model.png\".\n"))
      << r.out;
  EXPECT_EQ(r.out.find("Press any key"), std::string::npos);

  // The frame: the right five eighths of the width, the top five sixths of the height.
  for (int x = 239; x <= 639; ++x) EXPECT_EQ(getpixel(x, 0), FRAME) << x;
  for (int y = 0; y <= 400; ++y) EXPECT_EQ(getpixel(639, y), FRAME) << y;
  EXPECT_EQ(getpixel(239, 0), FRAME);
  EXPECT_EQ(getpixel(239, 400), FRAME);
  EXPECT_EQ(getpixel(639, 400), FRAME);
  EXPECT_EQ(getpixel(238, 0), 0);
  EXPECT_EQ(getpixel(639, 401), 0);
  EXPECT_EQ(getpixel(240, 1), 0);

  // Grid dots every 20 pixels: the column at 259 holds 19 of them and w's dot at t = 0.5.
  for (int y = 1; y < 400; ++y) {
    int want = y == 150 ? CYAN : y % 20 == 0 ? GRID : 0;
    EXPECT_EQ(getpixel(259, y), want) << y;
  }
  for (int x = 259; x <= 619; x += 20) EXPECT_EQ(getpixel(x, 380), GRID) << x;
  EXPECT_EQ(getpixel(249, 20), 0);
  EXPECT_EQ(getpixel(639, 20), FRAME);

  // v: -1 at t = 4 on the bottom edge, 0 at t = 5 in the middle; 1 at t = 6 is the top edge.
  EXPECT_EQ(getpixel(399, 400), GREEN);
  EXPECT_EQ(getpixel(439, 200), GREEN);
  EXPECT_EQ(getpixel(438, 200), 0);
  EXPECT_EQ(getpixel(440, 200), 0);
  EXPECT_EQ(getpixel(479, 0), FRAME);

  // w: from t = 0 on the left edge to t = 9.9; t = 10 would be the right edge.
  EXPECT_EQ(getpixel(239, 150), CYAN);
  EXPECT_EQ(getpixel(635, 150), CYAN);
  EXPECT_EQ(getpixel(639, 150), FRAME);
  EXPECT_EQ(count(CYAN, 239, 0, 639, 400), 100);

  EXPECT_EQ(text_at(0, 0, GREEN, "v"), "");
  EXPECT_EQ(text_at(0, 19, GREEN, " 1.00E+00 "), "");
  EXPECT_EQ(text_at(0, 39, GREEN, "-1.00E+00 "), "");
  EXPECT_EQ(text_at(0, 59, CYAN, "w"), "");
  EXPECT_EQ(text_at(0, 79, CYAN, " 1.00E+00 "), "");
  EXPECT_EQ(text_at(0, 99, CYAN, "-1.00E+00 "), "");
  EXPECT_EQ(text_at(559, 402, FRAME, " 1.00E+01 "), "");
  EXPECT_EQ(text_at(199, 402, FRAME, " 0.00E+00 "), "");
  EXPECT_EQ(text_at(0, 439, FRAME, "Kelvor v1.1"), "");
  EXPECT_EQ(text_at(0, 459, FRAME, "Press any key ..."), "");
  EXPECT_EQ(count(0, 0, 429, 639, 436), 640 * 8);  // no error line
}

// One step with a frame of 400 x 400 units, so that a unit is a pixel: column 239 + x,
// row 400 - y, before truncation.
TEST(Plot, DrawsFromTheLeftAndBottomEdgesToOnePixelShortOfTheOthers) {
  struct {
    const char *x, *y;
    int col, row;  // -1: nothing drawn
  } cases[] = {
      {"0", "0", 239, 400},        {"399", "399", 638, 1},   {"100.75", "50.25", 339, 349},
      {"399.5", "200", -1, -1},    {"400", "200", -1, -1},   {"-0.5", "200", -1, -1},
      {"200", "399.5", -1, -1},    {"200", "400", -1, -1},   {"200", "-0.5", -1, -1},
  };
  for (auto c : cases) {
    auto r = run_model(std::string("timing 1, 0;\nx = ") + c.x + ";\ny = " + c.y +
                       ";\nplot(x, y): 0, 400, 0, 400;\nend;\n");
    SCOPED_TRACE(std::string(c.x) + ", " + c.y);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(GREEN, 239, 0, 639, 400), c.col < 0 ? 0 : 1);
    if (c.col >= 0) {
      EXPECT_EQ(getpixel(c.col, c.row), GREEN);
    }
  }
}

TEST(Plot, RangesDefaultToOneUnitAboveTheLowerEnd) {
  auto r = run_model("timing 0.5, 1;\nv = 0.5;\nplot(_T_, v);\nend;\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(getpixel(239, 200), GREEN);
  EXPECT_EQ(getpixel(439, 200), GREEN);
  EXPECT_EQ(count(GREEN, 239, 0, 639, 400), 2);
  EXPECT_EQ(text_at(0, 19, GREEN, " 1.00E+00 "), "");
  EXPECT_EQ(text_at(0, 39, GREEN, " 0.00E+00 "), "");
  EXPECT_EQ(text_at(559, 402, FRAME, " 1.00E+00 "), "");
  EXPECT_EQ(text_at(199, 402, FRAME, " 0.00E+00 "), "");

  // An upper end not above the lower one is moved up before anything is drawn.
  r = run_model("timing 1, 0;\na = 5.5;\nb = 2.5;\nplot(a, b): 5, 5, 2, 1;\nend;\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(getpixel(439, 200), GREEN);
  EXPECT_EQ(text_at(0, 19, GREEN, " 3.00E+00 "), "");
  EXPECT_EQ(text_at(0, 39, GREEN, " 2.00E+00 "), "");
  EXPECT_EQ(text_at(559, 402, FRAME, " 6.00E+00 "), "");
  EXPECT_EQ(text_at(199, 402, FRAME, " 5.00E+00 "), "");
}

TEST(Plot, NumbersCurvesAcrossPlotStatementsAndDrawsNegatedOnesUnderThePlainName) {
  auto r = run_model(
      "timing 1, 1;\nv = 0.5;\nplot(_T_, v): 0, 2, -1, 1;\nplot(_T_, -v): 0, 2, -2, 2;\nend;\n");
  EXPECT_EQ(r.status, 0) << r.out;
  for (int x : {239, 439}) {  // each curve keeps its colour at the later step
    EXPECT_EQ(getpixel(x, 100), GREEN) << x;
    EXPECT_EQ(getpixel(x, 250), CYAN) << x;  // -0.5 in -2..2
  }
  EXPECT_EQ(text_at(0, 0, GREEN, "v"), "");
  EXPECT_EQ(text_at(0, 59, CYAN, "v"), "");
  EXPECT_EQ(text_at(0, 79, CYAN, " 2.00E+00 "), "");
  EXPECT_EQ(text_at(0, 99, CYAN, "-2.00E+00 "), "");
}

// Six curves in three statements at heights 0 to 5/8 of the frame, at x = 1/2.
TEST(Plot, DrawsSixCurvesAndStopsAtASeventh) {
  const std::string head =
      "timing 1, 0;\nh = 0.5;\na = 0;\nb = 0.125;\nc = 0.25;\nd = 0.375;\ne = 0.5;\nf = 0.625;\n"
      "g = 0.75;\nplot(h, a, b);\nplot(h, c);\n";
  auto r = run_model(head + "plot(h, d, e, f);\nend;\n");
  EXPECT_EQ(r.status, 0) << r.out;
  const int legend_row[6][3] = {{0, 19, 39},      {59, 79, 99},     {119, 139, 159},
                                 {179, 199, 219}, {239, 259, 279}, {299, 319, 339}};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(getpixel(439, 400 - 50 * k), 10 + k);
    EXPECT_EQ(text_at(0, legend_row[k][0], 10 + k, std::string(1, char('a' + k))), "");
    EXPECT_EQ(text_at(0, legend_row[k][1], 10 + k, " 1.00E+00 "), "");
    EXPECT_EQ(text_at(0, legend_row[k][2], 10 + k, " 0.00E+00 "), "");
  }
  EXPECT_EQ(count(0, 0, 429, 639, 436), 640 * 8);

  r = run_model(head + "plot(h, d, e, f, g);\nend;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, "This simulation requires 0 iterations.\nPlot saved as \"model.png\".\n"))
      << r.out;
  EXPECT_EQ(text_at(239, 429, FRAME, "ERROR: Too many plot requests!"), "");
  EXPECT_EQ(text_at(0, 459, FRAME, "Press any key ..."), "");
  EXPECT_EQ(getpixel(439, 150), 15);                   // f, the sixth, is drawn
  EXPECT_EQ(count(0, 0, 359, 79, 366), 80 * 8);        // g has no legend
}

TEST(Plot, KeepsTheConsoleTableOff) {
  auto r = run_model("timing 1, 1;\nv = 0.5;\nprint(_T_, v);\nplot(_T_, v);\nend;\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(ends_with(r.out, "Beginning simulation.\n\n\nThis simulation requires 1 iterations.\n"
                               "Plot saved as \"model.png\".\n"))
      << r.out;
}

// The run stops in the step of the error: w, before v in the list, gets no dot at t = 5.
TEST(Plot, FloatingPointErrorReturnsToTextModeWithThePictureSoFar) {
  auto r = run_model(
      "timing 0.1, 10;\nv = 1 / (5 - _T_);\nw = 0.75;\nplot(_T_, w, v): 0, 10, -1, 1;\nend;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, "This simulation requires 100 iterations.\nPlot saved as \"model.png\".\n"
                               "\nFloating point error!\n\nPress any key . . .\n"))
      << r.out;
  EXPECT_EQ(getpixel(435, 50), GREEN);
  EXPECT_EQ(getpixel(439, 50), 0);
  EXPECT_EQ(count(GREEN, 239, 0, 639, 400), 50);
  EXPECT_EQ(count(0, 0, 459, 639, 466), 640 * 8);  // no prompt on the screen
  EXPECT_TRUE(std::filesystem::exists("model.png"));
}

TEST(Plot, FloatingPointErrorBeforeTheScreenOpensLeavesNoPicture) {
  auto r = run_model("timing 0.1, 1;\nv = 1 / _T_;\nplot(_T_, v);\nend;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, "This simulation requires 10 iterations.\n"
                               "\nFloating point error!\n\nPress any key . . .\n"))
      << r.out;
  EXPECT_FALSE(std::filesystem::exists("model.png"));
}

// Scaling 1e306 into a frame 2e306 high overflows: the run ends there, before the next curve.
TEST(Plot, OverflowInTheScalingEndsTheRunBeforeTheNextCurve) {
  auto r = run_model(
      "timing 1, 1;\nv = 1e306;\nw = 0.5;\nplot(_T_, v, w): 0, 2, -1e306, 1e306;\nend;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nFloating point error!\n\nPress any key . . .\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(CYAN, 0, 0, 639, 479), 0);
}
