// Byte streams over memory, for feeding and reading back the components.
#pragma once

#include <string>
#include <string_view>

#include "Core/storage/MemoryFile.h"

namespace qv::test {

// A new memory file holding `bytes`, positioned at 0, optionally named (as a
// framework path); the caller owns the one reference.
MemoryFile* NewMemoryWith(std::string_view bytes, const char16_t* name = nullptr);

// The same, held as the interface the test hands on.
template <class I = MemoryFile>
QvPtr<I> MemoryWith(std::string_view bytes, const char16_t* name = nullptr) {
  return QvPtr<I>::Adopt(NewMemoryWith(bytes, name));
}

// The whole content of a stream from position 0.
std::string StreamBytes(ISeekStream* stream);

}  // namespace qv::test
