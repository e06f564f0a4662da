// The process: the program's name and version, its command line, its memory, and the
// exit status it ends with.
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

/// The command line as the program takes it, each argument in UTF-8, and standard output
/// and error made to carry bytes unchanged; called first thing. May replace argc.
char** program_arguments(int* argc, char** argv);
/// True for the system's own way of asking a program for its help ("/?" on Windows).
bool is_system_help_request(const char* arg);
/// The bytes the program may allocate: the system's limit on its data, or LONG_MAX where
/// there is none.
long memory_limit();

}  // namespace kelvor
