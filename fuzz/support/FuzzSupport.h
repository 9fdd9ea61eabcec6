// What every fuzz target shares: the framework started once per process the
// way the program starts it, memory streams over the input, and a scratch
// folder for the interfaces that read a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IQvServer.h"
#include "Core/interfaces/IStreams.h"

namespace kroma::fuzz {

// The started framework, with the application's own server registered.
qv::IQvKernel& Kernel();

// Links `server` (kept alive by the caller) into the kernel, as a component
// server loaded beside the program would be.
void RegisterServer(qv::IQvServer* server);

// A new object of class `cls` asked for interface I; null when it fails.
template <class I>
qv::QvPtr<I> Create(qv::ClassId cls) {
  qv::QvPtr<I> object;
  Kernel().CreateInstance(object.OutVoid(), cls, I::kIid);
  return object;
}

// A memory file holding `bytes`, positioned at 0, optionally named natively.
qv::QvPtr<qv::IMemoryFile> Memory(std::string_view bytes, const char16_t* name = nullptr);

// The input cut into at most `parts` pieces at each line "---"; the last
// piece keeps the rest.
std::vector<std::string_view> Split(const std::uint8_t* data, std::size_t size, std::size_t parts);

// Text for the interfaces that take UTF-16: after a leading byte 0xFF the
// bytes are little-endian units, otherwise each byte is one unit, so
// dictionary words arrive as they are.
std::u16string Text(std::string_view bytes);

// This process's scratch folder, native and as a virtual path.
const std::string& ScratchNative();
std::u16string ScratchVfs(const std::string& relative = "");
// Writes `bytes` to the scratch file `relative` (its folders are made).
void WriteScratch(const std::string& relative, std::string_view bytes);
// A file system opened at the scratch folder, as the front end opens one.
qv::QvPtr<qv::IFileSystem> ScratchFileSystem();

}  // namespace kroma::fuzz
