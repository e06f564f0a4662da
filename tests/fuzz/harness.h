// What the fuzz targets share: a temporary folder current while the program runs, the run
// bounded by steps, the program's signal handlers taken back after every run.
#pragma once
#include <cstddef>

namespace kelvor_fuzz {

/// Makes the temporary folder, points standard input at /dev/null and installs the run's
/// bound; once, before the first run.
void setup();
/// Runs the bytes as a model file in this process, the console captured and dropped.
void run_model_file(const char* data, std::size_t size);

}  // namespace kelvor_fuzz
