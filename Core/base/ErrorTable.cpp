/*
 * Holds the error codes with their texts and finds a text by key. BuiltinErrorText splits a key
 * into prefix, eight hexadecimal digits and suffix, turns the digits into a code, has FindErrorRow
 * search the table for it and lets the suffix choose the column. The search is a binary one, so
 * kRows must stay in ascending order of code. Everything handed out points to constant data of
 * static lifetime, so callers own nothing and no lock is needed.
 */
#include "Core/base/ErrorTable.h"

#include <algorithm>

namespace qv {

namespace {

// Codes without texts of their own are shown through "Error_code".
constexpr ErrorTextRow kRows[] = {
    {0x1000001, u"object '%1' doesn't exist", u"object unexist", u"%s"},
    {0x1000003, nullptr, nullptr, nullptr},
    {0x1000004, nullptr, nullptr, nullptr},
    {0x1000005, nullptr, nullptr, nullptr},
    {0x1000006, nullptr, nullptr, nullptr},
    {0x1000007, nullptr, nullptr, nullptr},
    {0x1000008, nullptr, nullptr, nullptr},
    {0x100000b, nullptr, nullptr, nullptr},
    {0x100000d, u"file '%1' not found", u"file not found", u"%s"},
    {0x100000e, nullptr, nullptr, nullptr},
    {0x100000f, nullptr, nullptr, nullptr},
    {0x1000010, nullptr, nullptr, nullptr},
    {0x1000016, nullptr, nullptr, nullptr},
    {0x1000017, nullptr, u"internal error", nullptr},
    {0x1000018, nullptr, nullptr, nullptr},
    {0x100001a, nullptr, nullptr, nullptr},
    {0x100001d, nullptr, nullptr, nullptr},
    {0x100001e, nullptr, nullptr, nullptr},
    {0x100001f, nullptr, nullptr, nullptr},
    {0x1000020, nullptr, nullptr, nullptr},
    {0x1000021, nullptr, nullptr, nullptr},
    {0x1000022, nullptr, nullptr, nullptr},
    {0x1000023, nullptr, nullptr, nullptr},
    {0x1000024, nullptr, nullptr, nullptr},
    {0x1000025, nullptr, nullptr, nullptr},
    {0x1000026, nullptr, nullptr, nullptr},
    {0x1000028, nullptr, nullptr, nullptr},
    {0x100002a, nullptr, nullptr, nullptr},
    {0x100002e, nullptr, nullptr, nullptr},
    {0x100002f, nullptr, nullptr, nullptr},
    {0x1000030, nullptr, nullptr, nullptr},
    {0x1000031, nullptr, nullptr, nullptr},
    {0x1000032, nullptr, nullptr, nullptr},
    {0x1000033, nullptr, nullptr, nullptr},
    {0x1000034, nullptr, nullptr, nullptr},
    {0x1000035, nullptr, nullptr, nullptr},
    {0x1000036, nullptr, nullptr, nullptr},
    {0x1000037, nullptr, nullptr, nullptr},
    {0x1000038, nullptr, nullptr, nullptr},
    {0x1000039, nullptr, u"bad syntax", nullptr},
    {0x100003c, nullptr, nullptr, nullptr},
    {0x100003d, nullptr, nullptr, nullptr},
    {0x100003e, nullptr, nullptr, nullptr},
    {0x100003f, nullptr, nullptr, nullptr},
    {0x1000040, nullptr, nullptr, nullptr},
    {0x1000041, nullptr, nullptr, nullptr},
    {0x1000043, nullptr, nullptr, nullptr},
    {0x1000044, u"can't open source '%1'", u"can't open given source", u"%s"},
    {0x1000046, nullptr, nullptr, nullptr},
    {0x1000047, nullptr, nullptr, nullptr},
    {0x1000048, nullptr, nullptr, nullptr},
    {0x1000049, nullptr, nullptr, nullptr},
    {0x100004a, nullptr, nullptr, nullptr},
    {0x100004b, nullptr, u"allready exists", nullptr},
    {0x1000050, nullptr, nullptr, nullptr},
    {0x1000053, nullptr, nullptr, nullptr},
    {0x1000055, nullptr, nullptr, nullptr},
    {0x1000057, nullptr, nullptr, nullptr},
    {0x100005a, nullptr, nullptr, nullptr},
    {0x100005c, nullptr, nullptr, nullptr},
    {0x100005e, nullptr, nullptr, nullptr},
    {0x100005f, nullptr, nullptr, nullptr},
    {0x1000060, nullptr, nullptr, nullptr},
    {0x1000061, nullptr, nullptr, nullptr},
    {0x1000062, nullptr, nullptr, nullptr},
    {0x1000064, nullptr, nullptr, nullptr},
    {0x1000065, nullptr, nullptr, nullptr},
    {0x1000067, nullptr, nullptr, nullptr},
    {0x1001003, nullptr, nullptr, nullptr},
    {0x1001004, nullptr, nullptr, nullptr},
    {0x1001006, nullptr, nullptr, nullptr},
    {0x1001007, nullptr, nullptr, nullptr},
    {0x1001008, nullptr, nullptr, nullptr},
    {0x1001009, nullptr, nullptr, nullptr},
    {0x100100a, nullptr, nullptr, nullptr},
    {0x100100b, nullptr, nullptr, nullptr},
    {0x100100c, nullptr, nullptr, nullptr},
    {0x100100d, nullptr, nullptr, nullptr},
    {0x100100e, nullptr, nullptr, nullptr},
    {0x100100f, nullptr, nullptr, nullptr},
    {0x1001010, nullptr, nullptr, nullptr},
    {0x1001011, nullptr, nullptr, nullptr},
    {0x1001012, u"can't access source '%1'", u"source is not accesible", u"%s"},
    {0x1001013, nullptr, nullptr, nullptr},
    {0x1001014, nullptr, nullptr, nullptr},
    {0x1001015, u"component '%1' doesn't exist in system", u"component unexist", u"%z"},
    {0x1001016, nullptr, nullptr, nullptr},
    {0x1001017, nullptr, nullptr, nullptr},
    {0x1001018, nullptr, nullptr, nullptr},
    {0x1001019, nullptr, nullptr, nullptr},
    {0x100101a, nullptr, nullptr, nullptr},
    {0x3000001, nullptr, nullptr, nullptr},
    {0x3000002, nullptr, nullptr, nullptr},
    {0x4000001, nullptr, nullptr, nullptr},
    {0x4000004, nullptr, nullptr, nullptr},
    {0x4000005, nullptr, nullptr, nullptr},
    {0x4000006, nullptr, nullptr, nullptr},
    {0x4000007, nullptr, nullptr, nullptr},
    {0x4000008, nullptr, nullptr, nullptr},
    {0x4000009, nullptr, nullptr, nullptr},
    {0x400000a, nullptr, nullptr, nullptr},
    {0x400000b, nullptr, nullptr, nullptr},
    {0x400000c, nullptr, nullptr, nullptr},
    {0x400000d, nullptr, nullptr, nullptr},
    {0x400000e, nullptr, nullptr, nullptr},
    {0x400000f, nullptr, nullptr, nullptr},
    {0x4000011, nullptr, nullptr, nullptr},
    {0x4000012, nullptr, nullptr, nullptr},
    {0x4000013, nullptr, nullptr, nullptr},
    {0x4000014, nullptr, nullptr, nullptr},
};

constexpr const char16_t* kGeneralError = u"general error [%1]";
constexpr const char16_t* kConsoleAttach = u"couldn't attach console.";

// Compares whole strings: the loop stops at the first difference or at the end of a, so only
// strings that also end together are equal, and "s" does not match "short". Neither pointer may be
// null.
bool Equal(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// A terminating zero also yields -1, which is what stops the digit loop at the end of a short key.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;  // keys are built with lower-case digits
}

}  // namespace

std::span<const ErrorTextRow> ErrorTable() { return kRows; }

// Null means the code is not in the table; a row that is found may still have null texts, as
// 0x1000003 has.
const ErrorTextRow* FindErrorRow(ErrorCode code) {
  const auto* end = std::end(kRows);
  // Finds the first row whose code is not below the wanted one, which need not be equal: 0x1000002
  // stops at 0x1000003 and gives null. A code above the last row gives end, which must be tested
  // before it is read.
  const auto* it = std::lower_bound(std::begin(kRows), end, code,
                                    [](const ErrorTextRow& row, ErrorCode c) { return row.code < c; });
  return it != end && it->code == code ? it : nullptr;
}

const char16_t* BuiltinErrorText(const char16_t* key) {
  if (!key) return nullptr;
  static constexpr char16_t kPrefix[] = u"Error_";
  // A key shorter than the prefix fails at its own terminating zero, so nothing beyond its end is
  // read.
  for (int i = 0; kPrefix[i]; ++i)
    if (key[i] != kPrefix[i]) return nullptr;
  // 6 is the length of kPrefix without its terminating zero; the two must change together.
  const char16_t* rest = key + 6;
  // The named keys come before the digits, since the o in "code" and "console_attach" is no
  // hexadecimal digit and the loop below would return null.
  if (Equal(rest, u"code")) return kGeneralError;
  if (Equal(rest, u"console_attach")) return kConsoleAttach;
  std::uint32_t code = 0;
  for (int i = 0; i < 8; ++i) {
    const int digit = HexValue(rest[i]);
    if (digit < 0) return nullptr;
    // Eight digits of four bits fill the 32 bits exactly: "01000001" becomes 0x1000001.
    code = code << 4 | static_cast<std::uint32_t>(digit);
  }
  const ErrorTextRow* row = FindErrorRow(static_cast<ErrorCode>(code));
  if (!row) return nullptr;
  // Eight digits were read, so rest + 8 is at most the terminating zero. For code 0x100000d, no
  // suffix gives "file '%1' not found", "s" gives "file not found" and "_fmt" gives "%s".
  const char16_t* suffix = rest + 8;
  // No other column stands in for a missing one: Error_01000017 gives null though its row has a
  // short text.
  if (!*suffix) return row->longText;
  if (Equal(suffix, u"s")) return row->shortText;
  if (Equal(suffix, u"_fmt")) return row->argFormats;
  return nullptr;
}

}  // namespace qv
