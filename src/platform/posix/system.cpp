// The POSIX side of the platform layer: the clock, standard output and error, shared
// libraries, the memory limit and the command line.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

namespace {

// A terminal or another device as standard output is written through a descriptor of the
// program's own, opened anew without blocking: a write to a terminal whose output is held
// (Ctrl-S) then waits in a poll that a stop signal ends, never in the write itself. The
// descriptor the program was given is shared with the shell and keeps its flags.
int console_descriptor() {
  static int fd = -1;
  if (fd >= 0) return fd;
  fd = 1;
  struct stat st{};
  if (fstat(1, &st) == 0 && S_ISCHR(st.st_mode)) {
    int own = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0 && ::ttyname(1)) own = ::open(::ttyname(1), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat mine{};
    if (own >= 0 && fstat(own, &mine) == 0 && mine.st_rdev == st.st_rdev)
      fd = own;
    else if (own >= 0)
      ::close(own);
  }
  return fd;
}

}  // namespace

long console_out(const char* s, std::size_t n, int wait_ms) {
  if (output_closed_at_start) {
    errno = EBADF;
    return -1;
  }
  long k = file_write(console_descriptor(), s, n, wait_ms);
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

bool same_entry_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native();
}

void* sdl_library_load() {
  for (const char* name : {"libSDL2-2.0.so.0", "libSDL2.so"})
    if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
  return nullptr;
}

void* library_symbol(void* library, const char* name) { return dlsym(library, name); }

void library_unload(void* library) { dlclose(library); }

int error_out_hush() {
  int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  int none = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && none >= 0) ::dup2(none, 2);
  if (none >= 0) ::close(none);
  return saved;
}

void error_out_restore(int hushed) {
  if (hushed < 0) return;
  ::dup2(hushed, 2);
  ::close(hushed);
}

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

bool is_system_help_request(const char*) { return false; }

}  // namespace kelvor
