// Keys and signals: the terminal in key-by-key mode, the key queue, polling at next to no cost.
#pragma once
#include <csignal>

namespace kelvor {

constexpr int KEY_ESC = 27;     // the Escape key
constexpr int KEY_OTHER = 256;  // a key sent as an escape sequence (arrows, function keys)

/// Puts a terminal on standard input into non-canonical no-echo mode and installs the
/// handlers of SIGINT, SIGTERM and SIGHUP. Restoring is automatic on every way out.
void keys_init();
/// Returns the terminal to the mode it had before keys_init (harmless when repeated).
void keys_restore();
/// True when a key can be read now without waiting: a key of the queue, a byte of
/// standard input, or a key of the plot window.
bool key_waiting();
/// Reads one key; waits for it if none is waiting. Returns -1 when no key can ever come.
int read_key();
/// Waits until descriptor fd can be read without blocking; false when a stop signal
/// (SIGINT, SIGTERM, SIGHUP) has come, before or during the wait.
bool wait_for_input(int fd);
/// Adds a key to the queue (the plot window's key presses arrive here).
void keys_push(int key);
/// Drops every key waiting now.
void keys_discard();
/// True when the run should look at the keys now: 20 ms have passed since the last look,
/// or none was made since keys_poll_restart.
bool keys_poll_due();
void keys_poll_restart();
/// With on, the closing prompt never waits: read_key returns -1 at once when no key is
/// waiting (--batch).
void keys_never_wait(bool on);
/// Treats standard input as ended: no key waits and the prompt does not wait (tests).
void keys_no_input();
/// Empties the queue and forgets that standard input ended (tests).
void keys_reset();

/// Number of the signal (SIGINT, SIGTERM, SIGHUP) that asked the program to stop, or 0.
extern volatile std::sig_atomic_t pending_signal;
/// Counts down the steps until the run looks at keys and signals again; a signal sets it to 0.
extern volatile std::sig_atomic_t poll_countdown;

}  // namespace kelvor
