// A model text as a file, for a program that holds the model in memory.
#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/system.h"

namespace kelvor {

std::FILE* model_text_open(const char* text, std::size_t n) {
  std::FILE* file = temporary_file();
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
