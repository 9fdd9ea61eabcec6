/*
 * Wraps the compiler's cpuid.h helpers; on other processors it still builds and gives zeros.
 */
#include "Core/platform/Cpuid.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace qv {

std::int32_t CpuidAvailable() {
#if defined(__i386__) || defined(__x86_64__)
  return __get_cpuid_max(0, nullptr) != 0 ? 1 : 0;
#else
  return 0;
#endif
}

void Cpuid(std::uint32_t leaf, std::uint32_t* eax, std::uint32_t* edx) {
  std::uint32_t a = 0, b = 0, c = 0, d = 0;
#if defined(__i386__) || defined(__x86_64__)
  // A leaf above the highest one the processor supports is refused, which also yields zeros.
  if (!__get_cpuid(leaf, &a, &b, &c, &d)) a = d = 0;
#endif
  (void)b;
  (void)c;
  if (eax) *eax = a;
  if (edx) *edx = d;
}

}  // namespace qv
