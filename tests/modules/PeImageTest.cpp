// PE images: header checks, sections, and rewriting the file to add,
// replace and remove sections.
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/modules/PeImage.h"
#include "modules/ModuleTestSupport.h"

namespace qvtest {
namespace {

std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Reads a little-endian value and needs four bytes from at onwards. The top byte is cast before
// the shift because 0x80 << 24 does not fit a signed int; the lower three always do.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Places in the PeFixture image: the signature at 0x40 takes 4 bytes and the COFF header 20, which
// puts the optional header at 0x58. Its 224 bytes put the section table at 0x138, with 40 bytes
// per header, so kTable + 40 is qvrsrc's.
constexpr std::size_t kOptional = 0x58;
constexpr std::size_t kTable = kOptional + 224;

class PeImageTest : public ModuleTest {
 protected:
  ErrorCode OpenPath(const std::string& path, QvPtr<IModuleHandle>& handle) {
    return Manager()->OpenFile(handle.Out(), Utf16(path).c_str(), modulemode::kInspect);
  }
  // Returns what ReadSection wrote to a fresh memory file. A caller that expects success can leave
  // out rc and judge by the bytes alone.
  std::string Section(IModuleHandle* handle, const char16_t* name, ErrorCode* rc = nullptr) {
    QvPtr<IMemoryFile> out;
    kernel.CreateInstance(out.OutVoid(), kClsMemoryFile, kIidMemoryFile);
    out->Create();
    const ErrorCode result = handle->ReadSection(name, out.Get());
    if (rc) *rc = result;
    std::string bytes(static_cast<std::size_t>(out->GetSize()), '\0');
    out->Seek(0, seek::kStart);
    std::int32_t got = 0;
    if (!bytes.empty()) out->Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), &got);
    return bytes;
  }
  // Builds the request for adding or removing a section. The contents pointer is stored without
  // taking a reference, so the stream has to outlive the call that uses the record.
  static ModuleSectionInfo Named(const char16_t* name, std::uint32_t flags = 0, ISeekStream* contents = nullptr) {
    ModuleSectionInfo info{};
    info.version = kVersion100;
    // Copies at most one character less than the array holds; the zeroed record supplies the
    // terminator.
    std::u16string(name).copy(info.name, kSectionNameChars - 1);
    info.flags = flags;
    info.newContents = contents;
    return info;
  }
};

TEST_F(PeImageTest, SectionsOfAPe32Image) {
  PeFixture pe;
  QvPtr<IModuleHandle> handle;
  ASSERT_EQ(OpenBytes(pe.bytes, handle), 0);
  QvPtr<IComponentInfo> loader = QueryAs<IComponentInfo>(QueryAs<IImage>(handle.Get()).Get());
  EXPECT_EQ(loader->GetClassId(), kClsPeImage);

  ModuleImageInfo info{kVersion100, 0, 0, 0, 0};
  ASSERT_EQ(handle->GetInfo(&info), 0);
  EXPECT_EQ(info.machine, kMachineI386);
  EXPECT_EQ(info.sectionCount, 2);
  info.version = 0xff;
  EXPECT_EQ(handle->GetInfo(&info), err::kBadVersion);

  ModuleSectionInfo section{};
  section.version = kVersion100;
  // PE has no null header, so index 1 is the second section and index 2 is already past the end,
  // where the count is 2.
  ASSERT_EQ(handle->GetSection(&section, 1), 0);
  EXPECT_EQ(std::u16string(section.name), u"qvrsrc");
  EXPECT_EQ(section.fileOffset, 0x400);
  EXPECT_EQ(section.virtualSize, 16);
  EXPECT_EQ(section.rawSize, 0x200);
  EXPECT_EQ(handle->GetSection(&section, 2), err::kEndOfData);
  std::string expected;
  // The section occupies 0x200 bytes in the file, but only the 16 of its virtual size are expected
  // back, 0x20 to 0x2f, without the padding.
  for (int k = 0; k < 16; ++k) expected.push_back(static_cast<char>(0x20 + k));
  EXPECT_EQ(Section(handle.Get(), u"qvrsrc"), expected);

  // PE code does not run here.
  EXPECT_EQ(handle->Load(0), err::kNotModule);
  EXPECT_EQ(handle->GetSymbol(u"DllMain"), nullptr);
  EXPECT_EQ(LastError(), err::kModuleNotLoaded);
}

TEST_F(PeImageTest, ElfDataIsNotThisLoadersFormat) {
  Elf32Fixture elf;
  QvPtr<ISeekStream> stream = MemoryStream(elf.bytes);
  QvPtr<IDataStream> data;
  ASSERT_EQ(kernel.CreateInstance(data.OutVoid(), kClsDataStream, kIidDataStream), 0);
  ASSERT_EQ(data->Attach(stream.Get(), 0), 0);
  QvPtr<IComponentInfo> object;
  // The loader is made directly and not through the manager, which would go on to the ELF loader
  // and open this data successfully.
  CreatePeImage(object.Out());
  QvPtr<IImage> pe = QueryAs<IImage>(object.Get());
  EXPECT_EQ(pe->Open(data.Get()), err::kNotThisFormat);
  data->Detach();
}

// One field of a good image is changed per case, and the code tells the kinds apart:
// kNotThisFormat when the PE marks are missing, kUnsupportedData for features the loader does not
// take on, kDamaged when sizes or counts do not fit.
TEST_F(PeImageTest, HeaderDefectsAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(Bytes&);
    ErrorCode expected;
  };
  // In a section header, 16 is the raw size, 24 the relocation pointer and 28 the line-number
  // pointer. Directory 6, the debug one, starts at 96 + 6 * 8 in the optional header. Raw size
  // 0x10000 from offset 0x200 ends at 0x10200 in a file of 0x600 bytes, and 100 directories need
  // 800 bytes where the optional header has 128 left.
  const Case cases[] = {
      {"PE header offset 0", [](Bytes& b) { Put32(b, 60, 0); }, err::kNotThisFormat},
      {"no PE signature", [](Bytes& b) { Put32(b, 0x40, 0x4551); }, err::kNotThisFormat},
      {"unknown optional magic", [](Bytes& b) { Put16(b, kOptional, 0x999); }, err::kUnsupportedData},
      {"relocation pointer", [](Bytes& b) { Put32(b, kTable + 24, 0x100); }, err::kUnsupportedData},
      {"line-number pointer", [](Bytes& b) { Put32(b, kTable + 40 + 28, 0x100); }, err::kUnsupportedData},
      {"debug directory without .rdata", [](Bytes& b) { Put32(b, kOptional + 96 + 48, 0x400); },
       err::kUnsupportedData},
      {"section bytes past the end", [](Bytes& b) { Put32(b, kTable + 16, 0x10000); }, err::kDamaged},
      {"too many data directories", [](Bytes& b) { Put32(b, kOptional + 92, 100); }, err::kDamaged},
      {"too many sections", [](Bytes& b) { Put16(b, 0x46, 0x4000); }, err::kDamaged},
  };
  for (const Case& c : cases) {
    PeFixture pe;
    c.spoil(pe.bytes);
    QvPtr<IModuleHandle> handle;
    EXPECT_EQ(OpenBytes(pe.bytes, handle), c.expected) << c.what;
  }
}

// Goes from refused requests to a replacement and then a new section, reopening the file between
// steps so that the checks see what was written to disk and not what a handle remembers.
TEST_F(PeImageTest, AddingSections) {
  const std::string path = WriteFile("image.exe", PeFixture().bytes);
  const Bytes original = ReadFile(path);
  QvPtr<ISeekStream> fresh = MemoryStream(Bytes{'N', 'E', 'W', '!', '!'});
  {
    QvPtr<IModuleHandle> handle;
    ASSERT_EQ(OpenPath(path, handle), 0);
    ModuleSectionInfo info = Named(u"qvrsrc", 0, fresh.Get());
    // Without kReplace an existing name is refused, and the file must stay byte for byte the same.
    EXPECT_EQ(handle->AddSection(&info), err::kExists);
    EXPECT_EQ(ReadFile(path), original);
    // A PE section name has room for 8 characters, so the empty name and the nine-character one
    // mark both ends of the allowed range.
    for (const char16_t* bad : {u"", u"ninechars"}) {
      info = Named(bad, 1, fresh.Get());
      EXPECT_EQ(handle->AddSection(&info), err::kOutOfRange);
    }
    // Here the name is good but there is no contents stream, which is reported as a bad argument.
    info = Named(u"qvrsrc");
    EXPECT_EQ(handle->AddSection(&info), err::kInvalidArg);
    info = Named(u"qvrsrc", sectionflags::kReplace, fresh.Get());
    ASSERT_EQ(handle->AddSection(&info), 0);
  }
  Bytes image = ReadFile(path);
  EXPECT_EQ(Get32(image, kTable + 40 + 36), 0x40000040u);
  EXPECT_EQ(Get32(image, kOptional + 64), 0u);  // CheckSum
  {
    QvPtr<IModuleHandle> handle;
    ASSERT_EQ(OpenPath(path, handle), 0);
    EXPECT_EQ(Section(handle.Get(), u"qvrsrc"), "NEW!!");
    EXPECT_EQ(Section(handle.Get(), u".text").substr(0, 2), "\x10\x11");
    // The same stream was already used for the replacement and is not rewound here. That "NEW!!"
    // must still arrive whole means AddSection reads it from the start by itself.
    ModuleSectionInfo info = Named(u"extra", 0, fresh.Get());
    ASSERT_EQ(handle->AddSection(&info), 0);
  }
  QvPtr<IModuleHandle> handle;
  ASSERT_EQ(OpenPath(path, handle), 0);
  ModuleImageInfo info{kVersion100, 0, 0, 0, 0};
  ASSERT_EQ(handle->GetInfo(&info), 0);
  EXPECT_EQ(info.sectionCount, 3);
  EXPECT_EQ(Section(handle.Get(), u"extra"), "NEW!!");
  ModuleSectionInfo extra{};
  extra.version = kVersion100;
  ASSERT_EQ(handle->GetSection(&extra, 2), 0);
  // Five bytes are stored in a full file-alignment unit: 5 rounds up to 0x200. The exact length
  // survives in the virtual size, which is why Section gives back just "NEW!!".
  EXPECT_EQ(extra.rawSize, 0x200);
  EXPECT_EQ(extra.fileOffset % 0x200, 0);
  // Nothing but the image itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

// Each edit rewrites the file, so the handle must take up the new layout before the next one; with
// a stale layout the second edit would lose or misplace the first. Two sections plus two added
// minus one removed leaves 3.
TEST_F(PeImageTest, EditsThroughOneHandleBuildOnEachOther) {
  const std::string path = WriteFile("image.exe", PeFixture().bytes);
  QvPtr<ISeekStream> one = MemoryStream(Bytes{'o', 'n', 'e'});
  QvPtr<ISeekStream> two = MemoryStream(Bytes{'t', 'w', 'o'});
  {
    QvPtr<IModuleHandle> handle;
    ASSERT_EQ(OpenPath(path, handle), 0);
    ModuleSectionInfo info = Named(u"one", 0, one.Get());
    ASSERT_EQ(handle->AddSection(&info), 0);
    info = Named(u"two", 0, two.Get());
    ASSERT_EQ(handle->AddSection(&info), 0);
    // The handle describes the file as it now is.
    EXPECT_EQ(Section(handle.Get(), u"one"), "one");
    info = Named(u"two");
    ASSERT_EQ(handle->RemoveSection(&info), 0);
  }
  QvPtr<IModuleHandle> handle;
  ASSERT_EQ(OpenPath(path, handle), 0);
  ModuleImageInfo info{kVersion100, 0, 0, 0, 0};
  ASSERT_EQ(handle->GetInfo(&info), 0);
  EXPECT_EQ(info.sectionCount, 3);
  EXPECT_EQ(Section(handle.Get(), u"one"), "one");
  // The code section's first bytes must come through all three rewrites unchanged.
  EXPECT_EQ(Section(handle.Get(), u".text").substr(0, 2), "\x10\x11");
}

TEST_F(PeImageTest, RemovingSections) {
  const std::string path = WriteFile("image.exe", PeFixture().bytes);
  const Bytes original = ReadFile(path);
  {
    QvPtr<IModuleHandle> handle;
    ASSERT_EQ(OpenPath(path, handle), 0);
    ModuleSectionInfo info = Named(u".text");
    // Removing .text is refused although the section exists, and a name that is not there gets
    // kFileNotFound. Neither attempt may touch the file, so the removal that follows starts from
    // the same image.
    EXPECT_EQ(handle->RemoveSection(&info), err::kNotImplemented);
    EXPECT_EQ(ReadFile(path), original);
    info = Named(u".none");
    EXPECT_EQ(handle->RemoveSection(&info), err::kFileNotFound);
    info = Named(u"qvrsrc");
    ASSERT_EQ(handle->RemoveSection(&info), 0);
  }
  QvPtr<IModuleHandle> handle;
  ASSERT_EQ(OpenPath(path, handle), 0);
  ModuleImageInfo info{kVersion100, 0, 0, 0, 0};
  ASSERT_EQ(handle->GetInfo(&info), 0);
  EXPECT_EQ(info.sectionCount, 1);
  ErrorCode rc = 0;
  // With the section gone, only the code matters; the returned text is ignored.
  Section(handle.Get(), u"qvrsrc", &rc);
  EXPECT_EQ(rc, err::kFileNotFound);
}

TEST_F(PeImageTest, DebugDataMovesAndItsEntryIsPatchedInPlace) {
  const std::string path = WriteFile("image.exe", PeFixture(true).bytes);
  // 0x300 bytes do not fit one unit of 0x200, so the new section takes 0x400. The debug data sits
  // right behind the last section, at 0x800, and has to make way.
  QvPtr<ISeekStream> fresh = MemoryStream(Bytes(0x300, 0xaa));
  {
    QvPtr<IModuleHandle> handle;
    ASSERT_EQ(OpenPath(path, handle), 0);
    ModuleSectionInfo info = Named(u"big", 0, fresh.Get());
    ASSERT_EQ(handle->AddSection(&info), 0);
  }
  const Bytes image = ReadFile(path);
  QvPtr<IModuleHandle> handle;
  ASSERT_EQ(OpenPath(path, handle), 0);
  ModuleSectionInfo rdata{};
  rdata.version = kVersion100;
  ASSERT_EQ(handle->GetSection(&rdata, 2), 0);
  ASSERT_EQ(std::u16string(rdata.name), u".rdata");
  // The debug entry is the first thing in .rdata, so the section's file offset leads to it. It is
  // taken from the reopened image because a rewrite may move sections.
  const std::size_t entry = static_cast<std::size_t>(rdata.fileOffset);
  // Follows the file pointer stored in the entry instead of assuming a new place for the data. An
  // entry left unpatched would still say 0x800 and lead to other bytes.
  const std::uint32_t at = Get32(image, entry + 24);
  ASSERT_EQ(Get32(image, entry + 16), 8u);
  // Must hold before the bytes are read, since a wrong pointer would index outside the vector.
  // Seven characters are compared, leaving out the terminator that makes up the size of 8.
  ASSERT_LE(at + 8, image.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[at]), 7), "DBGINFO");
}

}  // namespace
}  // namespace qvtest
