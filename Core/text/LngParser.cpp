#include "Core/text/LngParser.h"

#include <algorithm>
#include <string>

namespace qv {

namespace {

using Text = std::u16string;

class Walker {
 public:
  Walker(const char16_t* text, LngSink& sink, bool entries) : p_(text), sink_(sink), entries_(entries) {}

  ErrorCode Run() {
    while (SkipControls()) {
      const char16_t c = *p_;
      if (c == u';') {
        SkipLine();
      } else if (c == u'[') {
        const ErrorCode e = Header();
        if (e != err::kOk) return e;
      } else if (!inSection_) {
        SkipLine();
      } else {
        EntryLine();
      }
    }
    return err::kOk;
  }

 private:
  static bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

  // Skips units up to 0x20; false at the end of the text.
  bool SkipControls() {
    while (*p_ && *p_ <= 0x20) ++p_;
    return *p_ != 0;
  }
  void SkipLine() {
    while (*p_ && *p_ != u'\n') ++p_;
  }

  ErrorCode Header() {
    const char16_t* start = ++p_;
    while (*p_ >= 0x20 && *p_ != u'[' && *p_ != u']' && *p_ != u'=') ++p_;
    const std::int32_t length = static_cast<std::int32_t>(p_ - start);
    if (length > lng::kMaxToken) {
      // Not a code this format can hold: its section is dropped.
      inSection_ = false;
      SkipLine();
      return err::kOk;
    }
    const ErrorCode e = sink_.Section(start, length < lng::kMaxCode ? length : lng::kMaxCode);
    if (e != err::kOk) return e;
    if (*p_ != u']') return err::kWrongType;
    inSection_ = true;
    SkipLine();
    return err::kOk;
  }

  void EntryLine() {
    const char16_t* key = p_;
    while (*p_ > 0x20 && *p_ != u'=') ++p_;
    const std::int32_t keyLength = static_cast<std::int32_t>(p_ - key);
    while (IsBlank(*p_)) ++p_;
    if (*p_ != u'=') return SkipLine();
    ++p_;
    while (IsBlank(*p_)) ++p_;
    Text& value = value_;
    value.clear();
    bool ok;
    if (*p_ == u'"') {
      ++p_;
      ok = Quoted(&value);
    } else if (p_[0] == u'!' && p_[1] == u'"') {
      p_ += 2;
      ok = Block(&value);
    } else {
      return SkipLine();
    }
    if (ok && entries_ && keyLength > 0 && keyLength <= lng::kMaxToken)
      sink_.Entry(key, keyLength, value.c_str(), static_cast<std::int32_t>(value.size()));
  }

  // Without entries a value is walked over, not kept.
  void Append(Text* value, char16_t c) {
    if (entries_ && value->size() < static_cast<std::size_t>(lng::kMaxText)) value->push_back(c);
  }
  // Appends n units, cut where the text reaches its longest.
  void Append(Text* value, const char16_t* s, std::size_t n) {
    if (!entries_) return;
    const std::size_t most = static_cast<std::size_t>(lng::kMaxText);
    const std::size_t room = most - std::min(value->size(), most);
    value->append(s, std::min(n, room));
  }

  // From the unit after the opening quote; pieces separated by white space
  // (line ends included) join. The rest of the last piece's line is ignored.
  bool Quoted(Text* value) {
    while (*p_ >= 0x20) {
      // Units that are neither quote nor escape go over as one run.
      const char16_t* run = p_;
      while (*p_ >= 0x20 && *p_ != u'"' && *p_ != u'\\') ++p_;
      if (p_ != run) {
        Append(value, run, static_cast<std::size_t>(p_ - run));
        continue;
      }
      const char16_t c = *p_;
      if (c == u'"') {
        const char16_t* next = p_ + 1;
        while (*next && *next <= 0x20) ++next;
        if (*next == u'"') {
          p_ = next + 1;
          continue;
        }
        ++p_;
        SkipLine();
        return true;
      }
      if (c == u'\\') {
        char16_t escaped = 0;
        switch (p_[1]) {
          case u'"': escaped = u'"'; break;
          case u'\'': escaped = u'\''; break;
          case u'\\': escaped = u'\\'; break;
          case u'n': escaped = u'\n'; break;
          case u'r': escaped = u'\r'; break;
          case u't': escaped = u'\t'; break;
          default: break;
        }
        if (escaped) {
          Append(value, escaped);
          p_ += 2;
          continue;
        }
      }
      Append(value, c);
      ++p_;
    }
    return false;  // a control unit before the closing quote
  }

  // From the unit after '!"': everything up to '"!' and a line end, as it is.
  bool Block(Text* value) {
    const char16_t* headerLine = p_;
    if (*p_ == u'\n') ++p_;
    for (const char16_t* q = p_; *q; ++q) {
      if (q[0] == u'"' && q[1] == u'!' && q[2] == u'\n') {
        const std::size_t n = static_cast<std::size_t>(q - p_);
        if (entries_) value->assign(p_, n < static_cast<std::size_t>(lng::kMaxText) ? n : lng::kMaxText);
        p_ = q + 3;
        return true;
      }
    }
    p_ = headerLine;
    SkipLine();
    return false;
  }

  const char16_t* p_;
  LngSink& sink_;
  const bool entries_;
  bool inSection_ = false;
  Text value_;  // the entry being read; kept so its room serves every entry
};

}  // namespace

ErrorCode ParseLng(const char16_t* text, LngSink& sink) {
  if (!text) return err::kInvalidArg;
  return Walker(text, sink, true).Run();
}

ErrorCode ScanLngSections(const char16_t* text, LngSink& sink) {
  if (!text) return err::kInvalidArg;
  return Walker(text, sink, false).Run();
}

}  // namespace qv
