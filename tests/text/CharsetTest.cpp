// The character-set service: code pages, case tables, detection and Convert.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/text/CharsetService.h"

namespace {

using namespace qv;

class CharsetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TheCharsetService().Start(1); }

  // The byte FromUnicode gives for one unit of a named page, or -1 for the default.
  int ByteOf(const char16_t* page, char16_t unit) {
    char out = 0;
    std::int32_t count = 1;
    EXPECT_EQ(cs->FromUnicode(&out, &count, &unit, 1, 0, '\x01', page), err::kOk);
    return out == '\x01' ? -1 : static_cast<unsigned char>(out);
  }
  char16_t UnitOf(const char16_t* page, unsigned char byte) {
    char16_t out = 0;
    std::int32_t count = 1;
    const char in = static_cast<char>(byte);
    EXPECT_EQ(cs->ToUnicode(&out, &count, &in, 1, 0, page), err::kOk);
    return out;
  }

  CharsetService* cs = &TheCharsetService();
};

TEST_F(CharsetTest, AnswersItsInterfaces) {
  IComponentInfo* info = nullptr;
  CreateCharsetService(&info);
  ASSERT_EQ(info, cs->Descriptor());
  EXPECT_EQ(info->GetClassId(), kClsCharsetService);
  void* out = nullptr;
  EXPECT_EQ(info->QueryInterface(kIidCharsetService, &out), err::kOk);
  EXPECT_EQ(out, static_cast<void*>(static_cast<ICharsetService*>(cs)));
  static_cast<ICharsetService*>(out)->Release();
  EXPECT_EQ(info->QueryInterface(kIidStringService, &out), err::kNoInterface);
  EXPECT_EQ(info->Supports(kIidCharsetService), 0x100);
  EXPECT_EQ(info->Supports(kIidService), 0x100);
  info->Release();
}

TEST_F(CharsetTest, CurrentPageIsCp1252) {
  ASSERT_NE(cs->CurrentPage(), nullptr);
  EXPECT_EQ(std::u16string(cs->CurrentPage()->name), u"CP_1252");
  EXPECT_EQ(ByteOf(nullptr, 0x20AC), 0x80);
  EXPECT_EQ(ByteOf(nullptr, 0x2122), 0x99);  // the page's largest value
  EXPECT_EQ(ByteOf(nullptr, 0x4E00), -1);
  EXPECT_EQ(UnitOf(nullptr, 0x80), 0x20AC);
  EXPECT_EQ(UnitOf(u"UTF-8", 0x80), 0x0080);      // byte for unit
  EXPECT_EQ(UnitOf(u"NoSuchPage", 0x80), 0x0080);  // byte for unit
}

TEST_F(CharsetTest, PageAnchors) {
  struct Case {
    const char16_t* page;
    char16_t unit;
    int byte;
  };
  // Units two bytes of a page share come out as the byte the probe order meets.
  const Case shared[] = {
      {u"CP_857", 0x00E7, 0x87}, {u"CP_857", 0x00F2, 0xF2},  {u"CP_857", 0x00D5, 0xE5},
      {u"CP_864", 0x00A6, 0xDB}, {u"CP_875", 0x001A, 0xFC},  {u"CP_10079", 0x00F0, 0xDD},
      {u"CP_10081", 0x00F5, 0xF5},
  };
  for (const Case& c : shared) EXPECT_EQ(ByteOf(c.page, c.unit), c.byte) << std::hex << int(c.unit);

  // The older Macintosh cells and a sample of the other page families.
  const Case cells[] = {
      {u"CP_10007", 0x00A2, 0xA2}, {u"CP_10007", 0x2202, 0xB6}, {u"CP_10007", 0x00A4, 0xFF},
      {u"CP_10006", 0x00AD, 0x9C}, {u"CP_10006", 0x0387, 0xAF}, {u"CP_10000", 0x2126, 0xBD},
      {u"CP_10000", 0x00A4, 0xDB}, {u"CP_10081", 0x2126, 0xBD}, {u"CP_437", 0x2591, 0xB0},
      {u"CP_1250", 0x0160, 0x8A}, {u"CP_037", 0x0041, 0xC1},   {u"CP_866", 0x0410, 0x80},
  };
  for (const Case& c : cells) EXPECT_EQ(UnitOf(c.page, static_cast<unsigned char>(c.byte)), c.unit) << std::hex << c.byte;
  EXPECT_EQ(UnitOf(u"CP_10006", 0xFF), 0x00FF);  // undefined: the byte's own value

  char out[2];
  std::int32_t count = 1;
  const char16_t unit = u'a';
  EXPECT_EQ(cs->FromUnicode(out, &count, &unit, 1, 0, '?', u"CP_9999"), err::kUnknownCodePage);
  count = 0;
  EXPECT_EQ(cs->ToUnicode(nullptr, &count, nullptr, 0, 0, u"CP_9999"), err::kUnknownCodePage);
  EXPECT_EQ(cs->ToUnicode(nullptr, &count, nullptr, 0, 0, u"CP_852"), err::kOk);
}

TEST_F(CharsetTest, CaseMapping) {
  struct Case {
    char16_t in, out;
  };
  const Case lower[] = {{0x0130, u'i'}, {u'A', u'a'}, {0x00C9, 0x00E9}, {0x2160, 0x2170},
                        {0x24B6, 0x24D0}, {0xFF21, 0xFF41}, {0x0131, u'i'}, {0x10A0, 0x10A0},
                        {0x13A0, 0x13A0}, {0x212A, u'k'}};
  for (const Case& c : lower) {
    char16_t d[1];
    std::int32_t room = 1;
    EXPECT_EQ(cs->ToLower(d, &room, &c.in, 1), err::kOk);
    EXPECT_EQ(d[0], c.out) << std::hex << int(c.in);
  }
  // Where several pairs share a lower-case unit, the halving search decides.
  const Case upper[] = {{u'i', u'I'},       {0x00E5, 0x00C5}, {0x01C6, 0x01C4}, {0x01C9, 0x01C7},
                        {0x01CC, 0x01CA},   {0x01F3, 0x01F1}, {0x03B2, 0x0392}, {0x03B5, 0x03F5},
                        {0x03B8, 0x0398},   {0x03B9, 0x0345}, {0x03BA, 0x03F0}, {0x03BC, 0x039C},
                        {0x03C0, 0x03D6},   {0x03C1, 0x03A1}, {0x03C3, 0x03A3}, {0x03C5, 0x03A5},
                        {0x03C6, 0x03A6},   {0x03C9, 0x03A9}, {0x1E61, 0x1E9B}, {0x00FF, 0x0178}};
  for (const Case& c : upper) {
    char16_t d[1];
    std::int32_t room = 1;
    EXPECT_EQ(cs->ToUpper(d, &room, &c.in, 1), err::kOk);
    EXPECT_EQ(d[0], c.out) << std::hex << int(c.in);
  }

  // The generated upper-case table is the fold table swapped and stably
  // sorted: the order among pairs of one lower-case unit decides above.
  std::vector<CasePair> swapped;
  for (const CasePair& p : kCaseFoldTable) swapped.push_back({p.second, p.first});
  std::stable_sort(swapped.begin(), swapped.end(),
                   [](const CasePair& x, const CasePair& y) { return x.first < y.first; });
  for (int i = 0; i < kCaseFoldCount; ++i) {
    EXPECT_EQ(kUpperCaseTable[i].first, swapped[i].first) << i;
    EXPECT_EQ(kUpperCaseTable[i].second, swapped[i].second) << i;
  }

  char16_t d[4];
  std::int32_t room = 3;
  EXPECT_EQ(cs->ToLower(d, &room, u"ABCD", 5), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(d), u"ab");
  EXPECT_EQ(room, 3);
}

TEST_F(CharsetTest, CompareNoCase) {
  EXPECT_EQ(cs->CompareNoCase(1, u"\u0131", 2, u"I", 2, nullptr), 0);
  EXPECT_EQ(cs->CompareNoCase(1, u"a", 2, u"B", 2, nullptr), -1);
  std::int32_t flag = 0;
  EXPECT_EQ(cs->CompareNoCase(1, u"abc", 3, u"abcde", 5, &flag), 0);  // only three units compared
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(cs->CompareNoCase(1, nullptr, 1, u"a", 1, nullptr), err::kInvalidArg);
}

TEST_F(CharsetTest, DetectEncoding) {
  struct Case {
    std::string bytes;
    const char16_t* name;
    TextFormat kind;
  };
  // UTF-16 of ASCII text in either byte order; the statistics need 16 pairs.
  auto utf16 = [](const std::string& ascii, bool big) {
    std::string out;
    for (char c : ascii) {
      out += big ? '\0' : c;
      out += big ? c : '\0';
    }
    return out;
  };
  const std::string le = utf16("hello world, hello", false), be = utf16("hello world, hello", true);
  // Long samples: the averages are over the whole sample, so a start that
  // is noisy in both bytes leaves a long UTF-16 text UTF-16.
  std::string prose, noisyLe;
  for (int i = 0; i < 16; ++i) noisyLe += "\x20\x20\x84\x84";
  while (prose.size() < 2000) prose += "the quick brown fox jumps over the lazy dog. ";
  for (std::size_t i = 0; i < 1000; ++i) {
    noisyLe += prose[i];
    noisyLe += '\0';
  }
  const Case cases[] = {
      {std::string("\xff\xfe" "a\0", 4), u"UTF-16LE", 0x6A00},
      {std::string("\xfe\xff\0a", 4), u"UTF-16BE", 0x5200},
      {"\xef\xbb\xbfx", u"UTF-8", 0x4100},
      {le, u"UTF-16", 0x2A00},
      {be, u"UTF-16BE", 0x1200},
      {"plain text", u"CP_1252", 0x0100},
      {"caf\xc3\xa9", u"UTF-8", 0x0100},   // valid multi-byte UTF-8
      {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", u"UTF-8", 0x0100},  // steady lead bytes
      {"na\xefve caf\xe9 au lait", u"CP_1252", 0x0100},  // not UTF-8
      {"", u"CP_1252", 0x0100},
      // Short or odd-length texts without a mark are never UTF-16.
      {utf16("the quick brown ", false), u"UTF-16", 0x2A00},
      {utf16("the quick brown", false), u"CP_1252", 0x0100},
      {utf16("the quick brown", true), u"CP_1252", 0x0100},
      {utf16("the quick brown ", false) + "x", u"CP_1252", 0x0100},
      {"lda b\n", u"CP_1252", 0x0100},
      {" nop\r\n", u"CP_1252", 0x0100},
      {"-h\n", u"CP_1252", 0x0100},
      {std::string("\0a\0a<", 5), u"CP_1252", 0x0100},
      // ASCII past an eight-byte run still counts as a multi-byte text; a
      // sequence cut by the end of the sample counts as UTF-8, a broken one not.
      {"ascii only run \xc3\xa9", u"UTF-8", 0x0100},
      {"ascii only run \xc3", u"UTF-8", 0x0100},
      {"euro \xe2\x82", u"UTF-8", 0x0100},
      {"smile \xf0\x9f\x98", u"UTF-8", 0x0100},
      {"cut \xe0", u"UTF-8", 0x0100},
      {"cut \xf4\x8f", u"UTF-8", 0x0100},
      {"ascii only run \xc3(", u"CP_1252", 0x0100},
      {"overlong \xe0\x80", u"CP_1252", 0x0100},
      {"surrogate \xed\xa0", u"CP_1252", 0x0100},
      {"beyond \xf4\x90", u"CP_1252", 0x0100},
      {"caf\xc3\xa9 \xc3", u"UTF-8", 0x0100},
      {prose, u"CP_1252", 0x0100},
      {noisyLe, u"UTF-16", 0x2A00},
  };
  for (const Case& c : cases) {
    char16_t name[32];
    TextFormat kind = 0;
    EXPECT_EQ(cs->DetectEncoding(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()), name, 32, &kind),
              err::kOk);
    EXPECT_EQ(std::u16string(name), c.name);
    EXPECT_EQ(kind, c.kind);
  }
}

TEST_F(CharsetTest, Convert) {
  char bytes[8];
  std::int32_t len = -1;
  // Between equal names: a copy; too little room makes the last unit that fits 0.
  EXPECT_EQ(cs->Convert(bytes, 8, 0, u"CP_1252", "abc", 3, 0, 0, u"CP_1252", &len), err::kOk);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(cs->Convert(bytes, 2, 0, u"CP_1252", "abc", 3, 0, 0, u"CP_1252", &len), err::kBufferTooSmall);
  EXPECT_EQ(bytes[0], 'a');
  EXPECT_EQ(bytes[1], 0);

  const char16_t text[] = u"a\u20ac\u4e00";
  EXPECT_EQ(cs->Convert(bytes, 8, 0, u"CP_1252", text, 6, 0, 0, u"UTF-16", &len), err::kOk);
  EXPECT_EQ(std::string(bytes, len), "a\x80?");
  EXPECT_EQ(cs->Convert(bytes, 8, 0, u"UTF-8", text, 6, 0, 0, u"UTF-16", &len), err::kOk);
  EXPECT_EQ(std::string(bytes, len), "a\xe2\x82\xac\xe4\xb8\x80");
  EXPECT_EQ(cs->Convert(bytes, 3, 0, u"UTF-8", text, 6, 0, 0, u"UTF-16", &len), err::kBufferTooSmall);
  EXPECT_EQ(len, 1);  // a character is written whole or not at all

  char16_t units[8];
  EXPECT_EQ(cs->Convert(units, 16, 0, u"UTF-16", "x\xc3\xa9\xf0\x9f\x98\x80\xff", 8, 0, 0, u"UTF-8", &len),
            err::kOk);
  EXPECT_EQ(std::u16string(units, len), u"x\u00e9\U0001F600\uFFFD");
  EXPECT_EQ(cs->Convert(units, 16, 0, u"UTF-16", "\0a\0b", 4, 0, 0, u"UTF-16BE", &len), err::kOk);
  EXPECT_EQ(std::u16string(units, len), u"ab");
  EXPECT_EQ(cs->Convert(bytes, 8, 0, u"UTF-16BE", u"ab", 4, 0, 0, u"UTF-16", &len), err::kOk);
  EXPECT_EQ(std::string(bytes, 4), std::string("\0a\0b", 4));
  EXPECT_EQ(cs->Convert(units, 16, 0, u"UTF-16", "\x80", 1, 0, 0, u"CP_1250", &len), err::kOk);
  EXPECT_EQ(units[0], 0x20AC);
  EXPECT_EQ(cs->Convert(bytes, 8, 0, u"CP_7777", u"ab", 4, 0, 0, u"UTF-16", &len), err::kUnknownCodePage);
  EXPECT_EQ(cs->Convert(bytes, 8, 0, nullptr, u"ab", 4, 0, 0, u"UTF-16", &len), err::kInvalidArg);
}

}  // namespace
