// The screen in memory as its two displays (window and image file) and its font see it.
#pragma once

namespace kelvor {

constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;
constexpr int SCREEN_COLOURS = 16;
constexpr int FONT_SIZE = 8;  // a character cell is FONT_SIZE x FONT_SIZE pixels

extern unsigned char screen_pixels[SCREEN_HEIGHT][SCREEN_WIDTH];  // colour number of each pixel
extern bool screen_dirty;  // changed since the window last showed it
extern const unsigned char screen_palette[SCREEN_COLOURS][3];     // red, green, blue of each colour

/// The 8 rows of character c, leftmost pixel in the top bit; a blank cell outside 32..126.
const unsigned char* font_glyph(unsigned char c);

/// The model file's name without its folders, which the window's title names.
const char* screen_model_name();

/// Opens a window showing the screen when a desktop display is reachable; false otherwise.
bool window_open();
/// Closes the window and lets go of the display (harmless when none is open).
void window_close();
/// True while the window is shown.
bool window_is_open();
/// True when the last window went with its display (the display server ended).
bool window_lost();
/// Refreshes the window when due and hands its key presses to keys_push.
void window_pump(int timeout_ms);

/// True when the picture was named (--png): it is saved even where a window shows it.
bool image_named();
/// Creates the image file of the screen; false when it cannot be created.
bool image_create();
/// Writes the screen into the image file created by image_create and closes it, saying so.
void image_write();
/// Closes the image file without writing it.
void image_discard();
/// Forgets the image name and any write failure.
void image_reset();

}  // namespace kelvor
