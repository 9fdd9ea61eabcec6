#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/config/ConfigCache.h"
#include "Core/config/StreamConfigDevice.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/StringService.h"
#include "support/Streams.h"

namespace qv {
namespace {

using configaccess::kWrite;

// The text codec detects encodings through the started string service.
class StringsStarted : public ::testing::Environment {
 public:
  void SetUp() override { TheStringService().Start(1); }
};
::testing::Environment* const g_strings = ::testing::AddGlobalTestEnvironment(new StringsStarted);

QvPtr<MemoryFile> Utf8File(const std::string& text) { return test::MemoryWith(text); }

std::string Contents(ISeekStream* file) {
  void* data = nullptr;
  std::int32_t size = 0;
  EXPECT_EQ(file->LockContents(&data, &size), err::kOk);
  std::string out;
  // The store writes UTF-16; these tests keep to ASCII.
  const auto* units = static_cast<const char16_t*>(data);
  for (std::int32_t i = 0; i < size / 2; ++i) {
    if (units[i] != 0xFEFF) out.push_back(static_cast<char>(units[i]));
  }
  file->UnlockContents(nullptr, 0);
  return out;
}

QvPtr<StreamConfigDevice> OpenDevice(const std::string& text, ErrorCode expected = err::kOk,
                                     QvPtr<MemoryFile>* keep = nullptr) {
  QvPtr<MemoryFile> file = Utf8File(text);
  QvPtr<StreamConfigDevice> device = QvPtr<StreamConfigDevice>::Adopt(NewObject<StreamConfigDevice>());
  EXPECT_EQ(device->Open(file.Get(), 0), expected) << text;
  if (keep) *keep = file;
  return device;
}

std::u16string ReadString(IConfigValues* values, const char16_t* name) {
  char16_t buf[512];
  if (values->AccessString(name, 0, buf, 512)) return u"<missing>";
  return buf;
}

constexpr char kSample[] =
    ";Quarvel config v1\n"
    "; a comment\n"
    ":ITEM I,count -42\n"
    ":ITEM F,ratio 2.5\n"
    ":ITEM S,title \"say \\\"hi\\\"\\n\" \n   \"and more\"\n"
    ":ITEM B,blob 00ff10\n  Ab\n"
    ":DIR outer\n"
    "  :ITEM I,depth 1\n"
    "  :DIR inner\n"
    "    :ITEM I,depth 2\n"
    "  :DIR end\n"
    ":DIR end\n"
    ":ITEM I,after 7\n";

TEST(StreamConfigDevice, ReadsEveryKindAndNestedDirectories) {
  QvPtr<StreamConfigDevice> d = OpenDevice(kSample);
  std::int32_t i = 0;
  EXPECT_EQ(d->AccessInt(u"count", 0, &i), err::kOk);
  EXPECT_EQ(i, -42);
  double f = 0;
  EXPECT_EQ(d->AccessDouble(u"ratio", 0, &f), err::kOk);
  EXPECT_EQ(f, 2.5);
  EXPECT_EQ(ReadString(d.Get(), u"title"), u"say \"hi\"\nand more");
  std::uint8_t bytes[8] = {};
  std::int32_t size = 8;
  EXPECT_EQ(d->AccessBinary(u"blob", 0, bytes, &size), err::kOk);
  ASSERT_EQ(size, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{0x00, 0xff, 0x10, 0xab}));
  EXPECT_EQ(d->AccessInt(u"after", 0, &i), err::kOk);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(d->AccessInt(u"depth", 0, &i), err::kFileNotFound);

  EXPECT_EQ(d->ChangeDir(u"outer/inner"), err::kOk);
  EXPECT_EQ(d->AccessInt(u"depth", 0, &i), err::kOk);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(d->ChangeDir(u"\\outer"), err::kOk);
  EXPECT_EQ(d->AccessInt(u"depth", 0, &i), err::kOk);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(d->ChangeDir(u"/outer/missing"), err::kFileNotFound);
  EXPECT_EQ(d->ChangeDir(u"/count"), err::kWrongType);
  EXPECT_EQ(d->ChangeDir(u"/"), err::kOk);
  EXPECT_EQ(d->AccessString(u"count", 0, nullptr, 0), err::kWrongType);

  // The top level lists its values and the nested directory as one entry.
  ConfigEntryInfo info{};
  info.version = kVersion100;
  std::vector<std::pair<std::u16string, std::uint32_t>> entries;
  for (std::int32_t k = 0; d->Enumerate(k, &info) == err::kOk; ++k) entries.emplace_back(info.name, info.type);
  EXPECT_EQ(entries, (std::vector<std::pair<std::u16string, std::uint32_t>>{
                         {u"count", 1}, {u"ratio", 2}, {u"title", 3}, {u"blob", 4}, {u"outer", 5}, {u"after", 1}}));
  info.version = 0x80;
  EXPECT_EQ(d->Enumerate(0, &info), err::kBadVersion);
}

TEST(StreamConfigDevice, OpenAcceptsEmptyAndRefusesBadText) {
  struct Case {
    const char* text;
    ErrorCode rc;
  } cases[] = {
      {"", err::kOk},
      {"  \n\t \n", err::kOk},
      {";Quarvel config v2\n", err::kBadVersion},
      {"; config v1\n", err::kBadHeader},
      {";Quarvel config v1\n:FOO x\n", err::kSyntax},
      {";Quarvel config v1\n:DIR end\n", err::kSyntax},
      {";Quarvel config v1\n:ITEM Q,x 1\n", err::kSyntax},
      {";Quarvel config v1\n:ITEM SI,x 1\n", err::kSyntax},
      {";Quarvel config v1\n:ITEM I x 1\n", err::kSyntax},
      {";Quarvel config v1\n:ITEM I,x one\n", err::kSyntax},
      {";Quarvel config v1\n:ITEM S,x \"open\n", err::kSyntax},
      {";Quarvel config v1\n:ITEM B,x 0g\n", err::kSyntax},
  };
  for (const Case& c : cases) {
    QvPtr<StreamConfigDevice> d = OpenDevice(c.text, c.rc);
    // A failed open leaves the device closed and ready for another stream.
    QvPtr<MemoryFile> other = Utf8File("");
    EXPECT_EQ(d->Open(other.Get(), 0), c.rc ? err::kOk : err::kInUse) << c.text;
  }
  QvPtr<StreamConfigDevice> d = OpenDevice("");
  QvPtr<MemoryFile> second = Utf8File("");
  EXPECT_EQ(d->Open(second.Get(), 0), err::kInUse);
}

TEST(StreamConfigDevice, WritesCreateItemsAndDirectoriesAndFlushReadsBack) {
  QvPtr<MemoryFile> file;
  QvPtr<StreamConfigDevice> d = OpenDevice("", err::kOk, &file);
  std::int32_t n = 5;
  EXPECT_EQ(d->AccessInt(u"n", kWrite | configaccess::kAttributeA, &n), err::kOk);
  // More values than the first group of free slots.
  for (std::int32_t k = 0; k < 12; ++k) {
    std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'a' + k));
    EXPECT_EQ(d->AccessInt(name.c_str(), kWrite, &k), err::kOk);
  }
  EXPECT_EQ(d->MakeDir(u"sub"), err::kOk);
  EXPECT_EQ(d->MakeDir(u"sub"), err::kExists);
  EXPECT_EQ(d->ChangeDir(u"sub"), err::kOk);
  EXPECT_EQ(d->MakeDir(u"deeper"), err::kOk);
  const std::u16string longText(150, u'x');
  std::u16string tricky = u"quote \" backslash \\ tab\t" + longText;
  EXPECT_EQ(d->AccessString(u"s", kWrite, tricky.data(), 0), err::kOk);
  TimeValue t = 1234567890123456LL;
  EXPECT_EQ(d->AccessTime(u"t", kWrite, &t), err::kOk);
  std::uint64_t id = 0xa36b3559c477f7d2ULL;
  EXPECT_EQ(d->AccessId(u"id", kWrite, &id), err::kOk);
  std::uint8_t blob[40];
  for (std::int32_t k = 0; k < 40; ++k) blob[k] = static_cast<std::uint8_t>(k * 7);
  std::int32_t size = 40;
  EXPECT_EQ(d->AccessBinary(u"b", kWrite, blob, &size), err::kOk);
  EXPECT_EQ(d->AccessInt(u"bad name", kWrite, &n), err::kInvalidArg);
  ConfigEntryInfo info{};
  info.version = kVersion100;
  ASSERT_EQ(d->ChangeDir(u"/"), err::kOk);
  ASSERT_EQ(d->Enumerate(0, &info), err::kOk);
  EXPECT_EQ(info.attributes, 1u);
  ASSERT_EQ(d->Flush(), err::kOk);

  const std::string text = Contents(file.Get());
  EXPECT_EQ(text.rfind(";Quarvel config v1\n;\n;do not edit this file unlees you exactly know what are you doing !!!\n\n", 0), 0u)
      << text;
  QvPtr<MemoryFile> copy = Utf8File(text);
  QvPtr<StreamConfigDevice> back = QvPtr<StreamConfigDevice>::Adopt(NewObject<StreamConfigDevice>());
  ASSERT_EQ(back->Open(copy.Get(), 0), err::kOk) << text;
  std::int32_t k = 0;
  EXPECT_EQ(back->AccessInt(u"vl", 0, &k), err::kOk);
  EXPECT_EQ(k, 11);
  ASSERT_EQ(back->ChangeDir(u"sub"), err::kOk);
  EXPECT_EQ(ReadString(back.Get(), u"s"), tricky);
  TimeValue t2 = 0;
  EXPECT_EQ(back->AccessTime(u"t", 0, &t2), err::kOk);
  EXPECT_EQ(t2, t);
  std::uint64_t id2 = 0;
  EXPECT_EQ(back->AccessId(u"id", 0, &id2), err::kOk);
  EXPECT_EQ(id2, id);
  std::uint8_t blob2[40] = {};
  size = 40;
  EXPECT_EQ(back->AccessBinary(u"b", 0, blob2, &size), err::kOk);
  EXPECT_EQ(std::memcmp(blob, blob2, 40), 0);
  EXPECT_EQ(back->ChangeDir(u"deeper"), err::kOk);
}

// A double goes out in the formatter's "%f" form and reads back.
TEST(StreamConfigDevice, DoublesReadBack) {
  QvPtr<MemoryFile> file;
  QvPtr<StreamConfigDevice> d = OpenDevice("", err::kOk, &file);
  const double values[] = {2.5, -0.125, 1e-300, 12345678.5, 1e300};
  const char16_t* names[] = {u"a", u"b", u"c", u"d", u"e"};
  for (int k = 0; k < 5; ++k) {
    double v = values[k];
    ASSERT_EQ(d->AccessDouble(names[k], kWrite, &v), err::kOk);
  }
  ASSERT_EQ(d->Flush(), err::kOk);
  const std::string text = Contents(file.Get());
  EXPECT_NE(text.find(":ITEM F,a 2.5\n"), std::string::npos) << text;
  QvPtr<StreamConfigDevice> back = OpenDevice(text);
  for (int k = 0; k < 5; ++k) {
    double v = 0;
    EXPECT_EQ(back->AccessDouble(names[k], 0, &v), err::kOk) << text;
    EXPECT_DOUBLE_EQ(v, values[k]) << text;
  }
}

TEST(StreamConfigDevice, BinaryValuesResizeAndReadBounded) {
  QvPtr<StreamConfigDevice> d = OpenDevice("");
  std::uint8_t a[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::uint8_t b[3] = {0xb0, 0xb1, 0xb2};
  std::int32_t size = 12;
  ASSERT_EQ(d->AccessBinary(u"a", kWrite, a, &size), err::kOk);
  size = 3;
  ASSERT_EQ(d->AccessBinary(u"b", kWrite, b, &size), err::kOk);
  // Growing the first value moves the second one in the arena.
  std::uint8_t grown[20];
  for (std::int32_t k = 0; k < 20; ++k) grown[k] = static_cast<std::uint8_t>(100 + k);
  size = 20;
  ASSERT_EQ(d->AccessBinary(u"a", kWrite, grown, &size), err::kOk);

  std::uint8_t out[4] = {};
  size = 4;
  EXPECT_EQ(d->AccessBinary(u"b", 0, out, &size), err::kOk);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(out[0], 0xb0);
  EXPECT_EQ(out[2], 0xb2);
  EXPECT_EQ(d->AccessBinary(u"a", 0, nullptr, nullptr), 20);
  std::uint8_t small[5] = {};
  size = 5;
  EXPECT_EQ(d->AccessBinary(u"a", 0, small, &size), err::kBufferTooSmall);
  EXPECT_EQ(size, 20);
  EXPECT_EQ(small[4], 104);

  // Removing a directory with a binary value keeps the other values intact.
  ASSERT_EQ(d->MakeDir(u"dir"), err::kOk);
  ASSERT_EQ(d->ChangeDir(u"dir"), err::kOk);
  size = 12;
  ASSERT_EQ(d->AccessBinary(u"inner", kWrite, a, &size), err::kOk);
  ASSERT_EQ(d->ChangeDir(u"/"), err::kOk);
  EXPECT_EQ(d->RemoveDir(u"a"), err::kWrongType);
  EXPECT_EQ(d->RemoveDir(u"nope"), err::kFileNotFound);
  EXPECT_EQ(d->RemoveDir(u"dir"), err::kOk);
  EXPECT_EQ(d->ChangeDir(u"dir"), err::kFileNotFound);
  size = 4;
  EXPECT_EQ(d->AccessBinary(u"b", 0, out, &size), err::kOk);
  EXPECT_EQ(out[1], 0xb1);
}

class ConfigCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = OpenDevice("");
    b_ = OpenDevice("");
    cache_ = QvPtr<ConfigCache>::Adopt(NewObject<ConfigCache>());
  }
  QvPtr<StreamConfigDevice> a_, b_;
  QvPtr<ConfigCache> cache_;
};

TEST_F(ConfigCacheTest, UninitialisedAndNullArguments) {
  std::int32_t v = 1;
  EXPECT_EQ(cache_->AccessInt(u"x", 0, &v), err::kNoSection);
  EXPECT_EQ(cache_->SetPath(u"a"), err::kNoSection);
  EXPECT_EQ(cache_->SetIndex(1), err::kNoSection);
  EXPECT_EQ(cache_->SetSection(u"s"), err::kNoSection);
  ASSERT_EQ(cache_->Attach(a_.Get(), b_.Get()), err::kOk);
  EXPECT_EQ(cache_->Attach(a_.Get(), b_.Get()), err::kAlreadyInitialised);
  EXPECT_EQ(cache_->Init(0), err::kAlreadyInitialised);
  EXPECT_EQ(cache_->AccessInt(nullptr, 0, &v), err::kInvalidArg);
  EXPECT_EQ(cache_->AccessInt(u"x", 0, nullptr), err::kInvalidArg);
  EXPECT_EQ(cache_->SetPath(nullptr), err::kInvalidArg);
  EXPECT_EQ(cache_->SetPath(std::u16string(960, u'p').c_str()), err::kBufferTooSmall);
}

TEST_F(ConfigCacheTest, RoutesByFlagsAndWalksIndexedPath) {
  ASSERT_EQ(cache_->Attach(a_.Get(), b_.Get()), err::kOk);
  std::int32_t v = 10;
  ASSERT_EQ(cache_->AccessInt(u"x", kWrite, &v), err::kOk);
  v = 20;
  ASSERT_EQ(cache_->AccessInt(u"x", kWrite | configaccess::kAttributeA, &v), err::kOk);
  std::int32_t got = 0;
  EXPECT_EQ(a_->AccessInt(u"x", 0, &got), err::kOk);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(b_->AccessInt(u"x", 0, &got), err::kOk);
  EXPECT_EQ(got, 20);

  ASSERT_EQ(cache_->SetPath(u"a"), err::kOk);
  ASSERT_EQ(cache_->SetIndex(3), err::kOk);
  // A read creates no directories.
  EXPECT_EQ(cache_->AccessInt(u"y", 0, &got), err::kFileNotFound);
  EXPECT_EQ(a_->ChangeDir(u"/a"), err::kFileNotFound);
  v = 33;
  ASSERT_EQ(cache_->AccessInt(u"y", kWrite, &v), err::kOk);
  EXPECT_EQ(a_->ChangeDir(u"/a/[3]"), err::kOk);
  EXPECT_EQ(a_->AccessInt(u"y", 0, &got), err::kOk);
  EXPECT_EQ(got, 33);
  EXPECT_EQ(cache_->AccessInt(u"y", 0, &got), err::kOk);
  // Flag bit 0 leaves the index out of the path.
  EXPECT_EQ(cache_->AccessInt(u"y", configaccess::kAttributeB, &got), err::kFileNotFound);

  // Unknown identifiers are asked of the per-user store.
  QvPtr<IConfigDevice> device;
  EXPECT_EQ(cache_->QueryInterface(kIidConfigDevice, device.OutVoid()), err::kOk);
  EXPECT_EQ(static_cast<void*>(device.Get()), static_cast<void*>(static_cast<IConfigDevice*>(a_.Get())));
}

TEST_F(ConfigCacheTest, WithoutStoresReadsMissAndWritesAreAccepted) {
  ASSERT_EQ(cache_->Init(1), err::kOk);
  std::int32_t v = 7;
  EXPECT_EQ(cache_->AccessInt(u"LocalesUser", 0, &v), err::kFileNotFound);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(cache_->AccessInt(u"x", kWrite, &v), err::kOk);
  EXPECT_EQ(cache_->Flush(), err::kOk);
  EXPECT_EQ(cache_->Close(), err::kOk);
  // Without a kernel there is nothing to open; the cache still starts.
  EXPECT_EQ(cache_->Init(0), err::kOk);
  EXPECT_EQ(cache_->AccessInt(u"x", 0, &v), err::kFileNotFound);
}

}  // namespace
}  // namespace qv
