// The program's entry.
#include "driver/main.h"

#include "platform/console.h"
#include "platform/keys.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  char** args = kelvor::program_arguments(&argc, argv);
  // No exception leaves the program: the C++ runtime would abort and write on standard
  // error. The statement loop catches what a model can cause; this is the last net.
  try {
    return kelvor::kelvor_main(argc, args);
  } catch (...) {
    kelvor::console_puts("Out of free heap space!\n");
    kelvor::console_flush();
    kelvor::keys_restore();
    return 1;
  }
}
