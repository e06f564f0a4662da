// Keys and signals: the terminal in key-by-key mode, bytes of a pipe or file as keys,
// the key queue of the plot window, and the stop asked for by a signal.
#include "platform/keys.h"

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
#include <ctime>

#include "platform/console.h"
#include "platform/graphics/graphics.h"

namespace kelvor {

volatile std::sig_atomic_t pending_signal = 0;
volatile std::sig_atomic_t poll_countdown = 0;

namespace {

constexpr int QUEUE_SIZE = 64;
constexpr int SEQUENCE_WAIT_MS = 30;  // an ESC followed this soon by more bytes is a sequence
constexpr int DISCARD_LIMIT = 1 << 16;  // bytes of standard input the prompt drops at most
constexpr int BACKGROUND_NAP_MS = 100;  // how often a waiting background process looks again

int queue[QUEUE_SIZE];  // keys of the window, oldest first
int queue_head = 0;     // index of the oldest key
int queue_count = 0;    // keys in the queue
int held_byte = -1;     // a byte of standard input read ahead to learn that it exists
bool stdin_ended = false;
bool stdin_is_tty = false;
bool stdin_no_keys = false;  // standard input is the model file: its bytes are no keys
bool never_wait = false;     // the closing prompt never waits
bool prompt_answered = false;
timespec last_poll{};   // when the run last looked at the keys
bool polled_once = false;

// The terminal. Its mode is taken (made key-by-key) only by a foreground process and given
// back on every way out and on Ctrl-Z; the signal handlers do both, so the state they
// share is volatile.
volatile std::sig_atomic_t tty_wanted = 0;  // standard input is a terminal whose keys count
volatile std::sig_atomic_t tty_raw = 0;     // the terminal is in key-by-key mode now
termios saved_tty;                          // its mode before the program changed it

timespec first_stop{};                // when the pending stop was asked for
constexpr long STUCK_MS = 1000;       // a stop not carried out in this time is stuck

sigset_t stop_set;  // every signal that stops the program

// A call that may wait without end (open of a FIFO) is left by a jump from the handler;
// the jump is armed only around that call.
sigjmp_buf call_jump;
volatile std::sig_atomic_t call_armed = 0;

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

long ms_between(const timespec& a, const timespec& b) {
  return (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
}

void note_stop(int why) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  first_stop = now;
  pending_signal = why;
  poll_countdown = 0;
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
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (ms_between(first_stop, now) < STUCK_MS) {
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

// Waits up to timeout_ms (-1: without end) for descriptor fd to be ready for events; the
// stop signals are held back while pending_signal is tested and let in only inside the
// wait, so that one arriving in between still breaks it. 1 when ready, 0 when the time
// is over, -1 when a stop came.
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

bool stdin_gives_keys() { return !stdin_ended && !stdin_no_keys; }

// Reads one byte of standard input into held_byte when one can be had within timeout_ms.
bool fetch_byte(int timeout_ms) {
  if (held_byte >= 0) return true;
  if (!stdin_gives_keys()) return false;
  if (ready_or_stopped(0, POLLIN, timeout_ms) <= 0) return false;
  // A process in the background takes no keys from the terminal: a read would stop it.
  if (stdin_is_tty && !is_foreground()) return false;
  unsigned char c;
  ssize_t n;
  do n = ::read(0, &c, 1);
  while (n < 0 && errno == EINTR && !pending_signal);
  if (n == 1) {
    held_byte = c;
    return true;
  }
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) stdin_ended = true;
  return false;
}

int take_byte() {
  int c = held_byte;
  held_byte = -1;
  // On a terminal a lone ESC is the Escape key; ESC followed at once by more bytes is a
  // key that sends a sequence, which is an ordinary key.
  if (c == KEY_ESC && stdin_is_tty && fetch_byte(SEQUENCE_WAIT_MS)) {
    do held_byte = -1;
    while (fetch_byte(2));
    return KEY_OTHER;
  }
  return c;
}

int take_queued() {
  int k = queue[queue_head];
  queue_head = (queue_head + 1) % QUEUE_SIZE;
  --queue_count;
  return k;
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
// write to /dev/null instead.
void occupy_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) {
      dup2(n, fd);
      close(n);
    }
    if (fd == 0) stdin_ended = true;
  }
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
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&stop_set, sig) == 1) sigaction(sig, &sa, nullptr);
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

void keys_init() {
  occupy_closed_standard_descriptors();
  stdin_is_tty = isatty(0);
  if (stdin_is_tty) {
    tty_wanted = 1;
    std::atexit(restore_at_exit);
  }
  terminal_take();
  take_signals();
}

void keys_model_file(int fd, const char* name) {
  bool same = std::strcmp(name, "/dev/stdin") == 0 || std::strcmp(name, "/dev/fd/0") == 0 ||
              std::strcmp(name, "/proc/self/fd/0") == 0;
  struct stat model{}, input{};
  if (fstat(fd, &model) == 0 && fstat(0, &input) == 0 && model.st_dev == input.st_dev &&
      model.st_ino == input.st_ino)
    same = true;
  if (!same) return;
  stdin_no_keys = true;
  held_byte = -1;
  // A model typed at the terminal is typed as a line editor would take it.
  tty_wanted = 0;
  terminal_give_back();
}

bool wait_for_input(int fd) { return ready_or_stopped(fd, POLLIN, -1) > 0; }

void keys_restore() {
  tty_wanted = 0;
  terminal_give_back();
}

bool key_waiting() {
  if (queue_count > 0) return true;
  if (graphics_window_open()) {
    graphics_pump(0);
    if (queue_count > 0) return true;
  }
  return fetch_byte(0);
}

int read_key() {
  console_flush();
  for (;;) {
    if (pending_signal) return -1;
    if (queue_count > 0) return take_queued();
    if (held_byte >= 0) return take_byte();
    if (graphics_window_open()) {
      graphics_pump(10);
      if (queue_count > 0) continue;
      fetch_byte(0);
    } else if (!stdin_gives_keys()) {
      return -1;
    } else if (stdin_is_tty && !is_foreground()) {
      // Sent to the background while waiting: wait for the way back (SIGCONT breaks the nap).
      ::poll(nullptr, 0, BACKGROUND_NAP_MS);
    } else {
      fetch_byte(-1);
    }
  }
}

void wait_for_closing_key() {
  console_flush();
  keys_discard();
  if (keys_can_wait()) read_key();
  prompt_answered = false;
}

void keys_push(int key) {
  if (queue_count == QUEUE_SIZE) return;
  queue[(queue_head + queue_count) % QUEUE_SIZE] = key;
  ++queue_count;
}

void keys_discard() {
  if (graphics_window_open()) graphics_pump(0);
  queue_head = queue_count = 0;
  held_byte = -1;
  // What waits now, no more: an endless input (yes, /dev/zero) always has more.
  static char drop[4096];
  for (int dropped = 0; dropped < DISCARD_LIMIT && !pending_signal;) {
    if (!stdin_gives_keys() || ready_or_stopped(0, POLLIN, 0) <= 0) break;
    if (stdin_is_tty && !is_foreground()) break;
    ssize_t n = ::read(0, drop, sizeof drop);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 || errno != EAGAIN) stdin_ended = true;
      break;
    }
    dropped += static_cast<int>(n);
  }
}

bool keys_can_wait() {
  if (never_wait || prompt_answered || pending_signal) return false;
  if (graphics_window_open()) return true;
  // Somebody sees the prompt on a terminal and can answer it there.
  return stdin_is_tty && stdin_gives_keys() && tty_wanted && console_is_terminal() &&
         is_foreground();
}

void keys_never_wait(bool on) { never_wait = on; }

void keys_answer_prompt() { prompt_answered = true; }

bool keys_poll_due() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  long ms = ms_between(last_poll, now);
  if (polled_once && ms < 20) return false;
  polled_once = true;
  last_poll = now;
  return true;
}

void keys_poll_restart() { polled_once = false; }

void keys_no_input() {
  held_byte = -1;
  stdin_ended = true;
}

void keys_reset() {
  queue_head = queue_count = 0;
  held_byte = -1;
  stdin_ended = false;
  stdin_no_keys = false;
  never_wait = false;
  prompt_answered = false;
  pending_signal = 0;
  poll_countdown = 0;
  polled_once = false;
}

void request_stop(int why) {
  if (!pending_signal) note_stop(why);
}

int stop_status() { return pending_signal > 0 ? 128 + pending_signal : 1; }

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

ssize_t stoppable_write(int fd, const char* s, std::size_t n, int wait_ms) {
  struct stat st{};
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular) {
    // Ready to take PIPE_BUF bytes means that a write of as many does not wait.
    int r = ready_or_stopped(fd, POLLOUT, wait_ms);
    if (r <= 0) {
      errno = r < 0 ? EINTR : EAGAIN;
      return -1;
    }
    if (n > PIPE_BUF) n = PIPE_BUF;
  }
  // Held back during the write, a signal cannot lose the count of bytes that it wrote.
  sigset_t old;
  sigprocmask(SIG_BLOCK, &stop_set, &old);
  ssize_t k = ::write(fd, s, n);
  int saved_errno = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = saved_errno;
  return k;
}

}  // namespace kelvor
