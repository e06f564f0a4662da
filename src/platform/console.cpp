// Console output through one buffer.
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kelvor {

namespace {

char buffer[1 << 16];  // bytes said but not yet written
std::size_t used = 0;  // bytes waiting in buffer
void (*capture)(const char*, std::size_t) = nullptr;

void write_all(const char* s, std::size_t n) {
  if (capture) {
    capture(s, n);
    return;
  }
  while (n > 0) {
    ssize_t k = ::write(1, s, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;  // nobody is listening any more
    s += k;
    n -= static_cast<std::size_t>(k);
  }
}

}  // namespace

void console_write(const char* s, std::size_t n) {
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
  console_flush();
  std::size_t need = static_cast<std::size_t>(n) + 1;
  if (need <= sizeof buffer) {
    va_start(ap, fmt);
    std::vsnprintf(buffer, need, fmt, ap);
    va_end(ap);
    used = static_cast<std::size_t>(n);
  }
}

void console_flush() {
  if (used == 0) return;
  write_all(buffer, used);
  used = 0;
}

void console_reset() { used = 0; }

void console_capture(void (*sink)(const char* s, std::size_t n)) { capture = sink; }

}  // namespace kelvor
