/*
 * Tests how DataStream converts between records in memory and bytes in a MemoryFile. The usual
 * path is to write through the data stream, compare the raw bytes of the file, then seek back or
 * attach a second stream and read the values again. A layout string such as "#~L" describes both
 * the stream form and the memory form of a record, and the two can differ in size. The data stream
 * also carries a mode, which sets byte order and item widths, and a status that keeps an error
 * until ClearStatus, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/storage/DataStream.h"
#include "Core/storage/MemoryFile.h"
#include "support/Streams.h"

using namespace qv;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps a file and a data stream attached to it for one test. The file is declared first, so it
// exists before Attach runs and the data stream is destroyed before it. Mode 0 skips SetMode and
// leaves the default mode, which readers use to show that a header alone can set the format.
struct Fixture {
  QvPtr<MemoryFile> file;
  QvPtr<DataStream> ds = QvPtr<DataStream>::Adopt(NewObject<DataStream>());

  // A writable stream, optionally holding `bytes`, attached at 0.
  explicit Fixture(const Bytes& bytes = {}, std::uint32_t mode = dsmode::kWrite) : file(test::MemoryWith(bytes)) {
    EXPECT_EQ(ds->Attach(file.Get(), 0), 0);
    if (mode) ds->SetMode(mode);
  }

  Bytes Contents() { return test::LockedBytes(file.Get()); }
};

// The memory record of the layout "#~L".
struct HeaderAndL {
  StreamHeaderFields header;
  std::int32_t l;
  // The header takes 24 bytes and l takes 4; pad fills the rest up to 32, the stride of the
  // layout.
  std::int32_t pad;
};

}  // namespace

TEST(DataStreamLayout, Sizes) {
  auto ds = QvPtr<DataStream>::Adopt(NewObject<DataStream>());
  // The second argument of LayoutSize picks the answer: 1 the bytes in the stream, 0 the bytes in
  // memory, 2 the memory size rounded up to the strictest alignment of its fields. In "#.~.16A3LT"
  // the stream has 20 + 16 + 12 + 8 = 56 bytes and memory 24 + 32 + 12 + 4 of padding + 8 = 80. In
  // "-3B-L" the dash packs the three B into 3 bytes, one byte of padding follows and L brings it
  // to 8.
  struct Case {
    const char16_t* layout;
    std::int32_t stream, memory, stride;
  } cases[] = {
      {u"#.~.16A3LT", 56, 80, 80}, {u"#.~.3I", 32, 36, 40}, {u"3T@9I", 68, 68, 72},
      {u"LL", 8, 8, 8},            {u"#.6I", 28, 28, 28},   {u"-3B-L", 7, 8, 8},
      {u"!2L", 0, 8, 8},           {u"-0L3B", 7, 16, 16},   {u"3B", 3, 12, 12},
      {u"BW-BW", 6, 12, 12},       {u"-A", 1, 2, 2},        {u"B-A", 2, 6, 8},
      {u"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::u16string layout(c.layout);
    const std::string shown(layout.begin(), layout.end());
    EXPECT_EQ(ds->LayoutSize(c.layout, 1), c.stream) << shown;
    EXPECT_EQ(ds->LayoutSize(c.layout, 0), c.memory) << shown;
    EXPECT_EQ(ds->LayoutSize(c.layout, 2), c.stride) << shown;
  }
  EXPECT_EQ(ds->LayoutSize(nullptr, 0), 0);

  // A padded header adds 16 - I width bytes in the stream only.
  Fixture f;
  ASSERT_EQ(f.ds->SetModeFromHeader(0x0a029415), 0);
  EXPECT_EQ(f.ds->LayoutSize(u"#.~.3I", 1), 44);
  EXPECT_EQ(f.ds->LayoutSize(u"#.~.3I", 0), 36);
}

// Mirror structs of layouts keep the layout's memory size.
struct HeaderTextRecord {
  StreamHeaderFields header;
  char16_t text[16];
  std::int32_t l[3];
  std::int64_t time;
};
static_assert(sizeof(HeaderTextRecord) == 80);

TEST(DataStreamLayout, MirrorStructMatchesLayout) {
  auto ds = QvPtr<DataStream>::Adopt(NewObject<DataStream>());
  EXPECT_EQ(ds->LayoutSize(u"#.~.16A3LT", 2), static_cast<std::int32_t>(sizeof(HeaderTextRecord)));
  EXPECT_EQ(ds->LayoutSize(u"#~L", 2), static_cast<std::int32_t>(sizeof(HeaderAndL)));
}

TEST(DataStreamHeader, BytesInBothOrders) {
  const Bytes little = {0x00, 0x01, 0x00, 0x00, 0x15, 0x14, 0x02, 0x0a, 0x07, 0x00, 0x00, 0x00,
                        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x04, 0x03, 0x02, 0x01};
  const Bytes big = {0x00, 0x00, 0x01, 0x00, 0x0a, 0x02, 0x14, 0x15, 0x00, 0x00, 0x00, 0x07,
                     0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x01, 0x02, 0x03, 0x04};
  for (const bool bigEndian : {false, true}) {
    Fixture f({}, dsmode::kWrite | (bigEndian ? dsmode::kBigEndian : 0));
    HeaderAndL rec{{0x100, 0, 7, 0, 0x1122334455667788ULL}, 0x01020304, 0};
    ASSERT_EQ(f.ds->WriteStruct(&rec, u"#~L"), 0);
    EXPECT_EQ(rec.header.format, 0x0a021415u);
    EXPECT_EQ(f.Contents(), bigEndian ? big : little);

    // A little-endian reader recognises either order from the header.
    Fixture r(bigEndian ? big : little, 0);
    HeaderAndL back{{0x100, 0, 0, 0, 0}, 0, 0};
    ASSERT_EQ(r.ds->ReadStruct(&back, u"#~L"), 0);
    EXPECT_EQ(back.header.version, 0x100u);
    // Reading puts 0x1010 here, not the full word from the stream; ReadStreamHeader is the way to
    // get that.
    EXPECT_EQ(back.header.format, 0x1010u);
    EXPECT_EQ(back.header.value, 7);
    EXPECT_EQ(back.header.type, 0x1122334455667788ULL);
    EXPECT_EQ(back.l, 0x01020304);
    // The reader has switched its own mode to the order it found, so later items follow it as
    // well.
    EXPECT_EQ(r.ds->GetMode(dsmode::kBigEndian), bigEndian ? dsmode::kBigEndian : 0u);
  }
}

TEST(DataStreamHeader, VersionRuleAndVerify) {
  Fixture w;
  HeaderAndL rec{{0x100, 0, 0, 0, 42}, 1, 0};
  ASSERT_EQ(w.ds->WriteStruct(&rec, u"#~L"), 0);
  const Bytes written = w.Contents();
  // 0x100 is stored. A reader may expect the same version or a newer one, but a stored version
  // newer than expected is refused, so 0x0ff and 0x000 fail.
  struct Case {
    std::uint32_t expected;
    ErrorCode result;
  } cases[] = {{0x0ff, err::kBadVersion}, {0x100, 0}, {0x101, 0}, {0x200, 0}, {0x000, err::kBadVersion}};
  for (const Case& c : cases) {
    Fixture r(written, 0);
    HeaderAndL back{{c.expected, 0, 0, 0, 0}, 0, 0};
    EXPECT_EQ(r.ds->ReadStruct(&back, u"#~L"), c.result) << std::hex << c.expected;
    EXPECT_EQ(back.header.version, c.expected);  // the record's version stays
  }

  Fixture r(written, 0);
  // The id goes in as the expected 43 and comes back as the stored 42, so on a mismatch the caller
  // can see what the stream holds.
  ClassId id = 43;
  std::int32_t version = 0x100;
  EXPECT_EQ(r.ds->ReadStreamHeader(headerflags::kVerify | headerflags::kKeepPosition, &id, &version,
                                   nullptr, nullptr),
            err::kNotThisFormat);
  EXPECT_EQ(id, 42u);
  r.ds->ClearStatus();
  r.ds->Seek(0, seek::kStart);
  std::uint32_t format = 0;
  EXPECT_EQ(r.ds->ReadStreamHeader(headerflags::kKeepPosition, nullptr, nullptr, nullptr, &format), 0);
  EXPECT_EQ(format, 0x0a021415u);
  EXPECT_EQ(r.ds->Tell(), 0);

  Fixture junk({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 0);
  EXPECT_EQ(junk.ds->ReadStreamHeader(0, nullptr, nullptr, nullptr, nullptr), err::kNotThisFormat);
  // The position is put back after a refused header even without kKeepPosition, so another reader
  // can try the same bytes.
  EXPECT_EQ(junk.ds->Tell(), 0);
  // A header cut short is not accepted.
  Fixture cut(Bytes(written.begin(), written.begin() + 14), 0);
  EXPECT_NE(cut.ds->ReadStreamHeader(0, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(DataStreamHeader, PaddedHeaderIs32Bytes) {
  Fixture f;
  ASSERT_EQ(f.ds->SetModeFromHeader(0x0a028415), 0);
  EXPECT_EQ(f.ds->GetHeaderWord(), 0x0a028415u);
  HeaderAndL rec{{0x100, 0, 5, 0, 9}, 0x55, 0};
  ASSERT_EQ(f.ds->WriteStruct(&rec, u"#~L"), 0);
  EXPECT_EQ(f.Contents().size(), 36u);
  // The reader keeps its default mode and learns of the padding from the format word alone: 20 +
  // 12 + 4 = 36 bytes.
  Fixture r(f.Contents(), 0);
  HeaderAndL back{{0x100, 0, 0, 0, 0}, 0, 0};
  ASSERT_EQ(r.ds->ReadStruct(&back, u"#~L"), 0);
  EXPECT_EQ(back.l, 0x55);
  EXPECT_EQ(back.header.format, 0x8010u);
}

TEST(DataStreamHeader, FormatWordRefusals) {
  Fixture f;
  struct Case {
    std::uint32_t word;
    ErrorCode result;
  } cases[] = {
      {0x0a021415, 0},
      {0x0a021405, err::kNotSupported},          // I width code 0
      {0x0a021425, err::kStreamUnsupported},     // 8-byte integers
      {0x0a021495, err::kStreamUnsupported},
      {0x0a021435, err::kStreamModeConflict},    // 16-byte integers
      {0x1a021415, err::kStreamModeConflict},
      {0x0a021455, err::kNotSupported},          // bits 0xc0
      {0x0a023415, err::kNotSupported},          // unknown second width
      {0x0a121415, err::kNotSupported},          // bits 0xf00000
  };
  for (const Case& c : cases) EXPECT_EQ(f.ds->SetModeFromHeader(c.word), c.result) << std::hex << c.word;
}

TEST(DataStreamRecords, ItemLetters) {
  const Bytes bytes = {0xff, 0x02, 0x80, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};
  {
    Fixture f(bytes, 0);
    std::int32_t b[3] = {};
    ASSERT_EQ(f.ds->ReadStruct(b, u"3B"), 0);
    EXPECT_EQ(b[0], -1);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(b[2], -128);
  }
  {
    Fixture f(bytes, 0);
    std::uint8_t m[8];
    // The fill shows which bytes are written: the padding byte at offset 3 still holds 0xee, so
    // ReadStruct leaves gaps alone.
    std::memset(m, 0xee, sizeof m);
    ASSERT_EQ(f.ds->ReadStruct(m, u"-3B-L"), 0);
    EXPECT_EQ((Bytes(m, m + 8)), (Bytes{0xff, 0x02, 0x80, 0xee, 0x04, 0x05, 0x06, 0x07}));
  }
  {
    Fixture f(bytes, 0);
    std::int32_t m[4] = {};
    ASSERT_EQ(f.ds->ReadStruct(m, u"-0L3B"), 0);  // the count 0 cleared the narrow flag
    EXPECT_EQ(m[0], 0x048002ff);
    EXPECT_EQ(m[1], 5);
    EXPECT_EQ(m[3], 7);
  }
  {
    Fixture f(bytes, 0);
    // The values 11 and 12 have to turn into 0: an item after ! is cleared in memory and takes
    // nothing from the stream.
    std::int32_t m[2] = {11, 12};
    ASSERT_EQ(f.ds->ReadStruct(m, u"!2L"), 0);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(f.ds->Tell(), 0);
  }
  {
    // W keeps the layout language's sign extension.
    Fixture f({0xfe, 0xff, 0x34, 0x12}, 0);
    std::int32_t w[2] = {};
    ASSERT_EQ(f.ds->ReadStruct(w, u"2W"), 0);
    EXPECT_EQ(w[0], -2);
    EXPECT_EQ(w[1], 0x1234);
  }
  {
    // "#" reads a version word first; the record keeps the expected version.
    Fixture f({0x01, 0x01, 0, 0, 5, 6, 7, 8}, 0);
    std::int32_t m[2] = {0x102, 0};
    ASSERT_EQ(f.ds->ReadStruct(m, u"#L"), 0);
    EXPECT_EQ(m[0], 0x102);
    EXPECT_EQ(m[1], 0x08070605);
  }
  // The record expects 0x102. The older word is 0x00010000, which is larger as a 32-bit number but
  // is still accepted, so the rule is not a plain comparison of whole words.
  struct VersionCase {
    Bytes word;
    ErrorCode result;
  } versions[] = {
      {{0x00, 0x02, 0, 0}, err::kBadVersion},  // newer major
      {{0x05, 0x01, 0, 0}, err::kBadVersion},  // newer minor
      {{0x00, 0x00, 0x01, 0x00}, 0},           // older
      {{0x00, 0x00, 0x00, 0x01}, err::kHeaderRange},  // the other byte order
  };
  for (const VersionCase& c : versions) {
    Fixture f(c.word, 0);
    std::int32_t m = 0x102;
    EXPECT_EQ(f.ds->ReadStruct(&m, u"#"), c.result);
  }
}

TEST(DataStreamRecords, InvalidLayouts) {
  // A count goes after the dash, X is no item letter, # cannot follow an item, and ~ needs #
  // before it. Reading and writing refuse the same strings.
  for (const char16_t* layout : {u"3-B", u"L~", u"LX", u"L#", u"~L"}) {
    Fixture f({1, 2, 3, 4, 5, 6, 7, 8}, 0);
    std::int32_t m[8] = {};
    EXPECT_EQ(f.ds->ReadStruct(m, layout), err::kSyntax);
    EXPECT_EQ(f.ds->WriteStruct(m, layout), err::kSyntax);
  }
  Fixture f;
  EXPECT_EQ(f.ds->ReadStruct(nullptr, u"L"), err::kInvalidArg);
  std::int32_t m = 0;
  EXPECT_EQ(f.ds->ReadStruct(&m, nullptr), err::kInvalidArg);
}

TEST(DataStreamRecords, IWidthTwo) {
  Fixture f;
  ASSERT_EQ(f.ds->SetMode(dsmode::kIWidth2), 0);
  std::int32_t values[2] = {-3, 0x7fff};
  // -3 takes the two bytes fd ff here, and reading extends the sign back to the 4-byte field.
  ASSERT_EQ(f.ds->WriteStruct(values, u"2I"), 0);
  EXPECT_EQ(f.Contents(), (Bytes{0xfd, 0xff, 0xff, 0x7f}));
  f.ds->Seek(0, seek::kStart);
  std::int32_t back[2] = {};
  ASSERT_EQ(f.ds->ReadStruct(back, u"2I"), 0);
  EXPECT_EQ(back[0], -3);
  EXPECT_EQ(back[1], 0x7fff);
  // Widths 8 and 16 do not fit the 4-byte memory field and are refused.
  EXPECT_EQ(f.ds->SetMode(0x300), err::kNotSupported);
  EXPECT_EQ(f.ds->SetMode(0x400), err::kNotSupported);
  EXPECT_NE(f.ds->GetStatus() & dsstatus::kUnsupportedSticky, 0u);
}

TEST(DataStreamRecords, HeaderWriteWidensIForLargeValues) {
  struct Rec {
    StreamHeaderFields header;
    std::int32_t i;
  };
  Fixture f;
  f.ds->SetMode(dsmode::kIWidth2);
  Rec rec{{0x100, 0, 0, 0, 1}, 70000};
  ASSERT_EQ(f.ds->WriteStruct(&rec, u"#~I"), 0);
  EXPECT_EQ(f.Contents().size(), 24u);  // the I item took 4 bytes
}

TEST(DataStreamRecords, WritersReportFailedTransfers) {
  std::uint8_t data[4] = {};
  auto view = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  ASSERT_EQ(view->OpenBuffer(access::kRead, data, 4), 0);
  auto ds = QvPtr<DataStream>::Adopt(NewObject<DataStream>());
  ASSERT_EQ(ds->Attach(view.Get(), 0), 0);
  std::int32_t rec[2] = {1, 2};
  EXPECT_EQ(ds->WriteStruct(rec, u"2L"), err::kAccessDenied);
  EXPECT_EQ(ds->SetMode(dsmode::kWrite), err::kSystem);

  // A read-only stream refuses each item: the record writer says so.
  Fixture f;
  f.file->SetMode(access::kRead);
  ds->Detach();
  auto locked = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  ASSERT_EQ(locked->Create(), 0);
  ASSERT_EQ(ds->Attach(locked.Get(), 0), 0);
  ds->SetMode(dsmode::kWrite);
  ASSERT_EQ(locked->LockContents(nullptr, nullptr), 0);
  // The returned code is the file's own kLocked, while the status reports only the general
  // kSystem; the two cannot stand in for each other.
  EXPECT_EQ(ds->WriteStruct(rec, u"2L"), err::kLocked);
  EXPECT_EQ(ds->GetStatusError(), err::kSystem);
  locked->UnlockContents(nullptr, 0);
}

TEST(DataStreamRecords, Arrays) {
  Fixture f;
  std::int32_t recs[3][2] = {{1, 2}, {3, 4}, {5, 6}};
  // Each record takes 4 + 1 bytes in the stream but steps by its stride of 8 in memory, which is
  // what an int32_t pair occupies.
  ASSERT_EQ(f.ds->WriteStructArray(recs, 3, u"L-B"), 0);
  EXPECT_EQ(f.Contents().size(), 15u);
  f.ds->Seek(0, seek::kStart);
  std::int32_t back[3][2];
  // A narrow B writes one byte of the second integer. The memory is cleared first and the check
  // looks at the low byte, which holds the value on a little-endian host.
  std::memset(back, 0, sizeof back);
  ASSERT_EQ(f.ds->ReadStructArray(back, 3, u"L-B", 0), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i][0], recs[i][0]);
    EXPECT_EQ(back[i][1] & 0xff, recs[i][1]);
  }
  EXPECT_EQ(f.ds->ReadStructArray(back, 1, u"L", 0), err::kEndOfData);
}

TEST(DataStreamPacked, Bytes) {
  // Eight bytes of header, count included, come before the elements, and one width serves the
  // whole array. 300 fits 16 bits, so the first row has three 2-byte values; -32769 does not, so
  // the 0 beside it takes 4 bytes as well.
  struct Case {
    std::vector<std::int32_t> values;
    Bytes bytes;
  } cases[] = {
      {{1, -2, 300}, {0x4a, 0x00, 0xa0, 0x5f, 3, 0, 0, 0, 0x01, 0x00, 0xfe, 0xff, 0x2c, 0x01}},
      {{70000}, {0x8a, 0x00, 0xa0, 0x5f, 1, 0, 0, 0, 0x70, 0x11, 0x01, 0x00}},
      {{-32769, 0}, {0x8a, 0x00, 0xa0, 0x5f, 2, 0, 0, 0, 0xff, 0x7f, 0xff, 0xff, 0, 0, 0, 0}},
      // No values: the extremes of an empty minimum and maximum need 32 bits.
      {{}, {0x8a, 0x00, 0xa0, 0x5f, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Fixture f;
    const std::int32_t n = static_cast<std::int32_t>(c.values.size());
    const std::int32_t dummy = 0;
    // data() of an empty vector may be null, so a real address is passed with count 0.
    const std::int32_t* values = n ? c.values.data() : &dummy;
    ASSERT_EQ(f.ds->WritePackedIntArray(values, n, nullptr), 0);
    EXPECT_EQ(f.Contents(), c.bytes);
    EXPECT_EQ(f.ds->PackedIntArraySize(values, n), static_cast<std::int32_t>(c.bytes.size()) - 8);

    Fixture r(c.bytes, 0);
    EXPECT_EQ(r.ds->PeekPackedArrayHeader(0), n);
    EXPECT_EQ(r.ds->Tell(), 0);
    std::vector<std::int32_t> back(c.values.size() + 1, 99);
    ASSERT_EQ(r.ds->ReadPackedIntArray(back.data(), n, nullptr), 0);
    back.pop_back();
    EXPECT_EQ(back, c.values);
  }
}

// Earlier writers gave an empty array the 16-bit header: both forms read.
TEST(DataStreamPacked, EmptyArraysOfEitherWidthRead) {
  for (std::uint8_t width : {0x4a, 0x8a}) {
    const Bytes empty = {width, 0x00, 0xa0, 0x5f, 0, 0, 0, 0};
    std::int32_t buf[1] = {99};
    Fixture r(empty, 0);
    EXPECT_EQ(r.ds->PeekPackedArrayHeader(0), 0);
    // Starting from -1 shows that the reader stores the count even when it is 0; the 99 in the
    // buffer has to survive.
    std::int32_t done = -1;
    EXPECT_EQ(r.ds->ReadPackedIntArray(buf, 0, &done), err::kOk) << int(width);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(r.ds->Tell(), 8);
    EXPECT_EQ(buf[0], 99);
  }
}

TEST(DataStreamPacked, ReaderRefusals) {
  const Bytes good = {0x4a, 0x00, 0xa0, 0x5f, 2, 0, 0, 0, 1, 0, 2, 0};
  std::int32_t buf[4];
  {
    Fixture r(good, 0);
    EXPECT_EQ(r.ds->ReadPackedArrayHeader(), 2);
    EXPECT_EQ(r.ds->Tell(), 8);
  }
  {
    Fixture r(good, 0);  // the caller's count must match the stored one
    EXPECT_EQ(r.ds->ReadPackedIntArray(buf, 3, nullptr), err::kBadHeader);
  }
  struct Case {
    Bytes bytes;
    ErrorCode result;
    // 0 here can mean a refused header or an empty array. A positive count is no promise either:
    // with 64-bit elements the header reader still answers 2, and the array read then fails.
    std::int32_t headerCount;  // what the header readers answer
  } cases[] = {
      {{0x4a, 0x00, 0xa0, 0x5e, 2, 0, 0, 0}, err::kBadHeader, 0},
      {{0x5a, 0x00, 0xa0, 0x5f, 2, 0, 0, 0}, err::kStreamUnsupported, 0},     // 64-bit count
      {{0x0a, 0x01, 0xa0, 0x5f, 2, 0, 0, 0}, err::kStreamUnsupported, 2},     // 64-bit elements
      {{0x4a, 0x00, 0xa0, 0x5f, 0xfe, 0xff, 0xff, 0xff}, err::kBadHeader, 0}, // negative count
      {{0x4a, 0x00}, err::kEndOfData, 0},
  };
  for (const Case& c : cases) {
    Fixture r(c.bytes, 0);
    EXPECT_EQ(r.ds->ReadPackedIntArray(buf, 2, nullptr), c.result);
    Fixture p(c.bytes, 0);
    EXPECT_EQ(p.ds->ReadPackedArrayHeader(), c.headerCount);
  }
}

TEST(DataStreamScalars, ByteOrderAndEnd) {
  Fixture f({}, dsmode::kWrite | dsmode::kBigEndian);
  ASSERT_EQ(f.ds->WriteU16(0x0102), 0);
  ASSERT_EQ(f.ds->WriteU32(0x03040506), 0);
  ASSERT_EQ(f.ds->WriteU64(0x0708090a0b0c0d0eULL), 0);
  const std::uint16_t arr[2] = {0x1122, 0x3344};
  std::int32_t done = 0;
  ASSERT_EQ(f.ds->WriteU16Array(arr, 2, &done), 0);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(f.Contents(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x11, 0x22, 0x33, 0x44}));
  f.ds->Seek(0, seek::kStart);
  EXPECT_EQ(f.ds->ReadU16(), 0x0102);
  EXPECT_EQ(f.ds->ReadU32(), 0x03040506u);
  EXPECT_EQ(f.ds->ReadU64(), 0x0708090a0b0c0d0eULL);
  std::uint16_t back[2] = {};
  ASSERT_EQ(f.ds->ReadU16Array(back, 2, nullptr), 0);
  EXPECT_EQ(back[1], 0x3344);
  EXPECT_EQ(f.ds->GetStatusError(), 0);

  // All 18 bytes are used up. A scalar read returns only its value, and at the end that is 0, so
  // the status is what tells it from a stored 0.
  EXPECT_EQ(f.ds->ReadU32(), 0u);
  EXPECT_EQ(f.ds->GetStatus() & (dsstatus::kEnd | dsstatus::kEndSticky | 0xc0000000u),
            dsstatus::kEnd | dsstatus::kEndSticky | 0xc0000000u);
  EXPECT_EQ(f.ds->GetStatusError(), err::kEndOfData);
  f.ds->WriteU8(1);  // a later success clears only the low bits
  EXPECT_EQ(f.ds->GetStatusError(), err::kEndOfData);
  f.ds->ClearStatus();
  EXPECT_EQ(f.ds->GetStatusError(), 0);
}

TEST(DataStreamControl, ModesAndAttach) {
  Fixture f({}, 0);
  EXPECT_EQ(f.ds->GetMode(0) & 0xff, dsmode::kLittleEndian | dsmode::kWrite | dsmode::kStrings16 | dsmode::kAlways);
  EXPECT_EQ(f.ds->GetMode(dsmode::kIWidthMask), dsmode::kIWidth4);
  EXPECT_EQ(f.ds->GetHeaderWord(), 0x0a021415u);
  f.ds->SetMode(dsmode::kBigEndian);
  EXPECT_EQ(f.ds->GetMode(3), dsmode::kBigEndian);
  f.ds->SetMode(dsmode::kLittleEndian);
  EXPECT_EQ(f.ds->GetMode(3), dsmode::kLittleEndian);
  EXPECT_EQ(f.ds->SetMode(0x3000), err::kNotSupported);

  EXPECT_EQ(f.ds->Attach(f.file.Get(), 0), err::kInUse);
  auto other = QvPtr<DataStream>::Adopt(NewObject<DataStream>());
  EXPECT_EQ(other->Attach(nullptr, 0), err::kInvalidArg);
  std::int32_t kind = 0;
  char16_t name[4] = {u'x'};
  other->GetName(name, 4, &kind);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(other->GetStatusError(), err::kSystem);

  // Positions relative to the attach point.
  auto file = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  ASSERT_EQ(file->Create(), 0);
  ASSERT_EQ(file->SetSize(200), 0);
  ASSERT_EQ(file->Seek(100, seek::kStart), 0);
  auto rel = QvPtr<DataStream>::Adopt(NewObject<DataStream>());
  ASSERT_EQ(rel->Attach(file.Get(), 1), 0);
  // The file stands at 100 on Attach, and the second argument 1 makes that the zero point:
  // Seek(10) lands on 110 in the file. GetSize is not shifted and gives the full 200.
  EXPECT_EQ(rel->Tell(), 0);
  ASSERT_EQ(rel->Seek(10, seek::kStart), 0);
  EXPECT_EQ(file->Tell(), 110);
  EXPECT_EQ(rel->GetSize(), 200);
  // With kRestoreOn, Detach moves the file back to where it stood at Attach, 100 rather than 110.
  rel->SetMode(dsmode::kRestoreOn);
  rel->Detach();
  EXPECT_EQ(file->Tell(), 100);

  // Interfaces of the attached stream are reachable through the data stream.
  void* p = nullptr;
  EXPECT_EQ(f.ds->QueryInterface(kIidMemoryFile, &p), 0);
  ASSERT_EQ(p, static_cast<IMemoryFile*>(f.file.Get()));
  static_cast<IMemoryFile*>(p)->Release();
  EXPECT_EQ(f.ds->Supports(kIidSeekStream), kSupported);
  EXPECT_EQ(other->QueryInterface(kIidMemoryFile, &p), err::kNoInterface);
  EXPECT_EQ(p, nullptr);
}

TEST(DataStreamStrings, Utf16) {
  Fixture f;
  // Length -1 writes the terminator too, 8 bytes in all; length 0 leaves it out, so WriteU16
  // supplies it.
  ASSERT_EQ(f.ds->WriteString(u"abc", -1), 0);
  ASSERT_EQ(f.ds->WriteString(u"defgh", 0), 0);
  ASSERT_EQ(f.ds->WriteU16(0), 0);
  f.ds->Seek(0, seek::kStart);
  char16_t buf[8];
  ASSERT_EQ(f.ds->ReadString(buf, 8, 0), 0);
  EXPECT_EQ(std::u16string(buf), u"abc");
  // Room for 4 units means 3 characters and the terminator, so the buffer holds a terminated "def"
  // in spite of the error.
  EXPECT_EQ(f.ds->ReadString(buf, 4, 0), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(buf), u"def");
  f.ds->Seek(8, seek::kStart);
  ASSERT_EQ(f.ds->ReadString(buf, 8, 2), 0);
  EXPECT_EQ(std::u16string(buf), u"de");
  // 8 characters need 9 units with the terminator. For 0x7fffffff that sum does not fit an
  // int32_t, so the size check must not wrap around.
  EXPECT_EQ(f.ds->ReadString(buf, 8, 8), err::kBufferTooSmall);
  EXPECT_EQ(f.ds->ReadString(buf, 8, -1), err::kInvalidArg);
  EXPECT_EQ(f.ds->ReadString(buf, 8, 0x7fffffff), err::kBufferTooSmall);
}

TEST(DataStreamCopy, FromAndToStreams) {
  auto src = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  ASSERT_EQ(src->Create(), 0);
  ASSERT_EQ(src->Write("0123456789", 10, nullptr), 0);
  ASSERT_EQ(src->Seek(4, seek::kStart), 0);
  Fixture f;
  // Count 0 copies what the source has left from its position 4.
  ASSERT_EQ(f.ds->CopyFromStream(src.Get(), 0), 0);
  EXPECT_EQ(f.Contents(), (Bytes{'4', '5', '6', '7', '8', '9'}));

  f.ds->Seek(1, seek::kStart);
  ASSERT_EQ(src->Seek(7, seek::kStart), 0);
  // The destination stands at 7 of 10, so 3 bytes move and both positions advance by 3; the
  // destination is not made longer.
  ASSERT_EQ(f.ds->CopyToStream(src.Get(), 0), 0);  // as many as the destination has left
  EXPECT_EQ(src->Tell(), 10);
  EXPECT_EQ(f.ds->Tell(), 4);
  ASSERT_EQ(src->Seek(8, seek::kStart), 0);
  EXPECT_EQ(f.ds->CopyFromStream(src.Get(), 5), err::kEndOfData);
}
