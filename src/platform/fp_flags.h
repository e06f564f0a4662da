// Floating-point exception flags kept across code that raises flags of its own.
#pragma once
#include <cfenv>

namespace kelvor {

/// The exception flags raised now.
inline int fp_flags_now() { return std::fetestexcept(FE_ALL_EXCEPT); }

/// Makes the raised flags exactly `flags`, leaving the exception masks alone: mingw-w64's
/// fesetexceptflag unmasks the SSE exceptions it sets, and its fesetenv after feholdexcept
/// keeps the flags raised since, so neither is used.
inline void fp_flags_set(int flags) {
  std::feclearexcept(FE_ALL_EXCEPT);
  if (flags) std::feraiseexcept(flags);
}

}  // namespace kelvor
