// Decoding 8-bit and UTF-8 text into UTF-16 in bulk must give what the
// unit-by-unit conversion gives, for every room size. A destination at an
// odd address takes the unit-by-unit way, so the two are compared directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/text/CharsetService.h"

namespace {

using namespace qv;

struct Result {
  ErrorCode rc = 0;
  std::int32_t units = -1;
  std::vector<unsigned char> bytes;
};

Result Decode(const std::string& src, const char16_t* page, std::int32_t room, bool aligned) {
  alignas(8) unsigned char buffer[1024];
  std::memset(buffer, 0xEE, sizeof buffer);
  unsigned char* dst = buffer + (aligned ? 8 : 9);
  Result r;
  r.rc = TheCharsetService().Convert(dst, room, 0, u"UTF-16", src.data(), static_cast<std::int32_t>(src.size()),
                                     0, 0, page, &r.units);
  r.bytes.assign(dst, dst + room);
  return r;
}

class BulkDecodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TheCharsetService().Start(1); }
};

TEST_F(BulkDecodeTest, MatchesUnitByUnitAtEveryRoom) {
  struct Case {
    const char16_t* page;
    std::string text;
  } cases[] = {
      // ASCII runs broken by upper-half bytes at and across 8-byte blocks.
      {u"CP_1252", "abcdefgh\x80ijklmnop\xffqrstuv"},
      {u"CP_1252", std::string("1234567\x9f", 8) + "tail"},
      // A page whose ASCII half is not kept as it is takes the table only.
      {u"CP_037", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {u"CP_866", "plain ascii text \x80\x81\x82 and more"},
      // UTF-8: two-, three- and four-byte characters, stray and cut bytes.
      {u"UTF-8", "a\xc3\xa9z\xe2\x82\xac!\xf0\x9f\x98\x80."},
      {u"UTF-8", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
      {u"UTF-8", "bad\xff\xc3(\xe2\x82 end\xf0\x9f"},
      {u"UTF-8", ""},
      // Sixteen-byte ASCII blocks: one whole, one cut by the end, and
      // non-ASCII bytes just before, at and just after a block's edge.
      {u"CP_1252", std::string(37, 'a') + "\x80" + std::string(15, 'b') + "\xe9" + std::string(17, 'c')},
      {u"UTF-8", std::string(16, 'x') + "\xc3\xa9" + std::string(14, 'y') + "\xe2\x82\xac" + std::string(33, 'z')},
      {u"UTF-8", std::string(15, 'q') + "\xf0\x9f\x98\x80" + std::string(16, 'r') + "\xff" + std::string(31, 's')},
  };
  for (const Case& c : cases) {
    const std::int32_t most = static_cast<std::int32_t>(c.text.size()) * 2 + 4;
    for (std::int32_t room = 0; room <= most; ++room) {
      const Result bulk = Decode(c.text, c.page, room, true);
      const Result unit = Decode(c.text, c.page, room, false);
      EXPECT_EQ(bulk.rc, unit.rc) << c.text << " room " << room;
      EXPECT_EQ(bulk.units, unit.units) << c.text << " room " << room;
      EXPECT_EQ(bulk.bytes, unit.bytes) << c.text << " room " << room;
    }
  }
}

TEST_F(BulkDecodeTest, DecodesKnownUnits) {
  alignas(8) char16_t out[16] = {};
  std::int32_t units = 0;
  ASSERT_EQ(TheCharsetService().Convert(out, sizeof out, 0, u"UTF-16", "abcdefgh\x80\xe9", 10, 0, 0, u"CP_1252",
                                        &units),
            err::kOk);
  EXPECT_EQ(std::u16string(out, static_cast<std::size_t>(units)), u"abcdefgh\u20ac\u00e9");
  ASSERT_EQ(TheCharsetService().Convert(out, sizeof out, 0, u"UTF-16", "x\xf0\x9f\x98\x80\xff", 6, 0, 0, u"UTF-8",
                                        &units),
            err::kOk);
  EXPECT_EQ(std::u16string(out, static_cast<std::size_t>(units)), u"x\U0001F600\uFFFD");
}

}  // namespace
