// ELF headers in either byte order and of either width, files that end
// inside the header, and a name table that claims more bytes than the file.
#include <cstring>
#include <string>

#include "modules/ModuleTestSupport.h"

namespace qvtest {
namespace {

// An ELF64 image with the sections ".text" (4 bytes at 0x40) and ".shstrtab",
// every field written in the byte order asked for.
Bytes Elf64(bool bigEndian) {
  constexpr std::size_t kShoff = 0x80;
  constexpr std::size_t kShentsize = 64;
  Bytes b(kShoff + 3 * kShentsize, 0);
  auto put = [&](std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
      b[bigEndian ? at + width - 1 - i : at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, static_cast<std::uint8_t>(bigEndian ? 2 : 1), 1};
  std::memcpy(b.data(), ident, sizeof ident);
  put(16, 1, 2);  // relocatable
  put(18, 3, 2);  // i386, so that the machine is reported
  put(40, kShoff, 8);
  put(52, 64, 2);  // e_ehsize
  put(58, kShentsize, 2);
  put(60, 3, 2);  // e_shnum
  put(62, 2, 2);  // e_shstrndx
  const char names[] = "\0.text\0.shstrtab";
  std::memcpy(&b[0x48], names, sizeof names);
  struct {
    std::uint32_t name, type;
    std::uint64_t offset, size;
  } const rows[] = {{1, 1, 0x40, 4}, {7, 3, 0x48, sizeof names}};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t at = kShoff + (i + 1) * kShentsize;
    put(at, rows[i].name, 4);
    put(at + 4, rows[i].type, 4);
    put(at + 24, rows[i].offset, 8);
    put(at + 32, rows[i].size, 8);
  }
  return b;
}

class ElfFieldsTest : public ModuleTest {};

TEST_F(ElfFieldsTest, BothByteOrdersReadTheSameLayout) {
  for (const bool big : {false, true}) {
    QvPtr<IModuleHandle> handle;
    ASSERT_EQ(OpenBytes(Elf64(big), handle), 0) << big;
    ModuleImageInfo info{};
    info.version = kVersion100;
    ASSERT_EQ(handle->GetInfo(&info), 0);
    EXPECT_EQ(info.machine, kMachineI386) << big;
    EXPECT_EQ(info.sectionCount, 3) << big;
    ModuleSectionInfo section{};
    section.version = kVersion100;
    ASSERT_EQ(handle->GetSection(&section, 0), 0);
    EXPECT_EQ(std::u16string(section.name), u".text") << big;
    EXPECT_EQ(section.fileOffset, 0x40) << big;
    EXPECT_EQ(section.rawSize, 4) << big;
    ASSERT_EQ(handle->GetSection(&section, 1), 0);
    EXPECT_EQ(std::u16string(section.name), u".shstrtab") << big;
    EXPECT_EQ(section.fileOffset, 0x48) << big;
  }
}

TEST_F(ElfFieldsTest, FilesEndingInsideTheHeaderAreNoImage) {
  // Cut inside the identification, and inside the file header of each width.
  const struct {
    const char* what;
    Bytes bytes;
    std::size_t keep;
  } cases[] = {
      {"identification", Elf64(false), 12},
      {"64-bit header", Elf64(false), 60},
      {"32-bit header", Elf32Fixture().bytes, 50},
  };
  for (const auto& c : cases) {
    Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(c.keep));
    QvPtr<IModuleHandle> handle;
    EXPECT_EQ(OpenBytes(cut, handle), err::kNotThisFormat) << c.what;
    EXPECT_FALSE(handle) << c.what;
  }
  // Whole headers with nothing after them still open.
  Elf32Fixture elf;
  Put16(elf.bytes, 48, 0);  // no sections
  elf.bytes.resize(52);
  QvPtr<IModuleHandle> handle;
  EXPECT_EQ(OpenBytes(elf.bytes, handle), 0);
}

// A name table without file bytes may claim any size; it is refused before
// anything that size is allocated.
TEST_F(ElfFieldsTest, NameTableLargerThanTheFileIsDamage) {
  Elf32Fixture elf;
  elf.SetSectionField(4, 4, 8);            // SHT_NOBITS
  elf.SetSectionField(4, 20, 0xfffffff0);  // about 4 GiB
  QvPtr<IModuleHandle> handle;
  EXPECT_EQ(OpenBytes(elf.bytes, handle), err::kDamaged);
  EXPECT_FALSE(handle);
}

}  // namespace
}  // namespace qvtest
