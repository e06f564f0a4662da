// Program driver: the entry, the statement loop, the control statements, the report
// and the closing prompt.
#pragma once

namespace kelvor {

/// Runs the program on its command line and returns the exit status.
int kelvor_main(int argc, char** argv);
/// Lists undefined identifiers, then the line count and the error verdict.
void report();
/// The closing prompt: closes every stream, waits for a key, returns to text mode.
void we_are_done();
/// Returns the driver's state and every subsystem's to their start-up state.
void reset_all();

}  // namespace kelvor
