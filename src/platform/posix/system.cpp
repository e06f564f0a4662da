// The POSIX side of the platform layer: the clock, standard output and error, shared
// libraries, the memory limit and the command line.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>

#include "platform/files.h"
#include "platform/keys.h"
#include "platform/posix/posix.h"
#include "platform/process.h"
#include "platform/system.h"

namespace kelvor {

long long clock_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long console_out(const char* s, std::size_t n, int wait_ms) {
  if (output_closed_at_start) {
    errno = EBADF;
    return -1;
  }
  long k = file_write(1, s, n, wait_ms);
  // Standard output's reader gone stops the program as SIGPIPE does (status 141), unless
  // the program was started with SIGPIPE ignored: then it is a failed write.
  if (k < 0 && errno == EPIPE && !sigismember(&ignored_at_start, SIGPIPE)) {
    request_stop(SIGPIPE);
    errno = EPIPE;
  }
  return k;
}

bool console_out_closed() { return output_closed_at_start; }

bool console_out_is_terminal() { return ::isatty(1) == 1; }

void error_out(const char* s, std::size_t n) {
  if (::write(2, s, n) < 0) {
    // Nothing more can be said anywhere.
  }
}

void* sdl_library_load() {
  for (const char* name : {"libSDL2-2.0.so.0", "libSDL2.so"})
    if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
  return nullptr;
}

void* library_symbol(void* library, const char* name) { return dlsym(library, name); }

void library_unload(void* library) { dlclose(library); }

bool desktop_announced() {
#if defined(__APPLE__)
  return true;
#else
  return std::getenv("WAYLAND_DISPLAY") || std::getenv("DISPLAY");
#endif
}

// Without a Wayland compositor SDL's attempt at one only complains on standard error.
const char* video_driver_hint() {
#if defined(__APPLE__)
  return nullptr;
#else
  return std::getenv("WAYLAND_DISPLAY") ? nullptr : "x11";
#endif
}

long memory_limit() {
  // Virtual memory makes the heap as large as the data limit allows.
  rlimit lim{};
  if (getrlimit(RLIMIT_DATA, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < LONG_MAX)
    return static_cast<long>(lim.rlim_cur);
  return LONG_MAX;
}

char** program_arguments(int*, char** argv) { return argv; }

}  // namespace kelvor
