// Encoding names, ConvertText with line ends, detection, translation and base-2^n.
#include <gtest/gtest.h>

#include <string>

#include "Core/text/CharsetService.h"
#include "Core/text/StringService.h"

namespace {

using namespace qv;
using namespace qv::textformat;

// Runs the string service on top of the real charset service, bound once before the first test.
// The tests share both process-wide objects, so they must not leave settings behind.
class EncodingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TheCharsetService().Start(1);
    TheStringService().BindCharset(&TheCharsetService());
  }

  // Converts bytes and returns the result as bytes; *result gets the code.
  std::string Convert(TextFormat dstFormat, const char16_t* dstName, const std::string& src, TextFormat srcFormat,
                      const char16_t* srcName, ErrorCode* result = nullptr, std::int32_t room = 64) {
    // The buffer has 64 bytes, so a caller may lower the room but not raise it above that.
    char out[64] = {};
    std::int32_t len = -1;
    const ErrorCode e = s->ConvertText(out, room, dstFormat, dstName, src.data(), static_cast<std::int32_t>(src.size()),
                                       srcFormat, srcName, &len);
    if (result) *result = e;
    // The reported length counts units of the destination, so UTF-16 results are doubled to get
    // bytes. The locale default is ruled out first because it is a value of its own, whose bits
    // must not be tested as flags; its form is 8-bit.
    const std::int32_t unit = (dstFormat != kLocaleDefault && (dstFormat & k16Bit)) ? 2 : 1;
    // A destination that is too small still returns what was written, so cut results can be
    // compared. Other errors come back as "!".
    return e == err::kOk || e == err::kBufferTooSmall ? std::string(out, len < 0 ? 0 : len * unit) : std::string("!");
  }

  // Spells out the low byte first, so the expected bytes are little-endian on every host: u"a"
  // gives 61 00.
  static std::string Wide(const std::u16string& t) {
    std::string b;
    for (char16_t c : t) {
      b += static_cast<char>(c & 0xFF);
      b += static_cast<char>(c >> 8);
    }
    return b;
  }

  IStringService* s = &TheStringService();
};

TEST_F(EncodingTest, NameNormalisation) {
  struct Case {
    TextFormat srcFormat;
    const char16_t* srcName;
    ErrorCode result;
  };
  // A source name that contradicts its format is refused; the others convert.
  const Case cases[] = {
      {0x0A00, nullptr, err::kOk},           // "UTF-16"
      {0x1200, nullptr, err::kOk},           // "UTF-16BE"
      {0x1000, u"UTF-16", err::kOk},         // becomes "UTF-16BE"
      {0x1000, u"UTF-16LE", err::kInvalidArg},
      {0x0800, u"UTF-16BE", err::kInvalidArg},
      {0x0200, u"CP_1250", err::kInvalidArg},
      {0x0100, nullptr, err::kOk},           // "UTF-8"
  };
  // Checks the code alone, since the same two bytes serve for both byte orders. Read as
  // little-endian they are U+6100, which CP_1252 lacks; the replacement still counts as success.
  for (const Case& c : cases) {
    char out[16];
    EXPECT_EQ(s->ConvertText(out, 16, k8Bit, u"CP_1252", "\0a", 2, c.srcFormat, c.srcName, nullptr), c.result)
        << std::hex << c.srcFormat;
  }
  // The name the format implies decides the reading: 0x0200 alone is big-endian.
  EXPECT_EQ(Convert(k8Bit, u"CP_1252", std::string("\0a\0b", 4), 0x0200, nullptr), "ab");
  // The same letters with their bytes swapped: these formats read little-endian.
  EXPECT_EQ(Convert(k8Bit, u"CP_1252", std::string("a\0b\0", 4), 0x0A00, nullptr), "ab");
  EXPECT_EQ(Convert(k8Bit, u"CP_1252", std::string("a\0b\0", 4), kUtf16Le, nullptr), "ab");
  EXPECT_EQ(Convert(0, nullptr, "ab", k8Bit, nullptr), "!");  // no destination at all
}

TEST_F(EncodingTest, LineEnds) {
  EXPECT_EQ(Convert(k8Bit | kCrLf, u"CP_1252", "a\nb", k8Bit | kLf, u"CP_1252"), "a\r\nb");
  EXPECT_EQ(Convert(k8Bit | kLf, u"CP_1252", "a\r\nb", k8Bit | kCrLf, u"CP_1252"), "a\nb");
  // Without line-end bits in the source format, LF CR, CR, LF and CR LF each count as one line
  // end, so four ends become four CRs.
  EXPECT_EQ(Convert(k8Bit | kCr, u"CP_1252", "a\n\rb\rc\nd\r\ne", k8Bit, u"CP_1252"), "a\rb\rc\rd\re");
  EXPECT_EQ(Convert(k8Bit | kLf, u"CP_1252", std::string("a\0b", 3), k8Bit, u"CP_1252"), "a b");  // NUL: blank
  EXPECT_EQ(Convert(k8Bit, u"CP_1252", "a\r\nb", k8Bit | kLf, u"CP_1252"), "a\r\nb");  // no line-end bits
  // UTF-16 destinations convert in 16-bit units, big-endian ones in their own order.
  EXPECT_EQ(Convert(k16Bit | kLittleEndian | kCrLf, nullptr, "a\nb", k8Bit | kLf, u"CP_1252"), Wide(u"a\r\nb"));
  // The inserted CR is a whole 16-bit unit and is swapped like the rest: three units, six bytes.
  EXPECT_EQ(Convert(k16Bit | kBigEndian | kCrLf, nullptr, "a\n", k8Bit | kLf, u"CP_1252"),
            std::string("\0a\0\r\0\n", 6));

  // Growing to CR LF stops at the destination's size and says so.
  ErrorCode e = 0;
  EXPECT_EQ(Convert(k8Bit | kCrLf, u"CP_1252", "\n\n\n", k8Bit | kLf, u"CP_1252", &e, 4), "\r\n\r\n");
  // Three line ends would need six bytes. Two pairs fill the room of four, and the third is left
  // out.
  EXPECT_EQ(e, err::kBufferTooSmall);
}

TEST_F(EncodingTest, Utf8AndByteOrderMarks) {
  // The locale's default form (8-bit, no name) is UTF-8, encoded properly.
  EXPECT_EQ(Convert(kLocaleDefault, nullptr, Wide(u"\u00e9\n"), kUtf16Target, u"UTF-16"), "\xc3\xa9\n");
  // The mark is dropped, not converted to U+FEFF.
  EXPECT_EQ(Convert(kUtf16Target, u"UTF-16", "\xef\xbb\xbfx\xc3\xa9", k8Bit | kHasBom, u"UTF-8"), Wide(u"x\u00e9"));
  EXPECT_EQ(Convert(kUtf16Target, u"UTF-16", std::string("\xff\xfex\0", 4), k16Bit | kLittleEndian | kHasBom, u"UTF-16LE"),
            Wide(u"x"));
  EXPECT_EQ(Convert(kUtf16Target, u"UTF-16", std::string("\xfe\xff\0x", 4), k16Bit | kBigEndian | kHasBom, u"UTF-16BE"),
            Wide(u"x"));
}

TEST_F(EncodingTest, DetectEncodingAddsLineEnds) {
  struct Case {
    std::string bytes;
    TextFormat format;
    const char16_t* name;
  };
  // The expected format is the detected character format with line-end bits added: 1 for LF, 2 for
  // CR LF, 4 for CR. CP_1252 text gives 0x0100, so "a\r\nb" gives 0x0102. A CR as the last byte
  // counts as CR, although no byte follows to rule out a pair.
  const Case cases[] = {
      {"a\r\nb", 0x0102, u"CP_1252"},
      {"a\rb", 0x0104, u"CP_1252"},
      {"a\r", 0x0104, u"CP_1252"},
      {"a\nb", 0x0101, u"CP_1252"},
      {"ab", 0x0101, u"CP_1252"},  // no line end: the locale default (LF here)
      {"\xef\xbb\xbf" "a\r\n", 0x4102, u"UTF-8"},
      {std::string("\xff\xfe" "a\0\r\0\n\0", 8), 0x6A02, u"UTF-16LE"},
      {std::string("\xfe\xff\0a\0\r", 6), 0x5204, u"UTF-16BE"},
  };
  for (const Case& c : cases) {
    TextFormat format = 0;
    char16_t name[16];
    EXPECT_EQ(s->DetectEncoding(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()), &format, name, 16),
              err::kOk);
    EXPECT_EQ(format, c.format) << std::u16string(name).size();
    EXPECT_EQ(std::u16string(name), c.name);
  }
  EXPECT_EQ(s->DetectEncoding("a", 1, nullptr, nullptr, 0), err::kInvalidArg);

  char16_t out[8] = {};
  // 14 bytes are seven of the eight units, so the last one stays zero and ends the string. The
  // array is cleared before the second call so that nothing of "hi" can remain.
  EXPECT_EQ(s->DetectAndToUtf16(out, 14, "\xff\xfeh\0i\0", 6), err::kOk);
  EXPECT_EQ(std::u16string(out), u"hi");
  std::fill(out, out + 8, 0);
  // There is no mark, and 0x80 cannot start a UTF-8 character, so the text is read as CP_1252,
  // where it is the euro sign.
  EXPECT_EQ(s->DetectAndToUtf16(out, 14, "\x80x", 2), err::kOk);
  EXPECT_EQ(std::u16string(out), u"\u20acx");
}

TEST_F(EncodingTest, TranslationWithoutLanguageManager) {
  const char16_t* key = u"NoSuchKey";
  // Compares pointers: an unknown key comes back as the caller's own string, not as a copy, and so
  // lives no longer than that.
  EXPECT_EQ(s->Translate(key), key);
  EXPECT_EQ(s->Translate(nullptr), nullptr);
  const char16_t* plain = u"plain";
  EXPECT_EQ(s->ResolveText(plain), plain);
  // The leading @ marks a key. Without a translation the key itself is the text, with the mark
  // removed.
  EXPECT_EQ(std::u16string(s->ResolveText(u"@Error_code")), u"Error_code");
  char16_t d[6];
  EXPECT_EQ(s->TranslateTo(u"Key", d, 6), d);
  // Seven letters and a terminator do not fit into six units. The null result tells of the cut,
  // but the buffer still holds the terminated start "LongK".
  EXPECT_EQ(s->TranslateTo(u"LongKey", d, 6), nullptr);  // cut
  EXPECT_EQ(std::u16string(d), u"LongK");
  EXPECT_EQ(s->TranslateTo(u"Key", nullptr, 0), nullptr);
  EXPECT_EQ(s->ResolveTextTo(u"@Key", d, 6), d);
  EXPECT_EQ(std::u16string(d), u"Key");
  // Six letters fill the buffer and leave no room for the terminator, so this counts as cut as
  // well.
  EXPECT_EQ(s->ResolveTextTo(u"abcdef", d, 6), nullptr);
  EXPECT_EQ(s->ResolveTextTo(u"abc", nullptr, 0), nullptr);
}

TEST_F(EncodingTest, BaseN) {
  struct Case {
    std::string bytes;
    std::int32_t mode;
    const char16_t* text;
  };
  // Bits are taken from the high end, and a short last group is written as its plain value. In
  // mode 4, 0x81 splits into 10000 and 001, which are 16 and 1, hence "qb"; in mode 3, 0xff gives
  // 31 and 7, hence "v7". Mode 2 writes hex digits as the letters a to p, and mode 9 comes out
  // like mode 1.
  const Case cases[] = {
      {"\x1f\xa0", 1, u"1fa0"}, {"\xff", 3, u"v7"},   {"\x1f\xa0", 2, u"bpka"},
      {std::string("\xff\x00", 2), 5, u"&m0"},  {"\x81", 4, u"qb"},   {"\x0f", 9, u"0f"},
      {"", 1, u""},
  };
  for (const Case& c : cases) {
    char16_t text[16];
    const std::int32_t n = static_cast<std::int32_t>(c.bytes.size());
    EXPECT_EQ(s->EncodeBaseN(c.bytes.data(), n, text, 16, c.mode, nullptr), err::kOk);
    EXPECT_EQ(std::u16string(text), c.text) << c.mode;
    unsigned char back[16];
    std::int32_t len = -1;
    // Decoding must give back the exact byte count, so the unused bits of a last letter may not
    // turn into an extra byte.
    EXPECT_EQ(s->DecodeBaseN(text, back, 16, c.mode, &len, nullptr), err::kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), len), c.bytes) << c.mode;
  }
  EXPECT_EQ(s->EncodeBaseN("\xff", 1, nullptr, 0, 3, nullptr), 3);  // two letters and the terminator
  // Without a destination both calls return the size needed; for bytes there is no terminator to
  // count.
  EXPECT_EQ(s->DecodeBaseN(u"1fa0", nullptr, 0, 1, nullptr, nullptr), 2);

  char16_t small[3];
  EXPECT_EQ(s->EncodeBaseN("\x1f\xa0", 2, small, 3, 1, nullptr), err::kBufferTooSmall);
  // Three units take two letters and the terminator, so the cut text is still a valid string.
  EXPECT_EQ(std::u16string(small), u"1f");
  unsigned char one[1];
  std::int32_t len = 0;
  EXPECT_EQ(s->DecodeBaseN(u"1fa0", one, 1, 1, &len, nullptr), err::kBufferTooSmall);
  // A 5-bit letter that would spill into a byte beyond the destination is refused.
  EXPECT_EQ(s->DecodeBaseN(u"vvv", one, 1, 3, &len, nullptr), err::kBufferTooSmall);
  // The letter g lies outside the hex digits of mode 1.
  EXPECT_EQ(s->DecodeBaseN(u"1g", one, 1, 1, &len, nullptr), err::kSyntax);
  // With an alphabet of two letters each letter carries one bit, so a byte needs eight letters and
  // the terminator, nine units in all.
  EXPECT_EQ(s->EncodeBaseN("\x05", 1, small, 3, 0, u"01"), err::kBufferTooSmall);
  char16_t bits[16];
  EXPECT_EQ(s->EncodeBaseN("\x05", 1, bits, 16, 0, u"01"), err::kOk);
  EXPECT_EQ(std::u16string(bits), u"00000101");
  EXPECT_EQ(s->EncodeBaseN("\x05", 1, bits, 16, 0, u"012"), err::kInvalidArg);  // not a power of two
}

}  // namespace
