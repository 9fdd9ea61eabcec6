#include <unistd.h>

#include <string>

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
