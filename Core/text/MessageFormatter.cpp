// The positional message formatter: "%1" to "%16" insert arguments made
// by formatting argFormats, whose blanks separate them.
#include <functional>
#include <string>

#include "Core/text/Formatter.h"
#include "Core/text/StringPrimitives.h"
#include "Core/text/StringService.h"

namespace qv {

namespace {

constexpr std::int32_t kMaxArguments = 16;
constexpr std::int32_t kArgFormatsMax = 255;
constexpr std::int32_t kKeyMax = 255;
// Stands for the blanks of argFormats while it is formatted, so blanks that
// a conversion produces stay inside their argument.
constexpr char16_t kSeparator = 0xF8FF;

struct Argument {
  const char16_t* text;
  std::int32_t len;
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

class MessageWriter {
 public:
  MessageWriter(StringService& strings, char16_t* dst, std::int32_t room, const Argument* args, std::int32_t count)
      : strings_(strings), dst_(dst), room_(room), args_(args), count_(count) {}

  // Walks a text; keys ("%@") are expanded only in the message itself.
  // Returns false once the room is used up.
  bool Walk(const char16_t* p, bool message) {
    while (*p) {
      if (*p != u'%') {
        if (!Put(*p++)) return false;
        continue;
      }
      ++p;
      if (*p == u'%') {
        if (!Put(u'%')) return false;
        ++p;
        continue;
      }
      if (*p == u'@' && message) {
        ++p;
        char16_t key[kKeyMax + 1];
        std::int32_t k = 0;
        while (k < kKeyMax && fmt::IsKeyUnit(*p)) key[k++] = *p++;
        key[k] = 0;
        if (!Walk(strings_.LookupKey(key), false)) return false;
        continue;
      }
      if (!Insertion(p)) return false;
    }
    return true;
  }

  std::int32_t Written() const { return n_; }

 private:
  bool Put(char16_t c) {
    if (n_ >= room_) return false;
    dst_[n_++] = c;
    return true;
  }
  bool Repeat(char16_t c, std::int32_t count) {
    for (; count > 0; --count) {
      if (!Put(c)) return false;
    }
    return true;
  }
  bool Text(const char16_t* s, std::int32_t len) {
    for (std::int32_t i = 0; i < len; ++i) {
      if (!Put(s[i])) return false;
    }
    return true;
  }

  // Options, then units copied as they are, then the argument number.
  bool Insertion(const char16_t*& p) {
    const char16_t* prefix = nullptr;
    std::int32_t prefixLen = 0;
    char16_t pad = u' ';
    std::int32_t width = 0;
    bool padLeft = true;
    if (*p == u'p' || *p == u'a' || *p == u'A') {
      while (*p == u'p' || *p == u'a' || *p == u'A') {
        if (*p == u'p') {
          prefix = ++p;
          while (*p && *p != u'.') ++p;
          prefixLen = static_cast<std::int32_t>(p - prefix);
        } else {
          padLeft = *p++ == u'a';
          if (*p && !IsDigit(*p)) pad = *p++;
          width = 0;
          for (int d = 0; d < 2 && IsDigit(*p); ++d) width = width * 10 + (*p++ - u'0');
        }
      }
      // The unit that ends the options is skipped, unless it starts the number.
      if (*p && !IsDigit(*p)) ++p;
      while (*p && !IsDigit(*p)) {
        if (!Put(*p++)) return false;
      }
    }
    std::int32_t number = 1;
    if (IsDigit(*p)) {
      number = *p++ - u'0';
      if (IsDigit(*p)) number = number * 10 + (*p++ - u'0');
      if (number == 0) number = 1;
    }
    if (number > count_) return true;
    const Argument& arg = args_[number - 1];
    const std::int32_t fill = width - arg.len - prefixLen;
    if (padLeft && !Repeat(pad, fill)) return false;
    if (!Text(prefix, prefixLen) || !Text(arg.text, arg.len)) return false;
    return padLeft || Repeat(pad, fill);
  }

  StringService& strings_;
  char16_t* dst_;
  std::int32_t room_;
  std::int32_t n_ = 0;
  const Argument* args_;
  std::int32_t count_;
};

}  // namespace

ErrorCode StringService::FormatMessage(char16_t* dst, std::int32_t dstChars, const char16_t* text,
                                       const char16_t* argFormats, ...) {
  va_list ap;
  va_start(ap, argFormats);
  const ErrorCode e = FormatMessageV(dst, dstChars, text, argFormats, ap);
  va_end(ap);
  return e;
}

ErrorCode StringService::FormatMessageV(char16_t* dst, std::int32_t dstChars, const char16_t* text,
                                        const char16_t* argFormats, va_list args) {
  // A message text that lies in the destination is read from a copy.
  std::u16string ownText;
  if (dst && text && dstChars > 0) {
    const char16_t* textEnd = text + strprim::Length(text) + 1;
    if (std::less<const char16_t*>()(text, dst + dstChars) && std::less<const char16_t*>()(dst, textEnd)) {
      ownText = text;
      text = ownText.c_str();
    }
  }
  if (dst && dstChars > 0) dst[0] = 0;
  if (!dst || !text || dstChars <= 0) return err::kInvalidArg;

  char16_t formats[kArgFormatsMax + 1];
  strprim::Copy(formats, kArgFormatsMax + 1, argFormats ? argFormats : u"");
  for (char16_t* f = formats; *f; ++f) {
    if (*f == u' ') *f = kSeparator;
  }
  // The arguments are made in a scratch buffer of the destination's size.
  std::u16string argText(static_cast<std::size_t>(dstChars), u'\0');
  FormatV(argText.data(), dstChars, formats, args);
  argText.resize(strprim::Length(argText.c_str()));

  Argument list[kMaxArguments];
  std::int32_t count = 0;
  if (!argText.empty()) {
    const char16_t* start = argText.c_str();
    for (const char16_t* q = start;; ++q) {
      if (*q == kSeparator || !*q) {
        list[count++] = Argument{start, static_cast<std::int32_t>(q - start)};
        if (!*q || count == kMaxArguments) break;
        start = q + 1;
      }
    }
  }

  MessageWriter writer(*this, dst, dstChars - 1, list, count);
  writer.Walk(text, true);
  dst[writer.Written()] = 0;
  return err::kOk;
}

}  // namespace qv
