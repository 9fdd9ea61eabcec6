// A bounded UTF-16 text builder for the heap's names and damage reports; the
// heap cannot use the string service, which allocates from it.
#pragma once

#include <cstdint>

#include "Core/platform/BoundedCopy.h"

namespace qv::heap {

template <std::int32_t N>
class HeapText {
 public:
  HeapText& Add(const char16_t* text) {
    for (std::int32_t i = 0; text && text[i] && len_ < N - 1; ++i) buf_[len_++] = text[i];
    buf_[len_] = 0;
    return *this;
  }
  HeapText& Dec(std::int64_t value) {
    char16_t digits[24];
    std::int32_t n = 0;
    const bool negative = value < 0;
    std::uint64_t v = negative ? std::uint64_t(-(value + 1)) + 1 : std::uint64_t(value);
    do {
      digits[n++] = char16_t(u'0' + v % 10);
      v /= 10;
    } while (v);
    if (negative) digits[n++] = u'-';
    return Reverse(digits, n);
  }
  // Lowercase hexadecimal, as "%x".
  HeapText& Hex(std::uint64_t value) { return HexDigits(value, 1, u"0123456789abcdef"); }
  // A pointer, as "%p": every digit of the address, uppercase.
  HeapText& Ptr(const void* p) {
    return HexDigits(reinterpret_cast<std::uintptr_t>(p), 2 * sizeof(void*), u"0123456789ABCDEF");
  }
  const char16_t* Text() const { return buf_; }

 private:
  HeapText& HexDigits(std::uint64_t v, std::int32_t minDigits, const char16_t* set) {
    char16_t digits[24];
    std::int32_t n = 0;
    while (v || n < minDigits) {
      digits[n++] = set[v & 0xf];
      v >>= 4;
    }
    return Reverse(digits, n);
  }
  HeapText& Reverse(const char16_t* digits, std::int32_t n) {
    while (n && len_ < N - 1) buf_[len_++] = digits[--n];
    buf_[len_] = 0;
    return *this;
  }

  char16_t buf_[N] = {};
  std::int32_t len_ = 0;
};

}  // namespace qv::heap
