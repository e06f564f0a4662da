// Progress line: how far a long run without a console table has come, on a terminal only.
#pragma once

namespace kelvor {

/// Begins a run of `announced` steps. The line is shown only when standard output is a
/// terminal and `table_shown` is false (no console table to disturb).
void progress_start(long long announced, bool table_shown);
/// Called between steps whenever the clock has been read for keys; `done` is the number
/// of steps finished. Draws the line a few times a second once the run is a second old.
void progress_tick(double done);
/// Erases the line, if it was drawn, and ends the run's progress.
void progress_stop();

}  // namespace kelvor
