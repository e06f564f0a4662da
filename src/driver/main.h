// Program driver: the entry, the statement loop, the control statements, the report
// and the closing prompt.
#pragma once
#include <cstdio>

namespace kelvor {

/// Runs the program on its command line and returns the exit status.
int kelvor_main(int argc, char** argv);
/// The program after its command line: the title, the model file read (from opened when
/// it is not null, else opened by its path), run and closed; returns the exit status.
int read_and_run(const char* path, std::FILE* opened);
/// Runs a model read without errors in place of run_with_options when set: the library
/// waits there for its settings and keeps how the run ended. Null in the program.
extern void (*run_model_by)();
/// The settings of the options, then the run; a refused --set: no run, status 2.
void run_with_options();
/// Lists undefined identifiers, then the line count and the error verdict.
void report();
/// The closing prompt: closes every stream, waits for a key, returns to text mode.
void we_are_done();
/// Returns the driver's state and every subsystem's to their start-up state.
void reset_all();

}  // namespace kelvor
