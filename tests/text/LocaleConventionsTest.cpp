// The C library's locale conventions as the provider's source: fixed inputs
// in the library's own forms, so no test needs a locale installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/text/WinLocaleProvider.h"

namespace qv {
namespace {

using namespace localeconv;

std::u16string Item(const LocaleSource& source, std::uint32_t item) {
  QvPtr<WinLocaleProvider> p = QvPtr<WinLocaleProvider>::Adopt(NewObject<WinLocaleProvider>(source));
  char16_t buf[64];
  EXPECT_EQ(p->GetString(item, buf, 64), err::kOk) << item;
  return buf;
}

// nl_langinfo gives a zero-valued item as an empty text, and an open one as
// CHAR_MAX, which the library stores as 0xff (and localeconv reports as 0x7f).
TEST(LocaleConventions, NumericBytes) {
  const struct {
    const char* item;
    bool given;
    std::int32_t value;
  } cases[] = {{"", true, 0}, {"\x01", true, 1}, {"\x04", true, 4}, {"\xff", false, -1}, {"\x7f", false, -1}};
  for (const auto& c : cases) {
    std::int32_t v = -1;
    EXPECT_EQ(NumericByte(c.item, &v), c.given) << int(static_cast<unsigned char>(c.item[0]));
    EXPECT_EQ(v, c.value);
  }
  std::int32_t v = 7;
  EXPECT_FALSE(NumericByte(nullptr, &v));
  EXPECT_EQ(v, 7);
}

// p_cs_precedes, p_sep_by_space, n_cs_precedes, n_sep_by_space as three
// locales have them, with their currency symbols.
TEST(LocaleConventions, CurrencyPatterns) {
  const struct {
    const char* what;
    MonetaryItems items;
    const char16_t* symbol;
    const char16_t* positive;
    const char16_t* negative;
  } cases[] = {
      {"de_DE", {0, 1, 0, 1}, u"\u20ac", u"%1 \u20ac", u"-%1 \u20ac"},
      {"en_US", {1, 0, 1, 0}, u"$", u"$%1", u"$-%1"},
      {"fr_CH", {1, 1, 1, 1}, u"CHF", u"CHF %1", u"CHF -%1"},
      {"nothing given", {}, u"$", u"$%1", u"$-%1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LocaleSource source;
    source.currency = c.symbol;
    MonetaryChoices(c.items, source);
    EXPECT_EQ(Item(source, 35), c.positive);
    EXPECT_EQ(Item(source, 36), c.negative);
  }
}

// T_FMT of C, en_US and fi_FI: a "." of the library's picture stays a ".".
TEST(LocaleConventions, TimePicturesKeepTheirSeparators) {
  const struct {
    const char* format;
    const char16_t* full;
    const char16_t* cut;
  } cases[] = {
      {"%H:%M:%S", u"hf02:mf02:sf02", u"hf02:mf02"},
      {"%r", u"hf02x:mf02:sf02 x", u"hf02x:mf02:sf02 x"},
      {"%H.%M.%S", u"hf02.mf02.sf02", u"hf02.mf02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    LocaleSource source;
    TimeFromStrftime(c.format, source);
    EXPECT_EQ(Item(source, 14), c.full);
    EXPECT_EQ(Item(source, 13), c.cut);
  }
}

// The C locale leaves every monetary convention open (CHAR_MAX): the
// en-US patterns stay.
TEST(LocaleConventions, TheCLocaleKeepsTheDefaultCurrency) {
  const char* saved = std::getenv("LC_ALL");
  const std::string keep = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  const LocaleSource source = ReadPlatformLocale();
  if (saved) {
    setenv("LC_ALL", keep.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  EXPECT_EQ(Item(source, 35), u"$%1");
  EXPECT_EQ(Item(source, 36), u"$-%1");
  EXPECT_EQ(Item(source, 14), u"hf02:mf02:sf02");
}

}  // namespace
}  // namespace qv
