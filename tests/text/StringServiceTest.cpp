// The string service object, wildcard matching and the code-page conversions.
#include <gtest/gtest.h>

#include <string>

#include "Core/interfaces/ServicePointers.h"
#include "Core/text/CharsetService.h"
#include "Core/text/StringService.h"

namespace {

using namespace qv;

class StringServiceTest : public ::testing::Test {
 protected:
  // Prepares the shared services for this suite itself, so its tests do not depend on another
  // suite having run.
  static void SetUpTestSuite() {
    TheCharsetService().Start(1);
    TheStringService().BindCharset(&TheCharsetService());
  }
  IStringService* s = &TheStringService();
};

TEST_F(StringServiceTest, PublishedAndAnswersItsInterfaces) {
  EXPECT_EQ(Services().strings, static_cast<IStringService*>(&TheStringService()));
  IComponentInfo* info = nullptr;
  // Hands out a reference to the shared service, not a new object: the pointer queried below
  // equals s. The reference is given back at the end of the test.
  CreateStringService(&info);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetClassId(), kClsStringService);
  EXPECT_EQ(info->GetVersion(), 0x100u);
  void* out = nullptr;
  EXPECT_EQ(info->QueryInterface(kIidStringService, &out), err::kOk);
  EXPECT_EQ(out, static_cast<void*>(s));
  // A successful query adds a reference, so each one is matched by a Release. The void pointer has
  // to be cast to the very interface that was asked for, as another base may lie at a different
  // address.
  static_cast<IStringService*>(out)->Release();
  EXPECT_EQ(info->QueryInterface(0x1234, &out), err::kNoInterface);
  EXPECT_EQ(info->QueryInterface(kIidService, &out), err::kOk);
  static_cast<IQvService*>(out)->Release();
  // For an interface it knows, Supports answers 0x100, the same number as GetVersion, and 0
  // otherwise.
  EXPECT_EQ(info->Supports(kIidStringService), 0x100);
  EXPECT_EQ(info->Supports(kIidService), 0x100);
  EXPECT_EQ(info->Supports(kIidComponentInfo), 0);
  info->Release();
}

TEST_F(StringServiceTest, StartBindsTheCharsetServiceAndStopLetsItGo) {
  StringService own;
  own.Start(1);
  EXPECT_EQ(own.CompareNoCase(u"\u0391", u"\u03b1"), 0);  // Greek folds through the case table
  // Stop(2) leaves the character-set service bound; Stop(1), with the number given to Start, lets
  // it go.
  own.Stop(2);
  EXPECT_EQ(own.CompareNoCase(u"\u0391", u"\u03b1"), 0);
  own.Stop(1);
  EXPECT_NE(own.CompareNoCase(u"\u0391", u"\u03b1"), 0);  // ASCII only
  // own goes out of scope here, so the published pointer has to name the shared service for later
  // tests.
  Services().strings = &TheStringService();
}

TEST_F(StringServiceTest, WildcardTable) {
  // The result is 0 for a match and 1 for none, so it must not be read as a bool. A star may match
  // nothing and must be retried further on: "*ab" on "xaxab" fails at the first "a" and matches at
  // the second. A "[" without a closing bracket stands for itself.
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    std::int32_t result;
  };
  const Case cases[] = {
      {u"abc", u"*", 0},        {u"", u"*", 0},          {u"abc", u"a?c", 0},
      {u"abc", u"[xa]bc", 0},   {u"]bc", u"[xa]bc", 0},  {u"ybc", u"[xa]bc", 1},
      {u"ABC", u"abc", 1},      {u"abc", u"abc*", 0},    {u"abcd", u"abc*", 0},
      {u"ab", u"a*b", 1},       {u"axb", u"a*b", 0},     {u"a.b.txt", u"*.txt", 0},
      {u"xaxab", u"*ab", 0},    {u"ab", u"abc", 1},      {u"abc", u"ab", 1},
      {u"a[b", u"a[b", 0},      {u"readme", u"*.txt", 1}, {u"a.txt.bak", u"*.txt", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s->WildcardMatch(c.text, c.pattern), c.result)
        << std::string(c.text, c.text + s->Length(c.text)) << " ~ "
        << std::string(c.pattern, c.pattern + s->Length(c.pattern));
  }
  EXPECT_EQ(s->WildcardMatch(nullptr, u"*"), 0);
}

TEST_F(StringServiceTest, WideToMultiByte) {
  char d[8];
  std::int32_t len = -1;
  EXPECT_EQ(s->WideToMultiByte(d, 8, u"a\u20ac\u2122\u4e00", &len), err::kOk);
  EXPECT_EQ(std::string(d), "a\x80\x99?");  // CP_1252; a unit it cannot hold is "?"
  EXPECT_EQ(len, 4);
  // On a cut the length tells what was written, not what would be needed: 3 bytes and the
  // terminator fill the 4 elements.
  EXPECT_EQ(s->WideToMultiByte(d, 4, u"abcdef", &len), err::kBufferTooSmall);
  EXPECT_EQ(std::string(d), "abc");
  EXPECT_EQ(len, 3);
  EXPECT_EQ(s->WideToMultiByte(d, 0, u"a", &len), err::kInvalidArg);

  char n[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(s->WideToMultiByteN(n, 4, u"xy", 2, &len), err::kOk);
  EXPECT_EQ(std::string(n, 4), "xy##");  // no terminator
  // This form writes no terminator and can use the whole buffer: both elements are filled, where
  // the terminated form would stop after one.
  EXPECT_EQ(s->WideToMultiByteN(n, 2, u"xyz", 3, &len), err::kBufferTooSmall);
  EXPECT_EQ(len, 2);
}

TEST_F(StringServiceTest, MultiByteToWide) {
  char16_t d[8];
  std::int32_t len = -1;
  EXPECT_EQ(s->MultiByteToWide(d, 8, "a\x80\x99", &len), err::kOk);
  EXPECT_EQ(std::u16string(d), u"a\u20ac\u2122");
  EXPECT_EQ(len, 3);
  EXPECT_EQ(s->MultiByteToWide(d, 3, "abcd", &len), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(d), u"ab");
  // The counted form does not stop at a zero byte; it converts all 3 bytes and the zero becomes a
  // zero unit.
  EXPECT_EQ(s->MultiByteToWideN(d, 8, "x\0y", 3, &len), err::kOk);
  EXPECT_EQ(std::u16string(d, 3), std::u16string(u"x\0y", 3));
  EXPECT_EQ(s->MultiByteToWideN(d, 2, "xyz", 3, &len), err::kBufferTooSmall);
  EXPECT_EQ(len, 2);
}

}  // namespace
