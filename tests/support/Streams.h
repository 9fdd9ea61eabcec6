// Byte streams over memory, for feeding and reading back the components.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/storage/MemoryFile.h"

namespace qv::test {

// A new memory file holding `size` bytes from `data`, positioned at 0,
// optionally named (as a framework path); the caller owns the one reference.
MemoryFile* NewMemoryWith(const void* data, std::size_t size, const char16_t* name = nullptr);
inline MemoryFile* NewMemoryWith(std::string_view bytes, const char16_t* name = nullptr) {
  return NewMemoryWith(bytes.data(), bytes.size(), name);
}

// The same, held as the interface the test hands on.
template <class I = MemoryFile>
QvPtr<I> MemoryWith(std::string_view bytes, const char16_t* name = nullptr) {
  return QvPtr<I>::Adopt(NewMemoryWith(bytes, name));
}
template <class I = MemoryFile>
QvPtr<I> MemoryWith(const std::vector<std::uint8_t>& bytes, const char16_t* name = nullptr) {
  return QvPtr<I>::Adopt(NewMemoryWith(bytes.data(), bytes.size(), name));
}

// The whole content of a stream from position 0, read through the stream.
std::string StreamBytes(ISeekStream* stream);
// The whole content of a stream that holds it in memory, through its lock.
std::vector<std::uint8_t> LockedBytes(ISeekStream* stream);

}  // namespace qv::test
