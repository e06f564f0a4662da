// A model text as a file: Linux keeps it in memory (memfd), other systems in a temporary
// file that is gone once closed.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace kelvor {

std::FILE* model_text_open(const char* text, std::size_t n) {
#if defined(__linux__)
  int fd = memfd_create("kelvor-model", MFD_CLOEXEC);
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "w+b");
  if (fd >= 0 && !file) close(fd);
#else
  std::FILE* file = std::tmpfile();
#endif
  if (!file) return nullptr;
  if ((n > 0 && std::fwrite(text, 1, n, file) != n) || std::fflush(file) != 0 ||
      std::fseek(file, 0, SEEK_SET) != 0) {
    int error = errno;
    std::fclose(file);
    errno = error;
    return nullptr;
  }
  return file;
}

}  // namespace kelvor
