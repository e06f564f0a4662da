// Runs a model for ten steps as the program does and says on standard error which way
// its step ran: "machine code"; the compiled step's "threaded loop" and the emitter's
// reason for leaving it there; or the step program and the compiled step's reason for
// refusing the model. bench/run builds it against the library it measures.
#include <cstdio>

#include "driver/main.h"
#include "engine/engine.h"
#include "engine/native_step.h"
#include "model/model.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  kelvor::run_hook = [] { kelvor::end_time() = kelvor::time_step() * 10; };
  char** args = kelvor::program_arguments(&argc, argv);
  const int status = kelvor::kelvor_main(argc, args);
  const char* why = kelvor::compiled_step_refusal();
  const char* native_why = kelvor::native_step_refusal();
  if (*why == 0 && *native_why == 0)
    std::fprintf(stderr, "machine code\n");
  else if (*why == 0)
    std::fprintf(stderr, "threaded loop (%s)\n", native_why);
  else
    std::fprintf(stderr, "step program (%s)\n", why);
  return status;
}
