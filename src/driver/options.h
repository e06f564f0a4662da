// The command line: the options wherever they stand, the help, usage and version
// texts, and the settings that the options make to a model read without errors.
#pragma once
#include <string>
#include <vector>

#include "engine/engine.h"

namespace kelvor {

/// One --set NAME=VALUE.
struct block_setting {
  std::string name;  // the block, as the model names it
  double value;      // the number it takes instead of its own
};

/// What the command line asks for; all false or empty without options.
struct run_options {
  bool batch = false;                // never wait for a key
  bool no_window = false;            // draw a plot off-screen even with a display
  const char* png = nullptr;         // name of the picture, null: after the model
  const char* output_dir = nullptr;  // folder of the data files and the picture, null: here
  std::vector<block_setting> sets;   // blocks given another number, in command-line order
  bool timing = false;               // step and end below replace the model's timing
  double step = 0.0, end = 0.0;      // from --timing STEP,END
  bool errors_gnu = false;           // also report errors as FILE:LINE:COLUMN on stderr
  bool check_step = false;           // run again at half and a quarter of the step
  bool help = false;                 // --help: show the help instead of running
  bool version = false;              // --version: show the version instead of running
  bool engine_given = false;         // --engine chose the engine below
  engine_kind engine = engine_kind::native;
};

extern run_options options;  // what this run's command line asked for

enum class command_kind { run, help, version, bad };

/// Reads the options of argv into o. *model gets the index of the model file's argument
/// (argc when there is none); for bad, *why gets the reason, without the program's name.
command_kind parse_command_line(int argc, char** argv, run_options& o, int* model, std::string* why);

/// The help of --help, on the console.
void print_help();
/// The version and the build of --version, on the console.
void print_version();
/// The short usage on standard error, after "kelvor: WHY" when why is not empty.
void print_usage_error(const std::string& why);

/// Gives the run what the options set: each --set block its number and --timing's step
/// and end time. A name that cannot be set is said on the console, and false returned
/// (after every name has been looked at); nothing is changed then.
bool apply_run_options();

}  // namespace kelvor
