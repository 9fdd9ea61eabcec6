#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/text/LngParser.h"

namespace qv {
namespace {

// Records what the parser accepts as "[code]" and "key=text" lines.
class Recorder final : public LngSink {
 public:
  ErrorCode Section(const char16_t* code, std::int32_t length) override {
    lines.push_back(u"[" + std::u16string(code, static_cast<std::size_t>(length)) + u"]");
    return sectionResult;
  }
  void Entry(const char16_t* key, std::int32_t keyLength, const char16_t* text, std::int32_t textLength) override {
    lines.push_back(std::u16string(key, static_cast<std::size_t>(keyLength)) + u"=" +
                    std::u16string(text, static_cast<std::size_t>(textLength)));
  }
  std::vector<std::u16string> lines;
  ErrorCode sectionResult = err::kOk;
};

std::vector<std::u16string> Parse(const std::u16string& text, ErrorCode* result = nullptr) {
  Recorder r;
  const ErrorCode e = ParseLng(text.c_str(), r);
  if (result) *result = e;
  return r.lines;
}

using Lines = std::vector<std::u16string>;

TEST(LngParser, Values) {
  struct Case {
    const char* what;
    std::u16string body;  // follows "[en]\n"
    Lines entries;
  } cases[] = {
      {"plain quoted", u"k = \"text\"\n", {u"k=text"}},
      {"no blanks around =", u"k=\"x\"", {u"k=x"}},
      {"two pieces on one line", u"k = \"a\" \"b\"\n", {u"k=ab"}},
      {"pieces on following lines", u"k = \"a\"\n   \"b\"\nz = \"c\"\n", {u"k=ab", u"z=c"}},
      {"escapes", u"k = \"a\\tb\\q\"\n", {u"k=a\tb\\q"}},
      {"all escapes", u"k = \"\\\"\\'\\\\\\n\\r\\t\"\n", {u"k=\"'\\\n\r\t"}},
      {"trailing text ignored", u"k = \"a\"; comment\nz = \"b\"\n", {u"k=a", u"z=b"}},
      {"unclosed quote ignored", u"k = \"abc\nz = \"b\"\n", {u"z=b"}},
      {"raw tab ends the value", u"k = \"a\tb\"\n", {}},
      {"no quotes ignored", u"k = abc\n", {}},
      {"no = ignored", u"k \"abc\"\n", {}},
      {"comment and indentation", u"  ; k = \"x\"\n\t\tk = \"y\"\n", {u"k=y"}},
      {"block value", u"k = !\"\none\ntwo\n\"!\nz = \"c\"\n", {u"k=one\ntwo\n", u"z=c"}},
      {"block on the same line", u"k = !\"one\"!\n", {u"k=one"}},
      {"block without end mark", u"k = !\"\none\n", {}},
      {"block mark at end of text", u"k = !\"\none\n\"!", {}},
      {"block keeps quotes and escapes", u"k = !\"\na \"q\" \\n\n\"!\n", {u"k=a \"q\" \\n\n"}},
      {"empty quoted", u"k = \"\"\n", {u"k="}},
  };
  for (const Case& c : cases) {
    Lines expected{u"[en]"};
    expected.insert(expected.end(), c.entries.begin(), c.entries.end());
    EXPECT_EQ(Parse(u"[en]\n" + c.body), expected) << c.what;
  }
}

TEST(LngParser, SectionsAndLimits) {
  // Entries before the first header are ignored; the rest of a header line is too.
  EXPECT_EQ(Parse(u"k = \"x\"\n[cs] trailing\nk = \"y\"\n"), (Lines{u"[cs]", u"k=y"}));
  // A code stops at a control unit, "[", "]" or "=", and is stored cut to 64 units.
  const std::u16string longCode(100, u'x');
  EXPECT_EQ(Parse(u"[" + longCode + u"]\n"), (Lines{u"[" + std::u16string(64, u'x') + u"]"}));

  // An unclosed header ends the walk after the table got its code.
  ErrorCode e = err::kOk;
  EXPECT_EQ(Parse(u"[en\nk = \"x\"\n", &e), (Lines{u"[en]"}));
  EXPECT_EQ(e, err::kWrongType);

  // Over-long keys and codes are skipped, not stored.
  const std::u16string longKey(600, u'k');
  EXPECT_EQ(Parse(u"[en]\n" + longKey + u" = \"x\"\nk = \"y\"\n"), (Lines{u"[en]", u"k=y"}));
  EXPECT_EQ(Parse(u"[" + std::u16string(600, u'c') + u"]\nk = \"x\"\n[en]\nk = \"y\"\n"), (Lines{u"[en]", u"k=y"}));

  // Texts are cut to 4095 units, quoted and block alike, also where the cut
  // falls in a later piece or on an escape; the next entry starts afresh.
  const std::u16string big(5000, u'a');
  const Lines cut = Parse(u"[en]\nq = \"" + big + u"\"\nb = !\"\n" + big + u"\"!\np = \"" +
                          std::u16string(4094, u'a') + u"\"\n \"\\tbc\"\nz = \"s\"\n");
  ASSERT_EQ(cut.size(), 5u);
  EXPECT_EQ(cut[1], u"q=" + std::u16string(4095, u'a'));
  EXPECT_EQ(cut[2], u"b=" + std::u16string(4095, u'a'));
  EXPECT_EQ(cut[3], u"p=" + std::u16string(4094, u'a') + u"\t");
  EXPECT_EQ(cut[4], u"z=s");
}

TEST(LngParser, SinkErrorEndsTheWalk) {
  Recorder r;
  r.sectionResult = err::kTableFull;
  EXPECT_EQ(ParseLng(u"[en]\nk = \"x\"\n", r), err::kTableFull);
  EXPECT_EQ(r.lines, (Lines{u"[en]"}));
}

}  // namespace
}  // namespace qv
