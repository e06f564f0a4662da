// Pages for the machine code made as a run starts. They are written while only writable,
// then made executable and read-only; never writable and executable at once.
#pragma once
#include <cstddef>

namespace kelvor {

/// n bytes of writable pages, or null when the system refuses them.
void* code_pages_reserve(std::size_t n);
/// Makes the n bytes at p, written, executable and no longer writable (the processor's
/// instruction cache sees the new code); false when the system refuses, and the pages
/// are then never to be run.
bool code_pages_seal(void* p, std::size_t n);
/// Gives the pages back.
void code_pages_release(void* p, std::size_t n);

}  // namespace kelvor
