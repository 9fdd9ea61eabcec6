/*
 * Checks directory listings: which entries a pattern and a set of flags select, how a listing is
 * stepped through, how recursion copes with libraries and links, and how an empty library is
 * created. Before each test the fixture refills a shared in-memory volume with one small folder,
 * which most tests open at //mem/d. List runs a query and hands the result to Walk, which reads it
 * to the end into plain records; Names reduces those to names. A test that needs a different tree
 * clears the volume first. The last test works in a real temporary folder, because it needs
 * symbolic links.
 */
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/fs/FileSystem.h"
#include "Core/interfaces/IStringTable.h"
#include "fs/FsTestSupport.h"
#include "fs/MemDriver.h"

namespace qv::test {
namespace {

constexpr AccessMode kRW = access::kRead | access::kWrite;

// An owned copy of the parts of an entry that the tests compare. Walk needs it because it reuses
// one EntryInfo for the whole walk.
struct Listed {
  std::string name;
  std::string directory;
  std::uint32_t type;
};

class ListingTest : public FsTest {
 protected:
  // Folder d gets two files, a plain directory, a library whose only member is in.lng, and a link
  // to /d/sub. The link is listed as x, without its ending, unless links are asked for as files.
  void SetUp() override {
    MemReset();
    MemPut(u"d/a.lng", "a");
    MemPut(u"d/b.txt", "b");
    MemDir(u"d/sub");
    MemPut(u"d/y.mlib", MlibText({{"in.lng", "i"}}));
    MemPut(u"d/x.~link", "link\npath = /d/sub\n");
  }

  // Reads from the current position up to the first nonzero code, so a listing that was already
  // read to its end gives an empty vector.
  static std::vector<Listed> Walk(IDirListing* listing) {
    std::vector<Listed> all;
    EntryInfo info{};
    info.version = kVersion100;
    while (listing->NextInfo(&info) == 0) all.push_back({U8(info.name), U8(info.directory), info.type});
    return all;
  }

  // A failed query that leaves no listing gives an empty vector, just like a query without
  // matches. Pass result to tell the two apart.
  static std::vector<Listed> List(IFileSystem* fs, const char16_t* pattern, std::uint32_t flags,
                                  ErrorCode* result = nullptr) {
    QvPtr<IDirListing> listing;
    ErrorCode e = fs->ListSimple(listing.Out(), pattern, flags);
    if (result) *result = e;
    return listing ? Walk(listing.Get()) : std::vector<Listed>{};
  }

  static std::vector<std::string> Names(const std::vector<Listed>& all) {
    std::vector<std::string> names;
    for (const auto& l : all) names.push_back(l.name);
    return names;
  }
};

TEST_F(ListingTest, PatternsAndKinds) {
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, u"//mem/d");
  ASSERT_TRUE(fs);
  using V = std::vector<std::string>;
  // Libraries and links count as directories, so kDirectories alone gives sub, y.mlib and x. None
  // of them matches *.lng, so the fourth case adds only the dot entries, which the pattern does
  // not hold back. kAllDirectories exempts directories from the pattern and brings all three back.
  // The vectors are compared in order, and the names come in the order SetUp added them.
  struct Case {
    const char16_t* pattern;
    std::uint32_t flags;
    V expected;
  } cases[] = {
      {u"*.lng", listflags::kFiles, V{"a.lng"}},
      {nullptr, listflags::kFiles, V{"a.lng", "b.txt"}},
      {nullptr, listflags::kDirectories, V{"sub", "y.mlib", "x"}},
      {u"*.lng", listflags::kFiles | listflags::kDirectories | listflags::kDotEntries, V{".", "..", "a.lng"}},
      {u"*.lng", listflags::kFiles | listflags::kDirectories | listflags::kAllDirectories,
       V{"a.lng", "sub", "y.mlib", "x"}},
      {nullptr, listflags::kFiles | listflags::kLinksAsFiles, V{"a.lng", "b.txt", "x.~link"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(List(fs.Get(), c.pattern, c.flags)), c.expected) << c.flags;

  const auto all = List(fs.Get(), nullptr, listflags::kFiles | listflags::kDirectories);
  for (const auto& l : all) {
    // The directory is counted from the folder the file system was opened at, so the entries of d
    // report / and not /d.
    EXPECT_EQ(l.directory, "/");
    if (l.name == "y.mlib") {
      // The kind is a set of bits: a library or a link keeps the directory bit and adds one of its
      // own.
      EXPECT_EQ(l.type, entrytype::kDirectory | entrytype::kContainer);
    } else if (l.name == "x") {
      EXPECT_EQ(l.type, entrytype::kDirectory | entrytype::kSpecial);
    } else if (l.name == "a.lng") {
      EXPECT_EQ(l.type, entrytype::kFile);
    }
  }
}

TEST_F(ListingTest, WalkingTheListing) {
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, u"//mem/d");
  ASSERT_TRUE(fs);
  QvPtr<IDirListing> listing;
  ASSERT_EQ(fs->ListSimple(listing.Out(), u"*.lng", listflags::kFiles), 0);
  // A fresh listing stands before its first entry, so there is nothing to step back over.
  EXPECT_EQ(listing->StepBack(), err::kAtFirstEntry);
  EXPECT_EQ(listing->GetCount(), 1);
  EXPECT_EQ(listing->CheckIndex(0), 0);
  EXPECT_EQ(listing->CheckIndex(1), err::kOutOfRange);
  EXPECT_EQ(listing->CheckIndex(-1), err::kOutOfRange);
  char16_t name[kNameChars], dir[kDirChars];
  ASSERT_EQ(listing->NextName(name, kNameChars, dir, kDirChars), 0);
  EXPECT_EQ(U8(name), "a.lng");
  // A read past the end empties the name buffer but leaves the position at 1, so a single StepBack
  // makes a.lng readable again.
  EXPECT_EQ(listing->NextName(name, kNameChars, dir, kDirChars), err::kEndOfData);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(listing->GetPosition(), 1);
  ASSERT_EQ(listing->StepBack(), 0);
  EntryInfo info{};
  info.version = kVersion100;
  ASSERT_EQ(listing->NextInfo(&info), 0);
  EXPECT_EQ(info.size, 1);
  // The failed read also clears the record: size drops from 1 to 0 and the name becomes empty, so
  // no stale entry is left behind.
  EXPECT_EQ(listing->NextInfo(&info), err::kEndOfData);
  EXPECT_EQ(info.size, 0);
  EXPECT_EQ(info.name[0], 0);
  // The listing answers only its descriptor.
  QvPtr<IDirListing> asked;
  EXPECT_EQ(listing->QueryInterface(kIidDirListing, asked.OutVoid()), err::kNoInterface);
}

TEST_F(ListingTest, ArgumentsAreChecked) {
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, u"//mem/d");
  ASSERT_TRUE(fs);
  QvPtr<IDirListing> listing;
  // kDirCallback asks for a callback while the callback pointer is null, and the query is refused
  // for it.
  ListQuery query{kVersion100, listflags::kRecurse | listflags::kDirCallback, nullptr, nullptr, nullptr};
  EXPECT_EQ(fs->List(listing.Out(), &query), err::kInvalidArg);
  EXPECT_EQ(fs->List(listing.Out(), nullptr), err::kInvalidArg);
  QvPtr<IFileSystem> root = OpenFs(access::kRead, u"//");
  // This file system stands at //, above protocols such as //mem, and a recursive listing from
  // there is refused.
  EXPECT_EQ(root->ListSimple(listing.Out(), nullptr, listflags::kRecurse), err::kInvalidArg);
  // An empty directory is an empty listing.
  MemDir(u"e");
  QvPtr<IFileSystem> empty = OpenFs(access::kRead, u"//mem/e");
  ASSERT_EQ(empty->ListSimple(listing.Out(), nullptr, listflags::kFiles), 0);
  EXPECT_EQ(listing->GetCount(), 0);
}

TEST_F(ListingTest, RecursiveListingGivesEachDirectoryItsOwnText) {
  MemReset();
  MemPut(u"t/a/b/c/f.txt", "f");
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, u"//mem/t");
  ASSERT_TRUE(fs);
  const auto all = List(fs.Get(), nullptr, listflags::kRecurse | listflags::kFiles | listflags::kDirectories);
  // A directory comes before its content, and each entry carries the path of the directory that
  // holds it. If the levels shared one path buffer, all four entries would show the same text
  // here.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].name, "a");
  EXPECT_EQ(all[0].directory, "/");
  EXPECT_EQ(all[1].name, "b");
  EXPECT_EQ(all[1].directory, "/a");
  EXPECT_EQ(all[2].name, "c");
  EXPECT_EQ(all[2].directory, "/a/b");
  EXPECT_EQ(all[3].name, "f.txt");
  EXPECT_EQ(all[3].directory, "/a/b/c");
  // The recursive walk must leave the current directory where it was.
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");
}

TEST_F(ListingTest, RecursionEntersLibrariesAndLinksButNoCycle) {
  // The loop link points back to the starting folder, so following d, sub, loop and d again would
  // never end.
  MemPut(u"d/sub/loop.~link", "link\npath = /d\n");
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, u"//mem/d");
  ASSERT_TRUE(fs);
  struct Seen {
    static void Callback(void* user, IStringTable* names, const char16_t* path) {
      // The user pointer is the address of the vector given in the query. Each call adds one text,
      // such as /:3 for path / and a count of 3.
      auto* seen = static_cast<std::vector<std::string>*>(user);
      seen->push_back(U8(path) + ":" + std::to_string(names->CountUsed(0)));
    }
  };
  std::vector<std::string> callbacks;
  ListQuery query{kVersion100, listflags::kRecurse | listflags::kFiles | listflags::kAllDirectories |
                                   listflags::kDirCallback,
                  u"*.lng", &Seen::Callback, &callbacks};
  QvPtr<IDirListing> listing;
  ASSERT_EQ(fs->List(listing.Out(), &query), 0);
  std::vector<std::string> lng;
  // kAllDirectories also lets through directories that do not match *.lng, so the files are picked
  // out by their ending. The added slash is why a.lng in / reads //a.lng.
  for (const auto& l : Walk(listing.Get()))
    if (l.name.size() > 4 && l.name.substr(l.name.size() - 4) == ".lng") lng.push_back(l.directory + "/" + l.name);
  // The link x and the link loop both lead back into the tree: each
  // directory is walked once.
  EXPECT_EQ(lng, (std::vector<std::string>{"//a.lng", "/y.mlib/in.lng"}));
  ASSERT_FALSE(callbacks.empty());
  EXPECT_EQ(callbacks[0], "/:3");
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");
}

TEST_F(ListingTest, CreateLibraryWritesANewFile) {
  QvPtr<IFileSystem> fs = OpenFs(kRW, u"//mem/d");
  ASSERT_TRUE(fs);
  // With kAtPath the library is written to the file named by path, and the stream field stays
  // null.
  CreateLibraryRequest request{kVersion100, libcreate::kAtPath, kClsMemLibrary, 0, u"new.mlib", nullptr, u"n"};
  ASSERT_EQ(fs->CreateLibrary(&request), 0);
  EXPECT_EQ(request.stream, nullptr);
  ASSERT_TRUE(MemFind(u"d/new.mlib"));
  EXPECT_EQ(MemFind(u"d/new.mlib")->data, "MLIB\n");
  ASSERT_EQ(fs->ChangeDir(u"new.mlib"), 0);
  ASSERT_EQ(fs->ChangeDir(u".."), 0);

  // An existing file is replaced only when asked, and only once complete.
  request.path = u"b.txt";
  EXPECT_EQ(fs->CreateLibrary(&request), err::kAlreadyExists);
  EXPECT_EQ(MemFind(u"d/b.txt")->data, "b");
  // The request is used again, so kReplace joins the kAtPath already set.
  request.flags |= libcreate::kReplace;
  ASSERT_EQ(fs->CreateLibrary(&request), 0);
  EXPECT_EQ(MemFind(u"d/b.txt")->data, "MLIB\n");
  EXPECT_EQ(MemVolume().Find(u"d")->children.size(), 6u);  // no temporary file left

  // Without kAtPath the library goes to the caller's stream, so a null stream is refused. Once a
  // stream is given, the driver decides: the local one cannot create libraries, while the memory
  // library writes the same header line as before.
  CreateLibraryRequest bad{kVersion100, 0, kClsMemLibrary, 0, nullptr, nullptr, nullptr};
  EXPECT_EQ(fs->CreateLibrary(&bad), err::kInvalidArg);
  bad.driver = kClsidLocalFileSubsystem;
  QvPtr<ISeekStream> sink = MemoryWith<ISeekStream>("");
  bad.stream = sink.Get();
  EXPECT_EQ(fs->CreateLibrary(&bad), err::kNotSupported);
  bad.driver = kClsMemLibrary;
  ASSERT_EQ(fs->CreateLibrary(&bad), 0);
  EXPECT_EQ(StreamBytes(sink.Get()), "MLIB\n");
}

TEST_F(ListingTest, RecursiveListingsDoNotFollowLinkCycles) {
  // A folder is known by its device and inode, not by the path that reached it.
  TempDir dir;
  dir.WriteFile("f", "f");
  ASSERT_EQ(symlink(".", dir.Path("self").c_str()), 0);
  QvPtr<IFileSystem> fs = OpenFs(access::kRead, dir.Vfs());
  ASSERT_TRUE(fs);
  const std::uint32_t flags = listflags::kFiles | listflags::kRecurse;
  ASSERT_EQ(Names(List(fs.Get(), nullptr, flags)), (std::vector<std::string>{"f"}));

  // A link back up, and two links to the folder itself, would double the
  // walk at every level.
  dir.MakeDir("sub");
  dir.WriteFile("sub/g", "g");
  ASSERT_EQ(symlink("..", dir.Path("sub/up").c_str()), 0);
  ASSERT_EQ(symlink(".", dir.Path("again").c_str()), 0);
  std::vector<std::string> files = Names(List(fs.Get(), nullptr, flags));
  // The kernel returns directory entries in no fixed order, so the names are sorted before
  // comparing.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"f", "g"}));
  EXPECT_EQ(CurrentPath(fs.Get()), u"/");
}

}  // namespace
}  // namespace qv::test
