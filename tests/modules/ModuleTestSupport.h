// A kernel with the core server and the image loaders registered, a
// temporary application folder, and hand-made image fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IModuleManager.h"
#include "Core/interfaces/IStreams.h"
#include "kernel/KernelFixture.h"

namespace qvtest {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t at, std::uint16_t v);
void Put32(Bytes& b, std::size_t at, std::uint32_t v);

// A little-endian ELF32 relocatable image with the sections ".text",
// ".a_very_long_section_name", "qvrsrc" and ".shstrtab".
struct Elf32Fixture {
  static constexpr std::size_t kShoff = 0x80;
  static constexpr std::size_t kShentsize = 40;
  Bytes bytes;
  Elf32Fixture();
  // Field `offset` of section header `index`.
  void SetSectionField(std::size_t index, std::size_t offset, std::uint32_t v) {
    Put32(bytes, kShoff + index * kShentsize + offset, v);
  }
};

// A PE32 image with an MZ stub and the sections ".text" and "qvrsrc"
// (alignment 0x200); with `debug`, an ".rdata" section holding a debug
// directory entry that points at data after the sections.
struct PeFixture {
  Bytes bytes;
  explicit PeFixture(bool debug = false);
};

// The module manager, the loaders (in the order the core class table gives them) and the dump log.
std::span<const ServerClassRow> LoaderRows();
constexpr ClassId kLoaderServerId = 0x10ade40000000001ULL;

class ModuleTest : public KernelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A memory file holding `bytes`, at position 0.
  QvPtr<ISeekStream> MemoryStream(const Bytes& bytes);
  // Writes `bytes` to a file in the temporary folder; returns its native path.
  std::string WriteFile(const std::string& name, const Bytes& bytes);
  Bytes ReadFile(const std::string& path);
  ErrorCode OpenBytes(const Bytes& bytes, QvPtr<IModuleHandle>& handle);
  QvPtr<IModuleManager> Manager();

  std::string dir_;  // the temporary application folder, native
  QvPtr<IQvObject> strings_;
  QvPtr<IQvObject> paths_;
  FakeServer loaders_{LoaderRows(), kLoaderServerId};
};

}  // namespace qvtest
