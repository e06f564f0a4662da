// Files on POSIX: opens and waits that a stop signal breaks, writes that keep count.
#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/keys.h"
#include "platform/posix/posix.h"

namespace kelvor {

namespace {

// open(2) that a stop signal breaks even where the open waits (a FIFO without its
// partner): -1 with errno EINTR when a stop came before or during it.
int stoppable_open(const char* path, int flags, mode_t mode) {
  if (sigsetjmp(call_jump, 1)) {
    errno = EINTR;
    return -1;
  }
  int fd;
  call_armed = 1;
  do fd = pending_signal ? -1 : ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR && !pending_signal);
  int saved_errno = pending_signal && fd < 0 ? EINTR : errno;
  call_armed = 0;
  errno = saved_errno;
  return fd;
}

}  // namespace

std::FILE* model_file_open(const char* name) {
  // A FIFO without a writer holds the open: a stop signal must still end it.
  int fd = stoppable_open(name, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "r");
  if (!file) {
    int saved_errno = errno;
    ::close(fd);
    errno = saved_errno;
  }
  return file;
}

long model_file_read(std::FILE* file, char* buf, std::size_t n) {
  for (;;) {
    if (ready_or_stopped(fileno(file), POLLIN, -1) <= 0) return -1;
    ssize_t k = ::read(fileno(file), buf, n);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return k < 0 ? 0 : static_cast<long>(k);
  }
}

int file_create(const char* name) {
  int fd = stoppable_open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // Anything but a regular file (a FIFO, a terminal, a device) is written without ever
  // blocking in the write, so that a stop signal ends every wait: the open file is the
  // program's own, its flags nobody else's.
  struct stat st{};
  if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

long file_write(int fd, const char* s, std::size_t n, int wait_ms) {
  struct stat st{};
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) && n > PIPE_BUF) {
    // Ready to take PIPE_BUF bytes means that a write of as many to a pipe does not wait.
    // A device (a terminal, /dev/null) promises nothing of the kind for any size, so its
    // writes are not cut: the console's buffer goes in one write, not sixteen, and a
    // descriptor of its own with O_NONBLOCK (console_out) keeps it from waiting.
    n = PIPE_BUF;
  }
  // Held back during the write, a signal cannot lose the count of bytes that it wrote.
  sigset_t old;
  ssize_t k;
  int saved_errno;
  for (;;) {
    if (!regular) {
      int r = ready_or_stopped(fd, POLLOUT, wait_ms);
      if (r <= 0) {
        errno = r < 0 ? EINTR : EAGAIN;
        return -1;
      }
    }
    sigprocmask(SIG_BLOCK, &stop_set, &old);
    k = ::write(fd, s, n);
    saved_errno = errno;
    // Ready, yet full again (a terminal held by Ctrl-S in between): wait once more.
    if (k >= 0 || saved_errno != EAGAIN || regular || wait_ms >= 0) break;
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  if (k < 0 && saved_errno == EPIPE) {
    // The write's own SIGPIPE is taken back: a file whose reader has gone is a failed
    // write, and only the console's caller makes it a stop (console_out).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = saved_errno;
  return static_cast<long>(k);
}

bool file_truncate(int fd, long long size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool file_close(int fd) { return ::close(fd) == 0 || errno == EINTR; }

std::FILE* file_create_stream(const char* name) {
  int fd = stoppable_open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    int saved_errno = errno;
    ::close(fd);
    errno = saved_errno;
  }
  return file;
}

const char PATH_SEPARATORS[] = "/";

}  // namespace kelvor
