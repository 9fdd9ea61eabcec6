// ZMK libraries on disk, reached through the file system like directories.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/fs/ZmkFileSubsystem.h"
#include "fs/FsTestSupport.h"

namespace qv::test {
namespace {

constexpr AccessMode kRW = access::kRead | access::kWrite;

// Files of this process may not grow past `bytes` while it lives, as on a
// full disk: a write beyond fails instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    signal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, signal_);
  }

 private:
  rlimit saved_{};
  sighandler_t signal_ = SIG_DFL;
};

class LibraryVfsTest : public FsTest {
 protected:
  void SetUp() override {
    fs_ = OpenFs(kRW, dir_.Vfs());
    ASSERT_TRUE(fs_);
    CreateLibraryRequest request{kVersion100, libcreate::kAtPath, kClsidZmkFileSubsystem, 0, u"lib.zmk", nullptr,
                                 nullptr};
    ASSERT_EQ(fs_->CreateLibrary(&request), 0);
    // A writable file system enters a library only by a change of directory.
    ASSERT_EQ(fs_->ChangeDir(u"lib.zmk"), 0);
  }

  // Writes `text` at the start of a stream and flushes it: the first error.
  static ErrorCode Write(IFileSystem* fs, const char16_t* path, const std::string& text, std::int32_t flags) {
    IFile* file = nullptr;
    ErrorCode e = fs->OpenStream(kRW, path, &file, flags);
    if (e != err::kOk) return e;
    e = file->Write(text.data(), static_cast<std::int32_t>(text.size()), nullptr);
    const ErrorCode flushed = file->Flush();
    file->Release();
    return e != err::kOk ? e : flushed;
  }
  static std::string Read(IFileSystem* fs, const char16_t* path, std::int32_t flags = 0) {
    IFile* file = nullptr;
    const ErrorCode e = fs->OpenStream(access::kRead, path, &file, flags);
    if (e != err::kOk) return "<" + std::to_string(e) + ">";
    const std::string text = StreamBytes(file);
    file->Release();
    return text;
  }
  // Closes the file system and opens a new one in the library.
  void Reopen(AccessMode mode = kRW) {
    ASSERT_EQ(fs_->Close(), 0);
    Enter(mode);
  }
  void Enter(AccessMode mode) {
    fs_ = OpenFs(mode, dir_.Vfs());
    ASSERT_TRUE(fs_);
    ASSERT_EQ(fs_->ChangeDir(u"lib.zmk"), 0);
  }

  TempDir dir_;
  QvPtr<IFileSystem> fs_;
};

TEST_F(LibraryVfsTest, StreamsInALibraryAreWrittenReadAndListed) {
  ASSERT_EQ(Write(fs_.Get(), u"a.txt", "alpha", fsstream::kCreate), 0);
  ASSERT_EQ(fs_->MakeDir(u"sub"), 0);
  ASSERT_EQ(Write(fs_.Get(), u"sub/b.txt", "beta", fsstream::kCreateNew), 0);
  // A large file is handed out as the driver's own stream, not a copy.
  const std::string big(0x50000, 'z');
  ASSERT_EQ(Write(fs_.Get(), u"big.bin", big, fsstream::kCreate), 0);
  Reopen(access::kRead);

  EXPECT_EQ(Read(fs_.Get(), u"a.txt"), "alpha");
  EXPECT_EQ(Read(fs_.Get(), u"SUB/b.txt"), "beta");
  EXPECT_EQ(Read(fs_.Get(), u"big.bin"), big);
  IDirListing* listing = nullptr;
  ASSERT_EQ(fs_->ListSimple(&listing, nullptr, listflags::kFiles | listflags::kDirectories | listflags::kRecurse), 0);
  std::vector<std::string> names;
  char16_t name[kEntryNameChars], directory[kEntryDirChars];
  while (listing->NextName(name, kEntryNameChars, directory, kEntryDirChars) == 0)
    names.push_back(U8(directory) + "|" + U8(name));
  listing->Release();
  EXPECT_EQ(names, (std::vector<std::string>{"/lib.zmk|a.txt", "/lib.zmk|sub", "/lib.zmk|big.bin",
                                             "/lib.zmk/sub|b.txt"}));
}

TEST_F(LibraryVfsTest, ExistingFilesOpenForWriting) {
  struct Case {
    std::int32_t flags;
    const char* after;  // "XY" written at the start of "alpha"
  };
  for (const Case& c : {Case{0, "XYpha"}, Case{fsstream::kMemoryCopy, "XYpha"}, Case{fsstream::kOverwrite, "XY"},
                        Case{fsstream::kCreateNew | fsstream::kOverwrite, "XY"},
                        Case{fsstream::kNoSmallCopy, "XYpha"}}) {
    ASSERT_EQ(Write(fs_.Get(), u"a.txt", "alpha", fsstream::kCreate | fsstream::kOverwrite), 0);
    EXPECT_EQ(Write(fs_.Get(), u"a.txt", "XY", c.flags), 0) << c.flags;
    EXPECT_EQ(Read(fs_.Get(), u"a.txt"), c.after) << c.flags;
  }
  EXPECT_EQ(Write(fs_.Get(), u"a.txt", "no", fsstream::kCreateNew), err::kAlreadyExists);
  Reopen(access::kRead);
  EXPECT_EQ(Read(fs_.Get(), u"a.txt"), "XYpha");
}

TEST_F(LibraryVfsTest, AStreamOpenedToReadTakesNoWrites) {
  ASSERT_EQ(Write(fs_.Get(), u"a.txt", "alpha", fsstream::kCreate), 0);
  // A small copy of the file system's, and the driver's own stream.
  for (std::int32_t flags : {0, fsstream::kNoSmallCopy}) {
    IFile* file = nullptr;
    ASSERT_EQ(fs_->OpenStream(access::kRead, u"a.txt", &file, flags), 0);
    EXPECT_EQ(file->Write("XY", 2, nullptr), err::kNotWritable) << flags;
    EXPECT_EQ(file->Flush(), 0);
    EXPECT_EQ(StreamBytes(file), "alpha");
    file->Release();
  }
  Reopen(access::kRead);
  EXPECT_EQ(Read(fs_.Get(), u"a.txt"), "alpha");
}

TEST_F(LibraryVfsTest, DirectoriesInALibraryAreRenamed) {
  ASSERT_EQ(fs_->MakeDir(u"d"), 0);
  ASSERT_EQ(Write(fs_.Get(), u"d/f", "file", fsstream::kCreate), 0);
  ASSERT_EQ(fs_->MakeDir(u"g"), 0);
  EXPECT_EQ(fs_->Rename(u"d", u"e"), 0);
  EXPECT_EQ(Read(fs_.Get(), u"e/f"), "file");
  EXPECT_NE(fs_->Exists(u"d"), 0);
  EXPECT_EQ(fs_->Rename(u"e", u"g"), err::kExists);
  EXPECT_NE(fs_->Exists(u"g/e"), 0);
  EXPECT_EQ(fs_->Rename(u"e", u"g/h"), 0);
  Reopen(access::kRead);
  EXPECT_EQ(Read(fs_.Get(), u"g/h/f"), "file");
}

TEST_F(LibraryVfsTest, AFailedWriteBackIsReportedAndCostsTheLibraryNothing) {
  ASSERT_EQ(Write(fs_.Get(), u"a.txt", "alpha", fsstream::kCreate), 0);
  Reopen();
  const std::string before = dir_.ReadFile("lib.zmk");
  {
    FileSizeLimit full(before.size());
    // A new file and a rewritten one: the stream's Flush says what happened.
    EXPECT_NE(Write(fs_.Get(), u"new.txt", std::string(100, 'n'), fsstream::kCreate), 0);
    EXPECT_NE(Write(fs_.Get(), u"a.txt", "ALPHA, longer now", 0), 0);
    EXPECT_NE(fs_->WriteFile(u"w.txt", MemoryWith<ISeekStream>(std::string(50, 'w')).Get(), 0), 0);
    // A change left unwritten is reported by Close.
    ASSERT_EQ(fs_->MakeDir(u"d"), 0);
    EXPECT_NE(fs_->Close(), 0);
    EXPECT_EQ(dir_.ReadFile("lib.zmk"), before);
  }
  Enter(access::kRead);
  EXPECT_EQ(Read(fs_.Get(), u"a.txt"), "alpha");
  EXPECT_NE(fs_->Exists(u"d"), 0);
}

TEST_F(LibraryVfsTest, AWriteBackNeverCutsTheCommittedLibrary) {
  ASSERT_EQ(Write(fs_.Get(), u"a.txt", "alpha", fsstream::kCreate), 0);
  Reopen();
  const std::string before = dir_.ReadFile("lib.zmk");
  // Room for the new bytes but not for a second directory block: the old
  // one must still be whole when the write-back gives up.
  {
    FileSizeLimit full(before.size() + 40);
    EXPECT_NE(Write(fs_.Get(), u"b.txt", std::string(30, 'b'), fsstream::kCreate), 0);
    EXPECT_NE(fs_->Close(), 0);
  }
  EXPECT_EQ(dir_.ReadFile("lib.zmk"), before);
  Enter(kRW);
  EXPECT_EQ(Read(fs_.Get(), u"a.txt"), "alpha");
  // With room again everything is written.
  ASSERT_EQ(Write(fs_.Get(), u"b.txt", std::string(30, 'b'), fsstream::kCreate), 0);
  Reopen(access::kRead);
  EXPECT_EQ(Read(fs_.Get(), u"b.txt"), std::string(30, 'b'));
  EXPECT_EQ(Read(fs_.Get(), u"a.txt"), "alpha");
}

}  // namespace
}  // namespace qv::test
