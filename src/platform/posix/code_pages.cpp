// The code pages on POSIX: mmap'd writable, mprotect'd to read and execute.
#include <sys/mman.h>

#include "platform/code_pages.h"

namespace kelvor {

void* code_pages_reserve(std::size_t n) {
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool code_pages_seal(void* p, std::size_t n) {
  char* at = static_cast<char*>(p);
  __builtin___clear_cache(at, at + n);
  return mprotect(p, n, PROT_READ | PROT_EXEC) == 0;
}

void code_pages_release(void* p, std::size_t n) { munmap(p, n); }

}  // namespace kelvor
