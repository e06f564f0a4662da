// Tests of the graphics screen: lines, pixels, the font and the PNG file of the off-screen display.
#include "platform/console.h"
#include "platform/graphics/graphics.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console_capture.h"
#include "temp_folder.h"

namespace kelvor {
namespace {

// Every test runs in a folder of its own, since the off-screen display writes its PNG file
// into the current folder.
class graphics : public ::testing::Test {
 protected:
  // The starting folder is noted before it is left, and the new folder is current before a screen
  // can open. The capture starts last, on a console already reset.
  void SetUp() override {
    home_ = std::filesystem::current_path();
    folder_ = kelvor_test::make_temp_folder("kelvor_graphics");
    std::filesystem::current_path(folder_);
    graphics_reset();
    graphics_force_offscreen(true);
    console_reset();
    capture_.emplace();
  }

  // Undoes SetUp: the resets run while the temporary folder is current and the console still
  // captured, and the folder is left before it is removed.
  void TearDown() override {
    graphics_reset();
    console_reset();
    capture_.reset();
    std::filesystem::current_path(home_);
    kelvor_test::remove_temp_folder(folder_);
  }

  // Opens the screen the way the plot does; returns graphresult.
  static int open_screen(const char* model_path) {
    // The name comes before initgraph, because the PNG file is already created when the screen
    // opens.
    graphics_set_image_name(model_path);
    registerbgidriver(&EGAVGA_driver);
    registerbgidriver(&CGA_driver);
    int driver = DETECT, mode = 0;
    initgraph(&driver, &mode, "");
    return graphresult();
  }

  // Returns what has been said since the text was last cleared; reading does not empty it, so a
  // later call repeats the earlier messages.
  static std::string console_output() {
    return kelvor_test::captured_console::said();
  }

  static int lit_pixels() {
    int n = 0;
    for (int y = 0; y <= getmaxy(); ++y)
      for (int x = 0; x <= getmaxx(); ++x) n += getpixel(x, y) != 0;
    return n;
  }

  std::filesystem::path home_, folder_;
  // Optional, so that the capture begins in SetUp and ends at a chosen point of TearDown instead
  // of living as long as the fixture.
  std::optional<kelvor_test::captured_console> capture_;
};

TEST_F(graphics, opens_the_sixteen_colour_mode) {
  EXPECT_LT(registerbgidriver(nullptr), 0);
  ASSERT_EQ(open_screen("m.kel"), grOk);
  EXPECT_EQ(getmaxx(), 639);
  EXPECT_EQ(getmaxy(), 479);
  EXPECT_EQ(getmaxcolor(), 15);
  EXPECT_EQ(lit_pixels(), 0);
}

TEST_F(graphics, draws_the_plot_frame_after_moving_with_pattern_zero) {
  ASSERT_EQ(open_screen("m.kel"), grOk);
  setcolor(15);
  // With a pattern of no set bits lineto lights nothing but still moves the current point, which
  // is how the frame gets its starting corner.
  setlinestyle(USERBIT_LINE, 0, 1);
  lineto(239, 400);
  EXPECT_EQ(lit_pixels(), 0);
  setlinestyle(SOLID_LINE, 0, 1);
  lineto(239, 0);
  lineto(639, 0);
  lineto(639, 400);
  lineto(239, 400);
  // The vertical sides have 401 pixels each, y from 0 to 400. The horizontal ones span x from 239
  // to 639, also 401, but lose the two corners already counted, leaving 399: 1600 in total.
  EXPECT_EQ(lit_pixels(), 2 * 401 + 2 * 399);
  for (auto [x, y] : {std::pair{239, 400}, {239, 0}, {639, 0}, {639, 400}, {239, 200}, {400, 0}})
    EXPECT_EQ(getpixel(x, y), 15) << x << "," << y;
  // Two points just outside the bottom left corner and two just inside opposite corners: the frame
  // is one pixel thick.
  for (auto [x, y] : {std::pair{238, 400}, {239, 401}, {240, 1}, {638, 399}})
    EXPECT_EQ(getpixel(x, y), 0) << x << "," << y;
}

TEST_F(graphics, draws_lines_with_both_end_points_in_the_style) {
  struct line_case {
    int x0, y0, x1, y1;
    unsigned pattern;  // USERBIT_LINE pattern; 0xFFFF drawn as SOLID_LINE
    // For a solid line this is the larger of the two coordinate differences plus one, as both ends
    // are drawn: 10 to 20 gives 11.
    int lit;
  };
  const line_case cases[] = {
      {10, 10, 20, 15, 0xFFFF, 11},  // shallow: one pixel per column
      {10, 10, 13, 30, 0xFFFF, 21},  // steep: one pixel per row
      {30, 30, 30, 30, 0xFFFF, 1},   // a point
      {20, 5, 5, 5, 0xFFFF, 16},     // right to left
      {0, 50, 31, 50, 0xAAAA, 16},   // every other pixel
      {0, 60, 19, 60, 0xF000, 8},    // four on, twelve off, and again
  };
  for (const line_case& c : cases) {
    // A fresh screen for each case, since lit_pixels counts the whole screen and would include the
    // lines before.
    graphics_reset();
    graphics_force_offscreen(true);
    ASSERT_EQ(open_screen("m.kel"), grOk);
    setcolor(9);
    setlinestyle(USERBIT_LINE, 0, 1);
    lineto(c.x0, c.y0);
    setlinestyle(c.pattern == 0xFFFF ? SOLID_LINE : USERBIT_LINE, c.pattern, 1);
    lineto(c.x1, c.y1);
    EXPECT_EQ(lit_pixels(), c.lit) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    // Holds for the patterns too: 0xAAAA and 0xF000 have their highest bit set, and that bit
    // belongs to the first pixel.
    EXPECT_EQ(getpixel(c.x0, c.y0), 9);
    // A pattern may leave the end dark: 0xAAAA is off at x = 31, the 32nd pixel.
    if (c.pattern == 0xFFFF) {
      EXPECT_EQ(getpixel(c.x1, c.y1), 9);
    }
  }
}

TEST_F(graphics, ignores_pixels_off_the_screen) {
  ASSERT_EQ(open_screen("m.kel"), grOk);
  // The first positions past each edge, then one far away. Reading them gives -1, which differs
  // from black, 0. The count afterwards shows that no write wrapped round, as (640, 0) would to
  // (0, 1) in a flat array.
  for (auto [x, y] : {std::pair{-1, 0}, {640, 0}, {0, -1}, {0, 480}, {-5000, 99999}}) {
    putpixel(x, y, 14);
    EXPECT_EQ(getpixel(x, y), -1);
  }
  EXPECT_EQ(lit_pixels(), 0);
  putpixel(639, 479, 14);
  EXPECT_EQ(getpixel(639, 479), 14);
}

TEST_F(graphics, draws_text_in_its_cells_over_what_is_there) {
  ASSERT_EQ(open_screen("m.kel"), grOk);
  putpixel(100, 50, 3);  // the blank top-left corner of the first cell
  setcolor(12);
  settextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
  outtextxy(100, 50, "-1.00E+00");
  EXPECT_EQ(getpixel(100, 50), 3);
  std::vector<int> lit_per_cell(9);
  for (int y = 0; y <= getmaxy(); ++y)
    for (int x = 0; x <= getmaxx(); ++x) {
      int c = getpixel(x, y);
      // Skips the pixel set beforehand: its colour 3 shows that blank parts of a cell leave the
      // background alone, but it would fail the check for 12.
      if (c == 0 || (x == 100 && y == 50)) continue;
      ASSERT_EQ(c, 12) << x << "," << y;
      ASSERT_TRUE(x >= 100 && x < 100 + 9 * 8 && y >= 50 && y < 58) << x << "," << y;
      // Cells are eight pixels wide: x = 107 still belongs to character 0, x = 108 to character 1.
      ++lit_per_cell[(x - 100) / 8];
    }
  for (int n : lit_per_cell) EXPECT_GT(n, 0);
  // Four columns and four rows of this cell fit on the screen.
  outtextxy(636, 476, "W");  // clipped at the corner, not wrapped
  EXPECT_EQ(getpixel(0, 0), 0);
}

// Every printable character has a glyph of its own that keeps off the next cell.
TEST_F(graphics, font_has_a_distinct_glyph_for_each_printable_character) {
  ASSERT_EQ(open_screen("m.kel"), grOk);
  setcolor(15);
  std::set<std::vector<int>> seen;
  for (int ch = 32; ch < 127; ++ch) {
    // Forty glyphs to a row, 16 pixels apart both ways, so the 95 characters take three rows.
    // Character 72 is number 40 and starts the second row at (0, 16). The spacing leaves a free
    // cell between neighbours, so one glyph cannot spoil the reading of another.
    int x = (ch - 32) % 40 * 16, y = (ch - 32) / 40 * 16;
    char text[2] = {static_cast<char>(ch), 0};
    outtextxy(x, y, text);
    std::vector<int> glyph;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) glyph.push_back(getpixel(x + c, y + r));
    int lit = 0;
    for (int r = 0; r < 8; ++r) {
      // The last column of the cell stays blank, which keeps adjacent letters apart.
      EXPECT_EQ(glyph[r * 8 + 7], 0) << "'" << text << "' touches the next cell";
      for (int c = 0; c < 8; ++c) lit += glyph[r * 8 + c] != 0;
    }
    EXPECT_EQ(lit == 0, ch == ' ') << "'" << text << "'";
    EXPECT_TRUE(seen.insert(glyph).second) << "'" << text << "' looks like another character";
  }
}

// A PNG file as stored, with palette indices instead of colours. It starts with ok false and keeps
// it when the file is absent or libpng reports an error, so check ok before using the rest.
struct png_picture {
  bool ok = false;
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  std::vector<png_color> palette;
  std::vector<std::vector<png_byte>> rows;  // one colour index per pixel

  int index(int x, int y) const { return rows[y][x]; }
};

// Kept apart from objects with destructors: libpng reports errors by longjmp.
bool read_png_file(std::FILE* file, png_picture& picture) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // An error in a later libpng call jumps back here with a nonzero value. The structures are then
  // freed, and picture may be left partly filled.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  png_get_IHDR(png, info, &picture.width, &picture.height, &picture.bit_depth,
               &picture.colour_type, nullptr, nullptr, nullptr);
  png_colorp palette = nullptr;
  int entries = 0;
  // The palette array belongs to libpng and goes with info, hence the copy. Without a palette
  // chunk the vector stays empty.
  if (png_get_PLTE(png, info, &palette, &entries)) picture.palette.assign(palette, palette + entries);
  // Must precede png_read_update_info to take effect. The bit depth was fetched earlier and so
  // remains that of the file, while the rows now need width bytes each.
  png_set_packing(png);  // one byte per index
  png_read_update_info(png, info);
  picture.rows.assign(picture.height, std::vector<png_byte>(picture.width));
  for (auto& row : picture.rows) png_read_row(png, row.data(), nullptr);
  // Reads on to the end of the file, so that damage after the last row is an error too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

png_picture read_png(const char* name) {
  png_picture picture;
  if (std::FILE* file = std::fopen(name, "rb")) {
    picture.ok = read_png_file(file, picture);
    std::fclose(file);
  }
  return picture;
}

TEST_F(graphics, saves_the_screen_as_a_palette_png) {
  ASSERT_EQ(open_screen("models/osc.kel"), grOk);
  EXPECT_TRUE(std::filesystem::exists("osc.png"));  // created when the screen opens
  for (int c = 0; c < 16; ++c) putpixel(c, 7, c);
  putpixel(639, 479, 6);
  restorecrtmode();
  EXPECT_EQ(console_output(), "Plot saved as \"osc.png\".\n");
  EXPECT_FALSE(graphics_write_failed());

  png_picture picture = read_png("osc.png");
  ASSERT_TRUE(picture.ok);
  EXPECT_EQ(picture.width, 640u);
  EXPECT_EQ(picture.height, 480u);
  EXPECT_EQ(picture.colour_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(picture.bit_depth, 4);
  ASSERT_EQ(picture.palette.size(), 16u);
  struct rgb { int index, red, green, blue; };
  // The first element names its type so that the list's type can be deduced. Index 6 is the EGA
  // brown, with green at 0x55 where a plain dark yellow would have 0xAA.
  for (rgb want : {rgb{0, 0, 0, 0}, {1, 0, 0, 0xAA}, {6, 0xAA, 0x55, 0}, {7, 0xAA, 0xAA, 0xAA},
                   {8, 0x55, 0x55, 0x55}, {10, 0x55, 0xFF, 0x55}, {14, 0xFF, 0xFF, 0x55},
                   {15, 0xFF, 0xFF, 0xFF}}) {
    const png_color& got = picture.palette[want.index];
    EXPECT_EQ(got.red, want.red) << want.index;
    EXPECT_EQ(got.green, want.green) << want.index;
    EXPECT_EQ(got.blue, want.blue) << want.index;
  }
  for (int c = 0; c < 16; ++c) EXPECT_EQ(picture.index(c, 7), c);
  EXPECT_EQ(picture.index(639, 479), 6);
  EXPECT_EQ(picture.index(16, 7), 0);
  EXPECT_EQ(getpixel(3, 7), 3);  // the screen memory outlives the text mode

  restorecrtmode();  // already in text mode: nothing more is said or written
  EXPECT_EQ(console_output(), "Plot saved as \"osc.png\".\n");
}

// The folder is dropped and the last extension replaced: "a.b.kel" gives "a.b.png". A leading dot
// starts no extension, so ".kel" becomes ".kel.png". A null path or one without a file name falls
// back to "kelvor.png".
TEST_F(graphics, names_the_png_after_the_model_file) {
  struct name_case {
    const char* model_path;
    const char* file;
  };
  const name_case cases[] = {
      {"models/osc.kel", "osc.png"}, {"m", "m.png"},           {"a.b.kel", "a.b.png"},
      {"dir.d/model", "model.png"},  {".kel", ".kel.png"},     {"/abs/path/x.", "x.png"},
      {nullptr, "kelvor.png"},       {"models/", "kelvor.png"},
  };
  for (const name_case& c : cases) {
    graphics_reset();
    graphics_force_offscreen(true);
    // The captured text accumulates, so it is emptied for the exact comparison below.
    kelvor_test::console_text().clear();
    ASSERT_EQ(open_screen(c.model_path), grOk) << (c.model_path ? c.model_path : "(none)");
    restorecrtmode();
    EXPECT_EQ(console_output(), std::string("Plot saved as \"") + c.file + "\".\n");
    EXPECT_TRUE(std::filesystem::exists(c.file)) << c.file;
  }
}

TEST_F(graphics, fails_to_open_without_its_driver_or_its_file) {
  // A folder holding the file's name makes creating the PNG fail.
  std::filesystem::create_directory("busy.png");
  struct open_case {
    const char* what;
    bool register_egavga, register_cga;
    const char* model_path;
  };
  const open_case cases[] = {
      {"no driver", false, false, "m.kel"},
      {"only the CGA driver", false, true, "m.kel"},
      {"the PNG file cannot be created", true, true, "busy.kel"},
  };
  for (const open_case& c : cases) {
    graphics_reset();
    graphics_force_offscreen(true);
    graphics_set_image_name(c.model_path);
    if (c.register_egavga) {
      EXPECT_GE(registerbgidriver(&EGAVGA_driver), 0);
    }
    if (c.register_cga) {
      EXPECT_GE(registerbgidriver(&CGA_driver), 0);
    }
    int driver = DETECT, mode = 0;
    initgraph(&driver, &mode, "");
    EXPECT_LT(graphresult(), 0) << c.what;
    // After a failed opening this must neither print nor record a write failure; the two checks
    // below the loop cover the three cases together.
    restorecrtmode();
  }
  EXPECT_EQ(console_output(), "");
  EXPECT_FALSE(graphics_write_failed());
}

TEST_F(graphics, reports_a_png_that_cannot_be_written) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fill";
  // /dev/full can be opened but refuses writes as a full disk does. Through the link the screen
  // opens normally and the failure comes only when the picture is saved.
  std::filesystem::create_symlink("/dev/full", "full.png");
  ASSERT_EQ(open_screen("full.kel"), grOk);
  restorecrtmode();
  EXPECT_EQ(console_output(), "Cannot write file \"full.png\"!\n");
  EXPECT_TRUE(graphics_write_failed());
  // The failure stays recorded until a reset clears it.
  graphics_reset();
  EXPECT_FALSE(graphics_write_failed());
}

}  // namespace
}  // namespace kelvor
