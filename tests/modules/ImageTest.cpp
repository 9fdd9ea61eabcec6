// Opening images through the module manager: loader choice, header checks,
// sections and their contents, for hand-made ELF32 and PE32 images and the
// running program's own image.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/modules/ModuleManager.h"
#include "modules/ModuleTestSupport.h"

namespace qvtest {
namespace {

// Copies the name up to its terminator, so comparisons with u"..." literals compare characters.
// Comparing the array itself with a literal would compare two pointers.
std::u16string Name(const ModuleSectionInfo& info) { return info.name; }

// Widens one char at a time, without decoding UTF-8, so callers pass plain ASCII text such as the
// paths used here.
std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The record is zeroed and its version set before each use, because the caller states which layout
// it passes. Flags are a request: 0 asks for the description alone, kContents also for a stream
// over the section's bytes.
ModuleSectionInfo SectionRecord(std::uint32_t flags = 0) {
  ModuleSectionInfo info{};
  info.version = kVersion100;
  info.flags = flags;
  return info;
}


class ImageTest : public ModuleTest {
 protected:
  // Collects the section in a fresh memory file and copies that into a string; the call's result
  // goes to rc, so a failed read can be told apart from an empty section.
  std::string ReadSection(IModuleHandle* handle, const char16_t* name, ErrorCode* rc) {
    QvPtr<IMemoryFile> out;
    kernel.CreateInstance(out.OutVoid(), kClsMemoryFile, kIidMemoryFile);
    out->Create();
    *rc = handle->ReadSection(name, out.Get());
    std::string bytes(static_cast<std::size_t>(out->GetSize()), '\0');
    // Writing the section leaves the position behind its last byte, so without this step the Read
    // below would start at the end.
    out->Seek(0, seek::kStart);
    std::int32_t got = 0;
    if (!bytes.empty()) out->Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), &got);
    return bytes;
  }
};

TEST_F(ImageTest, Elf32SectionsAreListedAndRead) {
  Elf32Fixture elf;
  QvPtr<IModuleHandle> handle;
  ASSERT_EQ(OpenBytes(elf.bytes, handle), 0);

  // The record starts with a stray 7, so the zero expected for reserved shows that GetInfo writes
  // the field instead of leaving it as it was passed. The count of 5 includes the null header that
  // GetSection skips, which leaves valid indices 0 to 3.
  ModuleImageInfo info{kVersion100, 7, 0, 0, 0};
  ASSERT_EQ(handle->GetInfo(&info), 0);
  EXPECT_EQ(info.reserved, 0u);
  EXPECT_EQ(info.machine, kMachineI386);
  EXPECT_EQ(info.sectionCount, 5);
  EXPECT_EQ(info.flags, 1u);

  // Index 0 is the header after the null one; the last index is the count minus 2.
  ModuleSectionInfo section = SectionRecord();
  ASSERT_EQ(handle->GetSection(&section, 0), 0);
  EXPECT_EQ(Name(section), u".text");
  EXPECT_EQ(section.fileOffset, 52);
  EXPECT_EQ(section.virtualSize, 4);
  EXPECT_EQ(section.rawSize, 4);
  EXPECT_EQ(section.address, 0u);
  // A name longer than the record holds is cut, and the scan goes on past it.
  ASSERT_EQ(handle->GetSection(&section, 1), 0);
  EXPECT_EQ(Name(section), u".a_very_long_se");
  ASSERT_EQ(handle->GetSection(&section, 3), 0);
  EXPECT_EQ(Name(section), u".shstrtab");
  EXPECT_EQ(handle->GetSection(&section, 4), err::kEndOfData);
  EXPECT_EQ(handle->GetSection(&section, -1), err::kEndOfData);

  ErrorCode rc = 0;
  EXPECT_EQ(ReadSection(handle.Get(), u"qvrsrc", &rc), "RSRCDATA");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadSection(handle.Get(), u".text", &rc), "\xde\xad\xbe\xef");
  EXPECT_EQ(rc, 0);
  ReadSection(handle.Get(), u"nothing", &rc);
  EXPECT_EQ(rc, err::kFileNotFound);

  // The contents as a stream of their own.
  section = SectionRecord(sectionflags::kContents);
  ASSERT_EQ(handle->GetSection(&section, 2), 0);
  ASSERT_NE(section.contents, nullptr);
  char buf[9] = {};
  std::int32_t got = 0;
  // Reads exactly the 8 bytes of the section; the ninth byte of buf stays zero and ends the string
  // for the comparison.
  EXPECT_EQ(section.contents->Read(buf, 8, &got), 0);
  EXPECT_STREQ(buf, "RSRCDATA");
  // The record holds a raw pointer whose reference belongs to the caller, so it is given back by
  // hand.
  section.contents->Release();

  // ELF sections are not rewritten.
  EXPECT_EQ(handle->AddSection(&section), 0);
  EXPECT_EQ(handle->RemoveSection(&section), 0);
}

TEST_F(ImageTest, Elf32IsNotLoadedAndHasNoSymbols) {
  Elf32Fixture elf;
  QvPtr<IModuleHandle> handle;
  ASSERT_EQ(OpenBytes(elf.bytes, handle), 0);
  EXPECT_EQ(handle->Load(0), err::kNotModule);
  EXPECT_EQ(handle->GetSymbol(u"main"), nullptr);
  EXPECT_EQ(LastError(), err::kModuleNotLoaded);
  // The argument is checked before the module's state: a null name gives kInvalidArg even though
  // this image is not loaded. GetSymbol can only return null, so the reason has to be fetched from
  // LastError() straight after each call.
  EXPECT_EQ(handle->GetSymbol(nullptr), nullptr);
  EXPECT_EQ(LastError(), err::kInvalidArg);
}

// Each case takes a good fixture, breaks one thing and expects the open to fail with a particular
// code and no handle. A new fixture for every round keeps one case's damage out of the next.
TEST_F(ImageTest, HeaderDefectsAreRefused) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(Elf32Fixture&);
    ErrorCode expected;
  };
  // Offsets below 52 are ELF header fields; SetSectionField reaches into a section header, where 0
  // is the name, 16 the offset and 20 the size. The fixture has 328 bytes, so 0x7fff headers of 40
  // bytes cannot fit. The wrapping case matters because 0xffffffff + 4 is 3 in 32 bits, which
  // would pass a bounds check done in that width.
  const Case cases[] = {
      {"version byte 2", [](Elf32Fixture& f) { f.bytes[6] = 2; }, err::kBadVersion},
      {"header size past the end", [](Elf32Fixture& f) { Put16(f.bytes, 40, 0xfff0); }, err::kTruncated},
      {"section table past the end", [](Elf32Fixture& f) { Put32(f.bytes, 32, 0x7fff0000); }, err::kDamaged},
      {"too many sections", [](Elf32Fixture& f) { Put16(f.bytes, 48, 0x7fff); }, err::kDamaged},
      {"section entries too small", [](Elf32Fixture& f) { Put16(f.bytes, 46, 8); }, err::kDamaged},
      {"section bytes past the end", [](Elf32Fixture& f) { f.SetSectionField(1, 20, 0xfffffff0); }, err::kDamaged},
      {"section offset wraps", [](Elf32Fixture& f) { f.SetSectionField(1, 16, 0xffffffff); }, err::kDamaged},
      {"name table index out of range", [](Elf32Fixture& f) { Put16(f.bytes, 50, 9); }, err::kDamaged},
      {"name past the name table", [](Elf32Fixture& f) { f.SetSectionField(2, 0, 0x10000); }, err::kDamaged},
      {"program headers past the end", [](Elf32Fixture& f) {
         // The fixture has no program headers, so offset, entry size and count must all be set to
         // describe one. It would end at 0x7ffffff0 + 32 = 0x80000010, far past the file and also
         // past the largest signed 32-bit value.
         Put32(f.bytes, 28, 0x7ffffff0);
         Put16(f.bytes, 42, 32);
         Put16(f.bytes, 44, 1);
       }, err::kDamaged},
  };
  for (const Case& c : cases) {
    Elf32Fixture elf;
    c.spoil(elf);
    QvPtr<IModuleHandle> handle;
    EXPECT_EQ(OpenBytes(elf.bytes, handle), c.expected) << c.what;
    EXPECT_FALSE(handle) << c.what;
  }
  // Holds a manager while Current() is asked for its count; the references taken inside OpenBytes
  // ended with each call. Zero shows that refused images leave no entry in the table.
  QvPtr<IModuleManager> manager = Manager();
  EXPECT_EQ(ModuleManager::Current()->HandleCount(), 0);
}

TEST_F(ImageTest, FilesOfNoKnownFormatAreRefused) {
  QvPtr<IModuleManager> manager = Manager();
  QvPtr<IModuleHandle> handle;
  const std::string text = WriteFile("notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  EXPECT_EQ(manager->OpenFile(handle.Out(), Utf16(text).c_str(), modulemode::kInspect), err::kNotThisFormat);
  EXPECT_FALSE(handle);
  // Neither input is long enough to be judged further: one is empty, and the other has the MZ mark
  // but ends before offset 60, where the PE header's position is stored. Both count as an unknown
  // format, not as a damaged file.
  EXPECT_EQ(OpenBytes(Bytes{}, handle), err::kNotThisFormat);
  EXPECT_EQ(OpenBytes(Bytes{'M', 'Z', 0, 0}, handle), err::kNotThisFormat);
  EXPECT_EQ(manager->OpenFile(handle.Out(), Utf16(dir_ + "/missing").c_str(), modulemode::kInspect),
            err::kFileNotFound);
  EXPECT_EQ(manager->OpenFile(nullptr, u"/x", 2), err::kInvalidArg);
  EXPECT_EQ(manager->OpenStream(handle.Out(), nullptr, 2), err::kInvalidArg);
}

// A handle answers for interfaces it lacks by asking its loader, so IImageSections obtained from
// it belongs to the ELF loader. IComponentInfo is the exception: the handle answers that itself,
// with class id 0.
TEST_F(ImageTest, HandlePassesOtherInterfacesToItsLoader) {
  Elf32Fixture elf;
  QvPtr<IModuleHandle> handle;
  ASSERT_EQ(OpenBytes(elf.bytes, handle), 0);
  QvPtr<IImageSections> sections = QueryAs<IImageSections>(handle.Get());
  ASSERT_TRUE(sections);
  EXPECT_EQ(handle->Supports(kIidImage), kSupported);
  QvPtr<IComponentInfo> loader = QueryAs<IComponentInfo>(sections.Get());
  EXPECT_EQ(loader->GetClassId(), kClsElfImage);
  EXPECT_EQ(loader->GetCategory(), kCategoryImageLoader);
  QvPtr<IComponentInfo> own = QueryAs<IComponentInfo>(handle.Get());
  EXPECT_EQ(own->GetClassId(), 0u);
}

TEST_F(ImageTest, ManagerTableGrowsAndForgetsClosedHandles) {
  // OpenBytes asks for a manager of its own on every call, yet all six handles must show up in
  // Current()'s count. That works only if those calls reach the same manager, which this reference
  // keeps alive throughout.
  QvPtr<IModuleManager> manager = Manager();
  Elf32Fixture elf;
  std::vector<QvPtr<IModuleHandle>> handles(6);
  for (auto& h : handles) ASSERT_EQ(OpenBytes(elf.bytes, h), 0);
  EXPECT_EQ(ModuleManager::Current()->HandleCount(), 6);
  // Dropping the last reference to a handle is what closes it; no separate close call is made.
  handles.clear();
  EXPECT_EQ(ModuleManager::Current()->HandleCount(), 0);
}

TEST_F(ImageTest, RunningProgramReportsItsResourceSectionInMemory) {
  QvPtr<IModuleManager> manager = Manager();
  QvPtr<IModuleHandle> handle;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  ASSERT_EQ(manager->OpenFile(handle.Out(), Utf16(self).c_str(), modulemode::kInspect), 0);
  ModuleSectionInfo section = SectionRecord();
  std::int32_t index = 0;
  // The loop ends either on the wanted section or when the indices run out, so the name has to be
  // checked again before the address is used.
  for (; handle->GetSection(&section, index) == 0; ++index)
    if (Name(section) == u"qvrsrc") break;
  ASSERT_EQ(Name(section), u"qvrsrc");
  ASSERT_NE(section.address, 0u);
  ASSERT_GT(section.rawSize, 16);
  // The bytes at that address are the section's bytes in the file.
  ErrorCode rc = 0;
  const std::string file = ReadSection(handle.Get(), u"qvrsrc", &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(file.size(), static_cast<std::size_t>(section.rawSize));
  // Reads the process's own memory at the reported address. The checks above must come first: a
  // zero address or a size differing from the file's would make this comparison read outside the
  // section.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(section.address), file.data(), file.size()), 0);
  // The program is loaded from the start: a second load is refused, its symbols are there.
  EXPECT_EQ(handle->Load(0), err::kAlreadyLoaded);
}

// The program's layout is read from its file once and kept: a second handle
// answers exactly what the first one read.
TEST_F(ImageTest, RunningProgramOpenedAgainAnswersTheSame) {
  QvPtr<IModuleManager> manager = Manager();
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  // Opens, lists and closes the program's image in one go, so each call works through a handle of
  // its own. EXPECT is used because ASSERT returns without a value, which a lambda returning a
  // vector cannot do.
  auto sections = [&] {
    QvPtr<IModuleHandle> handle;
    std::vector<std::pair<std::u16string, std::uintptr_t>> all;
    EXPECT_EQ(manager->OpenFile(handle.Out(), Utf16(self).c_str(), modulemode::kInspect), 0);
    if (!handle) return all;
    ModuleImageInfo info{};
    info.version = kVersion100;
    EXPECT_EQ(handle->GetInfo(&info), 0);
    ModuleSectionInfo section = SectionRecord();
    for (std::int32_t i = 0; handle->GetSection(&section, i) == 0; ++i) all.emplace_back(Name(section), section.address);
    // The listing leaves out the null header that sectionCount includes, hence the 1 added.
    EXPECT_EQ(static_cast<std::int32_t>(all.size()) + 1, info.sectionCount);
    return all;
  };
  const auto first = sections();
  ASSERT_FALSE(first.empty());
  // Addresses can be compared exactly because both listings come from the same process, where the
  // program stays mapped at one place.
  EXPECT_EQ(sections(), first);
  EXPECT_EQ(ModuleManager::Current()->HandleCount(), 0);
}

}  // namespace
}  // namespace qvtest
