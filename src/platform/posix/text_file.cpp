// The temporary file of a model text: Linux keeps it in memory (memfd), other systems in
// a temporary file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "platform/system.h"

namespace kelvor {

std::FILE* temporary_file() {
#if defined(__linux__)
  int fd = memfd_create("kelvor-model", MFD_CLOEXEC);
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "w+b");
  if (fd >= 0 && !file) close(fd);
  return file;
#else
  return std::tmpfile();
#endif
}

}  // namespace kelvor
