/*
 * Checks how a data stream turns UTF-16 text into bytes of an 8-bit code page and back, in struct
 * records, plain strings and formatted output. The fixture binds the charset service once for the
 * suite and gives every test a stream of its own. A test attaches that stream to a memory file,
 * writes, compares the raw bytes and, where it reads back, seeks to the start first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/base/QvObject.h"
#include "Core/storage/DataStream.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/CharsetService.h"
#include "Core/text/StringService.h"
#include "support/Streams.h"

using namespace qv;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 8-bit text goes through the string service in the default code page (CP_1252).
class DataStreamText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TheCharsetService().Start(1);
    TheStringService().BindCharset(&TheCharsetService());
  }

  // A failed ASSERT ends only this helper: the failure is recorded, but the calling test runs on.
  void Attach(const Bytes& bytes) {
    file = test::MemoryWith(bytes);
    ASSERT_EQ(ds->Attach(file.Get(), 0), 0);
    ds->SetMode(dsmode::kWrite | dsmode::kStrings8);
  }

  Bytes Contents() { return test::LockedBytes(file.Get()); }

  QvPtr<MemoryFile> file;
  QvPtr<DataStream> ds = QvPtr<DataStream>::Adopt(NewObject<DataStream>());
};

}  // namespace

TEST_F(DataStreamText, HeaderRecordWithCharacters) {
  struct Rec {
    StreamHeaderFields header;
    char16_t text[16];
    std::int32_t l[3];
    std::int64_t time;
  };
  Attach({});
  Rec rec{{0x100, 0, 9, 0, 0x77}, u"caf\u00e9 \u20ac", {1, 2, 3}, 123456789};
  // The 56 bytes are 20 for the header, 16 for the text at one byte per character, 12 for the
  // three 32-bit numbers and 8 for the time. The text starts at offset 20, so the accented e, its
  // fourth character, is byte 23.
  ASSERT_EQ(ds->WriteStruct(&rec, u"#.~.16A3LT"), 0);
  const Bytes bytes = Contents();
  ASSERT_EQ(bytes.size(), 56u);
  EXPECT_EQ(bytes[20 + 3], 0xe9);
  EXPECT_EQ(bytes[20 + 5], 0x80);  // the euro sign of CP_1252
  EXPECT_EQ(bytes[20 + 6], 0);

  ds->Seek(0, seek::kStart);
  Rec back{};
  back.header.version = 0x100;
  ASSERT_EQ(ds->ReadStruct(&back, u"#.~.16A3LT"), 0);
  EXPECT_EQ(std::u16string(back.text), u"caf\u00e9 \u20ac");
  EXPECT_EQ(back.header.format, 0x1010u);
  EXPECT_EQ(back.header.value, 9);
  EXPECT_EQ(back.l[2], 3);
  EXPECT_EQ(back.time, 123456789);
}

TEST_F(DataStreamText, EightBitStrings) {
  Attach({});
  ASSERT_EQ(ds->WriteString(u"na\u00efve", -1), 0);
  // Length -1 above stores the terminating 0 byte and length 0 does not, which makes 6 + 3 bytes.
  ASSERT_EQ(ds->WriteString(u"end", 0), 0);
  EXPECT_EQ(Contents(), (Bytes{'n', 'a', 0xef, 'v', 'e', 0, 'e', 'n', 'd'}));
  ds->Seek(0, seek::kStart);
  char16_t buf[16];
  ASSERT_EQ(ds->ReadString(buf, 16, 0), 0);  // up to and including the 0 byte
  EXPECT_EQ(std::u16string(buf), u"na\u00efve");
  EXPECT_EQ(ds->Tell(), 6);
  ASSERT_EQ(ds->ReadString(buf, 16, 0), 0);  // to the end of the data
  EXPECT_EQ(std::u16string(buf), u"end");
  ds->Seek(0, seek::kStart);
  // A length from outside is never read beyond the data.
  EXPECT_EQ(ds->ReadString(buf, 16, 1000), err::kEndOfData);
  EXPECT_EQ(ds->ReadString(buf, 16, -1), err::kInvalidArg);
}

TEST_F(DataStreamText, Formatted) {
  Attach({});
  ASSERT_EQ(ds->WriteFormatted(u"%d-%s", 42, u"x"), 0);
  EXPECT_EQ(Contents(), (Bytes{'4', '2', '-', 'x'}));
}
