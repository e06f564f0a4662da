// Console output through one buffer.
#include "platform/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/keys.h"
#include "platform/system.h"

namespace kelvor {

namespace {

char buffer[1 << 16];  // bytes said but not yet written
std::size_t used = 0;  // bytes waiting in buffer
void (*capture)(const char*, std::size_t) = nullptr;
std::size_t status_shown = 0;  // characters of the status line on the screen, 0 for none

constexpr int STOPPING_WAIT_MS = 200;  // once stopping, how long a write may wait for room

bool output_gone = false;  // standard output failed or is closed: what is said is dropped
bool output_failed = false;  // a write failed (not a closed pipe): said on standard error

// Standard output cannot be written: the program says so once on standard error and stops
// as a fatal error would, with status 1.
void fail_output(int error) {
  output_gone = true;
  if (error == EPIPE && pending_signal) return;  // a closed pipe: stopped as by SIGPIPE
  output_failed = true;
  char line[256];
  int n = std::snprintf(line, sizeof line, "kelvor: standard output: %s\n", std::strerror(error));
  std::size_t len = n < 0 ? 0 : static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
  error_out(line, len);
  request_stop(STOP_OUTPUT_FAILED);
}

void write_all(const char* s, std::size_t n) {
  if (capture) {
    capture(s, n);
    return;
  }
  while (n > 0 && !output_gone) {
    // Once the program stops, a console that does not take its bytes soon (a pipe that
    // nobody reads, a terminal held by Ctrl-S) does not hold it up: the rest is dropped.
    bool stopping = pending_signal != 0;
    long k = console_out(s, n, stopping ? STOPPING_WAIT_MS : -1);
    if (k < 0 && errno == EINTR) continue;  // the stop came: the rest as when stopping
    if (k < 0 && errno == EAGAIN) {
      output_gone = true;
      return;
    }
    if (k <= 0) {
      fail_output(k < 0 ? errno : EIO);
      return;
    }
    s += k;
    n -= static_cast<std::size_t>(k);
  }
}

}  // namespace

void console_write(const char* s, std::size_t n) {
  if (status_shown) console_status_erase();
  if (n > sizeof buffer - used) {
    console_flush();
    if (n > sizeof buffer) {
      write_all(s, n);
      return;
    }
  }
  std::memcpy(buffer + used, s, n);
  used += n;
}

void console_puts(const char* s) { console_write(s, std::strlen(s)); }

void console_printf(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof text) {
    console_write(text, static_cast<std::size_t>(n));
    return;
  }
  // Longer than the local text: format once more straight into the buffer.
  if (status_shown) console_status_erase();
  console_flush();
  std::size_t need = static_cast<std::size_t>(n) + 1;
  if (need <= sizeof buffer) {
    va_start(ap, fmt);
    std::vsnprintf(buffer, need, fmt, ap);
    va_end(ap);
    used = static_cast<std::size_t>(n);
    return;
  }
  // Longer than the buffer (a file name of the command line can be): formatted apart.
  std::string text_apart(need, '\0');
  va_start(ap, fmt);
  std::vsnprintf(text_apart.data(), need, fmt, ap);
  va_end(ap);
  write_all(text_apart.data(), static_cast<std::size_t>(n));
}

void error_printf(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof text) {
    error_out(text, static_cast<std::size_t>(n));
    return;
  }
  std::string long_text(static_cast<std::size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(long_text.data(), long_text.size(), fmt, ap);
  va_end(ap);
  error_out(long_text.data(), static_cast<std::size_t>(n));
}

void console_flush() {
  if (used == 0) return;
  write_all(buffer, used);
  used = 0;
}

void console_reset() {
  used = 0;
  status_shown = 0;
  output_gone = output_failed = false;
}

bool console_failed() { return output_failed; }

void console_check_open() {
  if (!capture && console_out_closed()) fail_output(EBADF);
}

console_sink console_capture(console_sink sink) {
  console_sink was = capture;
  capture = sink;
  return was;
}

bool console_is_terminal() { return !capture && console_out_is_terminal(); }

void console_status(const char* s, std::size_t n) {
  char line[160];
  std::size_t k = 0;
  line[k++] = '\r';
  if (n > sizeof line - 2) n = sizeof line - 2;
  std::memcpy(line + k, s, n);
  k += n;
  // A shorter line than the last one leaves the old tail: blank it.
  std::size_t tail = status_shown > n ? status_shown - n : 0;
  if (tail > sizeof line - k) tail = sizeof line - k;
  std::memset(line + k, ' ', tail);
  k += tail;
  status_shown = 0;
  console_flush();
  write_all(line, k);
  status_shown = n;
}

void console_status_erase() {
  if (!status_shown) return;
  char line[162];
  std::size_t n = status_shown < sizeof line - 2 ? status_shown : sizeof line - 2;
  line[0] = '\r';
  std::memset(line + 1, ' ', n);
  line[n + 1] = '\r';
  status_shown = 0;
  // The buffer was flushed when the status was shown and nothing has joined it since.
  write_all(line, n + 2);
}

}  // namespace kelvor
