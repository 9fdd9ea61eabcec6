/*
 * Calls the local file driver directly and compares its answers with what is really on disk in a
 * temporary folder. The fixture creates an owner and a driver and attaches the driver for reading
 * and writing; without Attach, the driver refuses to look up a name. Bare names are resolved
 * against the driver's current directory, so tests that use them call Enter first, while MoveFile
 * and RenameDir are given full paths. The last two tests also go beyond the driver, to the file
 * system, the local file object and SameLocalFile.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/fs/FileSystem.h"
#include "Core/fs/LocalFileSubsystem.h"
#include "Core/storage/LocalFile.h"
#include "fs/FsTestSupport.h"

namespace qv::test {
namespace {

class LocalDriverTest : public FsTest {
 protected:
  void SetUp() override {
    owner_ = QvPtr<FileSystem>::Adopt(NewObject<FileSystem>());
    driver_ = QvPtr<LocalFileSubsystem>::Adopt(NewObject<LocalFileSubsystem>());
    driver_->Attach(access::kRead | access::kWrite, owner_.Get());
  }
  // The temporary folder as a driver path (without the leading "/").
  std::u16string Here() const { return U16(dir_.Native().substr(1)); }
  // Returns the code instead of asserting it, because a fatal assertion in a helper would end only
  // the helper and let the test run on.
  ErrorCode Enter() { return driver_->SetCurrentDir(Here().c_str()); }
  EntryInfo Entry() {
    EntryInfo info{};
    info.version = kVersion100;
    return info;
  }

  // Members are destroyed in reverse order: the driver goes before the owner whose raw pointer it
  // got in Attach, and the folder they worked in goes last.
  TempDir dir_;
  QvPtr<FileSystem> owner_;
  QvPtr<LocalFileSubsystem> driver_;
};

TEST_F(LocalDriverTest, RootListsTheDirectoriesUnderRootAsDrives) {
  // The empty path selects the root, where enumeration gives drives instead of ordinary entries.
  ASSERT_EQ(driver_->SetCurrentDir(u""), 0);
  ASSERT_EQ(driver_->BeginEnum(), 0);
  EntryInfo info = Entry();
  std::set<std::string> drives;
  while (driver_->NextEntry(&info) == 0) {
    EXPECT_EQ(info.type, entrytype::kDirectory | entrytype::kSpecial);
    EXPECT_EQ(info.flags, entryflags::kDrive);
    EXPECT_EQ(info.size, 0);
    drives.insert(U8(info.name));
  }
  driver_->EndEnum();
  EXPECT_TRUE(drives.count("tmp"));
  // Exactly the visible names under "/" that are directories, links to one included.
  std::set<std::string> expected;
  DIR* root = opendir("/");
  ASSERT_NE(root, nullptr);
  while (dirent* d = readdir(root)) {
    struct stat st {};
    const std::string name = d->d_name;
    // stat follows links, so a link to a directory counts and a dangling link drops out because
    // stat fails. The driver must apply the same rule for the two sets to be equal.
    if (name[0] != '.' && stat(("/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) expected.insert(name);
  }
  closedir(root);
  EXPECT_EQ(drives, expected);
  char16_t native[64];
  // The list of drives has no native path of its own, so the call fails even though the buffer is
  // large enough.
  EXPECT_EQ(driver_->GetNativeRoot(native, 64), err::kNoFrameworkForm);
}

TEST_F(LocalDriverTest, SetCurrentDirChecksEveryComponent) {
  dir_.WriteFile("file.txt", "x");
  const std::u16string here = Here();
  // The error depends on where the path breaks. An unknown first component is not a directory, a
  // missing name further down is not found, and a file in the place of a folder is again not a
  // directory. A .. component is refused as an invalid argument. The leading slash is optional, as
  // the last two cases show.
  struct Case {
    std::u16string path;
    ErrorCode expected;
  } cases[] = {
      {u"no-such-top-level-dir-kroma", err::kNotDirectory},
      {here + u"/missing", err::kFileNotFound},
      {here + u"/file.txt", err::kNotDirectory},
      {here + u"/../" + here, err::kInvalidArg},
      {here, err::kOk},
      {u"/" + here, err::kOk},
  };
  for (const auto& c : cases) EXPECT_EQ(driver_->SetCurrentDir(c.path.c_str()), c.expected) << U8(c.path);
  char16_t native[4096];
  // The last case succeeded, so the driver now stands in the temporary folder and must give back
  // its native path.
  ASSERT_EQ(driver_->GetNativeRoot(native, 4096), 0);
  EXPECT_EQ(U8(native), dir_.Native());
}

TEST_F(LocalDriverTest, EnumerationHidesDotNamesAndReportsEntries) {
  dir_.WriteFile(".hidden", "h");
  dir_.WriteFile("Data.bin", "12345");
  dir_.MakeDir("sub");
  ASSERT_EQ(Enter(), 0);
  ASSERT_EQ(driver_->BeginEnum(), 0);
  EntryInfo info = Entry();
  std::map<std::string, EntryInfo> seen;
  while (driver_->NextEntry(&info) == 0) seen[U8(info.name)] = info;
  driver_->EndEnum();
  // Three names were created, but .hidden is left out of the enumeration.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["Data.bin"].type, entrytype::kFile);
  EXPECT_EQ(seen["Data.bin"].size, 5);
  EXPECT_GT(seen["Data.bin"].modified, 0);
  EXPECT_NE(seen["Data.bin"].created, 0);
  EXPECT_EQ(seen["sub"].type, entrytype::kDirectory);
  // Only the directory bit is tested, so other attribute bits may be set as well.
  EXPECT_EQ(seen["sub"].attributes & fsattr::kDirectory, fsattr::kDirectory);
  // Names on the local protocol compare case-sensitively.
  EXPECT_EQ(driver_->GetInfo(u"data.bin", nullptr), err::kFileNotFound);
}

TEST_F(LocalDriverTest, SizesBeyondSigned32BitAreClamped) {
  dir_.WriteFile("big.bin", "");
  // 5 << 30 is 5,368,709,120 bytes, well above the signed 32-bit limit of 2,147,483,647. Merely
  // cutting it to 32 bits would give 1,073,741,824, a believable but wrong size, so the test asks
  // for the limit itself.
  ASSERT_EQ(truncate((dir_.Native() + "/big.bin").c_str(), 5LL << 30), 0);  // sparse
  ASSERT_EQ(Enter(), 0);
  EntryInfo info = Entry();
  ASSERT_EQ(driver_->GetInfo(u"big.bin", &info), 0);
  EXPECT_EQ(info.size, 0x7fffffff);
}

TEST_F(LocalDriverTest, NamesMustBeSingleComponents) {
  ASSERT_EQ(Enter(), 0);
  // Both slashes count as separators, and the dot names and the empty name do not name an entry.
  // Lookup and creation must refuse the same set.
  for (const char16_t* name : {u"a/b", u"a\\b", u".", u"..", u""}) {
    EXPECT_EQ(driver_->GetInfo(name, nullptr), err::kInvalidArg) << U8(name);
    EXPECT_EQ(driver_->MakeDir(name), err::kInvalidArg) << U8(name);
  }
  // MakeDir must not have created the first part of a/b before refusing the name.
  EXPECT_FALSE(dir_.Exists("a"));
  // A path the kernel could not take whole is refused, not cut.
  EXPECT_EQ(driver_->GetInfo(std::u16string(5000, u'a').c_str(), nullptr), err::kBufferTooSmall);
}

// There are no drive letters: a colon is a character of the name.
TEST_F(LocalDriverTest, AColonIsAnOrdinaryCharacter) {
  dir_.WriteFile("a:b.s", "x");
  ASSERT_EQ(Enter(), 0);
  EntryInfo info = Entry();
  ASSERT_EQ(driver_->GetInfo(u"a:b.s", &info), 0);
  EXPECT_EQ(info.size, 1);
  for (const char16_t* name : {u"C:", u"x:y"}) {
    EXPECT_EQ(driver_->MakeDir(name), 0) << U8(name);
    EXPECT_TRUE(dir_.Exists(U8(name)));
  }
  // A component with a colon must also work inside a path. The next line goes back up, because
  // a:b.s is looked up in the parent folder.
  ASSERT_EQ(driver_->SetCurrentDir((Here() + u"/C:").c_str()), 0);
  ASSERT_EQ(driver_->SetCurrentDir(Here().c_str()), 0);
  ISeekStream* stream = nullptr;
  ASSERT_EQ(driver_->OpenStream(access::kRead, u"a:b.s", &stream, 0), 0);
  // A stream opened by the driver is handed back to the driver to be closed.
  EXPECT_EQ(driver_->CloseStream(stream), 0);
}

TEST_F(LocalDriverTest, ChangesNeedWriteAndAPlaceBelowTheRoot) {
  ASSERT_EQ(driver_->SetCurrentDir(u""), 0);
  // The driver is attached for writing, yet the root level still refuses changes.
  EXPECT_EQ(driver_->MakeDir(u"kroma-test-dir"), err::kAccessDenied);
  ASSERT_EQ(Enter(), 0);
  ASSERT_EQ(driver_->MakeDir(u"d"), 0);
  EXPECT_TRUE(dir_.Exists("d"));
  EXPECT_EQ(driver_->MakeDir(u"d"), err::kAlreadyExists);
  // DeleteFile does not remove directories, not even an empty one; that is left to RemoveDir.
  EXPECT_EQ(driver_->DeleteFile(u"d"), err::kWrongType);
  ASSERT_EQ(driver_->RemoveDir(u"d"), 0);
  EXPECT_EQ(driver_->RemoveDir(u"d"), err::kFileNotFound);

  // A second driver on the same folder, attached for reading only. Its refusal comes from the
  // access mode given to Attach, since the first driver has just made a directory there.
  QvPtr<LocalFileSubsystem> reader = QvPtr<LocalFileSubsystem>::Adopt(NewObject<LocalFileSubsystem>());
  reader->Attach(access::kRead, owner_.Get());
  ASSERT_EQ(reader->SetCurrentDir(Here().c_str()), 0);
  EXPECT_EQ(reader->MakeDir(u"e"), err::kAccessDenied);
  QvPtr<LocalFileSubsystem> detached = QvPtr<LocalFileSubsystem>::Adopt(NewObject<LocalFileSubsystem>());
  // This driver was never attached, so it reports that instead of a missing file.
  EXPECT_EQ(detached->GetInfo(u"x", nullptr), err::kNotAttached);
}

TEST_F(LocalDriverTest, WriteFromStreamReplacesOnlyWhenAsked) {
  ASSERT_EQ(Enter(), 0);
  QvPtr<ISeekStream> first = MemoryWith<ISeekStream>("first");
  ASSERT_EQ(driver_->WriteFromStream(u"out.txt", first.Get(), 0), 0);
  EXPECT_EQ(dir_.ReadFile("out.txt"), "first");
  QvPtr<ISeekStream> second = MemoryWith<ISeekStream>("2nd");
  // With 0 as the last argument an existing file is kept. The refused stream is used again below
  // and still delivers all of its content.
  EXPECT_EQ(driver_->WriteFromStream(u"out.txt", second.Get(), 0), err::kAlreadyExists);
  EXPECT_EQ(dir_.ReadFile("out.txt"), "first");
  ASSERT_EQ(driver_->WriteFromStream(u"out.txt", second.Get(), 1), 0);
  EXPECT_EQ(dir_.ReadFile("out.txt"), "2nd");
}

TEST_F(LocalDriverTest, MoveAndRenameRefuseAnExistingTarget) {
  dir_.WriteFile("a.txt", "a");
  dir_.WriteFile("b.txt", "b");
  dir_.MakeDir("d1");
  dir_.MakeDir("d2");
  const std::u16string here = Here() + u"/";
  // A plain POSIX rename would silently replace b.txt, so the existing target has to be detected.
  // The same holds for d2, since rename may replace an empty directory.
  EXPECT_EQ(driver_->MoveFile((here + u"a.txt").c_str(), (here + u"b.txt").c_str()), err::kExists);
  EXPECT_EQ(dir_.ReadFile("b.txt"), "b");
  EXPECT_EQ(driver_->RenameDir((here + u"d1").c_str(), (here + u"d2").c_str()), err::kExists);
  // A missing target folder and a file standing in its place give different codes, and in both
  // cases a.txt stays where it is for the move that follows.
  EXPECT_EQ(driver_->MoveFile((here + u"a.txt").c_str(), (here + u"none/a.txt").c_str()), err::kWrongKind);
  EXPECT_EQ(driver_->MoveFile((here + u"a.txt").c_str(), (here + u"b.txt/a.txt").c_str()), err::kWrongType);
  ASSERT_EQ(driver_->MoveFile((here + u"a.txt").c_str(), (here + u"d1/a.txt").c_str()), 0);
  EXPECT_EQ(dir_.ReadFile("d1/a.txt"), "a");
  ASSERT_EQ(driver_->RenameDir((here + u"d1").c_str(), (here + u"d3").c_str()), 0);
  EXPECT_TRUE(dir_.Exists("d3/a.txt"));
}

TEST_F(LocalDriverTest, SetInfoAttributesAndTimes) {
  dir_.WriteFile("ro.txt", "r");
  ASSERT_EQ(Enter(), 0);
  EntryInfo info = Entry();
  // changeMask selects which fields SetInfo applies; the others are ignored even when they hold
  // values.
  info.changeMask = changemask::kAttributes;
  info.attributes = fsattr::kReadOnly;
  ASSERT_EQ(driver_->SetInfo(u"ro.txt", &info), 0);
  EntryInfo now = Entry();
  ASSERT_EQ(driver_->GetInfo(u"ro.txt", &now), 0);
  EXPECT_EQ(now.attributes, fsattr::kReadOnly);

  // Times change, the read-only bit stays.
  info.changeMask = changemask::kCreated;
  info.accessed = 1000000LL * 86400 * 365;
  // 366 days at 1,000,000 units per second, plus a quarter of a second. The exact comparison below
  // fails if the driver rounds to whole seconds.
  info.modified = 1000000LL * 86400 * 366 + 250000;
  ASSERT_EQ(driver_->SetInfo(u"ro.txt", &info), 0);
  ASSERT_EQ(driver_->GetInfo(u"ro.txt", &now), 0);
  EXPECT_EQ(now.modified, info.modified);
  EXPECT_EQ(now.accessed, info.accessed);
  EXPECT_EQ(now.attributes, fsattr::kReadOnly);

  info.changeMask = changemask::kAttributes;
  // Zero is a real value here: since the mask selects the attributes, it removes the read-only
  // bit.
  info.attributes = 0;
  ASSERT_EQ(driver_->SetInfo(u"ro.txt", &info), 0);
  ASSERT_EQ(driver_->GetInfo(u"ro.txt", &now), 0);
  EXPECT_EQ(now.attributes, 0u);

  info.changeMask = changemask::kName;
  BoundedCopy(info.name, kEntryNameChars, u"renamed.txt");
  ASSERT_EQ(driver_->SetInfo(u"ro.txt", &info), 0);
  EXPECT_EQ(dir_.ReadFile("renamed.txt"), "r");
  // The first call moved the file to renamed.txt, so the same request no longer finds ro.txt.
  EXPECT_EQ(driver_->SetInfo(u"ro.txt", &info), err::kFileNotFound);
}

TEST_F(LocalDriverTest, StreamsOpenCreateAndCopy) {
  dir_.WriteFile("in.txt", "content");
  ASSERT_EQ(Enter(), 0);
  ISeekStream* stream = nullptr;
  // Without kCreate a missing file is an error, and the stream pointer stays null.
  EXPECT_EQ(driver_->OpenStream(access::kRead, u"missing.txt", &stream, 0), err::kSourceAccess);
  EXPECT_EQ(stream, nullptr);
  ASSERT_EQ(driver_->OpenStream(access::kRead | access::kWrite, u"new.txt", &stream, fsstream::kCreate), 0);
  ASSERT_EQ(stream->Write("abc", 3, nullptr), 0);
  // The stream is closed before the file is read back, so that the three bytes are on disk by
  // then.
  EXPECT_EQ(driver_->CloseStream(stream), 0);
  EXPECT_EQ(dir_.ReadFile("new.txt"), "abc");
  QvPtr<ISeekStream> copy = MemoryWith<ISeekStream>("");
  ASSERT_EQ(driver_->CopyToStream(u"in.txt", copy.Get()), 0);
  EXPECT_EQ(StreamBytes(copy.Get()), "content");
  // A missing source has its own code here, different from the one OpenStream gives for a missing
  // file.
  EXPECT_EQ(driver_->CopyToStream(u"nothing", copy.Get()), err::kCannotOpenSource);
}

// Only regular files are read: a FIFO would block the open (no writer ever
// comes here), a device reads as something else. Both are refused at once,
// by the driver and by the local file itself; writing is not restricted.
TEST_F(LocalDriverTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkfifo(dir_.Path("pipe.s").c_str(), 0644), 0);
  dir_.WriteFile("real.s", "nop");
  ASSERT_EQ(symlink(dir_.Path("real.s").c_str(), dir_.Path("link.s").c_str()), 0);
  ASSERT_EQ(symlink(dir_.Path("pipe.s").c_str(), dir_.Path("pipelink.s").c_str()), 0);
  alarm(20);  // a blocking open ends the test program instead of hanging it
  ASSERT_EQ(Enter(), 0);
  QvPtr<ISeekStream> copy = MemoryWith<ISeekStream>("");
  // The kind is judged at the end of a link: pipelink.s is refused like the pipe itself, while
  // link.s leads to a regular file and is read below.
  for (const char16_t* name : {u"pipe.s", u"pipelink.s"}) {
    EXPECT_EQ(driver_->CopyToStream(name, copy.Get()), err::kWrongKind) << U8(name);
    ISeekStream* stream = nullptr;
    EXPECT_EQ(driver_->OpenStream(access::kRead, name, &stream, 0), err::kWrongKind) << U8(name);
    EXPECT_EQ(stream, nullptr);
  }
  ASSERT_EQ(driver_->CopyToStream(u"link.s", copy.Get()), 0);
  EXPECT_EQ(StreamBytes(copy.Get()), "nop");

  // The local file object is tested without a driver, so it must make the same check itself.
  QvPtr<ILocalFile> file = QvPtr<ILocalFile>::Adopt(NewObject<LocalFile>());
  for (const std::string& path : {dir_.Path("pipe.s"), std::string("/dev/null"), std::string("/dev/zero")})
    EXPECT_EQ(file->Open(access::kRead, U16(path).c_str(), openflags::kNative), err::kWrongKind) << path;
  // An output may be a device.
  ASSERT_EQ(file->Open(access::kRead | access::kWrite, u"/dev/null", openflags::kNative), 0);
  EXPECT_EQ(file->Write("x", 1, nullptr), 0);
  file->Close();
  // Cancels the alarm, which would otherwise end the program during a later test.
  alarm(0);

  // Through the file system, as every reader of a file gets it.
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, U16("//local" + dir_.Native()));
  ASSERT_TRUE(fs);
  IFile* stream = nullptr;
  EXPECT_EQ(fs->OpenStream(access::kRead, u"pipe.s", &stream, 0), err::kWrongKind);
  EXPECT_EQ(stream, nullptr);
  ASSERT_EQ(fs->OpenStream(access::kRead, u"link.s", &stream, 0), 0);
  // A stream from the file system is released by the caller, unlike one from the driver, which
  // goes back through CloseStream.
  stream->Release();
}

TEST_F(LocalDriverTest, SameFileIsDeviceAndInode) {
  dir_.WriteFile("x.s", "a");
  dir_.WriteFile("y.s", "a");
  // The folder must exist for the path ./sub/../x.s to resolve.
  ASSERT_EQ(mkdir(dir_.Path("sub").c_str(), 0755), 0);
  ASSERT_EQ(link(dir_.Path("x.s").c_str(), dir_.Path("hard.s").c_str()), 0);
  ASSERT_EQ(symlink("x.s", dir_.Path("soft.s").c_str()), 0);
  const std::u16string here = U16("//local" + dir_.Native());
  const std::u16string x = here + u"/x.s";
  // Four spellings of one file: the path itself, a hard link sharing its inode, a symbolic link
  // and a detour through sub. Comparing the texts would miss the last three.
  for (const std::u16string& other : {x, here + u"/hard.s", here + u"/soft.s", here + u"/./sub/../x.s"})
    EXPECT_TRUE(SameLocalFile(x.c_str(), other.c_str())) << U8(other);
  // y.s has the same content as x.s but is another file, so equal bytes do not count. A bare x.s
  // without the //local prefix does not match either.
  for (const std::u16string& other : {here + u"/y.s", here + u"/missing.s", std::u16string(u"x.s")})
    EXPECT_FALSE(SameLocalFile(x.c_str(), other.c_str())) << U8(other);
  // Even two identical paths are not the same file when nothing exists there, and a null path
  // gives false.
  EXPECT_FALSE(SameLocalFile((here + u"/missing.s").c_str(), (here + u"/missing.s").c_str()));
  EXPECT_FALSE(SameLocalFile(nullptr, x.c_str()));
}

}  // namespace
}  // namespace qv::test
