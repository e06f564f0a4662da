// What the fuzz targets share: a temporary folder current while the program runs, the run
// bounded by steps, the program's signal handlers taken back after every run.
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../console_capture.h"
#include "../temp_folder.h"
#include "driver/main.h"
#include "engine/engine.h"
#include "model/model.h"
#include "platform/graphics/graphics.h"
#include "platform/keys.h"

namespace kelvor_fuzz {

namespace {

constexpr double MAX_STEPS = 200;  // steps of one run, so that an input runs in milliseconds
// The program takes every signal that ends a process, and Ctrl-Z and SIGCONT.
constexpr int SIGNAL_COUNT = NSIG;
struct sigaction fuzzer_handlers[SIGNAL_COUNT];  // the fuzzer's own, put back after every run
int home = -1;    // the folder the fuzzer was started in, where it finds its corpus
int scratch = -1;  // the temporary folder, current while the program runs

void bound_run() {
  using kelvor::end_time;
  using kelvor::time_step;
  // A negative step never reaches the end time (the model's right; Escape stops it): the
  // run takes it forwards, so that every run ends within its steps and a time-out means
  // a real hang. A step of 0 is left alone: it still reaches the floating-point error.
  if (time_step() < 0) time_step() = -time_step();
  if (time_step() > 0 && end_time() > time_step() * MAX_STEPS) end_time() = time_step() * MAX_STEPS;
  for (int k = 0; k < kelvor::file_num; ++k)
    std::snprintf(kelvor::fileid.fnames[k], kelvor::FNAME_LEN, "data%d.txt", k);
}

}  // namespace

void setup() {
  home = open(".", O_RDONLY | O_DIRECTORY);
  const std::string folder = kelvor_test::make_temp_folder("kelvor_fuzz");
  if ((scratch = open(folder.c_str(), O_RDONLY | O_DIRECTORY)) < 0 || home < 0) {
    std::perror("kelvor fuzz: temporary folder");
    std::abort();
  }
  // No key can ever come; a terminal on standard input is never switched.
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0) {
    dup2(null, 0);
    close(null);
  }
  kelvor::run_hook = bound_run;
}

void run_model_file(const char* data, std::size_t size) {
  if (fchdir(scratch) != 0) std::abort();
  std::FILE* model = std::fopen("model.kel", "wb");
  if (!model) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, model) != size) std::abort();
  std::fclose(model);

  // Taken now, not at setup: the fuzzer installs some of its handlers (its SIGALRM of
  // -timeout) only once it starts fuzzing.
  for (int k = 1; k < SIGNAL_COUNT; ++k) sigaction(k, nullptr, &fuzzer_handlers[k]);
  kelvor::reset_all();
  kelvor::keys_no_input();
  kelvor::graphics_force_offscreen(true);
  {
    kelvor_test::captured_console quiet;  // nobody reads what the program says
    char prog[] = "kelvor";
    char name[] = "model.kel";
    char* argv[] = {prog, name, nullptr};
    kelvor::kelvor_main(2, argv);
  }
  // The program took the stop signals for itself; a stop meant for the fuzzer goes to it.
  int sig = kelvor::pending_signal;
  for (int k = 1; k < SIGNAL_COUNT; ++k)
    if (k != SIGKILL && k != SIGSTOP) sigaction(k, &fuzzer_handlers[k], nullptr);
  if (fchdir(home) != 0) std::abort();
  if (sig) raise(sig);
}

}  // namespace kelvor_fuzz
