/*
 * Builds small ELF32 and PE32 images byte by byte and gives tests a kernel that can open them. The
 * fixtures lay out headers and section bytes at fixed offsets, which tests then damage through
 * Put16 and Put32. SetUp makes a temporary folder, registers the core server and then the loaders,
 * and starts the text services; TearDown undoes this in reverse, with the folder last. OpenBytes
 * carries an image from a byte vector through a memory stream and the module manager to a handle.
 */
#include "modules/ModuleTestSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Core/base/DumpLog.h"
#include "Core/base/QvObject.h"
#include "Core/interfaces/ICharsetService.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IQvService.h"
#include "Core/interfaces/IStringService.h"
#include "Core/kernel/CoreServer.h"
#include "Core/modules/ElfImage.h"
#include "Core/modules/ModuleManager.h"
#include "Core/modules/PeImage.h"

namespace qvtest {

namespace {

// The loaders in the order the core class table gives them: PE first.
const ServerClassRow kLoaderRows[] = {
    {kClsModuleManager, CreateModuleManager, 0},
    {kClsPeImage, CreatePeImage, 0},
    {kClsElfImage, CreateElfImage, 0},
    {kClsDumpLog, CreateDumpLog, 0},
};

}  // namespace

// The span points at an array with static storage, so it stays valid for the fake server that each
// test object builds from it.
std::span<const ServerClassRow> LoaderRows() { return kLoaderRows; }

namespace {

std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

// Stores the low byte first whatever the host's byte order, so 0x014c becomes 4c 01. A write past
// the end grows the buffer with zeros, while one inside it leaves the size alone, which lets tests
// change a header field without moving anything.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = v & 0xff;
  b[at + 1] = v >> 8;
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
}

// Layout: ELF header at 0, .text bytes at 52, resource bytes at 56, the name table at 64 and five
// section headers at 0x80. The whole is 128 + 5 * 40 = 328 bytes. Fields not set here stay zero.
Elf32Fixture::Elf32Fixture() {
  bytes.assign(kShoff + 5 * kShentsize, 0);
  const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(bytes.data(), ident, sizeof ident);
  Put16(bytes, 16, 1);   // relocatable
  Put16(bytes, 18, 3);   // i386
  Put32(bytes, 20, 1);
  Put32(bytes, 32, kShoff);
  Put16(bytes, 40, 52);  // e_ehsize
  Put16(bytes, 46, kShentsize);
  Put16(bytes, 48, 5);   // e_shnum
  Put16(bytes, 50, 4);   // e_shstrndx
  const std::uint8_t text[] = {0xde, 0xad, 0xbe, 0xef};
  std::memcpy(&bytes[52], text, 4);
  std::memcpy(&bytes[56], "RSRCDATA", 8);
  // Section headers refer to names by their offset in this string: 1 for .text, 7 for the long
  // name, 33 for qvrsrc and 40 for .shstrtab. With the closing zero it takes 50 bytes and ends at
  // 114, before the headers at 128. Changing a name shifts the offsets after it, so the rows below
  // must follow.
  const char names[] = "\0.text\0.a_very_long_section_name\0qvrsrc\0.shstrtab";
  std::memcpy(&bytes[64], names, sizeof names);
  struct {
    std::uint32_t name, offset, size;
  } const rows[] = {{1, 52, 4}, {7, 52, 4}, {33, 56, 8}, {40, 64, sizeof names}};
  // Rows go to headers 1 to 4, leaving header 0 as the all-zero null entry that ELF requires. The
  // name table thus lands at index 4, matching e_shstrndx.
  for (std::size_t i = 0; i < 4; ++i) {
    SetSectionField(i + 1, 0, rows[i].name);
    SetSectionField(i + 1, 4, i == 3 ? 3 : 1);  // SHT_STRTAB / SHT_PROGBITS
    SetSectionField(i + 1, 16, rows[i].offset);
    SetSectionField(i + 1, 20, rows[i].size);
  }
}

// Headers fill the first 0x200 bytes and each section takes the next 0x200. Section and file
// alignment are equal, so a section's address within the image is also its file offset: 0x200 for
// .text, 0x400 for qvrsrc, 0x600 for .rdata.
PeFixture::PeFixture(bool debug) {
  constexpr std::uint32_t kAlign = 0x200;
  const std::uint32_t sections = debug ? 3 : 2;
  bytes.assign(0x200 + sections * kAlign, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  Put32(bytes, 60, 0x40);
  Put32(bytes, 0x40, 0x4550);
  const std::size_t coff = 0x44;
  Put16(bytes, coff, 332);  // i386
  Put16(bytes, coff + 2, static_cast<std::uint16_t>(sections));
  Put16(bytes, coff + 16, 224);  // SizeOfOptionalHeader
  const std::size_t opt = coff + 20;
  Put16(bytes, opt, 267);  // PE32
  Put32(bytes, opt + 28, 0x400000);  // ImageBase
  Put32(bytes, opt + 32, kAlign);    // SectionAlignment
  Put32(bytes, opt + 36, kAlign);    // FileAlignment
  Put32(bytes, opt + 56, 0x200 + sections * kAlign);  // SizeOfImage
  Put32(bytes, opt + 60, 0x200);     // SizeOfHeaders
  Put32(bytes, opt + 92, 16);        // NumberOfRvaAndSizes
  const std::size_t table = opt + 224;
  const char* names[] = {".text", "qvrsrc", ".rdata"};
  for (std::uint32_t i = 0; i < sections; ++i) {
    const std::size_t e = table + i * 40;
    // Only the letters are copied; the zeros from assign pad the 8-byte name field.
    std::memcpy(&bytes[e], names[i], std::strlen(names[i]));
    Put32(bytes, e + 8, 16);                   // VirtualSize
    Put32(bytes, e + 12, kAlign * (i + 1));    // VirtualAddress
    Put32(bytes, e + 16, kAlign);              // SizeOfRawData
    Put32(bytes, e + 20, kAlign * (i + 1));    // PointerToRawData
    Put32(bytes, e + 36, i == 0 ? 0x60000020 : 0x40000040);
    // Gives every section recognisable bytes: .text counts up from 0x10, qvrsrc from 0x20. Only
    // the 16 bytes of the virtual size are filled, the rest of the 0x200 is padding.
    for (std::uint32_t k = 0; k < 16; ++k) bytes[kAlign * (i + 1) + k] = static_cast<std::uint8_t>(0x10 * (i + 1) + k);
  }
  if (debug) {
    // Directory 6 points at the entry at the start of .rdata; its data follows the sections.
    Put32(bytes, opt + 96 + 6 * 8, kAlign * 3);
    Put32(bytes, opt + 96 + 6 * 8 + 4, 28);
    const std::size_t entry = kAlign * 3;
    std::fill(&bytes[entry], &bytes[entry + 28], 0);
    // Taken before the data is appended, so it is the offset where the data will start: 0x800,
    // just past the third section. No section covers these bytes, so only the debug entry's
    // pointer leads to them.
    const std::uint32_t dataAt = static_cast<std::uint32_t>(bytes.size());
    Put32(bytes, entry + 16, 8);           // SizeOfData
    Put32(bytes, entry + 20, dataAt);      // AddressOfRawData
    Put32(bytes, entry + 24, dataAt);      // PointerToRawData
    const char data[] = "DBGINFO";
    bytes.insert(bytes.end(), data, data + 8);
  }
}

void ModuleTest::SetUp() {
  KernelTest::SetUp();
  // A failed ASSERT in the base SetUp returns only from that function, so the failure has to be
  // checked here before the kernel is used.
  if (HasFatalFailure()) return;
  const char* base = std::getenv("TMPDIR");
  std::string p = std::string(base && *base ? base : "/tmp") + "/kroma-modules-XXXXXX";
  // mkdtemp replaces the X characters in place and needs a writable, zero-terminated buffer.
  std::vector<char> buf(p.begin(), p.end());
  buf.push_back(0);
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  // Stored as soon as the folder exists, so TearDown can remove it even when a later step fails.
  // The canonical form has symbolic links resolved.
  dir_ = std::filesystem::canonical(buf.data()).string();
  KernelTexts texts;
  texts.appName = u"Vh_Asm";
  texts.appDirNative = Utf16(dir_);
  texts.appDirFramework = u"//local" + Utf16(dir_);
  texts.currentDirFramework = texts.appDirFramework;
  kernel.KeepTexts(texts);
  // The servers must be registered before the CreateInstance calls below, which look classes up by
  // id.
  ASSERT_EQ(Register(&CoreServer::Instance(), u"/proc/self/exe"), 0);
  ASSERT_EQ(Register(&loaders_), 0);
  ASSERT_EQ(kernel.CreateInstance(strings_.OutVoid(), kClsStringService, kIidObject), 0);
  ASSERT_EQ(kernel.CreateInstance(paths_.OutVoid(), kClsidPathService, kIidObject), 0);
  // 8-bit text needs the string service's character sets, started.
  if (QvPtr<IQvService> service = QueryAs<IQvService>(strings_.Get())) service->Start(1);
  QvPtr<IQvObject> charset;
  ASSERT_EQ(kernel.CreateInstance(charset.OutVoid(), kClsCharsetService, kIidObject), 0);
  if (QvPtr<IQvService> service = QueryAs<IQvService>(charset.Get())) service->Start(1);
}

void ModuleTest::TearDown() {
  if (QvPtr<IQvService> service = QueryAs<IQvService>(strings_.Get())) service->Stop(1);
  // These references are dropped while the kernel is still up; the folder goes only after the
  // kernel, when the tests' kernel objects are done with its files.
  strings_.Reset();
  paths_.Reset();
  KernelTest::TearDown();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

// The returned interface keeps the memory file alive after the local pointer goes. Empty input
// skips the write and yields a valid stream of length 0, while an empty pointer means the file
// could not be created.
QvPtr<ISeekStream> ModuleTest::MemoryStream(const Bytes& bytes) {
  QvPtr<IMemoryFile> file;
  kernel.CreateInstance(file.OutVoid(), kClsMemoryFile, kIidMemoryFile);
  if (!file || file->Create() != 0) return {};
  std::int32_t put = 0;
  if (!bytes.empty()) file->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()), &put);
  file->Seek(0, seek::kStart);
  return QueryAs<ISeekStream>(file.Get());
}

// The name may contain subfolders, which are created first. The stream is closed on return, so the
// caller finds the bytes fully written.
std::string ModuleTest::WriteFile(const std::string& name, const Bytes& bytes) {
  const std::string path = dir_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A file that cannot be opened reads as empty bytes, with no separate error.
Bytes ModuleTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

QvPtr<IModuleManager> ModuleTest::Manager() {
  QvPtr<IModuleManager> manager;
  kernel.CreateInstance(manager.OutVoid(), kClsModuleManager, kIidModuleManager);
  return manager;
}

ErrorCode ModuleTest::OpenBytes(const Bytes& bytes, QvPtr<IModuleHandle>& handle) {
  QvPtr<ISeekStream> stream = MemoryStream(bytes);
  QvPtr<IModuleManager> manager = Manager();
  // kInternal marks a failure of the test's own setup, as distinct from the codes a loader gives
  // for a bad image.
  if (!stream || !manager) return err::kInternal;
  return manager->OpenStream(handle.Out(), stream.Get(), 0);
}

}  // namespace qvtest
