// Standard input and the stop signals on POSIX: the terminal in key-by-key mode, bytes of
// a pipe or file as keys, and every signal whose default action ends the process.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/keys.h"
#include "platform/posix/posix.h"
#include "platform/system.h"

namespace kelvor {

sigset_t stop_set;
sigset_t ignored_at_start;
bool output_closed_at_start = false;
sigjmp_buf call_jump;
volatile sig_atomic_t call_armed = 0;

namespace {

bool stdin_is_tty = false;

// The terminal. Its mode is taken (made key-by-key) only by a foreground process and given
// back on every way out and on Ctrl-Z; the signal handlers do both, so the state they
// share is volatile.
volatile std::sig_atomic_t tty_wanted = 0;  // standard input is a terminal whose keys count
volatile std::sig_atomic_t tty_raw = 0;     // the terminal is in key-by-key mode now
termios saved_tty;                          // its mode before the program changed it

bool is_foreground() { return tcgetpgrp(0) == getpgrp(); }

// Both are called from signal handlers: only async-signal-safe calls.
void terminal_take() {
  if (!tty_wanted || tty_raw || !is_foreground()) return;
  termios now;
  if (tcgetattr(0, &now) != 0) return;
  // The mode found each time the terminal is taken is the one given back: after Ctrl-Z
  // and fg the shell may have handed over another.
  saved_tty = now;
  termios raw = now;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(0, TCSANOW, &raw) == 0) tty_raw = 1;
}

void terminal_give_back() {
  if (!tty_raw) return;
  // Given back from the background too (after a SIGSTOP and bg): that must not stop us.
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(0, TCSANOW, &saved_tty);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  tty_raw = 0;
}

bool is_fault(int sig) {
  return sig == SIGILL || sig == SIGTRAP || sig == SIGABRT || sig == SIGBUS || sig == SIGFPE ||
         sig == SIGSEGV || sig == SIGSYS;
}

void on_signal(int sig, siginfo_t* info, void*) {
  int saved_errno = errno;
  bool from_self = info && info->si_code <= 0 && info->si_pid == getpid();
  // A data file or the console past the file-size limit: the write fails with EFBIG,
  // which is reported as the write failure it is.
  if (sig == SIGXFSZ && from_self) {
    errno = saved_errno;
    return;
  }
  // A fault of the program itself (or abort) cannot be carried on from: the terminal is
  // given back and the default action ends the process once the fault happens again.
  if (is_fault(sig) && (from_self || (info && info->si_code > 0))) {
    terminal_give_back();
    signal(sig, SIG_DFL);
    errno = saved_errno;
    return;
  }
  if (pending_signal && sig == SIGPIPE) {  // every write to the closed pipe raises it again
    errno = saved_errno;
    return;
  }
  if (pending_signal) {
    // Asked again. A hang-up often comes twice (the terminal, then the shell), and Ctrl-C
    // is pressed twice, while the program is closing its data files: that is the same
    // stop. Asked again after the stop has hung for a second, leave at once, the terminal
    // restored.
    if (!stop_is_stuck()) {
      errno = saved_errno;
      return;
    }
    terminal_give_back();
    _exit(128 + sig);
  }
  note_stop(sig);
  errno = saved_errno;
  if (call_armed) {
    call_armed = 0;
    siglongjmp(call_jump, 1);
  }
}

// Ctrl-Z: the terminal is given back before the process stops; fg takes it again.
void on_stop_key(int) {
  int saved_errno = errno;
  terminal_give_back();
  struct sigaction dfl{}, mine{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &old);
  raise(SIGTSTP);  // the process stops here until SIGCONT
  sigprocmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  terminal_take();
  errno = saved_errno;
}

void on_continue(int) {
  int saved_errno = errno;
  terminal_take();  // back in the foreground: keys again; still in the background: nothing
  errno = saved_errno;
}

void restore_at_exit() { keys_restore(); }

// The signals whose default action ends the process stop it the program's way. A closed
// output pipe stops it too, as it would without a handler, but with the terminal restored.
const int stop_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
    SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Faults: a sanitizer or a fuzzer reports them itself and keeps them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVOR_KEEP_FAULT_HANDLERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELVOR_KEEP_FAULT_HANDLERS 1
#endif
#endif
[[maybe_unused]] const int fault_signals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// A stack that overflows still has room for the handler that gives the terminal back.
[[maybe_unused]] char fault_stack[1 << 16];

// A standard descriptor that is closed would be handed to the next file opened: the model
// file would become the keyboard, or a data file the console. Closed ones read from and
// write to /dev/null instead; the console still reports its output closed. False when
// standard input was closed.
bool occupy_closed_standard_descriptors() {
  bool input_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) {
      dup2(n, fd);
      close(n);
    }
    if (fd == 0) input_open = false;
    if (fd == 1) output_closed_at_start = true;
  }
  return input_open;
}

void take_signals() {
  sigemptyset(&stop_set);
  for (int sig : stop_signals) sigaddset(&stop_set, sig);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&stop_set, sig);
#endif
  struct sigaction sa{};
  sa.sa_sigaction = on_signal;
  sa.sa_mask = stop_set;
  // No SA_RESTART: a stop signal breaks a call that waits.
  sa.sa_flags = SA_SIGINFO;
  // A signal ignored by whoever started the program (nohup, a background job of a script
  // for Ctrl-C) is meant for others: it stays ignored, as in every Unix tool.
  sigemptyset(&ignored_at_start);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&stop_set, sig) != 1) continue;
    struct sigaction was{};
    if (sigaction(sig, nullptr, &was) == 0 && !(was.sa_flags & SA_SIGINFO) && was.sa_handler == SIG_IGN) {
      sigaddset(&ignored_at_start, sig);
      continue;
    }
    sigaction(sig, &sa, nullptr);
  }
#ifndef KELVOR_KEEP_FAULT_HANDLERS
  stack_t alt{};
  alt.ss_sp = fault_stack;
  alt.ss_size = sizeof fault_stack;
  if (sigaltstack(&alt, nullptr) == 0) sa.sa_flags |= SA_ONSTACK;
  for (int sig : fault_signals) sigaction(sig, &sa, nullptr);
#endif
  // A parent may have left some of them blocked.
  sigprocmask(SIG_UNBLOCK, &stop_set, nullptr);

  struct sigaction job{};
  sigemptyset(&job.sa_mask);
  job.sa_flags = SA_RESTART;
  job.sa_handler = on_continue;
  sigaction(SIGCONT, &job, nullptr);
  // Where Ctrl-Z is ignored (no job control) nobody would continue a stopped program.
  struct sigaction was{};
  if (sigaction(SIGTSTP, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
    job.sa_handler = on_stop_key;
    sigaction(SIGTSTP, &job, nullptr);
  }
}

}  // namespace

int ready_or_stopped(int fd, short events, int timeout_ms) {
  sigset_t old;
  sigprocmask(SIG_BLOCK, &stop_set, &old);
  int r = -1;
  timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  for (;;) {
    if (pending_signal && timeout_ms < 0) break;
    pollfd p{fd, events, 0};
    r = ::ppoll(&p, 1, timeout_ms < 0 ? nullptr : &limit, &old);
    if (r >= 0 || errno != EINTR) break;
    r = -1;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return r > 0 ? 1 : r == 0 ? 0 : -1;
}

bool input_open() {
  bool open = occupy_closed_standard_descriptors();
  stdin_is_tty = isatty(0);
  if (stdin_is_tty) {
    tty_wanted = 1;
    std::atexit(restore_at_exit);
  }
  terminal_take();
  take_signals();
  return open;
}

void input_release() {
  tty_wanted = 0;
  terminal_give_back();
}

bool input_is_terminal() { return stdin_is_tty && tty_wanted; }

bool input_sends_sequences() { return stdin_is_tty; }

bool input_in_foreground() { return !stdin_is_tty || is_foreground(); }

int input_fetch(int timeout_ms) {
  if (ready_or_stopped(0, POLLIN, timeout_ms) <= 0) return INPUT_NONE;
  unsigned char c;
  ssize_t n;
  do n = ::read(0, &c, 1);
  while (n < 0 && errno == EINTR && !pending_signal);
  if (n == 1) return c;
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return INPUT_ENDED;
  return INPUT_NONE;
}

long input_drop() {
  static char drop[4096];
  for (;;) {
    if (ready_or_stopped(0, POLLIN, 0) <= 0) return 0;
    ssize_t n = ::read(0, drop, sizeof drop);
    if (n < 0 && errno == EINTR) {
      if (pending_signal) return 0;
      continue;
    }
    if (n > 0) return n;
    return n == 0 || errno != EAGAIN ? -1 : 0;
  }
}

void input_nap(int ms) { ::poll(nullptr, 0, ms); }  // SIGCONT breaks it

bool console_closes_with_program() { return false; }

bool input_is_file(std::FILE* file, const char* name) {
  if (std::strcmp(name, "/dev/stdin") == 0 || std::strcmp(name, "/dev/fd/0") == 0 ||
      std::strcmp(name, "/proc/self/fd/0") == 0)
    return true;
  struct stat model{}, input{};
  return fstat(fileno(file), &model) == 0 && fstat(0, &input) == 0 &&
         model.st_dev == input.st_dev && model.st_ino == input.st_ino;
}

}  // namespace kelvor
