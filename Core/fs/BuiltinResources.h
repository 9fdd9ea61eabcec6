// Where the program's built-in resource library lies: the ELF section
// "qvrsrc" of the running executable, mapped with the program.
#pragma once

#include <cstdint>

namespace qv {

struct BuiltinSection {
  const void* data;   // null when the program carries no library
  std::int32_t size;  // bytes
};

BuiltinSection BuiltinResourceSection();

}  // namespace qv
