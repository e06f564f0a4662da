// A model text as a file: a temporary file that is gone once closed.
#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace kelvor {

std::FILE* model_text_open(const char* text, std::size_t n) {
  std::FILE* file = std::tmpfile();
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
