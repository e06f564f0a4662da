// What the POSIX side's files share: the stop signals, and waits that they break.
#pragma once
#include <setjmp.h>
#include <signal.h>

namespace kelvor {

/// Every signal that stops the program.
extern sigset_t stop_set;
/// The stop signals that the program was started with ignored: they stay ignored.
extern sigset_t ignored_at_start;
/// A call that may wait without end (open of a FIFO) is left by a jump from the signal
/// handler; the jump is armed only around that call.
extern sigjmp_buf call_jump;
extern volatile sig_atomic_t call_armed;

/// Standard output was closed when the program started: its descriptor is held by
/// /dev/null so that no file takes it, and the console's writes fail with EBADF.
extern bool output_closed_at_start;

/// Waits up to timeout_ms (-1: without end) for descriptor fd to be ready for events
/// (poll's); the stop signals are held back while pending_signal is tested and let in
/// only inside the wait, so that one arriving in between still breaks it. 1 when ready,
/// 0 when the time is over, -1 when a stop came.
int ready_or_stopped(int fd, short events, int timeout_ms);

}  // namespace kelvor
