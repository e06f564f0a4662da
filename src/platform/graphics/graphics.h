// The graphics screen: a 640 x 480, 16-colour screen drawn in memory, shown in a window
// where a desktop display is reachable and saved as a PNG file where none is.
#pragma once
#include <string>

namespace kelvor {

// Values of the old graphics library's interface that the plot relies on.
constexpr int DETECT = 0;
constexpr int SOLID_LINE = 0;
constexpr int USERBIT_LINE = 4;
constexpr int DEFAULT_FONT = 0;
constexpr int HORIZ_DIR = 0;
constexpr int grOk = 0;

struct bgi_driver;                    // a display driver held in memory
extern const bgi_driver EGAVGA_driver;
extern const bgi_driver CGA_driver;

/// Registers a driver held in memory; negative on failure.
int registerbgidriver(const bgi_driver* driver);
/// Opens the screen in the best mode of the registered drivers; DETECT chooses.
void initgraph(int* graphdriver, int* graphmode, const char* pathtodriver);
/// 0 (grOk) when the last initgraph succeeded, negative otherwise.
int graphresult();
int getmaxx();
int getmaxy();
int getmaxcolor();
void setcolor(int color);
void setlinestyle(int linestyle, unsigned upattern, int thickness);
/// Draws from the drawing position to (x, y) in the current style and colour; moves there.
void lineto(int x, int y);
void putpixel(int x, int y, int color);
void settextstyle(int font, int direction, int charsize);
/// Draws text in the 8 x 8 font with its top-left corner at (x, y), over what is there.
void outtextxy(int x, int y, const char* text);
/// Returns to text mode: closes the window, or writes the PNG file and says so.
void restorecrtmode();

// Kelvor's own additions.

/// Names the PNG file after the model file: "models/osc.kel" gives "osc.png".
void graphics_set_image_name(const char* model_path);
/// The PNG file's name, in the current folder.
const char* graphics_image_name();
/// Names the PNG file exactly (--png), after graphics_set_image_name has named the model.
void graphics_set_image_file(const char* name);
/// Writes the picture now when one was asked for (--png) beside the window showing the
/// screen, saying so; otherwise (or once written) does nothing.
void graphics_save_picture();
/// Colour of one pixel of the screen in memory, -1 outside it.
int getpixel(int x, int y);
/// True while a window shows the screen.
bool graphics_window_open();
/// True when the open screen is seen by nobody: drawn off-screen, or its window gone with
/// the display.
bool graphics_unseen();
/// Pumps the window's events (keys go to keys_push, the close button is Escape) and
/// refreshes it when due; waits up to timeout_ms for an event. Cheap when no window is open.
void graphics_pump(int timeout_ms);
/// Forces the off-screen display even where a desktop display is reachable (tests).
void graphics_force_offscreen(bool on);
/// True when a PNG file of the screen could not be written (the program then exits with 1).
bool graphics_write_failed();
/// Returns the layer to its start-up state (screen closed, drivers unregistered).
void graphics_reset();
/// False: the screen drawn off-screen is never written as a PNG file (nor said to be);
/// the picture stays in memory. True at start-up.
void graphics_image_to_disk(bool on);
/// True when a screen has been opened since the last reset: a picture exists.
bool graphics_picture_made();
/// Red, green and blue of each of the 16 colours, 48 bytes.
const unsigned char* graphics_palette();
/// The screen in memory as the bytes of the PNG file the program writes of it.
bool graphics_png_bytes(std::string* bytes);

}  // namespace kelvor
