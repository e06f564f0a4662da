// The window display: the screen shown through SDL2 while the run goes on, its keys as console keys.
#include "platform/fp_flags.h"
#include "platform/graphics/screen.h"
#include "platform/keys.h"
#include "platform/system.h"

#ifdef KELVOR_HAVE_SDL

#include <SDL.h>
#include <SDL_syswm.h>

// The display lost is watched where it is an X server.
#if __has_include(<X11/Xlib.h>)
#define KELVOR_WATCH_X11 1
#include <dlfcn.h>
#include <setjmp.h>
#endif

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <string>

namespace kelvor {

namespace {

constexpr Uint32 REFRESH_MS = 16;  // at most about 60 pictures a second
constexpr Uint32 POLL_MS = 4;      // how often a running model's pumping looks at events

struct window_state {
  bool sdl_started;        // the SDL video subsystem is up
  SDL_Window* window;      // null while no window is shown
  SDL_Renderer* renderer;  // draws the texture scaled into the window
  SDL_Texture* texture;    // the screen in true colour
  Uint32 last_poll;        // ticks of the last look at events
  Uint32 last_refresh;     // ticks of the last picture
  bool closing;            // the user closed the window: it goes after this pumping
};

window_state win = {};

// SDL and the fifty libraries under it are loaded only when a plot wants a window: linked
// into the program they would double the memory of every run, plots or none. The headers
// give the types; the library found at run time gives the functions.
#define KELVOR_SDL_FUNCTIONS(X)                                                          \
  X(SDL_SetHint) X(SDL_InitSubSystem) X(SDL_Quit) X(SDL_GetCurrentVideoDriver)             \
  X(SDL_GetDisplayUsableBounds) X(SDL_GetTicks) X(SDL_CreateWindow) X(SDL_DestroyWindow)   \
  X(SDL_CreateRenderer) X(SDL_DestroyRenderer) X(SDL_CreateTexture) X(SDL_DestroyTexture)  \
  X(SDL_LockTexture) X(SDL_UnlockTexture) X(SDL_SetRenderDrawColor) X(SDL_RenderClear)     \
  X(SDL_RenderCopy) X(SDL_RenderPresent) X(SDL_RenderSetLogicalSize)                       \
  X(SDL_RenderSetIntegerScale) X(SDL_StartTextInput) X(SDL_PollEvent) X(SDL_WaitEventTimeout)   \
  X(SDL_GetWindowWMInfo)

struct sdl_functions {
#define KELVOR_SDL_POINTER(name) decltype(&::name) name;  // null until the library is loaded
  KELVOR_SDL_FUNCTIONS(KELVOR_SDL_POINTER)
#undef KELVOR_SDL_POINTER
};

sdl_functions sdl = {};
void* sdl_library = nullptr;  // stays loaded once found: the libraries under it keep exit handlers
bool sdl_looked_for = false;  // a library that is missing is looked for once

// True when the library is loaded with every function this display calls.
bool sdl_load() {
  if (sdl_looked_for) return sdl_library != nullptr;
  sdl_looked_for = true;
  void* library = sdl_library_load();
  if (!library) return false;
  bool complete = true;
#define KELVOR_SDL_LOOKUP(name)                                                    \
  sdl.name = reinterpret_cast<decltype(sdl.name)>(library_symbol(library, #name)); \
  complete = complete && sdl.name;
  KELVOR_SDL_FUNCTIONS(KELVOR_SDL_LOOKUP)
#undef KELVOR_SDL_LOOKUP
  if (complete) {
    sdl_library = library;
    return true;
  }
  sdl = {};
  library_unload(library);
  return false;
}

// The display lost (the X server ends): Xlib's own reaction prints on standard error and
// ends the process with the data files torn. Its handlers are replaced: the loss is noted,
// and the window is forgotten without another call into SDL, whose connection is dead;
// the run then stops as Escape stops it.
bool display_lost = false;  // the display server went away during this window
bool lost_earlier = false;  // a window was lost: the screen is shown nowhere

#ifdef KELVOR_WATCH_X11
using io_error_handler = int (*)(Display*);
using io_error_exit_handler = void (*)(Display*, void*);

// Where Xlib has no exit handler to return through (before 1.7), the handler jumps out of
// the SDL call in progress back to where it was made.
sigjmp_buf lost_jump;
volatile bool lost_jump_armed = false;
bool lost_can_return = false;

int on_io_error(Display*) {
  display_lost = true;
  if (!lost_can_return && lost_jump_armed) {
    lost_jump_armed = false;
    siglongjmp(lost_jump, 1);
  }
  return 0;
}

void on_io_error_exit(Display*, void*) { display_lost = true; }

void watch_display() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl.SDL_GetWindowWMInfo(win.window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!x11) return;
  auto set_handler = reinterpret_cast<io_error_handler (*)(io_error_handler)>(dlsym(x11, "XSetIOErrorHandler"));
  auto set_exit = reinterpret_cast<void (*)(Display*, io_error_exit_handler, void*)>(
      dlsym(x11, "XSetIOErrorExitHandler"));
  if (set_exit) {
    set_exit(info.info.x11.display, on_io_error_exit, nullptr);
    lost_can_return = true;
  }
  if (set_handler) set_handler(on_io_error);
  // The library stays loaded: SDL holds it.
  dlclose(x11);
}

// Runs SDL calls that may talk to the display; false when the display was lost in them.
// Nothing with a destructor may live in call: the jump would pass over it.
template <class calls>
bool with_display(calls call) {
  if (display_lost) return false;
  if (sigsetjmp(lost_jump, 1)) return false;
  lost_jump_armed = true;
  call();
  lost_jump_armed = false;
  return !display_lost;
}
#else
// A display without X11 (Windows, Wayland alone) is not watched.
void watch_display() {}

template <class calls>
bool with_display(calls call) {
  if (display_lost) return false;
  call();
  return true;
}
#endif

// The connection is dead: the window and SDL are let go of without a call.
void forget_lost_window() {
  win = {};
  lost_earlier = true;
  keys_push(KEY_ESC);
}

// The run finds floating-point errors by the exception flags. SDL and the libraries under
// it (X11, GL) raise flags of their own, which must not look like the model's.
class fp_flags_kept {
 public:
  fp_flags_kept() : saved_(fp_flags_now()) {}
  ~fp_flags_kept() { fp_flags_set(saved_); }
  fp_flags_kept(const fp_flags_kept&) = delete;
  fp_flags_kept& operator=(const fp_flags_kept&) = delete;

 private:
  int saved_;  // the flags as the run left them
};

// The window libraries write their own complaints on standard error (libwayland without
// XDG_RUNTIME_DIR, Xlib refused by the server): hushed while they are started and ended.
class errors_hushed {
 public:
  errors_hushed() : saved_(error_out_hush()) {}
  ~errors_hushed() { error_out_restore(saved_); }
  errors_hushed(const errors_hushed&) = delete;
  errors_hushed& operator=(const errors_hushed&) = delete;

 private:
  int saved_;  // standard error as it was
};

// Pumping runs once a step while a model runs: the coarse clock costs a few nanoseconds
// where SDL_GetTicks costs several times more.
Uint32 now_ms() { return static_cast<Uint32>(clock_ms()); }

// The dummy, offscreen and console drivers start without anyone to look at the window.
bool desktop_driver(const char* name) {
  static const char* const desktop[] = {"x11", "wayland", "cocoa", "windows"};
  for (const char* d : desktop)
    if (name && std::strcmp(name, d) == 0) return true;
  return false;
}

void choose_video_driver() {
  if (const char* driver = video_driver_hint()) sdl.SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
}

// The largest whole scale that fits the desktop, leaving room for the window's frame.
int window_scale() {
  SDL_Rect usable;
  if (sdl.SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  int scale = std::min(usable.w / SCREEN_WIDTH, (usable.h - 64) / SCREEN_HEIGHT);
  return std::max(scale, 1);
}

void refresh() {
  static Uint32 argb[SCREEN_COLOURS];
  for (int c = 0; c < SCREEN_COLOURS; ++c)
    argb[c] = 0xFF000000u | Uint32(screen_palette[c][0]) << 16 | Uint32(screen_palette[c][1]) << 8 |
              screen_palette[c][2];
  void* pixels;
  int pitch;
  if (sdl.SDL_LockTexture(win.texture, nullptr, &pixels, &pitch) == 0) {
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
      Uint32* out = reinterpret_cast<Uint32*>(static_cast<char*>(pixels) + y * pitch);
      for (int x = 0; x < SCREEN_WIDTH; ++x) out[x] = argb[screen_pixels[y][x]];
    }
    sdl.SDL_UnlockTexture(win.texture);
  }
  sdl.SDL_SetRenderDrawColor(win.renderer, 0, 0, 0, 255);
  sdl.SDL_RenderClear(win.renderer);
  sdl.SDL_RenderCopy(win.renderer, win.texture, nullptr, nullptr);
  sdl.SDL_RenderPresent(win.renderer);
  screen_dirty = false;
  win.last_refresh = now_ms();
}

// Printable keys arrive again as text, with the character the keyboard layout gives them;
// the key press itself counts only for the keys that bring no text.
bool text_follows(const SDL_Keysym& key) {
  SDL_Scancode code = key.scancode;
  if (code >= SDL_SCANCODE_KP_DIVIDE && code <= SDL_SCANCODE_KP_PERIOD) {
    if (code == SDL_SCANCODE_KP_ENTER) return false;
    bool digit_or_point = code >= SDL_SCANCODE_KP_1;
    return !digit_or_point || (key.mod & KMOD_NUM);
  }
  return key.sym >= ' ' && key.sym < 127 && !(key.mod & KMOD_CTRL);
}

bool is_modifier(SDL_Scancode code) {
  return (code >= SDL_SCANCODE_LCTRL && code <= SDL_SCANCODE_RGUI) || code == SDL_SCANCODE_MODE ||
         code == SDL_SCANCODE_CAPSLOCK || code == SDL_SCANCODE_NUMLOCKCLEAR ||
         code == SDL_SCANCODE_SCROLLLOCK;
}

// Returns true when the window must be drawn again at once.
bool handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
      if (event.key.keysym.sym == SDLK_ESCAPE) {
        keys_push(KEY_ESC);
      } else if (!text_follows(event.key.keysym) && !is_modifier(event.key.keysym.scancode)) {
        keys_push(KEY_OTHER);
      }
      return false;
    case SDL_TEXTINPUT: {
      unsigned char c = static_cast<unsigned char>(event.text.text[0]);
      if (c) keys_push(c >= ' ' && c < 127 ? c : KEY_OTHER);
      return false;
    }
    case SDL_WINDOWEVENT:
      // Closing the window is Escape, and the answer to the closing prompt as well.
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        keys_push(KEY_ESC);
        keys_answer_prompt();
        win.closing = true;
      }
      return event.window.event == SDL_WINDOWEVENT_EXPOSED ||
             event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED;
    default:
      return false;
  }
}

}  // namespace

bool window_open() {
  if (win.window) return true;
  if (!desktop_announced()) return false;
  // Loading runs the constructors of the libraries under SDL, which may raise flags too.
  fp_flags_kept flags;
  errors_hushed hushed;
  if (!sdl_load()) return false;
  choose_video_driver();
  // The program stops on SIGINT and SIGTERM its own way; SDL must not turn them into events.
  sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
#ifdef SDL_HINT_WINDOWS_DPI_AWARENESS
  // The display's own pixels: on a Windows desktop scaled to 150 % the window's picture
  // would otherwise be stretched with blurred edges. The scale is then whole pixels.
  sdl.SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
#endif
  if (sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  win.sdl_started = true;
  if (!desktop_driver(sdl.SDL_GetCurrentVideoDriver())) {
    window_close();
    return false;
  }
  sdl.SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  int scale = window_scale();
  // The title names the model, among other windows and other runs.
  std::string title = screen_model_name();
  title = title.empty() ? "Kelvor" : title + " - Kelvor";
  win.window = sdl.SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                SCREEN_WIDTH * scale, SCREEN_HEIGHT * scale, SDL_WINDOW_RESIZABLE);
  if (win.window) win.renderer = sdl.SDL_CreateRenderer(win.window, -1, 0);
  if (win.renderer)
    win.texture = sdl.SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_ARGB8888,
                                    SDL_TEXTUREACCESS_STREAMING, SCREEN_WIDTH, SCREEN_HEIGHT);
  if (!win.texture) {
    window_close();
    return false;
  }
  // Square pixels whatever size the user gives the window.
  sdl.SDL_RenderSetLogicalSize(win.renderer, SCREEN_WIDTH, SCREEN_HEIGHT);
  sdl.SDL_RenderSetIntegerScale(win.renderer, SDL_TRUE);
  sdl.SDL_StartTextInput();
  display_lost = false;
  lost_earlier = false;
  watch_display();
  refresh();
  win.last_poll = now_ms();
  return true;
}

void window_close() {
  if (!win.sdl_started) return;
  fp_flags_kept flags;
  errors_hushed hushed;
  if (!with_display([] {
        if (win.texture) sdl.SDL_DestroyTexture(win.texture);
        if (win.renderer) sdl.SDL_DestroyRenderer(win.renderer);
        if (win.window) sdl.SDL_DestroyWindow(win.window);
        sdl.SDL_Quit();
      })) {
    win = {};
    lost_earlier = true;
    return;
  }
  win = {};
}

bool window_lost() { return lost_earlier; }

bool window_is_open() { return win.window != nullptr; }

void window_pump(int timeout_ms) {
  if (!win.window) return;
  Uint32 now = now_ms();
  if (timeout_ms <= 0 && now - win.last_poll < POLL_MS) return;
  win.last_poll = now;
  fp_flags_kept flags;
  static SDL_Event event;
  bool pumped = with_display([timeout_ms, now] {
    // Before a wait the picture must be complete: the closing prompt is on it.
    if (screen_dirty && (timeout_ms > 0 || now - win.last_refresh >= REFRESH_MS)) refresh();
    bool redraw = false;
    int got = timeout_ms > 0 ? sdl.SDL_WaitEventTimeout(&event, timeout_ms) : sdl.SDL_PollEvent(&event);
    for (; got; got = sdl.SDL_PollEvent(&event)) redraw |= handle(event);
    if (redraw) refresh();
  });
  if (!pumped) {
    forget_lost_window();
  } else if (win.closing) {
    window_close();
  }
}

}  // namespace kelvor

#else  // no SDL in this build: every screen is saved as an image

namespace kelvor {

bool window_open() { return false; }
void window_close() {}
bool window_is_open() { return false; }
bool window_lost() { return false; }
void window_pump(int) {}

}  // namespace kelvor

#endif
