#include "Core/text/CharsetService.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Core/base/KernelHooks.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/text/StringPrimitives.h"

namespace qv {

namespace {

CharsetService g_charsetService;

bool SameName(const char16_t* a, const char16_t* b) { return strprim::Compare(a, b) == 0; }

// The halving search of the sort service, on the first unit of each pair.
// Among equal keys it returns the one the halving meets first, which decides
// the upper-case unit of a lower-case unit that several pairs share.
const CasePair* HalvingSearch(const CasePair* base, std::int32_t num, std::uint16_t key) {
  std::int32_t lo = 0, hi = num - 1;
  while (lo <= hi) {
    const std::int32_t half = num / 2;
    if (half == 0) {
      return (num != 0 && base[lo].first == key) ? &base[lo] : nullptr;
    }
    const bool odd = (num & 1) != 0;
    const std::int32_t mid = lo + (odd ? half : half - 1);
    if (key == base[mid].first) return &base[mid];
    if (key < base[mid].first) {
      hi = mid - 1;
      num = odd ? half : half - 1;
    } else {
      lo = mid + 1;
      num = half;
    }
  }
  return nullptr;
}

// Only the header of a row: its tables are written when it is built, and
// clearing 37 of them would cost a small run more than building its one page.
void SetRow(CodePageEntry& row, const std::uint16_t* mapping, const char16_t* name, std::uint32_t flags,
            CodePageTables* tables) {
  row.mapping = mapping;
  row.name = name;
  row.flags = flags;
  row.built = false;
  row.tables = tables;
}

void BuildRow(CodePageEntry& row) {
  if (row.built || !row.mapping) return;
  for (int b = 0; b < 256; ++b) row.tables->toUnicode[b] = static_cast<std::uint16_t>(b);
  int current = 0;
  for (const std::uint16_t* p = row.mapping; *p; ++p) {
    if (*p == 0xFFFF) {
      current = *++p;
      continue;
    }
    if (current < 256) row.tables->toUnicode[current] = *p;
    ++current;
  }
  // A stable sort by unit: two counting passes (low byte, then high byte),
  // since every page is built at start-up and a comparison sort costs more.
  std::uint8_t order[256], scratch[256];
  for (int b = 0; b < 256; ++b) order[b] = static_cast<std::uint8_t>(b);
  for (int shift = 0; shift <= 8; shift += 8) {
    int start[257] = {};
    for (int b = 0; b < 256; ++b) ++start[((row.tables->toUnicode[b] >> shift) & 0xFF) + 1];
    for (int d = 0; d < 256; ++d) start[d + 1] += start[d];
    for (int i = 0; i < 256; ++i) scratch[start[(row.tables->toUnicode[order[i]] >> shift) & 0xFF]++] = order[i];
    std::memcpy(order, scratch, sizeof order);
  }
  for (int i = 0; i < 256; ++i) {
    row.tables->sortedValues[i] = row.tables->toUnicode[order[i]];
    row.tables->sortedBytes[i] = order[i];
  }
  __atomic_store_n(&row.built, true, __ATOMIC_RELEASE);
}

// Pages are built when first named: a run uses one or two of them, and
// building all at start-up costs more than the rest of it.
std::mutex g_buildLock;

void EnsureBuilt(CodePageEntry& row) {
  if (__atomic_load_n(&row.built, __ATOMIC_ACQUIRE) || !row.mapping) return;
  std::lock_guard<std::mutex> lock(g_buildLock);
  BuildRow(row);
}

// Probes position 128 (counted from 1), then moves by 64, 32, ... 1 and
// compares position 256 last: a unit two bytes share gives the byte this
// probe order meets.
bool ReverseLookup(const CodePageEntry& row, char16_t u, std::uint8_t* byte) {
  int pos = 128;
  for (int step = 64;; step /= 2) {
    const char16_t v = row.tables->sortedValues[pos - 1];
    if (v == u) {
      *byte = row.tables->sortedBytes[pos - 1];
      return true;
    }
    if (step == 0) break;
    pos += u < v ? -step : step;
  }
  if (row.tables->sortedValues[255] == u) {
    *byte = row.tables->sortedBytes[255];
    return true;
  }
  return false;
}


// Length of the valid UTF-8 sequence at p (0 when it is not one) and its code point.
int Utf8Sequence(const std::uint8_t* p, std::int32_t avail, std::uint32_t* cp) {
  const std::uint8_t b = p[0];
  int len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    *cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    *cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    *cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (avail < len) return 0;
  for (int k = 1; k < len; ++k) {
    const std::uint8_t c = p[k];
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
    *cp = (*cp << 6) | (c & 0x3F);
  }
  return len;
}

// The first bytes of a multi-byte sequence that the end of the data cut off.
bool IsCutUtf8(const std::uint8_t* p, std::int32_t avail) {
  std::uint8_t whole[4] = {p[0], 0x80, 0x80, 0x80};
  for (std::int32_t k = 1; k < avail; ++k) whole[k] = p[k];
  std::uint32_t cp = 0;
  // Completed with the lowest continuation bytes, a cut sequence is a valid
  // one (the second byte after E0 and F0 starts higher).
  if (avail == 1 && (p[0] == 0xE0 || p[0] == 0xF0)) whole[1] = p[0] == 0xE0 ? 0xA0 : 0x90;
  return Utf8Sequence(whole, 4, &cp) > avail;
}

// Valid UTF-8 holding at least one multi-byte sequence. A sequence cut by
// the end of the data counts as one: the data may be a sample of a longer text.
bool IsMultiByteUtf8(const std::uint8_t* d, std::int32_t len) {
  bool multi = false;
  for (std::int32_t i = 0; i < len;) {
    // ASCII is valid and single-byte: eight bytes of it are passed at once.
    if (i + 8 <= len) {
      std::uint64_t w;
      std::memcpy(&w, d + i, sizeof w);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    std::uint32_t cp = 0;
    const int n = Utf8Sequence(d + i, len - i, &cp);
    if (n == 0) return len - i < 4 && IsCutUtf8(d + i, len - i);
    multi = multi || n > 1;
    i += n;
  }
  return multi;
}

enum class Kind { kUtf16, kUtf16Be, kUtf8, kPage, kUnknown };

struct Encoding {
  Kind kind;
  const CodePageEntry* row;
};

Encoding EncodingOf(const char16_t* name, const CodePageEntry* row) {
  if (SameName(name, u"UTF-16") || SameName(name, u"UTF-16LE")) return {Kind::kUtf16, nullptr};
  if (SameName(name, u"UTF-16BE")) return {Kind::kUtf16Be, nullptr};
  if (SameName(name, u"UTF-8")) return {Kind::kUtf8, nullptr};
  if (row && row->built) return {Kind::kPage, row};
  return {Kind::kUnknown, nullptr};
}

constexpr char16_t kReplacement = 0xFFFD;

// Byte pairs a text without a mark needs before its statistics count as UTF-16.
constexpr std::int32_t kMinUtf16Pairs = 16;

// Reads a byte buffer as UTF-16 units. An unknown name reads byte for unit.
class Decoder {
 public:
  Decoder(Encoding e, const std::uint8_t* p, std::int32_t n) : e_(e), p_(p), n_(n) {}

  bool Next(char16_t* u) {
    if (pending_) {
      *u = pending_;
      pending_ = 0;
      return true;
    }
    switch (e_.kind) {
      case Kind::kUtf16:
      case Kind::kUtf16Be: {
        if (i_ + 1 >= n_) return false;
        const std::uint16_t a = p_[i_], b = p_[i_ + 1];
        *u = static_cast<char16_t>(e_.kind == Kind::kUtf16 ? (a | b << 8) : (a << 8 | b));
        i_ += 2;
        return true;
      }
      case Kind::kUtf8: {
        if (i_ >= n_) return false;
        std::uint32_t cp = 0;
        const int len = Utf8Sequence(p_ + i_, n_ - i_, &cp);
        if (len == 0) {
          ++i_;
          *u = kReplacement;
          return true;
        }
        i_ += len;
        if (cp > 0xFFFF) {
          cp -= 0x10000;
          *u = static_cast<char16_t>(0xD800 + (cp >> 10));
          pending_ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
          *u = static_cast<char16_t>(cp);
        }
        return true;
      }
      case Kind::kPage:
        if (i_ >= n_) return false;
        *u = e_.row->tables->toUnicode[p_[i_++]];
        return true;
      case Kind::kUnknown:
        if (i_ >= n_) return false;
        *u = p_[i_++];
        return true;
    }
    return false;
  }

 private:
  Encoding e_;
  const std::uint8_t* p_;
  std::int32_t n_;
  std::int32_t i_ = 0;
  char16_t pending_ = 0;
};

// Widens the leading ASCII bytes of p[0..n) to units, sixteen at a time, and
// returns how many it widened: it stops before the first block of sixteen
// that holds a byte with its high bit set, or is cut by n.
std::int32_t WidenAscii(const std::uint8_t* p, std::int32_t n, char16_t* d) {
  std::int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::uint8_t block[16];
    std::memcpy(block, p + i, sizeof block);
    std::uint64_t lo, hi;
    std::memcpy(&lo, block, 8);
    std::memcpy(&hi, block + 8, 8);
    if ((lo | hi) & 0x8080808080808080ull) break;
    // A local block cannot overlap d: the compiler widens it in registers.
    for (int k = 0; k < 16; ++k) d[i + k] = block[k];
  }
  return i;
}

// Whole sources are read into UTF-16 this way, so the two common cases get a
// loop of their own; it gives what Decoder and Encoder give unit by unit.
bool DecodeToUtf16(Encoding e, const std::uint8_t* p, std::int32_t n, char16_t* d, std::int32_t room,
                   std::int32_t* written) {
  std::int32_t i = 0, o = 0;
  bool fits = true;
  if (e.kind == Kind::kPage) {
    const std::int32_t m = std::min(n, room);
    const std::uint16_t* table = e.row->tables->toUnicode;
    // Where the page keeps ASCII as it is, ASCII runs are widened in blocks.
    bool asciiSame = true;
    for (int b = 0; b < 128 && asciiSame; ++b) asciiSame = table[b] == b;
    while (i < m) {
      if (asciiSame) i += WidenAscii(p + i, m - i, d + i);
      for (const std::int32_t end = std::min(i + 16, m); i < end; ++i) d[i] = table[p[i]];
    }
    o = m;
    fits = m == n;
  } else {
    while (i < n) {
      if (p[i] < 0x80) {
        const std::int32_t widened = WidenAscii(p + i, std::min(n - i, room - o), d + o);
        i += widened;
        o += widened;
        if (i == n) break;
        if (p[i] < 0x80) {
          if (o == room) {
            fits = false;
            break;
          }
          d[o++] = p[i++];
          continue;
        }
      }
      std::uint32_t cp = 0;
      const int len = Utf8Sequence(p + i, n - i, &cp);
      if (o == room) {
        fits = false;
        break;
      }
      if (len == 0) {
        d[o++] = kReplacement;
        ++i;
      } else if (cp > 0xFFFF) {
        cp -= 0x10000;
        d[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
        i += len;
        if (o == room) {
          fits = false;
          break;
        }
        d[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        d[o++] = static_cast<char16_t>(cp);
        i += len;
      }
    }
  }
  *written = o;
  return fits;
}

// Writes UTF-16 units into a byte buffer; whole characters or nothing. A
// character the destination cannot hold becomes "?".
class Encoder {
 public:
  Encoder(Encoding e, void* d, std::int32_t room) : kind(e.kind), row_(e.row), d_(static_cast<std::uint8_t*>(d)), room_(room) {}

  bool Put(char16_t u) {
    switch (kind) {
      case Kind::kUtf16:
      case Kind::kUtf16Be:
        if (used_ + 2 > room_) return false;
        d_[used_ + (kind == Kind::kUtf16 ? 0 : 1)] = static_cast<std::uint8_t>(u & 0xFF);
        d_[used_ + (kind == Kind::kUtf16 ? 1 : 0)] = static_cast<std::uint8_t>(u >> 8);
        used_ += 2;
        return true;
      case Kind::kPage: {
        if (used_ + 1 > room_) return false;
        std::uint8_t byte = '?';
        ReverseLookup(*row_, u, &byte);
        d_[used_++] = byte;
        return true;
      }
      case Kind::kUtf8:
        if (high_) {
          const char16_t high = high_;
          if (u >= 0xDC00 && u <= 0xDFFF) {
            high_ = 0;
            return EmitUtf8(0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) + (u - 0xDC00));
          }
          if (!EmitUtf8('?')) return false;
          high_ = 0;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
          high_ = u;
          return true;
        }
        return EmitUtf8((u >= 0xDC00 && u <= 0xDFFF) ? u'?' : u);
      case Kind::kUnknown:
        return false;
    }
    return false;
  }

  // A high surrogate left at the end is no character.
  bool Flush() {
    if (!high_) return true;
    high_ = 0;
    return EmitUtf8('?');
  }

  std::int32_t Written() const { return (kind == Kind::kUtf16 || kind == Kind::kUtf16Be) ? used_ / 2 : used_; }

  const Kind kind;

 private:
  bool EmitUtf8(std::uint32_t cp) {
    std::uint8_t buf[4];
    int n = 0;
    if (cp < 0x80) {
      buf[n++] = static_cast<std::uint8_t>(cp);
    } else if (cp < 0x800) {
      buf[n++] = static_cast<std::uint8_t>(0xC0 | cp >> 6);
      buf[n++] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      buf[n++] = static_cast<std::uint8_t>(0xE0 | cp >> 12);
      buf[n++] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      buf[n++] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    } else {
      buf[n++] = static_cast<std::uint8_t>(0xF0 | cp >> 18);
      buf[n++] = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      buf[n++] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      buf[n++] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    }
    if (used_ + n > room_) return false;
    std::memcpy(d_ + used_, buf, static_cast<std::size_t>(n));
    used_ += n;
    return true;
  }

  const CodePageEntry* row_;
  std::uint8_t* d_;
  std::int32_t room_;
  std::int32_t used_ = 0;
  char16_t high_ = 0;
};

}  // namespace

CharsetService& TheCharsetService() { return g_charsetService; }

void CreateCharsetService(IComponentInfo** out) {
  g_charsetService.AddRef();
  *out = g_charsetService.Descriptor();
}

CharsetService::CharsetService() {
  for (int i = 0; i < kCodePageSourceCount; ++i)
    SetRow(rows_[i], kCodePageSources[i].mapping, kCodePageSources[i].name, 0, &tables_[i]);
  SetRow(rows_[kCodePageSourceCount], nullptr, u"UTF-8", codepage::kBytesAsUnits, &tables_[kCodePageSourceCount]);
  SetRow(rows_[kCodePageSourceCount + 1], nullptr, u"UTF-16", codepage::k16Bit, &tables_[kCodePageSourceCount + 1]);
}

ErrorCode CharsetService::Start(std::int32_t phase) {
  if (phase != 1) return err::kOk;
  char16_t name[1600];
  current_ = nullptr;
  if (PlatformLayer::GetAnsiCodePageName(name) == err::kOk) current_ = FindRow(name);
  if (!current_ || !current_->mapping) current_ = &rows_[0];
  EnsureBuilt(*current_);
  started_ = true;
  return err::kOk;
}

ErrorCode CharsetService::Stop(std::int32_t) { return err::kOk; }

CodePageEntry* CharsetService::FindRow(const char16_t* name) {
  if (!name) return nullptr;
  for (CodePageEntry& row : rows_) {
    if (SameName(row.name, name)) {
      EnsureBuilt(row);
      return &row;
    }
  }
  return nullptr;
}

char16_t CharsetService::Lower(char16_t c) const {
  if (c < 128) return strprim::AsciiLower(c);
  const CasePair* p = HalvingSearch(kCaseFoldTable, kCaseFoldCount, c);
  return p ? p->second : c;
}

char16_t CharsetService::Upper(char16_t c) const {
  if (c < 128 || !started_) return strprim::AsciiUpper(c);
  const CasePair* p = HalvingSearch(kUpperCaseTable, kCaseFoldCount, c);
  return p ? p->second : c;
}

ErrorCode CharsetService::FromUnicode(char* dst, std::int32_t* count, const char16_t* src, std::int32_t len,
                                      std::int32_t, char defaultChar, const char16_t* pageName) {
  if (!dst || !count || !src) return RecordError(err::kInvalidArg);
  const CodePageEntry* row = pageName ? FindRow(pageName) : current_;
  // The "UTF-16" row has no byte tables.
  if (!row || (row->flags & codepage::k16Bit)) return RecordError(err::kUnknownCodePage);
  std::int32_t n = std::max(0, std::min(len, *count));
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint8_t byte = static_cast<std::uint8_t>(defaultChar);
    if (row->flags & codepage::kBytesAsUnits) {
      if (src[i] < 256) byte = static_cast<std::uint8_t>(src[i]);
    } else {
      ReverseLookup(*row, src[i], &byte);
    }
    dst[i] = static_cast<char>(byte);
  }
  *count = n;
  return RecordError(err::kOk);
}

ErrorCode CharsetService::ToUnicode(char16_t* dst, std::int32_t* count, const char* src, std::int32_t len,
                                    std::int32_t, const char16_t* pageName) {
  if (!dst && !src && count && *count == 0) {
    return RecordError((pageName && !FindRow(pageName)) ? err::kUnknownCodePage : err::kOk);
  }
  if (!dst || !count || !src) return RecordError(err::kInvalidArg);
  const CodePageEntry* row = pageName ? FindRow(pageName) : current_;
  const bool tabled = row && row->built;
  std::int32_t n = std::max(0, std::min(len, *count));
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint8_t byte = static_cast<std::uint8_t>(src[i]);
    dst[i] = tabled ? row->tables->toUnicode[byte] : byte;
  }
  *count = n;
  return RecordError(err::kOk);
}

template <class Map>
ErrorCode CharsetService::MapUnits(char16_t* dst, std::int32_t* room, const char16_t* src, std::int32_t count,
                                   Map map) {
  if (!dst || !src || !room) return RecordError(err::kInvalidArg);
  if (*room <= 0) return RecordError(err::kBufferTooSmall);
  if (count > *room) {
    for (std::int32_t i = 0; i < *room - 1; ++i) dst[i] = map(src[i]);
    dst[*room - 1] = 0;
    return RecordError(err::kBufferTooSmall);
  }
  for (std::int32_t i = 0; i < count; ++i) dst[i] = map(src[i]);
  *room = count < 0 ? 0 : count;
  return RecordError(err::kOk);
}

ErrorCode CharsetService::ToLower(char16_t* dst, std::int32_t* room, const char16_t* src, std::int32_t count) {
  return MapUnits(dst, room, src, count, [this](char16_t c) { return Lower(c); });
}

ErrorCode CharsetService::ToUpper(char16_t* dst, std::int32_t* room, const char16_t* src, std::int32_t count) {
  return MapUnits(dst, room, src, count, [this](char16_t c) { return Upper(c); });
}

std::int32_t CharsetService::CompareNoCase(std::int32_t, const char16_t* a, std::int32_t alen, const char16_t* b,
                                           std::int32_t blen, std::int32_t* flag) {
  if (!a || !b) return err::kInvalidArg;
  std::int32_t i = 0;
  char16_t x = Lower(a[0]), y = Lower(b[0]);
  while (x == y && i + 1 < alen && i + 1 < blen) {
    ++i;
    x = Lower(a[i]);
    y = Lower(b[i]);
  }
  if (flag) *flag = 1;
  return x < y ? -1 : (x > y ? 1 : 0);
}

ErrorCode CharsetService::DetectEncoding(const void* data, std::int32_t len, char16_t* nameOut,
                                         std::int32_t nameChars, TextFormat* kind) {
  const std::uint8_t* d = static_cast<const std::uint8_t*>(data);
  if (!d) len = 0;
  const char16_t* name = current_ ? current_->name : rows_[0].name;
  TextFormat found = textformat::k8Bit;
  if (len >= 2 && d[0] == 0xFF && d[1] == 0xFE) {
    name = u"UTF-16LE";
    found = textformat::kHasBom | textformat::kNativeOrder | textformat::k16Bit | textformat::kLittleEndian;
  } else if (len >= 2 && d[0] == 0xFE && d[1] == 0xFF) {
    name = u"UTF-16BE";
    found = textformat::kHasBom | textformat::k16Bit | textformat::kBigEndian;
  } else if (len >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
    name = u"UTF-8";
    found = textformat::kHasBom | textformat::k8Bit;
  } else if (IsMultiByteUtf8(d, len)) {
    // Before the statistics: two-byte UTF-8 letters look like UTF-16 to them.
    name = u"UTF-8";
    found = textformat::k8Bit;
  } else if (len % 2 == 0 && len >= 2 * kMinUtf16Pairs) {
    // A steady byte in every pair is the high byte of UTF-16 text. Fewer
    // pairs tell nothing, and an odd length is no UTF-16 at all.
    std::int64_t even = 0, odd = 0;
    // The sums only grow: once both reach an average of 5 neither byte is
    // steady, whatever follows, and the rest need not be summed.
    const std::int64_t unsteady = 5 * static_cast<std::int64_t>(len / 2);
    for (std::int32_t i = 2; i + 1 < len; i += 2) {
      even += std::abs(d[i] - d[i - 2]);
      odd += std::abs(d[i + 1] - d[i - 1]);
      if ((i & 62) == 0 && even >= unsteady && odd >= unsteady) break;
    }
    even /= len / 2;
    odd /= len / 2;
    if (even <= 4 && odd >= 15) {
      name = u"UTF-16BE";
      found = textformat::k16Bit | textformat::kBigEndian;
    } else if (odd <= 4 && even >= 15) {
      name = u"UTF-16";
      found = textformat::kNativeOrder | textformat::k16Bit | textformat::kLittleEndian;
    }
  }
  if (nameOut) strprim::Copy(nameOut, nameChars, name);
  if (kind) *kind = found;
  return err::kOk;
}

ErrorCode CharsetService::Convert(void* dst, std::int32_t dstBytes, std::int32_t, const char16_t* dstName,
                                  const void* src, std::int32_t srcBytes, std::int32_t, std::int32_t,
                                  const char16_t* srcName, std::int32_t* outLen) {
  if (!dstName || !srcName) return RecordError(err::kInvalidArg);
  if (outLen) *outLen = 0;
  if (!dst || !src || dstBytes < 0 || srcBytes < 0) return RecordError(err::kInvalidArg);
  const CodePageEntry* dstRow = FindRow(dstName);
  if (!dstRow) dstRow = current_;
  if (!dstRow) return err::kNotSupported;

  if (SameName(dstName, srcName)) {
    // UTF-16BE has no row of its own: the width comes from the name.
    const Kind kind = EncodingOf(dstName, FindRow(dstName)).kind;
    const bool wide = kind == Kind::kUtf16 || kind == Kind::kUtf16Be || (dstRow->flags & codepage::k16Bit) != 0;
    ErrorCode result = err::kOk;
    std::int32_t n = srcBytes;
    if (n > dstBytes) {
      n = dstBytes;
      result = err::kBufferTooSmall;
    }
    std::memmove(dst, src, static_cast<std::size_t>(n));
    if (result != err::kOk) {
      // The last unit that fits becomes the terminator.
      if (wide && n >= 2) {
        static_cast<char16_t*>(dst)[n / 2 - 1] = 0;
      } else if (!wide && n >= 1) {
        static_cast<char*>(dst)[n - 1] = 0;
      }
    }
    if (outLen) *outLen = wide ? n / 2 : n;
    return result;
  }

  Encoder to(EncodingOf(dstName, FindRow(dstName)), dst, dstBytes);
  if (to.kind == Kind::kUnknown) return RecordError(err::kUnknownCodePage);
  const Encoding source = EncodingOf(srcName, FindRow(srcName));
  if (std::endian::native == std::endian::little && to.kind == Kind::kUtf16 &&
      (source.kind == Kind::kPage || source.kind == Kind::kUtf8) &&
      reinterpret_cast<std::uintptr_t>(dst) % alignof(char16_t) == 0) {
    std::int32_t written = 0;
    const bool fits = DecodeToUtf16(source, static_cast<const std::uint8_t*>(src), srcBytes,
                                    static_cast<char16_t*>(dst), dstBytes / 2, &written);
    if (outLen) *outLen = written;
    return RecordError(fits ? err::kOk : err::kBufferTooSmall);
  }
  Decoder from(source, static_cast<const std::uint8_t*>(src), srcBytes);
  ErrorCode result = err::kOk;
  char16_t unit = 0;
  while (from.Next(&unit)) {
    if (!to.Put(unit)) {
      result = err::kBufferTooSmall;
      break;
    }
  }
  if (result == err::kOk && !to.Flush()) result = err::kBufferTooSmall;
  if (outLen) *outLen = to.Written();
  return RecordError(result);
}

}  // namespace qv
