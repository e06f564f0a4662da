// png_probe: looks at the pictures of plots for the end-to-end cases and the window test.
//
//   png_probe at FILE X Y [X Y ...]        colour numbers of the pixels, one line
//   png_probe expect FILE X Y COLOUR [X Y COLOUR ...]
//                                          exit 0 when every pixel has its colour
//   png_probe count FILE COLOUR [X0 Y0 X1 Y1]
//                                          pixels of a colour, in the whole picture or the
//                                          rectangle from (X0, Y0) to (X1, Y1) inclusive
//   png_probe text FILE X Y COLOUR TEXT    exit 0 when TEXT stands at (X, Y) in COLOUR on
//                                          black, cell for cell in the program's font
//   png_probe same PLOT PICTURE            exit 0 when PICTURE shows PLOT, either at its size
//                                          or scaled up by a whole factor
//
// Colour numbers are those of the 16-colour palette, found from a pixel's red, green and
// blue, so a screenshot of the window reads like the PNG file; -1 is a colour outside the
// palette or a point outside the picture. A picture of the screen scaled up by a whole
// factor (a window on a large desktop) is read at the screen's own pixel positions.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/graphics/screen.h"
#include "platform/process.h"

namespace {

struct picture {
  int width = 0, height = 0;       // in the picture's own pixels
  int scale = 1;                   // picture pixels to a screen pixel, each way
  std::vector<unsigned char> rgb;  // three bytes a pixel, rows from the top

  const unsigned char* at(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }

  // Colour number at a screen position.
  int colour(int x, int y) const {
    if (x < 0 || y < 0 || x >= width / scale || y >= height / scale) return -1;
    const unsigned char* p = at(x * scale, y * scale);
    for (int c = 0; c < kelvor::SCREEN_COLOURS; ++c)
      if (std::memcmp(p, kelvor::screen_palette[c], 3) == 0) return c;
    return -1;
  }
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "png_probe: %s\n", why.c_str());
  std::exit(2);
}

picture load(const char* path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) fail(std::string(path) + ": " + image.message);
  image.format = PNG_FORMAT_RGB;
  picture pic;
  pic.width = static_cast<int>(image.width);
  pic.height = static_cast<int>(image.height);
  pic.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr))
    fail(std::string(path) + ": " + image.message);
  int k = pic.width / kelvor::SCREEN_WIDTH;
  if (k > 1 && pic.width == k * kelvor::SCREEN_WIDTH && pic.height == k * kelvor::SCREEN_HEIGHT)
    pic.scale = k;
  return pic;
}

int number(const char* s) {
  char* end;
  long v = std::strtol(s, &end, 10);
  if (*s == 0 || *end != 0) fail(std::string("not a number: ") + s);
  return static_cast<int>(v);
}

int at(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0) fail("at FILE X Y [X Y ...]");
  picture pic = load(argv[2]);
  for (int k = 3; k < argc; k += 2)
    std::printf("%s%d", k == 3 ? "" : " ", pic.colour(number(argv[k]), number(argv[k + 1])));
  std::printf("\n");
  return 0;
}

int expect(int argc, char** argv) {
  if (argc < 6 || (argc - 3) % 3 != 0) fail("expect FILE X Y COLOUR [X Y COLOUR ...]");
  picture pic = load(argv[2]);
  int wrong = 0;
  for (int k = 3; k < argc; k += 3) {
    int x = number(argv[k]), y = number(argv[k + 1]), want = number(argv[k + 2]);
    int got = pic.colour(x, y);
    if (got != want) {
      std::printf("pixel (%d, %d) is %d, not %d\n", x, y, got, want);
      ++wrong;
    }
  }
  return wrong ? 1 : 0;
}

int count(int argc, char** argv) {
  if (argc != 4 && argc != 8) fail("count FILE COLOUR [X0 Y0 X1 Y1]");
  picture pic = load(argv[2]);
  int colour = number(argv[3]);
  int x0 = 0, y0 = 0, x1 = pic.width / pic.scale - 1, y1 = pic.height / pic.scale - 1;
  if (argc == 8) {
    x0 = number(argv[4]), y0 = number(argv[5]), x1 = number(argv[6]), y1 = number(argv[7]);
  }
  long n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) n += pic.colour(x, y) == colour;
  std::printf("%ld\n", n);
  return 0;
}

int text(int argc, char** argv) {
  if (argc != 7) fail("text FILE X Y COLOUR TEXT");
  picture pic = load(argv[2]);
  int x = number(argv[3]), y = number(argv[4]), colour = number(argv[5]);
  int wrong = 0;
  for (const char* c = argv[6]; *c; ++c, x += kelvor::FONT_SIZE) {
    const unsigned char* glyph = kelvor::font_glyph(static_cast<unsigned char>(*c));
    for (int row = 0; row < kelvor::FONT_SIZE; ++row)
      for (int col = 0; col < kelvor::FONT_SIZE; ++col) {
        int want = glyph[row] & (0x80 >> col) ? colour : 0;
        int got = pic.colour(x + col, y + row);
        if (got != want && wrong++ < 10)
          std::printf("'%c': pixel (%d, %d) is %d, not %d\n", *c, x + col, y + row, got, want);
      }
  }
  if (wrong) std::printf("%d pixels differ from \"%s\"\n", wrong, argv[6]);
  return wrong ? 1 : 0;
}

int same(int argc, char** argv) {
  if (argc != 4) fail("same PLOT PICTURE");
  picture plot = load(argv[2]), shown = load(argv[3]);
  int scale = plot.width ? shown.width / plot.width : 0;
  if (scale < 1 || shown.width != plot.width * scale || shown.height != plot.height * scale) {
    std::printf("%d x %d is not %d x %d scaled by a whole factor\n", shown.width, shown.height,
                plot.width, plot.height);
    return 1;
  }
  long wrong = 0;
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) {
      const unsigned char* want = plot.at(x / scale, y / scale);
      const unsigned char* got = shown.at(x, y);
      if (std::memcmp(want, got, 3) != 0 && wrong++ < 10)
        std::printf("pixel (%d, %d) of the plot shows as #%02x%02x%02x, not #%02x%02x%02x\n",
                    x / scale, y / scale, got[0], got[1], got[2], want[0], want[1], want[2]);
    }
  if (wrong) std::printf("%ld pixels differ (scale %d)\n", wrong, scale);
  return wrong ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Its answers are read by scripts: "\n" as it is on every system.
  argv = kelvor::program_arguments(&argc, argv);
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "at") return at(argc, argv);
  if (what == "expect") return expect(argc, argv);
  if (what == "count") return count(argc, argv);
  if (what == "text") return text(argc, argv);
  if (what == "same") return same(argc, argv);
  fail("at | expect | count | text | same, see the source");
}
