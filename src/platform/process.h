// The program's name and version, and the exit status it ends with.
#pragma once

namespace kelvor {

extern const char Title[];  // the title line, "Kelvor v" and the version

/// Raises the exit status to at least s (a failure found along the way).
void exit_status_at_least(int s);
/// Sets the exit status outright (a stop signal decides it).
void set_exit_status(int s);
/// The exit status so far.
int exit_status();
/// Back to 0, the status of a run that went well.
void exit_status_reset();

}  // namespace kelvor
