// The program's name and version, and the exit status it ends with.
#include "platform/process.h"

#include "kelvor_version.h"  // made by CMake from the project's version

namespace kelvor {

const char Title[] = "Kelvor v" KELVOR_VERSION;

namespace {
int status = 0;  // what the process ends with, raised along the way
}  // namespace

void exit_status_at_least(int s) {
  if (status < s) status = s;
}
void set_exit_status(int s) { status = s; }
int exit_status() { return status; }
void exit_status_reset() { status = 0; }

}  // namespace kelvor
