// The kernel formats its texts with the string service when there is one and
// with its own small formatter otherwise; both must give the same texts.
#include "Core/kernel/KernelFormat.h"
#include "Core/text/StringService.h"
#include "support/KernelFixture.h"

namespace qvtest {
namespace {

// Runs the same checks on the kernel's text formatting once with the string service and once
// without it. The fixture sets or clears the service pointer after the base setup, so each test
// body is written once and has to pass on both paths. The tests cover plain conversions, messages
// with numbered arguments, and the error texts the kernel builds from them.
class KernelFormatTest : public KernelTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    Services().strings = GetParam() ? static_cast<IStringService*>(&TheStringService()) : nullptr;
  }
};

template <class... Args>
std::u16string Formatted(const char16_t* fmt, Args... args) {
  char16_t buf[64];
  KernelFormat(buf, 64, fmt, args...);
  return buf;
}

TEST_P(KernelFormatTest, PrintfConversions) {
  // The %z form splits the sixteen hex digits 3-11-2: D41, C422EB21EB0, 1D. In %05d the sign
  // counts towards the width, so -42 gives -0042. An unknown conversion such as %q is copied as it
  // stands.
  const std::pair<std::u16string, const char16_t*> cases[] = {
      {Formatted(u"%s|%5s|%-4s|%.2s", u"ab", u"cd", u"e", u"xyz"), u"ab|   cd|e   |xy"},
      {Formatted(u"%d %+d % d %05d %-4d|", -12, 3, 4, -42, 7), u"-12 +3  4 -0042 7   |"},
      {Formatted(u"%x %X %08x %#x %o", 255u, 255u, 0x1000006u, 16u, 8u), u"ff FF 01000006 0x10 10"},
      {Formatted(u"%z", 0xd41c422eb21eb01dULL), u"{D41-C422EB21EB0-1D}"},
      {Formatted(u"%Z", 0xd41c422eb21eb01dULL), u"D41C422EB21EB01D"},
      {Formatted(u"%c%c 100%% %q", u'o', u'k'), u"ok 100% %q"},
      {Formatted(u"%*d|%s", 4, 5, static_cast<const char16_t*>(nullptr)), u"   5|<NULL>"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // The output is cut to the room and always terminated.
  char16_t buf[4];
  EXPECT_EQ(KernelFormat(buf, 4, u"%s", u"abcdef"), 3);
  EXPECT_EQ(std::u16string(buf), u"abc");
}

TEST_P(KernelFormatTest, PositionalMessages) {
  char16_t buf[64];
  // The second format describes the arguments, and the first places them by number. "x y" stays
  // one argument despite its space.
  EXPECT_EQ(KernelFormatMessage(buf, 64, u"%2 before %1, 100%%", u"%s %d", u"x y", 5), 0);
  EXPECT_EQ(std::u16string(buf), u"5 before x y, 100%");
  // An argument that does not exist prints nothing.
  EXPECT_EQ(KernelFormatMessage(buf, 64, u"[%3]", u"%s", u"a"), 0);
  EXPECT_EQ(std::u16string(buf), u"[]");
  EXPECT_EQ(KernelFormatMessage(buf, 64, u"no args %1", nullptr), 0);
  EXPECT_EQ(std::u16string(buf), u"no args ");
  // Cutting is no error here: room for 6 keeps five characters and the terminator, and the result
  // is still 0.
  EXPECT_EQ(KernelFormatMessage(buf, 6, u"%1", u"%s", u"abcdefgh"), 0);
  EXPECT_EQ(std::u16string(buf), u"abcde");
}

TEST_P(KernelFormatTest, ErrorTextsDoNotDependOnTheFormatter) {
  kernel.SetErrorF(-err::kNoSuchClass, 0x7eb6e88461ad9a00ULL);
  std::u16string text;
  EXPECT_EQ(LastError(&text), err::kNoSuchClass);
  EXPECT_EQ(text, u"component '{7EB-6E88461AD9A-00}' doesn't exist in system");
  kernel.SetErrorF(err::kTimeout);
  LastError(&text);
  EXPECT_EQ(text, u"general error [0100100f]");
}

INSTANTIATE_TEST_SUITE_P(Formatters, KernelFormatTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "StringService" : "KernelOwn";
                         });

}  // namespace
}  // namespace qvtest
