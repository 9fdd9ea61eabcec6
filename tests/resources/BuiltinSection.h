// The built-in library's bytes read straight from the symbols the build puts
// around the section "qvrsrc", to check what the module manager reports.
#pragma once

#include <cstdint>

namespace qv {

struct BuiltinSection {
  const void* data;   // null when the program carries no library
  std::int32_t size;  // bytes
};

BuiltinSection BuiltinResourceSection();

}  // namespace qv
