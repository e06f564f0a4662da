// Keys and signals: the terminal in key-by-key mode, the key queue, polling at next to no
// cost, and the stop asked for by a signal.
#pragma once
#include <csignal>
#include <cstdio>

namespace kelvor {

constexpr int KEY_ESC = 27;     // the Escape key
constexpr int KEY_OTHER = 256;  // a key sent as an escape sequence (arrows, function keys)
constexpr int STOP_OUTPUT_FAILED = -1;  // pending_signal when standard output cannot be written

/// Puts a terminal on standard input into non-canonical no-echo mode, when this process is
/// the terminal's foreground, and takes every signal whose default action ends the
/// process. Restoring is automatic on every way out; Ctrl-Z gives the terminal back and
/// the return to the foreground takes it again.
void keys_init();
/// Returns the terminal to the mode it had before keys_init (harmless when repeated).
void keys_restore();
/// Tells which file is the model file, under which name: when it is standard input
/// itself, standard input gives no keys and its terminal keeps its mode.
void keys_model_file(std::FILE* file, const char* name);
/// True when a key can be read now without waiting: a key of the queue, a byte of
/// standard input, or a key of the plot window.
bool key_waiting();
/// Reads one key; waits for it if none is waiting. Returns -1 when no key can ever come.
int read_key();
/// The closing prompt's wait: drops the keys waiting now, then takes one key when a
/// person can see the prompt and answer it (keys_can_wait); otherwise returns at once.
void wait_for_closing_key();
/// A message that ends the program at its start (no model file, a model file that cannot
/// be opened, a wrong command line) waits for one key where the console goes with the
/// program, so that it can be read; elsewhere, and with keys_never_wait(true), returns
/// at once. Takes standard input itself when keys_init has not.
void wait_before_console_closes();
/// Adds a key to the queue (the plot window's key presses arrive here).
void keys_push(int key);
/// Drops the keys waiting now: the queue, and what standard input holds now (a bounded
/// amount, so that an endless input cannot hold it).
void keys_discard();
/// True when the closing prompt may wait for a key: the plot window is shown, or standard
/// input and standard output are both a terminal that this process has in the
/// foreground; never after keys_never_wait(true) or once the prompt is answered.
bool keys_can_wait();
/// Makes the closing prompt never wait (batch runs).
void keys_never_wait(bool on);
/// The coming closing prompt is answered already (the plot window was closed).
void keys_answer_prompt();
/// True when the run should look at the keys now: 20 ms have passed since the last look,
/// or none was made since keys_poll_restart.
bool keys_poll_due();
void keys_poll_restart();
/// Treats standard input as ended: no key waits and the prompt does not wait (tests).
void keys_no_input();
/// Empties the queue and forgets that standard input ended (tests).
void keys_reset();

/// Asks the program to stop as a signal would; why is STOP_OUTPUT_FAILED.
void request_stop(int why);
/// The exit status of the stop asked for: 128 + the signal's number, or 1.
int stop_status();

/// Number of the signal that asked the program to stop (or STOP_OUTPUT_FAILED), or 0.
extern volatile std::sig_atomic_t pending_signal;
/// Counts down the steps until the run looks at keys and signals again; a signal sets it to 0.
extern volatile std::sig_atomic_t poll_countdown;

}  // namespace kelvor
