// Console output: every byte the program says goes through here, buffered.
#pragma once
#include <cstddef>

namespace kelvor {

/// Appends n bytes to the console buffer.
void console_write(const char* s, std::size_t n);
/// Appends a zero-terminated text.
void console_puts(const char* s);
/// Appends formatted text (printf rules).
void console_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/// Writes the buffer to standard output now.
void console_flush();
/// Standard output closed when the program started is a failure said now, before any
/// work (keys_init keeps its descriptor from being given to a file).
void console_check_open();
/// True once a write to standard output failed: it was said on standard error
/// ("kelvor: standard output: REASON"), the program was asked to stop, and what is said
/// after it is dropped.
bool console_failed();
/// Empties the buffer without writing it (tests and the fuzz harness).
void console_reset();
using console_sink = void (*)(const char* s, std::size_t n);
/// Sends console output to the given sink instead of standard output; null restores it.
/// Returns the sink it replaces.
console_sink console_capture(console_sink sink);
/// True when console output reaches a terminal (not a pipe, a file or a capture sink).
bool console_is_terminal();
/// Writes formatted text (printf rules) on standard error at once, past the console's
/// buffer: the only way anything reaches standard error (a Windows console gets UTF-16).
void error_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/// Shows a one-line status (no line end) in place of the one shown before; the next
/// output of any kind, or console_status_erase, blanks it first.
void console_status(const char* s, std::size_t n);
void console_status_erase();

}  // namespace kelvor
