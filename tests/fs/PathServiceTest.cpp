/*
 * Checks the path service through its public calls: normalising, splitting and joining, absolute
 * and relative paths, extensions, comparison, access rights and native paths. The service works on
 * text, so no files are needed. Most cases sit in tables that are run through one call, with the
 * input printed on failure. The call's status is asserted before its output buffer is read,
 * because a failed call may leave nothing useful there.
 */
#include <gtest/gtest.h>

#include <string>

#include "Core/fs/PathService.h"
#include "fs/FsTestSupport.h"

namespace qv {
namespace {

using std::u16string;

IPathService* Paths() { return test::Paths(); }

// Case folding and wildcards need the started string service.
class PathServiceTest : public test::FsTest {};

// Narrows each character for failure messages, which suits the plain ASCII paths used here.
std::string Show(const u16string& s) { return std::string(s.begin(), s.end()); }

struct Case2 {
  const char16_t* in;
  const char16_t* expected;
};

// In u"a/../../b" the first ".." cancels a and the second has nothing left to cancel, so it stays:
// u"../b". Under a root the surplus is dropped instead, so u"/a/../../b" gives u"/b". Backslashes
// become slashes, while a doubled separator inside the path and a trailing one are kept.
TEST_F(PathServiceTest, NormaliseTable) {
  const Case2 cases[] = {
      {u"a/./b", u"a/b"},     {u"./b", u"b"},           {u"a/b/../c", u"a/c"},    {u"../x", u"../x"},
      {u"a/../../b", u"../b"}, {u"/a/..", u"/"},         {u"//local/..", u"//"},   {u"\\a\\\\b", u"/a//b"},
      {u"..\\..", u"../.."},   {u"/", u"/"},             {u"", u""},               {u"a/b/", u"a/b/"},
      {u"//", u"//"},          {u"/..", u"/"},           {u"/a/../../b", u"/b"},   {u"//local/../..", u"//"},
      {u"/a/../b", u"/b"},     {u"//local/C/../D", u"//local/D"},
  };
  char16_t out[kPathWorkChars];
  for (const auto& c : cases) {
    ASSERT_EQ(Paths()->Normalise(out, kPathWorkChars, c.in), 0) << Show(c.in);
    EXPECT_EQ(u16string(out), u16string(c.expected)) << Show(c.in);
  }
}

// The separators between directory and name belong to neither part, so u"a//b" gives a and b. A
// trailing separator means an empty name, and in u"//local" the protocol itself is the name.
TEST_F(PathServiceTest, SplitTable) {
  struct Case {
    const char16_t* path;
    const char16_t* dir;
    const char16_t* name;
  } cases[] = {
      {u"//local/C/file", u"//local/C", u"file"}, {u"a//b", u"a", u"b"}, {u"//local", u"", u"local"},
      {u"a/b/", u"a/b", u""},                     {u"/", u"", u""},       {u"name", u"", u"name"},
      {u"", u"", u""},
  };
  char16_t name[kNameChars], dir[kDirChars];
  for (const auto& c : cases) {
    ASSERT_EQ(Paths()->Split(c.path, name, kNameChars, dir, kDirChars), 0) << Show(c.path);
    EXPECT_EQ(u16string(dir), u16string(c.dir)) << Show(c.path);
    EXPECT_EQ(u16string(name), u16string(c.name)) << Show(c.path);
  }
  // A negative capacity is an error, but a null buffer with capacity 0 says that this part is not
  // wanted; the directory is still delivered.
  EXPECT_EQ(Paths()->Split(u"a/b", name, -1, dir, kDirChars), err::kInvalidArg);
  EXPECT_EQ(Paths()->Split(u"a/b", nullptr, 0, dir, kDirChars), 0);
  EXPECT_EQ(u16string(dir), u"a");
}

// Two equal separators in front introduce a protocol, in either style. The mixed pair in u"/\\x"
// does not, so the whole path goes to the inner part. That part is also normalised, as u"/s/./a"
// becoming u"/s/a" shows.
TEST_F(PathServiceTest, SplitProtocolTable) {
  struct Case {
    const char16_t* path;
    const char16_t* protocol;
    const char16_t* inner;
  } cases[] = {
      {u"\\\\local\\C", u"local", u"/C"}, {u"/\\x", u"", u"//x"},       {u"//local", u"local", u""},
      {u"//net/s/./a", u"net", u"/s/a"},  {u"rel/x", u"", u"rel/x"},    {u"//", u"", u""},
  };
  char16_t inner[kPathPartChars], protocol[kProtocolChars];
  for (const auto& c : cases) {
    ASSERT_EQ(Paths()->SplitProtocol(c.path, inner, kPathPartChars, protocol, kProtocolChars), 0);
    EXPECT_EQ(u16string(protocol), u16string(c.protocol)) << Show(c.path);
    EXPECT_EQ(u16string(inner), u16string(c.inner)) << Show(c.path);
  }
}

// The arguments run from the last part to the first: name, directory, protocol. A null or empty
// protocol adds no prefix, and a null name adds no separator.
TEST_F(PathServiceTest, ComposeJoinsTheParts) {
  char16_t out[kPathWorkChars];
  ASSERT_EQ(Paths()->Compose(out, kPathWorkChars, u"f", u"/C/dir", u"local"), 0);
  EXPECT_EQ(u16string(out), u"//local/C/dir/f");
  ASSERT_EQ(Paths()->Compose(out, kPathWorkChars, nullptr, u"../a", u""), 0);
  EXPECT_EQ(u16string(out), u"../a");
  ASSERT_EQ(Paths()->Compose(out, kPathWorkChars, nullptr, u"//x", nullptr), 0);
  EXPECT_EQ(u16string(out), u"//x");
  // A listing at the root of a file system reports the directory "/".
  ASSERT_EQ(Paths()->Compose(out, kPathWorkChars, u"a.lng", u"/", nullptr), 0);
  EXPECT_EQ(u16string(out), u"/a.lng");
  // A protocol and a name with no directory between them cannot be joined: u"//localf" and
  // u"//local/f" would both be guesses.
  EXPECT_EQ(Paths()->Compose(out, kPathWorkChars, u"f", u"", u"local"), err::kInvalidArg);
}

// A path with a single leading separator starts at the root of the base's protocol, so u"/f" drops
// C/dir. One with its own protocol ignores the base, and an empty one gives the base back.
TEST_F(PathServiceTest, MakeAbsoluteTable) {
  struct Case {
    const char16_t* path;
    const char16_t* base;
    const char16_t* expected;
  } cases[] = {
      {u"sub/f", u"//local/C/dir", u"//local/C/dir/sub/f"},
      {u"/f", u"//local/C/dir", u"//local/f"},
      {u"//net/s/f", u"//local/C/dir", u"//net/s/f"},
      {u"", u"//local/C/dir", u"//local/C/dir"},
      {u"../x", u"//local/home/u", u"//local/home/x"},
      {u"local", u"//", u"//local"},
      {u"..", u"//local", u"//"},
  };
  char16_t out[kPathWorkChars];
  for (const auto& c : cases) {
    ASSERT_EQ(Paths()->MakeAbsolute(out, kPathWorkChars, c.path, c.base), 0) << Show(c.path);
    EXPECT_EQ(u16string(out), u16string(c.expected)) << Show(c.path);
  }
}

// u"//local/C/xy" starts with the text of the base but is its sibling, so it becomes u"../xy" and
// not "y". A path that leaves the base earlier loses just the protocol, and one with another
// protocol stays whole.
TEST_F(PathServiceTest, MakeRelativeTable) {
  struct Case {
    const char16_t* path;
    const char16_t* base;
    std::int32_t caseSensitive;
    const char16_t* expected;
  } cases[] = {
      {u"//local/C/x/y", u"//local/C/x", 0, u"y"},
      {u"//local/C", u"//local/C/x", 0, u".."},
      {u"//local/C/xy", u"//local/C/x", 0, u"../xy"},
      {u"//local/C/a/b", u"//local/C/x", 0, u"/C/a/b"},
      {u"//net/s/a", u"//local/C/x", 0, u"//net/s/a"},
      {u"//local/C/x", u"//local/C/x", 0, u""},
      {u"", u"//local/C/x", 0, u""},
      // Only a path along the base becomes relative.
      {u"../y", u"//local/C/x", 0, u"/C/y"},
      // Names that differ only in case are different places on a
      // case-sensitive file system.
      {u"//local/home/U/y", u"//local/home/u", 0, u"y"},
      {u"//local/home/U/y", u"//local/home/u", 1, u"/home/U/y"},
      {u"//local/home/u/y", u"//local/home/u", 1, u"y"},
  };
  char16_t out[kPathWorkChars];
  for (const auto& c : cases) {
    ASSERT_EQ(Paths()->MakeRelative(out, kPathWorkChars, c.path, c.base, c.caseSensitive), 0) << Show(c.path);
    EXPECT_EQ(u16string(out), u16string(c.expected)) << Show(c.path) << " cs " << c.caseSensitive;
  }
}

TEST_F(PathServiceTest, ComponentsAndExtensions) {
  char16_t out[kNameChars];
  // -1 cannot be a count, so the later check for 1 also proves that the call wrote the value.
  std::int32_t seps = -1;
  ASSERT_EQ(Paths()->GetComponent(out, kNameChars, u"//local/C/x", 1, &seps), 0);
  EXPECT_EQ(u16string(out), u"C");
  EXPECT_EQ(seps, 1);
  // u"a/b" has components 0 and 1, so index 2 is past the end.
  EXPECT_EQ(Paths()->GetComponent(out, kNameChars, u"a/b", 2, nullptr), err::kFileNotFound);
  EXPECT_EQ(Paths()->GetComponent(out, kNameChars, nullptr, 0, nullptr), err::kInvalidArg);
  const char16_t* p = u"a/b";
  // The result points at the separator before the component, not at its first letter: p + 1 is the
  // slash.
  EXPECT_EQ(Paths()->FindComponent(p, 1), p + 1);
  EXPECT_EQ(Paths()->FindComponent(u"", 0), nullptr);

  // The last dot of the last component decides, and the extension comes without it. A dot in a
  // directory name does not count, and a name that starts with its sole dot is all extension.
  struct Case {
    const char16_t* path;
    const char16_t* stripped;
    const char16_t* extension;
  } cases[] = {
      {u"a.b.c", u"a.b", u"c"}, {u"dir.x/file", u"dir.x/file", u""}, {u".profile", u"", u"profile"}, {u"", u"", u""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Paths()->StripExtension(out, kNameChars, c.path), 0);
    EXPECT_EQ(u16string(out), u16string(c.stripped)) << Show(c.path);
    ASSERT_EQ(Paths()->GetExtension(out, kNameChars, c.path), 0);
    EXPECT_EQ(u16string(out), u16string(c.extension)) << Show(c.path);
  }
}

TEST_F(PathServiceTest, AppendAndTrailingSeparators) {
  // Append follows the style already in the path: a backslash here, and a slash below, where the
  // path has no separator to copy.
  char16_t buf[kPathWorkChars] = u"C:\\a";
  ASSERT_EQ(Paths()->Append(buf, kPathWorkChars, u"b"), 0);
  EXPECT_EQ(u16string(buf), u"C:\\a\\b");
  char16_t buf2[kPathWorkChars] = u"a";
  ASSERT_EQ(Paths()->Append(buf2, kPathWorkChars, u"b"), 0);
  EXPECT_EQ(u16string(buf2), u"a/b");

  char16_t out[16];
  ASSERT_EQ(Paths()->AddTrailingSlash(out, 16, u"a//"), 0);
  EXPECT_EQ(u16string(out), u"a/");
  ASSERT_EQ(Paths()->AddTrailingSlash(out, 16, u"///"), 0);
  EXPECT_EQ(u16string(out), u"/");
  ASSERT_EQ(Paths()->AddTrailingSlash(out, 16, u""), 0);
  EXPECT_EQ(u16string(out), u"/");
  ASSERT_EQ(Paths()->StripTrailingSlashes(out, 16, u"a/b//"), 0);
  EXPECT_EQ(u16string(out), u"a/b");
  // The scan back stops at the first character: the root stays the root.
  ASSERT_EQ(Paths()->StripTrailingSlashes(out, 16, u"/"), 0);
  EXPECT_EQ(u16string(out), u"/");
  ASSERT_EQ(Paths()->StripTrailingSlashes(out, 16, u"//"), 0);
  EXPECT_EQ(u16string(out), u"/");
  ASSERT_EQ(Paths()->StripTrailingSlashes(out, 16, u""), 0);
  EXPECT_EQ(u16string(out), u"");
  // These calls answer with an error code, so 0 means yes and kFileNotFound means no; using the
  // result as a bool would turn the answer round.
  EXPECT_EQ(Paths()->EndsWithSlash(u"a\\"), 0);
  EXPECT_EQ(Paths()->EndsWithSlash(u""), err::kFileNotFound);
  EXPECT_EQ(Paths()->HasWildcards(u"a/*.txt"), 0);
  EXPECT_EQ(Paths()->HasWildcards(u"a/b.txt"), err::kFileNotFound);
}

TEST_F(PathServiceTest, OverlongResultsAreReported) {
  // Six characters hold five and the terminator. The seven characters of u"abc/def" are cut to
  // u"abc/d", and the error still tells the caller that the text is incomplete.
  char16_t small[6];
  EXPECT_EQ(Paths()->Normalise(small, 6, u"abc/def"), err::kBufferTooSmall);
  EXPECT_EQ(u16string(small), u"abc/d");
  EXPECT_EQ(Paths()->Compose(small, 6, u"f", u"/C/dir", u"local"), err::kBufferTooSmall);
  EXPECT_EQ(Paths()->MakeAbsolute(small, 6, u"sub", u"//local/x"), err::kBufferTooSmall);
  char16_t append[6] = u"abcd";
  // The joined u"abcd/ef" needs eight characters with its terminator.
  EXPECT_EQ(Paths()->Append(append, 6, u"ef"), err::kBufferTooSmall);
  char16_t name[3], dir[3];
  EXPECT_EQ(Paths()->Split(u"abcd/efgh", name, 3, dir, 3), err::kBufferTooSmall);
}

TEST_F(PathServiceTest, CompareAndMatch) {
  EXPECT_EQ(Paths()->Compare(u"ABC", u"abc", 0), 0);
  // -1 acts like 0 and ignores case; 1 makes the comparison exact.
  EXPECT_EQ(Paths()->Compare(u"ABC", u"abc", -1), 0);
  EXPECT_NE(Paths()->Compare(u"ABC", u"abc", 1), 0);
  EXPECT_EQ(Paths()->Compare(nullptr, u"abc", 1), err::kInvalidArg);
  // The texts differ at the fourth character, which a limit of 3 leaves out.
  EXPECT_EQ(Paths()->CompareN(u"abcX", u"ABCy", 3, 0), 0);
  EXPECT_EQ(Paths()->MatchName(u"dir/File.TXT", u"*.txt", 0), 0);
  // Three results are possible: 0 for a match, 1 for none and -1 for a null argument. A test for
  // non-zero would mix up the last two.
  EXPECT_EQ(Paths()->MatchName(u"dir/File.TXT", u"*.txt", 1), 1);
  EXPECT_EQ(Paths()->MatchName(nullptr, u"*", 0), -1);
}

// The rule is not a plain bit test: having 1 grants a wish for 4, but having 4 does not grant 1.
TEST_F(PathServiceTest, AccessRules) {
  struct Case {
    AccessMode have, want;
    ErrorCode expected;
  } cases[] = {
      {1, 4, 0}, {4, 1, err::kAccessDenied}, {1, 2, err::kAccessDenied}, {3, 3, 0}, {4, 4, 0}, {7, 5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Paths()->CheckAccess(c.have, c.want), c.expected) << c.have << c.want;
  // The wish is replaced in place, so it is set again before the second call. The same 0x10001
  // becomes 3 or 1, following the first argument.
  AccessMode want = 0x10001;
  ASSERT_EQ(Paths()->MapAccess(3, &want), 0);
  EXPECT_EQ(want, 3u);
  want = 0x10001;
  ASSERT_EQ(Paths()->MapAccess(1, &want), 0);
  EXPECT_EQ(want, 1u);
  EXPECT_EQ(Paths()->MapAccess(1, nullptr), err::kInvalidArg);
}

TEST_F(PathServiceTest, NativePathsRoundTrip) {
  char16_t out[kPathWorkChars];
  ASSERT_EQ(Paths()->ToVfsPath(out, kPathWorkChars, u"/home/u/x.ass"), 0);
  EXPECT_EQ(u16string(out), u"//local/home/u/x.ass");
  // A relative native path stays relative.
  ASSERT_EQ(Paths()->ToVfsPath(out, kPathWorkChars, u"src/x.ass"), 0);
  EXPECT_EQ(u16string(out), u"src/x.ass");
  // Already a path with a protocol, so it comes back unchanged; a second u"//local" prefix would
  // be wrong. The native u"/a" below does get one.
  ASSERT_EQ(Paths()->ToVfsPathIfNative(out, kPathWorkChars, u"//local/a"), 0);
  EXPECT_EQ(u16string(out), u"//local/a");
  ASSERT_EQ(Paths()->ToVfsPathIfNative(out, kPathWorkChars, u"/a"), 0);
  EXPECT_EQ(u16string(out), u"//local/a");
}

}  // namespace
}  // namespace qv
