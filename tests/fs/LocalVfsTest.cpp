#include <unistd.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/fs/FileSystem.h"
#include "fs/FsTestSupport.h"
#include "fs/MemDriver.h"

namespace qv::test {
namespace {

constexpr AccessMode kRW = access::kRead | access::kWrite;

class LocalVfsTest : public FsTest {
 protected:
  TempDir dir_;
};

TEST_F(LocalVfsTest, OpenAtANativeFolder) {
  dir_.MakeDir("sub");
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, dir_.Vfs());
  ASSERT_TRUE(fs);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");
  char16_t native[4096];
  ASSERT_EQ(fs->GetNativePath(native, 4096), 0);
  EXPECT_EQ(U8(native), dir_.Native());
  EXPECT_EQ(fs->GetCapabilities(), 0xE42u);
  ASSERT_EQ(fs->ChangeDir(u"sub"), 0);
  ASSERT_EQ(fs->GetNativePath(native, 4096), 0);
  EXPECT_EQ(U8(native), dir_.Native() + "/sub");
  // Local names are case-sensitive whatever the option says.
  EXPECT_NE(fs->CompareNames(u"A", u"a"), 0);
  EXPECT_EQ(fs->ChangeDir(u"/SUB"), err::kFileNotFound);

  // A native path is accepted with the conversion flag, a relative one is
  // taken against the current directory.
  ErrorCode e = 0;
  QvPtr<IFileSystem> native2 = OpenFs(access::kRead, U16(dir_.Native()), fsopen::kConvertNative, &e);
  ASSERT_TRUE(native2) << e;
  EXPECT_EQ(CurrentPath(native2.Get()), u"/");
}

TEST_F(LocalVfsTest, StreamsWriteThroughToTheFile) {
  QvPtr<IFileSystem> fs = OpenFs(kRW, dir_.Vfs());
  ASSERT_TRUE(fs);
  ASSERT_EQ(fs->MakeDir(u"out"), 0);
  IFile* file = nullptr;
  ASSERT_EQ(fs->OpenStream(kRW, u"out/o.bin", &file, fsstream::kCreate), 0);
  ASSERT_EQ(file->Write("bytes", 5, nullptr), 0);
  ASSERT_EQ(file->Flush(), 0);
  file->Release();
  EXPECT_EQ(dir_.ReadFile("out/o.bin"), "bytes");
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");
  EntryInfo info{};
  info.version = kVersion100;
  ASSERT_EQ(fs->GetInfo(u"out/o.bin", &info), 0);
  EXPECT_EQ(info.size, 5);
}

TEST_F(LocalVfsTest, MoveBetweenLocalAndALibraryIsRefused) {
  dir_.WriteFile("f.txt", "f");
  dir_.WriteFile("x.mlib", MlibText({{"a.txt", "a"}}));
  QvPtr<IFileSystem> fs = OpenFs(kRW, dir_.Vfs());
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->Move(u"f.txt", u"x.mlib/f.txt"), err::kDifferentVolumes);
  EXPECT_TRUE(dir_.Exists("f.txt"));
  ASSERT_EQ(fs->Move(u"f.txt", u"g.txt"), 0);
  EXPECT_EQ(dir_.ReadFile("g.txt"), "f");
}

TEST_F(LocalVfsTest, LibraryChangesReachTheDisk) {
  dir_.WriteFile("x.mlib", MlibText({{"a.txt", "a"}}));
  {
    QvPtr<IFileSystem> fs = OpenFs(kRW, dir_.Vfs());
    ASSERT_TRUE(fs);
    ASSERT_EQ(fs->ChangeDir(u"x.mlib"), 0);
    QvPtr<ISeekStream> source = MemoryWith<ISeekStream>("B");
    ASSERT_EQ(fs->WriteFile(u"b.txt", source.Get(), 0), 0);
    ASSERT_EQ(fs->ChangeDir(u".."), 0);
  }
  EXPECT_NE(dir_.ReadFile("x.mlib").find("b.txt\tB"), std::string::npos);
}

// Deep paths are looked up whole on the local driver; whatever stands in the
// way must still be found and named as the steps one by one would.
TEST_F(LocalVfsTest, DeepPathsReachWhatTheStepsReach) {
  dir_.MakeDir("a");
  dir_.MakeDir("a/b");
  dir_.MakeDir("a/b/c");
  dir_.MakeDir("t");
  dir_.MakeDir("t/u");
  dir_.WriteFile("a/f.txt", "f");
  dir_.WriteFile("a/x.mlib", MlibText({{"in.txt", "i"}}));
  dir_.WriteFile("a/to.~link", "link\npath = " + U8(dir_.Vfs()) + "/t\n");
  dir_.WriteFile("a/b/tob.~link", "link\npath = " + U8(dir_.Vfs()) + "/t\n");
  dir_.WriteFile("a/b/y.mlib", MlibText({{"in.txt", "i"}}));
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, dir_.Vfs());
  ASSERT_TRUE(fs);
  struct Case {
    const char16_t* path;
    ErrorCode expected;
    const char16_t* current;  // after the change
  } cases[] = {
      {u"a/b/c", 0, u"/a/b/c"},
      {u"/a/b", 0, u"/a/b"},
      {u"/a/b/missing", err::kFileNotFound, u"/a/b"},
      {u"/a/missing/c", err::kFileNotFound, u"/a"},
      {u"/a/f.txt/c", err::kNoLibraryDriver, u"/a"},
      {u"/a/to/u", 0, u"/a/to/u"},
      {u"/a/x.mlib", 0, u"/a/x.mlib"},
      // The last of several names: a link or a library, not a directory.
      {u"/a/b/tob", 0, u"/a/b/tob"},
      {u"/a/b/y.mlib", 0, u"/a/b/y.mlib"},
      {u"/a/b/c/missing", err::kFileNotFound, u"/a/b/c"},
      {u"/a//b\\c", 0, u"/a/b/c"},
      {u"/a/b/../../a/b", 0, u"/a/b"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(fs->ChangeDir(u"/"), 0);
    EXPECT_EQ(fs->ChangeDir(c.path), c.expected) << U8(c.path);
    EXPECT_EQ(CurrentPath(fs.Get()), c.current) << U8(c.path);
  }
  // The opening directory is the floor, however deep it lies.
  QvPtr<IFileSystem> deep = OpenFs(access::kRead, dir_.Vfs() + u"/a/b/c");
  ASSERT_TRUE(deep);
  EXPECT_EQ(CurrentPath(deep.Get()), u"/");
  EXPECT_EQ(deep->ChangeDir(u".."), err::kAccessDenied);
  ErrorCode e = 0;
  EXPECT_FALSE(OpenFs(access::kRead, dir_.Vfs() + u"/a/b/nothing", 0, &e));
  EXPECT_NE(e, 0);
}

// A listing by pattern skips other names before asking the system about them:
// the answers are the ones a full look at every entry gives.
// A pattern listing and the names it must give, in any order.
struct ListCase {
  const char16_t* pattern;
  std::uint32_t flags;
  std::vector<std::string> expected;
};

void ExpectListings(IFileSystem* fs, std::span<const ListCase> cases) {
  for (const ListCase& c : cases) {
    QvPtr<IDirListing> listing;
    ASSERT_EQ(fs->ListSimple(listing.Out(), c.pattern, c.flags), 0);
    std::vector<std::string> names;
    char16_t name[kNameChars];
    while (listing->NextName(name, kNameChars, nullptr, 0) == 0) names.push_back(U8(name));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected) << U8(c.pattern) << " " << c.flags;
  }
}

TEST_F(LocalVfsTest, PatternListingsKeepWhatMatches) {
  dir_.WriteFile("a.lng", "a");
  dir_.WriteFile("B.LNG", "b");
  dir_.WriteFile("c.txt", "c");
  dir_.MakeDir("d.lng");
  dir_.MakeDir("sub");
  dir_.WriteFile("e.lng.~link", "link\npath = " + U8(dir_.Vfs()) + "/sub\n");
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, dir_.Vfs());
  ASSERT_TRUE(fs);
  using V = std::vector<std::string>;
  const ListCase cases[] = {
      {u"*.lng", listflags::kFiles, V{"a.lng"}},
      {u"*.lng", listflags::kFiles | listflags::kDirectories, V{"a.lng", "d.lng", "e.lng"}},
      {u"*.lng", listflags::kDirectories | listflags::kAllDirectories, V{"d.lng", "e.lng", "sub"}},
      {u"*.~link", listflags::kFiles | listflags::kLinksAsFiles, V{"e.lng.~link"}},
      {u"*.~link", listflags::kFiles | listflags::kDirectories, V{}},
      {u"*", listflags::kFiles, V{"B.LNG", "a.lng", "c.txt"}},
      // Patterns ending in a plain unit, a wildcard or a set.
      {u"*g", listflags::kFiles | listflags::kDirectories, V{"a.lng", "d.lng", "e.lng"}},
      {u"e.lng", listflags::kFiles | listflags::kDirectories, V{"e.lng"}},
      {u"*.ln?", listflags::kFiles, V{"a.lng"}},
      {u"*[gt]", listflags::kFiles, V{"a.lng", "c.txt"}},
      {u"a.lng*", listflags::kFiles, V{"a.lng"}},
      {u"c.tx", listflags::kFiles, V{}},
  };
  ExpectListings(fs.Get(), cases);
}

// Names and patterns beyond ASCII: the last unit is more than the last byte.
TEST_F(LocalVfsTest, PatternListingsBeyondAscii) {
  dir_.WriteFile("caf\xc3\xa9", "a");
  dir_.WriteFile("caf\xc3\xa9.txt", "b");
  dir_.WriteFile("na\xc3\xafve", "c");
  dir_.MakeDir("sub");
  dir_.WriteFile("x\xc3\xa9.~link", "link\npath = " + U8(dir_.Vfs()) + "/sub\n");
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, dir_.Vfs());
  ASSERT_TRUE(fs);
  using V = std::vector<std::string>;
  const ListCase cases[] = {
      {u"*\u00e9", listflags::kFiles, V{"caf\xc3\xa9"}},
      {u"*\u00e9", listflags::kFiles | listflags::kDirectories, V{"caf\xc3\xa9", "x\xc3\xa9"}},
      {u"*\u00e9.~link", listflags::kFiles | listflags::kLinksAsFiles, V{"x\xc3\xa9.~link"}},
      {u"*e", listflags::kFiles, V{"na\xc3\xafve"}},
      {u"*.txt", listflags::kFiles, V{"caf\xc3\xa9.txt"}},
  };
  ExpectListings(fs.Get(), cases);
}

TEST_F(LocalVfsTest, EmptyPathsOpenTheKernelsDirectories) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  const std::u16string current = u"//local" + U16(cwd);
  struct Case {
    const char16_t* path;
    std::int32_t flags;
    std::u16string expected;  // the current path
  } cases[] = {
      {u"", 0, u"/"},
      {nullptr, 0, u"//"},
      {u"", fsopen::kAppDir, u"/"},
      {u"//", fsopen::kCurrentDir, current},
  };
  for (const auto& c : cases) {
    QvPtr<IFileSystem> fs;
    FsKernel().CreateInstance(fs.OutVoid(), kClsidFileSystem, kIidFileSystem);
    ASSERT_EQ(fs->Open(access::kRead, c.path, c.flags), 0) << c.flags;
    EXPECT_EQ(CurrentPath(fs.Get()), c.expected) << c.flags;
  }
  // Only a file system opened at the root may move to another protocol.
  ErrorCode e = 0;
  EXPECT_FALSE(OpenFs(access::kRead, dir_.Vfs(), fsopen::kCurrentDir, &e));
  EXPECT_EQ(e, err::kCannotEnterLink);
}

}  // namespace
}  // namespace qv::test
