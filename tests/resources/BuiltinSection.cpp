#include "BuiltinSection.h"

// Start and end of the section, defined where the build embeds the library.
// Weak, so that a program made without it (the tool that makes it) links.
extern "C" const unsigned char qv_builtin_library_start[] __attribute__((weak));
extern "C" const unsigned char qv_builtin_library_end[] __attribute__((weak));

namespace qv {

BuiltinSection BuiltinResourceSection() {
  if (!qv_builtin_library_start || !qv_builtin_library_end) return {nullptr, 0};
  const std::intptr_t size = qv_builtin_library_end - qv_builtin_library_start;
  if (size <= 0 || size > 0x7fffffff) return {nullptr, 0};
  return {qv_builtin_library_start, static_cast<std::int32_t>(size)};
}

}  // namespace qv
