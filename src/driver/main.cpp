// The program's entry.
#include "driver/main.h"

#include "platform/process.h"

// Hands the arguments from program_arguments to kelvor_main and returns its status.
int main(int argc, char** argv) {
  char** args = kelvor::program_arguments(&argc, argv);
  return kelvor::kelvor_main(argc, args);
}
