// The code pages on Windows: VirtualAlloc'd writable, VirtualProtect'd to read and execute.
#include "platform/windows/windows.h"  // first: the system's other headers build on it

#include "platform/code_pages.h"

namespace kelvor {

void* code_pages_reserve(std::size_t n) {
  return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

bool code_pages_seal(void* p, std::size_t n) {
  DWORD before;
  if (!VirtualProtect(p, n, PAGE_EXECUTE_READ, &before)) return false;
  return FlushInstructionCache(GetCurrentProcess(), p, n) != 0;
}

void code_pages_release(void* p, std::size_t) { VirtualFree(p, 0, MEM_RELEASE); }

}  // namespace kelvor
