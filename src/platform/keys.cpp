// Keys and signals: the terminal in key-by-key mode, bytes of a pipe or file as keys,
// the key queue of the plot window, and the stop asked for by a signal.
#include "platform/keys.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/console.h"
#include "platform/graphics/graphics.h"

namespace kelvor {

volatile std::sig_atomic_t pending_signal = 0;
volatile std::sig_atomic_t poll_countdown = 0;

namespace {

constexpr int QUEUE_SIZE = 64;
constexpr int SEQUENCE_WAIT_MS = 30;  // an ESC followed this soon by more bytes is a sequence

int queue[QUEUE_SIZE];  // keys of the window, oldest first
int queue_head = 0;     // index of the oldest key
int queue_count = 0;    // keys in the queue
int held_byte = -1;     // a byte of standard input read ahead to learn that it exists
bool stdin_ended = false;
bool stdin_is_tty = false;
bool tty_saved = false;
termios saved_tty;      // the terminal's mode before the program changed it
timespec last_poll{};   // when the run last looked at the keys
bool polled_once = false;
bool never_wait = false;  // read_key takes only a key that is waiting

timespec first_stop{};                // when the pending stop was asked for
constexpr long STUCK_MS = 1000;       // a stop not carried out in this time is stuck

void on_signal(int sig) {
  if (pending_signal && sig == SIGPIPE) return;  // every write to the closed pipe raises it again
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (pending_signal) {
    // Asked again. A hang-up often comes twice (the terminal, then the shell), and Ctrl-C
    // is pressed twice, while the program is closing its data files: that is the same
    // stop. Asked again after the stop has hung for a second, leave at once, the terminal
    // restored.
    long ms = (now.tv_sec - first_stop.tv_sec) * 1000 + (now.tv_nsec - first_stop.tv_nsec) / 1000000;
    if (ms < STUCK_MS) return;
    if (tty_saved) tcsetattr(0, TCSANOW, &saved_tty);
    _exit(128 + sig);
  }
  first_stop = now;
  pending_signal = sig;
  poll_countdown = 0;
}

bool stdin_readable(int timeout_ms) {
  pollfd p{0, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR && !pending_signal);
  return r > 0;
}

// Reads one byte of standard input into held_byte when one can be had now.
bool fetch_byte(int timeout_ms) {
  if (held_byte >= 0) return true;
  if (stdin_ended) return false;
  if (!stdin_readable(timeout_ms)) return false;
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

// The signals that stop the program. A closed output pipe stops it too, as it would
// without a handler, but with the terminal restored.
const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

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

}  // namespace

void keys_init() {
  occupy_closed_standard_descriptors();
  stdin_is_tty = isatty(0);
  if (stdin_is_tty && tcgetattr(0, &saved_tty) == 0) {
    termios raw = saved_tty;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &raw) == 0) {
      tty_saved = true;
      std::atexit(restore_at_exit);
    }
  }
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : stop_signals) sigaction(sig, &sa, nullptr);
}

bool wait_for_input(int fd) {
  // The signals are held back while pending_signal is tested and released only inside the
  // wait, so that one arriving in between still breaks it.
  sigset_t held, old;
  sigemptyset(&held);
  for (int sig : stop_signals) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &old);
  int r = -1;
  while (!pending_signal) {
    pollfd p{fd, POLLIN, 0};
    r = ::ppoll(&p, 1, nullptr, &old);
    if (r >= 0 || errno != EINTR) break;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return !pending_signal;
}

void keys_restore() {
  if (tty_saved) tcsetattr(0, TCSANOW, &saved_tty);
  tty_saved = false;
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
  if (never_wait && !key_waiting()) return -1;
  for (;;) {
    if (pending_signal) return -1;
    if (queue_count > 0) return take_queued();
    if (held_byte >= 0) return take_byte();
    bool window = graphics_window_open();
    if (window) {
      graphics_pump(10);
      if (queue_count > 0) continue;
      fetch_byte(0);
    } else {
      if (stdin_ended) return -1;
      fetch_byte(-1);
    }
  }
}

void keys_push(int key) {
  if (queue_count == QUEUE_SIZE) return;
  queue[(queue_head + queue_count) % QUEUE_SIZE] = key;
  ++queue_count;
}

void keys_discard() {
  while (key_waiting()) {
    if (queue_count > 0)
      take_queued();
    else
      held_byte = -1;
  }
}


bool keys_poll_due() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  long ms = (now.tv_sec - last_poll.tv_sec) * 1000 + (now.tv_nsec - last_poll.tv_nsec) / 1000000;
  if (polled_once && ms < 20) return false;
  polled_once = true;
  last_poll = now;
  return true;
}

void keys_poll_restart() { polled_once = false; }

void keys_never_wait(bool on) { never_wait = on; }

void keys_no_input() {
  held_byte = -1;
  stdin_ended = true;
}

void keys_reset() {
  queue_head = queue_count = 0;
  held_byte = -1;
  stdin_ended = false;
  pending_signal = 0;
  poll_countdown = 0;
  polled_once = false;
  never_wait = false;
}

}  // namespace kelvor
