// The system side of the platform layer: what the shared platform code (console, keys,
// progress, the window) asks of POSIX or of Windows. Each system implements it in its own
// folder (platform/posix, platform/windows), and the build takes one. Nothing outside
// src/platform includes this header.
#pragma once
#include <cstddef>
#include <cstdio>
#include <filesystem>

namespace kelvor {

// The clock.

/// Milliseconds of a monotonic clock, coarse (a few milliseconds) and cheap to read.
long long clock_ms();

// Standard output and standard error.

/// Writes up to n bytes of console output to standard output once it can take them;
/// wait_ms < 0 waits until it can or a stop comes (-1, errno EINTR), otherwise at most
/// wait_ms milliseconds (-1, errno EAGAIN). Returns the bytes taken, or -1 with errno
/// (EPIPE when its reader has gone).
long console_out(const char* s, std::size_t n, int wait_ms);
/// True when standard output was closed when the program started.
bool console_out_closed();
/// True when standard output is a terminal (a console window on Windows).
bool console_out_is_terminal();
/// Writes a line to standard error, as far as it goes.
void error_out(const char* s, std::size_t n);

// Standard input as the source of keys, and the stop signals.

/// Takes the terminal on standard input (key by key, no echo) and the stop signals.
/// Returns false when standard input was closed: it then gives no keys.
bool input_open();
/// Gives the terminal its mode back, for good (harmless when repeated).
void input_release();
/// True when standard input is a terminal whose keys a person types.
bool input_is_terminal();
/// True when keys arrive as bytes in which some keys send escape sequences (a terminal).
bool input_sends_sequences();
/// True unless standard input is a terminal of which this process is not the foreground.
bool input_in_foreground();
/// One key of standard input within timeout_ms (-1: without end): a byte, or KEY_OTHER;
/// INPUT_NONE when none came in the time or a stop came, INPUT_ENDED at its end.
int input_fetch(int timeout_ms);
constexpr int INPUT_NONE = -1;
constexpr int INPUT_ENDED = -2;
/// Drops what standard input holds now, up to a block: the bytes dropped, 0 when none
/// waits, -1 at its end.
long input_drop();
/// Sleeps up to ms milliseconds; a stop or the return to the foreground ends it early.
void input_nap(int ms);
/// True when the model file is standard input itself (by its name or its identity).
bool input_is_file(std::FILE* file, const char* name);
/// True when the console goes with the program: standard input is a console that no
/// other process shares (on Windows, the console of a program started from Explorer,
/// whose window closes when the program ends). Never on POSIX, where a terminal
/// outlives the programs run in it.
bool console_closes_with_program();

/// Notes a stop asked for (by a signal, a console event or the program): the shared keys
/// module keeps it in pending_signal. Safe in a signal handler.
void note_stop(int why);
/// True when the stop noted has not been carried out within a second: asked again, the
/// process then ends at once.
bool stop_is_stuck();

// File names.

/// True when two names of entries of one folder name the same entry, compared as the
/// file system compares them: byte for byte on POSIX, without regard to case on Windows.
bool same_entry_name(const std::filesystem::path& a, const std::filesystem::path& b);

// The plot window's library, loaded at run time.

/// Loads SDL2 (libSDL2-2.0.so.0; SDL2.dll beside the program); null when it is missing.
void* sdl_library_load();
/// The address of a library's symbol, or null.
void* library_symbol(void* library, const char* name);
void library_unload(void* library);
/// Sends what is written on standard error to nowhere until error_out_restore(the value
/// returned): the window libraries' own complaints (a display named but unusable) are not
/// the program's, and standard error carries only the program's lines.
int error_out_hush();
void error_out_restore(int hushed);
/// False where plainly no desktop display is reachable, which saves loading SDL and its
/// probing of every driver.
bool desktop_announced();
/// The SDL video driver to ask for, or null for SDL's own choice.
const char* video_driver_hint();

/// An empty file open for reading and writing that is gone once closed (in memory where
/// the system can), or null with errno set.
std::FILE* temporary_file();

}  // namespace kelvor
