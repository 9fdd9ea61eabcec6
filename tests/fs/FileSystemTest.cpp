/*
 * Checks the file system's path walking, stream handling and error codes against a tree held in
 * memory. A test builds directories, files, libraries and links with MemDir and MemPut, opens a
 * file system on part of that tree, and then acts through IFileSystem. Results are read back
 * through the same interface, or with MemFind, which looks at the stored tree directly and so
 * shows whether a change was really written back. Streams are released by hand, and the moment of
 * release matters, since an open stream blocks Close and a release can write data back.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/fs/FileSystem.h"
#include "fs/FsTestSupport.h"
#include "fs/MemDriver.h"

namespace qv::test {
namespace {

constexpr AccessMode kRW = access::kRead | access::kWrite;

class FileSystemTest : public FsTest {
 protected:
  // The kernel is made once for the whole test program, so the in-memory tree has to be reset
  // before each test.
  void SetUp() override { MemReset(); }

  // The caller fills in the version before the record is passed on: GetInfo answers a version it
  // does not accept with err::kBadVersion.
  static EntryInfo Entry() {
    EntryInfo info{};
    info.version = kVersion100;
    return info;
  }
  // A failed open is folded into the returned text, so error 5 comes back as "<5>" and a content
  // comparison that fails shows the code. The stream is released before returning, so it cannot
  // hold up a later Close.
  static std::string Read(IFileSystem* fs, const char16_t* path, ErrorCode* result = nullptr) {
    IFile* file = nullptr;
    ErrorCode e = fs->OpenStream(access::kRead, path, &file, 0);
    if (result) *result = e;
    if (e != err::kOk) return "<" + std::to_string(e) + ">";
    std::string text = StreamBytes(file);
    file->Release();
    return text;
  }
};

TEST_F(FileSystemTest, RootListsProtocolsAndChangesIntoThem) {
  MemDir(u"a");
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, u"//");
  ASSERT_TRUE(fs);
  EXPECT_EQ(CurrentPath(fs.Get()), u"//");
  EXPECT_EQ(fs->GetCapabilities(), 0u);
  char16_t volume[64];
  ASSERT_EQ(fs->GetVolumeName(volume, 64), 0);
  EXPECT_EQ(std::u16string(volume), u"<protocol list>");

  QvPtr<IDirListing> listing;
  ASSERT_EQ(fs->ListSimple(listing.Out(), nullptr, listflags::kDirectories), 0);
  std::vector<std::u16string> names;
  EntryInfo info = Entry();
  // One record serves the whole listing, so each name is copied out before the next call
  // overwrites it.
  while (listing->NextInfo(&info) == 0) {
    EXPECT_EQ(info.type, entrytype::kDirectory | entrytype::kContainer);
    names.push_back(info.name);
  }
  // Searching instead of comparing the whole list keeps the test independent of the order and of
  // further protocols.
  EXPECT_NE(std::find(names.begin(), names.end(), u"local"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"mem"), names.end());

  ASSERT_EQ(fs->ChangeDir(u"mem"), 0);
  EXPECT_EQ(CurrentPath(fs.Get()), u"//mem");
  ASSERT_EQ(fs->ChangeDir(u"a"), 0);
  EXPECT_EQ(CurrentPath(fs.Get()), u"//mem/a");
  // A path with two leading slashes starts at the protocol list wherever the file system stands,
  // so one call goes from //mem/a to //local.
  ASSERT_EQ(fs->ChangeDir(u"//local"), 0);
  EXPECT_EQ(CurrentPath(fs.Get()), u"//local");
  ASSERT_EQ(fs->ChangeDir(u".."), 0);
  EXPECT_EQ(CurrentPath(fs.Get()), u"//");
  EXPECT_EQ(fs->ChangeDir(u"//nothing"), err::kCannotEnter);
  EXPECT_EQ(fs->ChangeDir(u"///x"), err::kNotDirectory);
}

// The directory given to Open becomes "/" for this file system: //mem/top/dir/sub is shown as
// /sub, and neither ".." nor "/" leads above dir.
TEST_F(FileSystemTest, OpenedDirectoryIsTheFloor) {
  MemDir(u"top/dir/sub");
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, u"//mem/top/dir");
  ASSERT_TRUE(fs);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");
  EXPECT_EQ(fs->ChangeDir(u".."), err::kAccessDenied);
  ASSERT_EQ(fs->ChangeDir(u"sub"), 0);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/sub");
  ASSERT_EQ(fs->ChangeDir(u"/"), 0);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");
  // Another protocol is out of reach of a file system opened inside one.
  EXPECT_EQ(fs->ChangeDir(u"//local"), err::kCannotEnterLink);
  EXPECT_EQ(fs->ChangeDir(u"missing"), err::kFileNotFound);
  // Open on a file system that is already open is refused; it does not switch to the new path.
  EXPECT_EQ(fs->Open(access::kRead, u"//", 0), err::kInUse);

  ErrorCode e = 0;
  EXPECT_FALSE(OpenFs(access::kRead, u"//mem/none", 0, &e));
  EXPECT_EQ(e, err::kFileNotFound);
  EXPECT_FALSE(OpenFs(access::kRead, u"relative/path", 0, &e));
  EXPECT_EQ(e, err::kSyntax);
}

// A file that a library driver recognises is reported as a directory and container, and its inner
// paths continue the outer ones.
TEST_F(FileSystemTest, LibraryIsEnteredAndLeftLikeADirectory) {
  MemPut(u"d/x.mlib", MlibText({{"inner.txt", "inside"}, {"sub/", ""}, {"sub/deep.txt", "deeper"}}));
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, u"//mem/d");
  ASSERT_TRUE(fs);
  EntryInfo info = Entry();
  ASSERT_EQ(fs->GetInfo(u"x.mlib", &info), 0);
  EXPECT_EQ(info.type, entrytype::kDirectory | entrytype::kContainer);

  ASSERT_EQ(fs->ChangeDir(u"x.mlib"), 0);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/x.mlib");
  EXPECT_EQ(Read(fs.Get(), u"inner.txt"), "inside");
  ASSERT_EQ(fs->ChangeDir(u"sub"), 0);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/x.mlib/sub");
  EXPECT_EQ(Read(fs.Get(), u"deep.txt"), "deeper");
  // Two steps up in one call cross the library's boundary: /x.mlib/sub, then /x.mlib, then /.
  ASSERT_EQ(fs->ChangeDir(u"../.."), 0);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");
  // A read-only file system reaches into the library for a single operation.
  EXPECT_EQ(Read(fs.Get(), u"x.mlib/sub/deep.txt"), "deeper");
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");

  MemPut(u"d/bad.mlib", "not a library");
  // The name alone does not make a library. Content that no driver accepts is refused, and the
  // current directory stays as it was.
  EXPECT_EQ(fs->ChangeDir(u"bad.mlib"), err::kNoLibraryDriver);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");
}

TEST_F(FileSystemTest, LinksRedirectWithinTheRoot) {
  MemDir(u"root/a");
  MemPut(u"root/target/t.txt", "linked");
  // An absolute target counts from the top of the protocol, not from the opened directory, hence
  // /root/target although the file system is opened at //mem/root. Links are entered by their name
  // without the .~link ending.
  MemPut(u"root/a/b.~link", "link\npath = /root/target\n");
  // A relative target counts from the directory that holds the link: root/a and ../target give
  // root/target.
  MemPut(u"root/a/rel.~link", "link\npath=../target\n");
  MemPut(u"root/a/out.~link", "link\npath = //mem/elsewhere\n");
  MemPut(u"root/a/empty.~link", "link\npath = \n");
  // With its slash this target has 1101 characters; it is answered with the same error as the
  // empty one.
  MemPut(u"root/a/long.~link", "link\npath = /" + std::string(1100, 'x') + "\n");
  MemDir(u"elsewhere");
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, u"//mem/root");
  ASSERT_TRUE(fs);
  ASSERT_EQ(fs->ChangeDir(u"a/b"), 0);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/a/b");
  EXPECT_EQ(Read(fs.Get(), u"t.txt"), "linked");
  // The current path keeps the link's own name, so ".." from /a/b returns to /a and not to the
  // parent of the target.
  ASSERT_EQ(fs->ChangeDir(u".."), 0);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/a");
  ASSERT_EQ(fs->ChangeDir(u"rel"), 0);
  EXPECT_EQ(Read(fs.Get(), u"t.txt"), "linked");
  ASSERT_EQ(fs->ChangeDir(u"/a"), 0);

  struct Case {
    const char16_t* link;
    ErrorCode expected;
  } cases[] = {
      {u"out", err::kCannotEnterLink},  // outside the opened directory
      {u"empty", err::kEmptyName},
      {u"long", err::kEmptyName},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs->ChangeDir(c.link), c.expected) << U8(c.link);
    EXPECT_EQ(CurrentPath(fs.Get()), u"/a");
  }
  // From the root every protocol is in reach.
  QvPtr<IFileSystem> wide = OpenFs(access::kRead, u"//mem/root/a", fsopen::kViaRoot);
  ASSERT_TRUE(wide);
  ASSERT_EQ(wide->ChangeDir(u"out"), 0);
  EXPECT_EQ(CurrentPath(wide.Get()), u"//mem/root/a/out");
}

TEST_F(FileSystemTest, GetInfoAnswersDotEntriesItself) {
  MemDir(u"d");
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, u"//mem/d");
  ASSERT_TRUE(fs);
  EntryInfo info = Entry();
  // A stale size shows that GetInfo really fills in the record for "..", since it has to come back
  // as 0.
  info.size = 99;
  ASSERT_EQ(fs->GetInfo(u"..", &info), 0);
  EXPECT_EQ(info.type, entrytype::kDirectory | entrytype::kSpecial);
  EXPECT_EQ(info.size, 0);
  EXPECT_EQ(std::u16string(info.name), u"..");
  EXPECT_EQ(fs->Exists(u"nothing"), err::kFileNotFound);
  info.version = 0x0ff;
  EXPECT_EQ(fs->GetInfo(u"..", &info), err::kBadVersion);
}

TEST_F(FileSystemTest, OptionsSelectTheCaseRule) {
  MemPut(u"d/File.TXT", "x");
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, u"//mem/d");
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->CompareNames(u"abc", u"ABC"), 0);
  EXPECT_EQ(fs->Match(u"File.TXT", u"*.txt"), 0);
  // The second argument selects the bits to change and the first gives their new values, so (0,
  // kCaseSensitive) further down clears the option again. Match returns 0 for a match and 1 for
  // none.
  fs->SetOptions(fsoptions::kCaseSensitive, fsoptions::kCaseSensitive);
  EXPECT_NE(fs->CompareNames(u"abc", u"ABC"), 0);
  EXPECT_EQ(fs->Match(u"File.TXT", u"*.txt"), 1);
  fs->SetOptions(0, fsoptions::kCaseSensitive);
  EXPECT_EQ(fs->CompareNames(u"abc", u"ABC"), 0);
  EXPECT_EQ(fs->GetOptions(), 0);
}

TEST_F(FileSystemTest, OpenStreamFlags) {
  MemPut(u"d/old.txt", "old");
  QvPtr<IFileSystem> fs = OpenFs(kRW, u"//mem/d");
  ASSERT_TRUE(fs);
  IFile* file = nullptr;
  // kCreateNew alone refuses an existing file and leaves the pointer null; together with
  // kOverwrite, as below, it accepts one.
  EXPECT_EQ(fs->OpenStream(kRW, u"old.txt", &file, fsstream::kCreateNew), err::kAlreadyExists);
  EXPECT_EQ(file, nullptr);
  // Creating needs write access, so read-only access with kCreate is an invalid combination, not a
  // missing file.
  EXPECT_EQ(fs->OpenStream(access::kRead, u"new.txt", &file, fsstream::kCreate), err::kInvalidArg);
  EXPECT_EQ(fs->OpenStream(0, u"old.txt", &file, 0), err::kAccessDenied);

  ASSERT_EQ(fs->OpenStream(kRW, u"old.txt", &file, fsstream::kCreateNew | fsstream::kOverwrite), 0);
  ASSERT_EQ(file->Write("replaced", 8, nullptr), 0);
  // The write-back happens on Flush and is reported there.
  ASSERT_EQ(file->Flush(), 0);
  file->Release();
  EXPECT_EQ(MemFind(u"d/old.txt")->data, "replaced");

  ASSERT_EQ(fs->OpenStream(kRW, u"fresh.txt", &file, fsstream::kCreateNew), 0);
  file->Write("new", 3, nullptr);
  // There is no Flush here: releasing the stream is enough to write the data back, but Release
  // gives the test no error to check.
  file->Release();
  EXPECT_EQ(MemFind(u"d/fresh.txt")->data, "new");

  EXPECT_EQ(fs->OpenStream(access::kRead, u"missing.txt", &file, 0), err::kSourceAccess);
}

TEST_F(FileSystemTest, CloseWaitsForTheStreamsItHandedOut) {
  MemPut(u"d/f.txt", "abc");
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, u"//mem/d");
  ASSERT_TRUE(fs);
  IFile* file = nullptr;
  ASSERT_EQ(fs->OpenStream(access::kRead, u"f.txt", &file, 0), 0);
  // A refused Close leaves the file system and the stream working, so the text can still be read.
  // Once the stream is released, the same call succeeds and later operations report
  // err::kNotAttached.
  EXPECT_EQ(fs->Close(), err::kStreamsOpen);
  EXPECT_EQ(StreamBytes(file), "abc");
  file->Release();
  EXPECT_EQ(fs->Close(), 0);
  EXPECT_EQ(fs->ChangeDir(u"x"), err::kNotAttached);
}

TEST_F(FileSystemTest, StreamKeepsItsFileSystemAlive) {
  MemPut(u"d/f.txt", "abc");
  IFile* file = nullptr;
  {
    QvPtr<IFileSystem> fs = OpenFs(kRW, u"//mem/d");
    ASSERT_TRUE(fs);
    ASSERT_EQ(fs->OpenStream(kRW, u"f.txt", &file, 0), 0);
  }
  // The test's own pointer to the file system is gone by now. The stream must keep what it needs
  // for the write-back, so "def" appended to "abc" still reaches the tree.
  file->Seek(0, seek::kEnd);
  file->Write("def", 3, nullptr);
  file->Release();
  EXPECT_EQ(MemFind(u"d/f.txt")->data, "abcdef");
}

TEST_F(FileSystemTest, FileOperations) {
  MemDir(u"d/sub");
  QvPtr<IFileSystem> fs = OpenFs(kRW, u"//mem/d");
  ASSERT_TRUE(fs);
  QvPtr<ISeekStream> source = MemoryWith<ISeekStream>("payload");
  ASSERT_EQ(fs->WriteFile(u"sub/w.txt", source.Get(), 0), 0);
  // Operations on a path in another directory must leave the current directory where it was.
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");
  EXPECT_EQ(MemFind(u"d/sub/w.txt")->data, "payload");
  QvPtr<ISeekStream> sink = MemoryWith<ISeekStream>("");
  ASSERT_EQ(fs->ReadFile(u"/sub/w.txt", sink.Get(), 0), 0);
  EXPECT_EQ(StreamBytes(sink.Get()), "payload");
  ASSERT_EQ(fs->MakeDir(u"sub/new"), 0);
  EXPECT_TRUE(MemFind(u"d/sub/new"));
  ASSERT_EQ(fs->RemoveDir(u"sub/new"), 0);
  ASSERT_EQ(fs->Move(u"sub/w.txt", u"moved.txt"), 0);
  EXPECT_TRUE(MemFind(u"d/moved.txt"));
  EXPECT_FALSE(MemFind(u"d/sub/w.txt"));
  ASSERT_EQ(fs->DeleteFile(u"moved.txt"), 0);
  EXPECT_EQ(fs->DeleteFile(u"moved.txt"), err::kFileNotFound);
  // Missing parent directories are not created along the way.
  EXPECT_EQ(fs->MakeDir(u"nowhere/x"), err::kFileNotFound);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");

  QvPtr<IFileSystem> reader = OpenFs(access::kRead, u"//mem/d");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->MakeDir(u"x"), err::kNotWritable);
  EXPECT_EQ(reader->Move(u"sub", u"sub2"), err::kNotWritable);
}

TEST_F(FileSystemTest, MoveStaysOnOneLevel) {
  MemPut(u"d/f.txt", "f");
  MemPut(u"d/x.mlib", MlibText({{"a.txt", "a"}}));
  QvPtr<IFileSystem> fs = OpenFs(kRW, u"//mem/d");
  ASSERT_TRUE(fs);
  // The directory and the library inside it are different levels, so the move is refused, with the
  // source file and the current directory left alone.
  EXPECT_EQ(fs->Move(u"f.txt", u"x.mlib/f.txt"), err::kDifferentVolumes);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");
  EXPECT_TRUE(MemFind(u"d/f.txt"));
  // Two libraries share the protocol word of a stream level, not the level.
  MemPut(u"d/y.mlib", MlibText({}));
  ASSERT_EQ(fs->ChangeDir(u"x.mlib"), 0);
  EXPECT_EQ(fs->Move(u"a.txt", u"../y.mlib/a.txt"), err::kDifferentVolumes);
  ASSERT_EQ(fs->Move(u"a.txt", u"b.txt"), 0);
  ASSERT_EQ(fs->ChangeDir(u".."), 0);
  // The library's text holds a name, a tab and the content, so the renamed file shows up as b.txt
  // followed by "a".
  EXPECT_NE(MemFind(u"d/x.mlib")->data.find("b.txt\ta"), std::string::npos);
}

TEST_F(FileSystemTest, WritesIntoALibraryReachItsFile) {
  MemPut(u"d/x.mlib", MlibText({}));
  QvPtr<IFileSystem> fs = OpenFs(kRW, u"//mem/d");
  ASSERT_TRUE(fs);
  ASSERT_EQ(fs->ChangeDir(u"x.mlib"), 0);
  IFile* file = nullptr;
  ASSERT_EQ(fs->OpenStream(kRW, u"n.txt", &file, fsstream::kCreate), 0);
  file->Write("hello", 5, nullptr);
  ASSERT_EQ(file->Flush(), 0);
  file->Release();
  ASSERT_EQ(fs->ChangeDir(u".."), 0);
  EXPECT_NE(MemFind(u"d/x.mlib")->data.find("n.txt\thello"), std::string::npos);
}

TEST_F(FileSystemTest, OpenOnStreamAndClone) {
  QvPtr<ISeekStream> library = MemoryWith<ISeekStream>(MlibText({{"sub/", ""}, {"sub/a.txt", "A"}}));
  QvPtr<IFileSystem> fs;
  // OpenFs opens by path, so the instance is made directly here and opened on a stream instead.
  // The library is then the outermost level: "/" is its root, and there is no protocol list from
  // which //mem could be entered.
  FsKernel().CreateInstance(fs.OutVoid(), kClsidFileSystem, kIidFileSystem);
  ASSERT_EQ(fs->OpenOnStream(access::kRead, library.Get(), 0), 0);
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");
  ASSERT_EQ(fs->ChangeDir(u"sub"), 0);
  EXPECT_EQ(Read(fs.Get(), u"a.txt"), "A");
  EXPECT_EQ(fs->ChangeDir(u"//mem"), err::kNotEnterable);
  QvPtr<IFileSystem> copy;
  // Without flags the clone keeps both the root and the position of its source, here /sub.
  ASSERT_EQ(fs->Clone(copy.Out(), 0), 0);
  EXPECT_EQ(CurrentPath(copy.Get()), u"/sub");

  QvPtr<ISeekStream> junk = MemoryWith<ISeekStream>("junk");
  QvPtr<IFileSystem> other;
  FsKernel().CreateInstance(other.OutVoid(), kClsidFileSystem, kIidFileSystem);
  EXPECT_EQ(other->OpenOnStream(access::kRead, junk.Get(), 0), err::kNoLibraryDriver);

  MemDir(u"c/d");
  QvPtr<IFileSystem> plain = OpenFs(access::kRead, u"//mem/c");
  ASSERT_EQ(plain->ChangeDir(u"d"), 0);
  QvPtr<IFileSystem> clone;
  // kAtCurrent makes the source's current directory the clone's own root, so /d becomes "/".
  // kViaRoot below does the reverse and shows the full path from the protocol list, while
  // kAddWrite turns the read-only mode into kRW.
  ASSERT_EQ(plain->Clone(clone.Out(), fsclone::kAtCurrent), 0);
  EXPECT_EQ(CurrentPath(clone.Get()), u"/");
  ASSERT_EQ(plain->Clone(clone.Out(), fsclone::kViaRoot | fsclone::kAddWrite), 0);
  EXPECT_EQ(CurrentPath(clone.Get()), u"//mem/c/d");
  EXPECT_EQ(clone->GetMode(), kRW);
}

}  // namespace
}  // namespace qv::test
