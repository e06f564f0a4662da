// The graphics screen in memory: drivers, mode, colours, lines, pixels and text.
#include "platform/graphics/graphics.h"
#include "platform/graphics/screen.h"

#include <cstring>

namespace kelvor {

struct bgi_driver {
  const char* name;  // what the driver drives
  int number;        // what registerbgidriver returns and initgraph reports
};

const bgi_driver EGAVGA_driver = {"EGA/VGA", 9};
const bgi_driver CGA_driver = {"CGA", 1};

unsigned char screen_pixels[SCREEN_HEIGHT][SCREEN_WIDTH];
bool screen_dirty = false;

// The 16-colour PC palette in its usual VGA values.
const unsigned char screen_palette[SCREEN_COLOURS][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

namespace {

constexpr int VGAHI = 2;              // the 640 x 480 x 16 mode of the EGA/VGA driver
constexpr int GR_NOT_DETECTED = -2;   // no registered driver has a mode we can show
constexpr int GR_INVALID_DRIVER = -4; // a driver that is not ours, or none
constexpr int GR_IO_ERROR = -12;      // the display could not be prepared (image file)

enum class display { none, window, image };

struct screen_state {
  bool egavga_registered;  // EGAVGA_driver was registered
  bool cga_registered;     // CGA_driver was registered
  bool force_offscreen;    // never open a window
  display shown_on;        // where the open screen is shown; none while in text mode
  int result;              // what graphresult reports
  int colour;              // current drawing colour
  int x, y;                // drawing position
  int line_style;          // SOLID_LINE or USERBIT_LINE
  unsigned pattern;        // the 16-bit pattern of USERBIT_LINE, first pixel in the top bit
};

screen_state state = {false, false, false, display::none, grOk, 15, 0, 0, SOLID_LINE, 0};

inline void set_pixel(int x, int y, int colour) {
  if (static_cast<unsigned>(x) < SCREEN_WIDTH && static_cast<unsigned>(y) < SCREEN_HEIGHT) {
    screen_pixels[y][x] = static_cast<unsigned char>(colour);
    screen_dirty = true;
  }
}

}  // namespace

int registerbgidriver(const bgi_driver* driver) {
  if (driver == &EGAVGA_driver) {
    state.egavga_registered = true;
  } else if (driver == &CGA_driver) {
    state.cga_registered = true;
  } else {
    state.result = GR_INVALID_DRIVER;
    return GR_INVALID_DRIVER;
  }
  return driver->number;
}

void initgraph(int* graphdriver, int* graphmode, const char*) {
  restorecrtmode();
  // The CGA modes are registered for the old program's sake but never chosen: the
  // EGA/VGA mode is the one every display here can show.
  bool wanted = graphdriver && (*graphdriver == DETECT || *graphdriver == EGAVGA_driver.number);
  if (!wanted || !state.egavga_registered) {
    state.result = wanted ? GR_NOT_DETECTED : GR_INVALID_DRIVER;
    if (graphdriver) *graphdriver = state.result;
    return;
  }
  std::memset(screen_pixels, 0, sizeof screen_pixels);
  screen_dirty = true;
  state.colour = getmaxcolor();
  state.x = state.y = 0;
  state.line_style = SOLID_LINE;
  state.pattern = 0;
  if (!state.force_offscreen && window_open()) {
    state.shown_on = display::window;
    // A picture asked for is saved beside the window: its file is made now, as off-screen.
    if (image_named() && !image_create()) {
      window_close();
      state.shown_on = display::none;
      state.result = GR_IO_ERROR;
      *graphdriver = state.result;
      return;
    }
  } else if (image_create()) {
    state.shown_on = display::image;
  } else {
    state.result = GR_IO_ERROR;
    *graphdriver = state.result;
    return;
  }
  state.result = grOk;
  *graphdriver = EGAVGA_driver.number;
  if (graphmode) *graphmode = VGAHI;
}

int graphresult() { return state.result; }
int getmaxx() { return SCREEN_WIDTH - 1; }
int getmaxy() { return SCREEN_HEIGHT - 1; }
int getmaxcolor() { return SCREEN_COLOURS - 1; }

void setcolor(int color) { state.colour = color & (SCREEN_COLOURS - 1); }

void setlinestyle(int linestyle, unsigned upattern, int) {
  // Only the user-defined style differs from a solid line here: the program uses it with
  // pattern 0 to move the drawing position without drawing.
  state.line_style = linestyle == USERBIT_LINE ? USERBIT_LINE : SOLID_LINE;
  state.pattern = upattern & 0xFFFF;
}

void lineto(int x, int y) {
  int x0 = state.x, y0 = state.y;
  state.x = x;
  state.y = y;
  if (state.shown_on == display::none) return;
  unsigned pattern = state.line_style == USERBIT_LINE ? state.pattern : 0xFFFF;
  if (pattern == 0) return;
  int dx = x > x0 ? x - x0 : x0 - x, sx = x0 < x ? 1 : -1;
  int dy = y > y0 ? y0 - y : y - y0, sy = y0 < y ? 1 : -1;
  int err = dx + dy;
  for (int bit = 15;; bit = (bit + 15) & 15) {
    if (pattern & (1u << bit)) set_pixel(x0, y0, state.colour);
    if (x0 == x && y0 == y) break;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void putpixel(int x, int y, int color) {
  if (state.shown_on != display::none) set_pixel(x, y, color & (SCREEN_COLOURS - 1));
}

int getpixel(int x, int y) {
  if (static_cast<unsigned>(x) >= SCREEN_WIDTH || static_cast<unsigned>(y) >= SCREEN_HEIGHT) return -1;
  return screen_pixels[y][x];
}

// The program asks only for the 8 x 8 font, horizontal, at size 1: the one kind of text
// drawn here, so there is nothing to remember.
void settextstyle(int, int, int) {}

void outtextxy(int x, int y, const char* text) {
  if (state.shown_on == display::none || !text) return;
  for (; *text; ++text, x += FONT_SIZE) {
    const unsigned char* glyph = font_glyph(static_cast<unsigned char>(*text));
    for (int row = 0; row < FONT_SIZE; ++row)
      for (int col = 0; col < FONT_SIZE; ++col)
        if (glyph[row] & (0x80 >> col)) set_pixel(x + col, y + row, state.colour);
  }
}

void restorecrtmode() {
  display was = state.shown_on;
  state.shown_on = display::none;
  if (was == display::window) window_close();
  if (was == display::image || (was == display::window && image_named())) image_write();
}

void graphics_save_picture() {
  if (state.shown_on == display::window && image_named()) image_write();
}

bool graphics_window_open() { return window_is_open(); }

bool graphics_unseen() {
  return state.shown_on == display::image || (state.shown_on == display::window && window_lost());
}

void graphics_pump(int timeout_ms) {
  if (state.shown_on == display::window) window_pump(timeout_ms);
}

void graphics_force_offscreen(bool on) { state.force_offscreen = on; }

const unsigned char* graphics_palette() { return &screen_palette[0][0]; }

void graphics_reset() {
  if (state.shown_on == display::window) window_close();
  if (state.shown_on == display::image) image_discard();
  image_reset();
  state = screen_state{false, false, false, display::none, grOk, 15, 0, 0, SOLID_LINE, 0};
  std::memset(screen_pixels, 0, sizeof screen_pixels);
  screen_dirty = false;
}

}  // namespace kelvor
