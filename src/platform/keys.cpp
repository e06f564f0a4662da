// Keys: the key queue of the plot window, keys of standard input with the lone-Escape
// rule, the closing prompt's wait, polling at next to no cost, and the stop asked for.
// What standard input is and how a stop arrives is the system's (platform/posix,
// platform/windows).
#include "platform/keys.h"

#include "platform/console.h"
#include "platform/graphics/graphics.h"
#include "platform/system.h"

namespace kelvor {

volatile std::sig_atomic_t pending_signal = 0;
volatile std::sig_atomic_t poll_countdown = 0;

namespace {

constexpr int QUEUE_SIZE = 64;
constexpr int SEQUENCE_WAIT_MS = 30;  // an ESC followed this soon by more bytes is a sequence
constexpr long DISCARD_LIMIT = 1 << 16;  // bytes of standard input the prompt drops at most
constexpr int BACKGROUND_NAP_MS = 100;  // how often a waiting background process looks again
constexpr int POLL_MS = 20;             // the run looks at the keys this often
constexpr long long STUCK_MS = 1000;    // a stop not carried out in this time is stuck

int queue[QUEUE_SIZE];  // keys of the window, oldest first
int queue_head = 0;     // index of the oldest key
int queue_count = 0;    // keys in the queue
int held_key = -1;      // a key of standard input read ahead to learn that it exists
bool stdin_ended = false;
bool stdin_no_keys = false;  // standard input is the model file: its keys are no keys
bool never_wait = false;     // the closing prompt never waits
bool input_taken = false;    // keys_init has run
bool prompt_answered = false;
long long last_poll = 0;     // clock_ms of the run's last look at the keys
bool polled_once = false;

volatile long long first_stop = 0;  // clock_ms when the pending stop was asked for

bool stdin_gives_keys() { return !stdin_ended && !stdin_no_keys; }

// Reads one key of standard input into held_key when one can be had within timeout_ms.
bool fetch_key(int timeout_ms) {
  if (held_key >= 0) return true;
  if (!stdin_gives_keys()) return false;
  // A process in the background takes no keys from the terminal: a read would stop it.
  if (!input_in_foreground()) return false;
  int k = input_fetch(timeout_ms);
  if (k == INPUT_ENDED) stdin_ended = true;
  if (k < 0) return false;
  held_key = k;
  return true;
}

int take_key() {
  int c = held_key;
  held_key = -1;
  // On a terminal a lone ESC is the Escape key; ESC followed at once by more bytes is a
  // key that sends a sequence, which is an ordinary key.
  if (c == KEY_ESC && input_sends_sequences() && fetch_key(SEQUENCE_WAIT_MS)) {
    do held_key = -1;
    while (fetch_key(2));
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

}  // namespace

void note_stop(int why) {
  first_stop = clock_ms();
  pending_signal = why;
  poll_countdown = 0;
}

bool stop_is_stuck() { return clock_ms() - first_stop >= STUCK_MS; }

void keys_init() {
  input_taken = true;
  if (!input_open()) stdin_ended = true;
}

void keys_model_file(std::FILE* file, const char* name) {
  if (!input_is_file(file, name)) return;
  stdin_no_keys = true;
  held_key = -1;
  // A model typed at the terminal is typed as a line editor would take it.
  input_release();
}

void keys_restore() { input_release(); }

bool key_waiting() {
  if (queue_count > 0) return true;
  if (graphics_window_open()) {
    graphics_pump(0);
    if (queue_count > 0) return true;
  }
  return fetch_key(0);
}

int read_key() {
  console_flush();
  for (;;) {
    if (pending_signal) return -1;
    if (queue_count > 0) return take_queued();
    if (held_key >= 0) return take_key();
    if (graphics_window_open()) {
      graphics_pump(10);
      if (queue_count > 0) continue;
      fetch_key(0);
    } else if (!stdin_gives_keys()) {
      return -1;
    } else if (!input_in_foreground()) {
      // Sent to the background while waiting: wait for the way back.
      input_nap(BACKGROUND_NAP_MS);
    } else {
      fetch_key(-1);
    }
  }
}

void wait_for_closing_key() {
  console_flush();
  keys_discard();
  if (keys_can_wait()) read_key();
  prompt_answered = false;
}

void wait_before_console_closes() {
  console_flush();
  if (never_wait || pending_signal || !console_closes_with_program()) return;
  if (!input_taken) keys_init();
  keys_discard();
  read_key();
}

void keys_push(int key) {
  if (queue_count == QUEUE_SIZE) return;
  queue[(queue_head + queue_count) % QUEUE_SIZE] = key;
  ++queue_count;
}

void keys_discard() {
  if (graphics_window_open()) graphics_pump(0);
  queue_head = queue_count = 0;
  held_key = -1;
  // What waits now, no more: an endless input (yes, /dev/zero) always has more.
  for (long dropped = 0; dropped < DISCARD_LIMIT && !pending_signal;) {
    if (!stdin_gives_keys() || !input_in_foreground()) break;
    long n = input_drop();
    if (n < 0) stdin_ended = true;
    if (n <= 0) break;
    dropped += n;
  }
}

bool keys_can_wait() {
  if (never_wait || prompt_answered || pending_signal) return false;
  if (graphics_window_open()) return true;
  // Somebody sees the prompt on a terminal and can answer it there.
  return input_is_terminal() && stdin_gives_keys() && console_is_terminal() &&
         input_in_foreground();
}

void keys_never_wait(bool on) { never_wait = on; }

void keys_answer_prompt() { prompt_answered = true; }

bool keys_poll_due() {
  long long now = clock_ms();
  if (polled_once && now - last_poll < POLL_MS) return false;
  polled_once = true;
  last_poll = now;
  return true;
}

void keys_poll_restart() { polled_once = false; }

void keys_no_input() {
  held_key = -1;
  stdin_ended = true;
}

void keys_reset() {
  queue_head = queue_count = 0;
  held_key = -1;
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

}  // namespace kelvor
