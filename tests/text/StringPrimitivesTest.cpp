// The bounded UTF-16 and 8-bit primitives of the string service.
#include <gtest/gtest.h>

#include <string>

#include "Core/interfaces/ServicePointers.h"
#include "Core/text/CharsetService.h"
#include "Core/text/StringService.h"

namespace {

using namespace qv;

class StringPrimitives : public ::testing::Test {
 protected:
  // Runs once before the first test. The Greek and accented cases below need the character-set
  // service bound; without it the string service folds ASCII only.
  static void SetUpTestSuite() {
    TheCharsetService().Start(1);
    TheStringService().BindCharset(&TheCharsetService());
  }
  IStringService* s = &TheStringService();
};

TEST_F(StringPrimitives, CopyAndCopyNCutRules) {
  char16_t d[10];
  // The size counts the terminator, so 3 elements hold two units and the zero. The text is cut and
  // still terminated, and the result reports the cut.
  EXPECT_EQ(s->Copy(d, 3, u"abc"), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(d), u"ab");
  // A marker: with size 0 there is no room even for a terminator, so nothing may be written.
  d[0] = u'z';
  EXPECT_EQ(s->Copy(d, 0, u"abc"), err::kBufferTooSmall);
  EXPECT_EQ(d[0], u'z');
  EXPECT_EQ(s->Copy(d, 4, u"abc"), err::kOk);
  EXPECT_EQ(s->Copy(nullptr, 4, u"abc"), err::kInvalidArg);

  // Being cut by n is reported just like being cut by the buffer: 10 elements have room for all
  // six units, but n = 3 leaves "def" behind.
  EXPECT_EQ(s->CopyN(d, 10, u"abcdef", 3), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(d), u"abc");
  EXPECT_EQ(s->CopyN(d, 10, u"abcdef", 10), err::kOk);
  EXPECT_EQ(std::u16string(d), u"abcdef");
  // n = 0 still writes the terminator, and the result says that source text was left over.
  EXPECT_EQ(s->CopyN(d, 10, u"abc", 0), err::kBufferTooSmall);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(s->CopyN(d, 3, u"abcdef", 10), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(d), u"ab");
}

TEST_F(StringPrimitives, CatAndCatN) {
  char16_t d[8] = u"ab";
  // The size is that of the whole buffer, not of the free part: "ab", one more unit and the
  // terminator fill 4 elements.
  EXPECT_EQ(s->Cat(d, 4, u"cd"), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(d), u"abc");

  // No terminator lies within the 4 elements, so there is no end to append at. Cat reports damage
  // and puts a zero in the last element, which costs the "z".
  char16_t full[4] = {u'w', u'x', u'y', u'z'};
  EXPECT_EQ(s->Cat(full, 4, u"q"), err::kDamaged);
  EXPECT_EQ(std::u16string(full), u"wxy");

  // CatN treats its two limits differently. A cut by n is no error, unlike in CopyN: n = 1 adds
  // "c" and returns kOk. Reaching the buffer's end is one even if nothing is lost: "abcd" and its
  // terminator fill 5 elements exactly, yet the result is kBufferTooSmall.
  struct Case {
    std::int32_t size, n;
    const char16_t* expect;
    ErrorCode result;
  };
  const Case cases[] = {
      {5, 9, u"abcd", err::kBufferTooSmall},  // src ends exactly at the last element
      {5, 1, u"abc", err::kOk},
      {8, 9, u"abcd", err::kOk},
      {8, 0, u"ab", err::kOk},
  };
  for (const Case& c : cases) {
    char16_t t[8] = u"ab";
    EXPECT_EQ(s->CatN(t, c.size, u"cd", c.n), c.result) << c.size << " " << c.n;
    EXPECT_EQ(std::u16string(t), c.expect);
  }
  EXPECT_EQ(s->CatN(d, 8, u"x", -1), err::kInvalidArg);
}

TEST_F(StringPrimitives, FillMoveAndRaw) {
  char16_t d[6] = u"abc";
  // With n = 0 the fill runs up to the existing terminator, here three units, and keeps it.
  EXPECT_EQ(s->Fill(d, 6, u'x', 0), err::kOk);
  EXPECT_EQ(std::u16string(d), u"xxx");
  // n = 0 never looks past the given size, even without a terminator.
  char16_t open[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(s->Fill(open, 2, u'y', 0), err::kOk);
  EXPECT_EQ(open[1], u'y');
  EXPECT_EQ(open[2], u'c');
  // A fill that is cut writes size - 1 = 2 units and adds no terminator, so the third element
  // keeps its "x".
  EXPECT_EQ(s->Fill(d, 3, u'q', 5), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(d, 3), u"qqx");
  EXPECT_EQ(s->Fill(d, 3, u'q', -1), err::kInvalidArg);

  char16_t m[10] = u"abcdef";
  // The target starts inside the source, so copying from the front would overwrite "cd" before it
  // was read; the units have to be taken from the end or through a copy.
  EXPECT_EQ(s->Move(m + 2, 8, m), err::kOk);  // overlapping, to the right
  EXPECT_EQ(std::u16string(m), u"ababcdef");
  EXPECT_EQ(s->Move(m, 0, m + 2), err::kOk);  // size 0: unbounded towards the front
  EXPECT_EQ(std::u16string(m), u"abcdef");
  // Size 0 is accepted only when the target lies before the source; towards the back a real size
  // is needed.
  EXPECT_EQ(s->Move(m + 1, 0, m), err::kBufferTooSmall);

  char16_t r[4] = {u'1', u'2', u'3', u'4'};
  // Exactly n units are moved and no terminator is added, so "34" stays behind "ab".
  EXPECT_EQ(s->MoveRaw(r, 4, u"ab", 2), err::kOk);
  EXPECT_EQ(std::u16string(r, 4), u"ab34");
  // As with Fill, a cut move writes size - 1 units: one "x", while the "b" after it stays.
  EXPECT_EQ(s->MoveRaw(r, 2, u"xyz", 3), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(r, 4), u"xb34");
}

TEST_F(StringPrimitives, CopyNPadAndRight) {
  char16_t d[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  EXPECT_EQ(s->CopyNPad(d, 6, u"ab", 4), err::kOk);
  // The length is given because the text has zeros inside; a plain literal would end at the first
  // one. The two "#" show that padding stops at n = 4, not at the buffer's end.
  EXPECT_EQ(std::u16string(d, 6), std::u16string(u"ab\0\0##", 6));
  EXPECT_EQ(s->CopyNPad(d, 3, u"xyz", 3), err::kBufferTooSmall);
  EXPECT_EQ(d[0], u'x');
  EXPECT_EQ(d[2], 0);  // untouched beyond dstChars - 1 units

  char16_t r[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  EXPECT_EQ(s->Right(r, 6, u"abcdef", 2), err::kOk);
  EXPECT_EQ(std::u16string(r, 3), u"ef#");  // no terminator
  // Asking for more units than the text has gives the whole text and is no error.
  EXPECT_EQ(s->Right(r, 6, u"ab", 5), err::kOk);
  EXPECT_EQ(std::u16string(r, 3), u"ab#");
}

TEST_F(StringPrimitives, Comparisons) {
  EXPECT_EQ(s->Compare(u"abc", u"abd"), -1);
  EXPECT_EQ(s->Compare(u"ab", u"abc"), -1);
  EXPECT_EQ(s->Compare(u"\u00e9", u"z"), 1);  // unsigned units
  // The bytes are compared unsigned as well. As a signed char, 0xE9 would be negative and sort
  // before "z".
  EXPECT_EQ(s->CompareA("\xe9", "z"), 1);
  // This -1 is the difference "c" - "d", not a fixed value. With "z" the difference is 99 - 122 =
  // -23, so callers may rely only on the sign of CompareN.
  EXPECT_EQ(s->CompareN(u"abc", u"abd", 3), -1);
  EXPECT_EQ(s->CompareN(u"abc", u"abz", 2), 0);
  EXPECT_EQ(s->CompareN(u"abc", u"abz", 3), u'c' - u'z');  // not clamped
  EXPECT_EQ(s->CompareN(u"x", u"y", 0), 0);

  EXPECT_EQ(s->CompareNoCase(u"Hello", u"hELLO"), 0);
  EXPECT_EQ(s->CompareNoCase(u"a", u"B"), -1);
  EXPECT_EQ(s->CompareNoCase(u"\u0391\u03a3", u"\u03b1\u03c3"), 0);  // Greek through the case table
  // The error comes back through the same return value as the ordering, so a caller that may pass
  // null has to check for it first.
  EXPECT_EQ(s->CompareNoCase(nullptr, u"a"), err::kInvalidArg);
  std::int32_t extra = 0;
  EXPECT_EQ(s->CompareNNoCase(u"ABC", u"ab", 3, &extra), 1);  // b's terminator takes part
  EXPECT_EQ(extra, 1);
  // n = 2 stops before "C" meets "d", and the count pointer may be null.
  EXPECT_EQ(s->CompareNNoCase(u"ABC", u"abd", 2, nullptr), 0);
  EXPECT_EQ(s->CompareNoCaseA("ABC", "abc"), 0);
  EXPECT_EQ(s->CompareNoCaseA("\xc9", "\xe9"), -1);  // ASCII only
  std::int32_t expected = 3;
  EXPECT_EQ(s->CompareNNoCaseA("ABC", "abc", 3, &expected), 0);
  EXPECT_EQ(s->CompareNNoCaseA("ABC", "abc", 2, &expected), -1);  // count differs from the expected one
}

TEST_F(StringPrimitives, Searches) {
  const char16_t* t = u"a,b;c,d";
  EXPECT_EQ(s->FindChar(t, u','), t + 1);
  // The two searches differ for a zero unit: FindChar does not find the terminator, while
  // FindLastChar returns its position, t + 7.
  EXPECT_EQ(s->FindChar(t, 0), nullptr);
  EXPECT_EQ(s->FindLastChar(t, u','), t + 5);
  EXPECT_EQ(s->FindLastChar(t, 0), t + 7);
  EXPECT_EQ(s->FindAnyOf(t, u";x"), t + 3);
  // SpanOf counts the leading units that are in the set, SpanExcept those before the first one
  // that is.
  EXPECT_EQ(s->SpanOf(u"aabx", u"ab"), 3);
  EXPECT_EQ(s->SpanExcept(u"abc;d", u";,"), 3);
  EXPECT_EQ(s->FindString(t, u"c,"), t + 4);
  // An empty search text matches at the start, but not in an empty text, where the result is null.
  EXPECT_EQ(s->FindString(t, u""), t);
  EXPECT_EQ(s->FindString(u"", u""), nullptr);
  EXPECT_EQ(s->FindString(u"abc", u"abcd"), nullptr);
  EXPECT_EQ(s->Length(nullptr), 0);
  // The byte 0xE9 has to be widened as unsigned to equal the int 0xE9; a signed char would give a
  // negative number and miss it.
  EXPECT_NE(s->FindCharA("ab\xe9", 0xE9), nullptr);
  EXPECT_EQ(s->FindCharA("ab\xe9", 0x1E9), nullptr);  // above 0xFF never matches
}

TEST_F(StringPrimitives, CaseMapping) {
  char16_t d[8];
  // U+0130 becomes the single unit "i", so the result here is as long as the source.
  EXPECT_EQ(s->ToLower(d, 8, u"AB\u0130\u00c9"), err::kOk);
  EXPECT_EQ(std::u16string(d), u"abi\u00e9");
  EXPECT_EQ(s->ToUpper(d, 8, u"ab\u03b5"), err::kOk);
  EXPECT_EQ(std::u16string(d), u"AB\u03f5");
  // Case mapping cuts as Copy does: two units and a terminator fit into 3 elements.
  EXPECT_EQ(s->ToUpper(d, 3, u"abc"), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(d), u"AB");
  char a[8];
  // The 8-bit form maps ASCII letters only, so 0xE9 stays as it is although the wide form would
  // map that letter.
  EXPECT_EQ(s->ToUpperA(a, 8, "ab\xe9"), err::kOk);
  EXPECT_EQ(std::string(a), "AB\xe9");
  EXPECT_EQ(s->ToLowerA(a, 3, "ABC"), err::kBufferTooSmall);
  EXPECT_EQ(std::string(a), "ab");
}

TEST_F(StringPrimitives, CaseMappingWithoutCharsetFallsBackToAscii) {
  StringService own;  // never started: no character-set service bound
  char16_t d[8];
  EXPECT_EQ(own.ToLower(d, 8, u"AB\u00c9"), err::kOk);
  EXPECT_EQ(std::u16string(d), u"ab\u00c9");
  EXPECT_EQ(own.CompareNoCase(u"ABC", u"abc"), 0);
  EXPECT_EQ(own.CompareNNoCase(u"ABx", u"aby", 2, nullptr), 0);
  // own is destroyed when this test ends, so the published pointer is left on the shared service,
  // which later tests can still use.
  Services().strings = &TheStringService();
}

TEST_F(StringPrimitives, Token) {
  char16_t d[8];
  // Fields count from 0, and two separators in a row enclose an empty field that is found. A
  // separator at the end opens no further field, and an empty text has none at all: both give
  // kFileNotFound, with an empty string in the buffer.
  struct Case {
    const char16_t* text;
    std::int32_t index;
    ErrorCode result;
    const char16_t* field;
  };
  const Case cases[] = {
      {u"a,,b", 0, err::kOk, u"a"},           {u"a,,b", 1, err::kOk, u""},
      {u"a,,b", 2, err::kOk, u"b"},           {u"a,,b", 3, err::kFileNotFound, u""},
      {u"a,", 1, err::kFileNotFound, u""},    {u"", 0, err::kFileNotFound, u""},
      {u"abcdefghij", 0, err::kBufferTooSmall, u"abcdefg"},
  };
  // d keeps the last field between rounds, so a case that finds nothing passes only if Token
  // itself empties the buffer.
  for (const Case& c : cases) {
    EXPECT_EQ(s->Token(d, 8, c.index, c.text, u',', nullptr), c.result) << c.index;
    EXPECT_EQ(std::u16string(d), c.field);
  }
  EXPECT_EQ(s->Token(d, 8, -1, u"a", u',', nullptr), err::kInvalidArg);

  const char16_t* text = u"a,,b";
  const char16_t* cursor = nullptr;
  std::u16string walked;
  // The first call takes field 0 and sets the cursor. Later calls pass index 1, which means one
  // field on from the cursor, so the text is not scanned from its start each time. The walk gives
  // "a", "" and "b", then fails and ends the loop.
  for (std::int32_t i = 0;; i = 1) {
    if (s->Token(d, 8, i, text, u',', &cursor) != err::kOk) break;
    walked += d;
    walked += u'|';
  }
  EXPECT_EQ(walked, u"a||b|");

  char a[4];
  // For a negative index the 8-bit form answers kFileNotFound, where the wide form answers
  // kInvalidArg.
  EXPECT_EQ(s->TokenA(a, 4, -1, "x", ',', nullptr), err::kFileNotFound);
  EXPECT_EQ(s->TokenA(a, 4, 1, "x;yz", ';', nullptr), err::kOk);
  EXPECT_EQ(std::string(a), "yz");
}

TEST_F(StringPrimitives, InsertAndReplaceAll) {
  char16_t d[4] = u"abc";
  EXPECT_EQ(s->Insert(d, 4, u"xy", 0), err::kOk);  // the tail is cut silently
  EXPECT_EQ(std::u16string(d), u"xya");
  char16_t e[3] = u"a";
  // Here the inserted text itself does not fit, and that is reported; in the case above only the
  // old tail was lost, which is not.
  EXPECT_EQ(s->Insert(e, 3, u"xy", 1), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(e), u"ax");
  char16_t f[8] = u"ab";
  // The position may equal the length, which appends, but may not go beyond it.
  EXPECT_EQ(s->Insert(f, 8, u"x", 3), err::kInvalidArg);  // beyond the text
  EXPECT_EQ(s->Insert(f, 8, u"x", 2), err::kOk);
  EXPECT_EQ(std::u16string(f), u"abx");

  // Only a cut inside the new text is an error. With size 7, "a::b::c" loses its "c" and the
  // result is still kOk; with size 5, "abxyz" is cut within "xyz" and gives kBufferTooSmall.
  struct Case {
    const char16_t* text;
    std::int32_t size;
    const char16_t* oldText;
    const char16_t* newText;
    ErrorCode result;
    const char16_t* expect;
  };
  const Case cases[] = {
      {u"a.b", 16, u".", u"..", err::kOk, u"a..b"},
      {u"x.~link", 16, u".~link", u"", err::kOk, u"x"},
      {u"a-b-c", 16, u"-", u"+", err::kOk, u"a+b+c"},
      {u"aaa", 16, u"a", u"aa", err::kOk, u"aaaaaa"},  // new text is never searched again
      {u"a.b.c", 7, u".", u"::", err::kOk, u"a::b::"},  // the tail is cut at the buffer's end
      {u"ab.", 5, u".", u"xyz", err::kBufferTooSmall, u"abxy"},
      {u"abc", 16, u"", u"x", err::kInvalidArg, u"abc"},  // an empty old text matches everywhere
  };
  for (const Case& c : cases) {
    char16_t buf[16];
    s->Copy(buf, 16, c.text);
    // The new text comes before the old one in the argument list; swapping them compiles without a
    // warning.
    EXPECT_EQ(s->ReplaceAll(buf, c.size, c.newText, c.oldText), c.result) << std::string(c.text, c.text + 1);
    EXPECT_EQ(std::u16string(buf), c.expect);
  }
  char a[8] = "a.b";
  EXPECT_EQ(s->ReplaceAllA(a, 8, "--", "."), err::kOk);
  EXPECT_EQ(std::string(a), "a--b");
}

TEST_F(StringPrimitives, Trim) {
  char16_t d[16] = u" \t\r x \n ";
  EXPECT_EQ(s->TrimLeft(d), err::kOk);
  EXPECT_EQ(std::u16string(d), u"\r x \n ");  // CR is not a blank
  // TrimRight takes the trailing space, line feed and space, and stops at "x".
  EXPECT_EQ(s->TrimRight(d), err::kOk);
  EXPECT_EQ(std::u16string(d), u"\r x");
  // A text of blanks only ends up empty, so neither end may run past the other.
  char16_t blank[4] = u"   ";
  EXPECT_EQ(s->Trim(blank), err::kOk);
  EXPECT_EQ(blank[0], 0);
  char a[8] = "  ab ";
  EXPECT_EQ(s->TrimA(a), err::kOk);
  EXPECT_EQ(std::string(a), "ab");
  EXPECT_EQ(s->Trim(nullptr), err::kInvalidArg);
}

}  // namespace
