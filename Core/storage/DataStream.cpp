/*
 * Moves numbers, arrays, strings and layout-described records between memory and an attached
 * seekable stream, in either byte order. Attach takes a reference and lets Reset load the default
 * modes before data moves. Typed calls funnel into ReadExact and WriteExact, and Note turns the
 * result into lastError_ and status bits, which is how readers that return a value report failure.
 * Records go through RecordTransfer, which walks a layout text with LayoutTokenizer and SizeOf;
 * LayoutSize and FitIntWidthToStruct walk the same text. The modes iWidth_, bigEndian_ and
 * strings8_ are shared by these paths, so reader and writer must agree on them.
 */
#include "Core/storage/DataStream.h"
#include "Core/base/QvObject.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/storage/StorageSupport.h"

namespace qv {

namespace {

constexpr std::uint32_t kStatusLowBits = 0xfff;
// Each status value sets a bit in the low 12 bits, which the next Note clears, and the same bit 12
// places higher, which stays until the status is cleared. Here that pair is 0x1 and 0x1000.
constexpr std::uint32_t kStatusEnd = 0xc0001001;
constexpr std::uint32_t kStatusFailed = 0xc0002002;
constexpr std::uint32_t kStatusUnsupported = 0xc0004004;
constexpr std::uint32_t kFormatKept = 0xf0f0f0f0;
constexpr std::uint32_t kSwappedBit = 0x1000000;
constexpr std::int32_t kCopyChunk = 2048;
constexpr std::int32_t kArrayChunk = 1024;
constexpr std::int32_t kScanChunk = 1024;
constexpr std::int32_t kFormatChars = 2048;

void Reverse(void* p, std::int32_t bytes) {
  auto* b = static_cast<std::uint8_t*>(p);
  std::reverse(b, b + bytes);
}

void ReverseEach(void* p, std::int32_t count, std::int32_t size) {
  auto* b = static_cast<std::uint8_t*>(p);
  for (std::int32_t i = 0; i < count; ++i) Reverse(b + static_cast<std::ptrdiff_t>(i) * size, size);
}

// Goes through memcpy because record fields are reached as bytes at computed offsets, where a
// direct 32-bit access could break alignment or aliasing rules.
std::int32_t Load32(const void* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store32(void* p, std::int32_t v) { std::memcpy(p, &v, 4); }

// Smallest signed width that holds the value: 32767 and -32768 fit 2 bytes, 40000 needs 4.
std::int32_t WidthFor(std::int32_t v) { return (v < -0x8000 || v > 0x7fff) ? 4 : 2; }

// A stored version S is accepted by a reader expecting E unless it is newer.
bool VersionAccepted(std::uint32_t expected, std::uint32_t stored) {
  // The second byte is the major number and the low byte the minor; higher bits are ignored.
  // Expecting 0x0205 accepts 0x0205 and 0x01ff, but refuses 0x0206 and 0x0300.
  const std::uint32_t majE = (expected >> 8) & 0xff, majS = (stored >> 8) & 0xff;
  if (majE == majS) return (expected & 0xff) >= (stored & 0xff);
  return majE >= majS;
}

// As the memory service's MinMax: no values give the two extremes, so an
// empty array needs the wide form.
void MinMax(const std::int32_t* values, std::int32_t count, std::int32_t* lo, std::int32_t* hi) {
  *lo = INT32_MAX;
  *hi = INT32_MIN;
  for (std::int32_t i = 0; i < count; ++i) {
    *lo = std::min(*lo, values[i]);
    *hi = std::max(*hi, values[i]);
  }
}

// One item of a layout, as the tokenizer hands it out.
struct LayoutItem {
  char16_t letter;
  bool narrow;
  // The item takes room in memory but none in the stream: reading zeroes it, writing skips it.
  bool memoryOnly;
};

// Reads a layout's items: flags "-" (narrow, sticky) and "!" (memory-only),
// a count of one or two digits, a letter; "." separates. A count of 0 gives
// the letter once and clears the flags for the rest.
class LayoutTokenizer {
 public:
  explicit LayoutTokenizer(const char16_t* p) : p_(p) {}

  // Gives the next item, or false at the end of the text. counter_ holds the repeats still owed,
  // and -1 asks for the flags to be cleared. For "2L-W" the first call parses the 2 and L and
  // leaves one repeat, the second call hands out that repeat, and the third turns narrow on and
  // returns W.
  bool Next(LayoutItem* item) {
    for (;;) {
      if (counter_ == -1) {
        narrow_ = memoryOnly_ = false;
        counter_ = 0;
      }
      if (counter_ > 0) {
        --counter_;
        *item = {letter_, narrow_, memoryOnly_};
        return true;
      }
      if (!*p_) return false;
      // Memory-only lasts for one letter and its repeats, so "!3L" marks three items, whereas
      // narrow carries over to later letters.
      memoryOnly_ = false;
      if (*p_ == u'-') {
        // A second "-" switches back to wide. It must stand before "!", since after "!" only a
        // count or the letter is expected and the "-" would be taken as an invalid letter.
        narrow_ = !narrow_;
        ++p_;
      }
      if (*p_ == u'!') {
        memoryOnly_ = true;
        ++p_;
      }
      std::int32_t count = 1;
      if (*p_ >= u'0' && *p_ <= u'9') {
        count = *p_++ - u'0';
        if (*p_ >= u'0' && *p_ <= u'9') count = count * 10 + (*p_++ - u'0');
      }
      if (!*p_) return false;
      letter_ = *p_++;
      counter_ = count - 1;
      if (letter_ == u'.') {
        // A separator yields no item, so its repeats are dropped. A count of 0 leaves counter_ at
        // -1, so "0." clears the flags without producing anything.
        if (counter_ > 0) counter_ = 0;
        continue;
      }
      *item = {letter_, narrow_, memoryOnly_};
      return true;
    }
  }

 private:
  const char16_t* p_;
  std::int32_t counter_ = -1;
  char16_t letter_ = 0;
  bool narrow_ = false;
  bool memoryOnly_ = false;
};

// Stream and memory sizes of an item; stream 0 marks an invalid letter.
struct ItemSize {
  std::int32_t stream;
  std::int32_t memory;
  std::int32_t align;
};

ItemSize SizeOf(const LayoutItem& item, std::int32_t iWidth) {
  ItemSize s{0, 0, 1};
  switch (item.letter) {
    case u'@': case u'Q': case u'T': case u'F': s = {8, 8, 8}; break;
    case u'L': s = {4, 4, 4}; break;
    case u'U': s = {2, 2, 2}; break;
    case u'W': s = {2, item.narrow ? 2 : 4, 0}; break;
    case u'B': s = {1, item.narrow ? 1 : 4, 0}; break;
    case u'A': s = {1, 2, 0}; break;
    case u'I': s = {iWidth, 4, 0}; break;
    default: return s;
  }
  // Narrow fields align to their stream size and wide ones to their memory size, so this has to
  // follow the switch that sets both.
  s.align = item.narrow ? s.stream : s.memory;
  return s;
}

// Rounds up to the next multiple: cursor 5 with alignment 4 gives 8. An alignment of 0 or 1 leaves
// the cursor alone, which also keeps the division away from zero.
std::int32_t AlignUp(std::int32_t cursor, std::int32_t align) {
  return align > 1 ? (cursor + align - 1) / align * align : cursor;
}

// Searches the whole text, not just its start, so that RecordTransfer can refuse a mark that
// stands in the wrong place.
bool HasPrefixMarks(const char16_t* layout) {
  for (const char16_t* p = layout; *p; ++p)
    if (*p == u'#' || *p == u'~') return true;
  return false;
}

}  // namespace

DataStream::~DataStream() { Detach(); }

ErrorCode DataStream::QueryInterface(ClassId iid, void** out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  // These three identifiers are answered by this object; any other is passed to the attached
  // stream, so the interface returned then comes from the stream and not from this wrapper.
  if (iid == kIidObject || iid == kIidComponentInfo || iid == kIidDataStream)
    return QvObject::QueryInterface(iid, out);
  if (!stream_) return RecordError(err::kNoInterface);
  return stream_->QueryInterface(iid, out);
}

std::int32_t DataStream::Supports(ClassId iid) {
  if (iid == kIidDataStream) return kSupported;
  return stream_ ? stream_->Supports(iid) : 0;
}

// --- status ----------------------------------------------------------------

ErrorCode DataStream::Note(ErrorCode code) {
  lastError_ = code;
  // The low bits describe the latest operation alone, so they are cleared even on success. After a
  // short read and then a good one, bit 0x1 is gone but 0x1000 still tells that data once ran out.
  status_ &= ~kStatusLowBits;
  if (code != err::kOk) {
    RecordError(code);
    status_ |= code == err::kEndOfData ? kStatusEnd : kStatusFailed;
  }
  return code;
}

void DataStream::Unsupported() {
  status_ |= kStatusUnsupported;
  lastError_ = err::kNotSupported;
}

std::uint32_t DataStream::GetStatus() {
  RecordError(err::kOk);
  return status_;
}

// Reports the sticky bits as well as the latest ones, so one check after a series of reads is
// enough to find an earlier failure. End of data is tested first and wins when both kinds are set.
ErrorCode DataStream::GetStatusError() {
  if (status_ & (dsstatus::kEnd | dsstatus::kEndSticky)) {
    RecordError(lastError_);
    return err::kEndOfData;
  }
  if (status_ & (dsstatus::kFailed | dsstatus::kFailedSticky)) {
    RecordError(lastError_);
    return err::kSystem;
  }
  if (status_ & (dsstatus::kUnsupported | dsstatus::kUnsupportedSticky)) return lastError_;
  return err::kOk;
}

void DataStream::ClearStatus() { status_ = 0; }

// --- control ---------------------------------------------------------------

ErrorCode DataStream::Attach(ISeekStream* stream, std::uint32_t flags) {
  if (stream_) return RecordError(err::kInUse);
  if (!stream) return RecordError(err::kInvalidArg);
  stream->AddRef();
  stream_ = stream;
  // The position has to be taken before Reset, which moves the stream. With flag 1 it becomes
  // position 0 for this object: attached at 512, Tell gives 0 and Seek to 10 from the start goes
  // to 522. Without the flag, positions are the stream's own.
  attachPosition_ = stream->Tell();
  startOffset_ = (flags & 1) ? attachPosition_ : 0;
  Reset();
  return RecordError(err::kOk);
}

void DataStream::Detach() {
  if (!stream_) return;
  // Flushing needs the stream still attached, so it comes before the release. The position is then
  // restored with the stream's own Seek, because attachPosition_ is absolute and this class's Seek
  // would add startOffset_ again.
  Flush();
  if (restorePosition_) stream_->Seek(attachPosition_, seek::kStart);
  stream_->Release();
  stream_ = nullptr;
  streamMode_ = access_ = 0;
  startOffset_ = 0;
}

ErrorCode DataStream::Reset() {
  if (!stream_) return Note(err::kNoStream);
  Seek(0, seek::kStart);
  // Cleared after the seek, so the new run starts without status bits from earlier work or from
  // the seek itself. The default mode comes last because ApplyMode relies on streamMode_ and
  // access_.
  status_ = 0;
  streamMode_ = stream_->GetMode();
  access_ = streamMode_;
  // A reused data stream must not carry the previous stream's header bits.
  formatFlags_ = 0;
  flag1000_ = 0;
  return SetMode(dsmode::kDefault);
}

// Applies each field of the mode word on its own; a field of 0 leaves that setting as it is, so
// callers can change one thing at a time. A value that is not supported does not stop the others:
// the remaining fields are still applied and kNotSupported is returned at the end.
ErrorCode DataStream::ApplyMode(std::uint32_t mode) {
  if (mode & dsmode::kBigEndian) bigEndian_ = true;
  else if (mode & dsmode::kLittleEndian) bigEndian_ = false;

  if (mode & dsmode::kRead) access_ |= access::kRead;
  else if (mode & dsmode::kWrite) {
    // Write access is granted only if the attached stream's own mode has it; otherwise the refusal
    // is noted and shows up in the status result below.
    if (streamMode_ & access::kWrite) access_ |= access::kRead | access::kWrite;
    else Note(err::kAccessDenied);
  }

  if (mode & dsmode::kStrings8) strings8_ = true;
  else if (mode & dsmode::kStrings16) strings8_ = false;

  bool refused = false;
  switch ((mode & dsmode::kIWidthMask) >> 8) {
    case 0: break;
    // Bits 0x30 of formatFlags_ mirror the width chosen here, 0 for 2 bytes and 0x10 for 4, so
    // both have to change together.
    case 1: iWidth_ = 2; formatFlags_ &= ~0x30u; break;
    case 2: iWidth_ = 4; formatFlags_ = (formatFlags_ & ~0x30u) | 0x10; break;
    default: refused = true; break;  // 8- and 16-byte integers do not fit the 4-byte fields
  }
  switch ((mode & dsmode::kFlag1000Mask) >> 12) {
    case 0: break;
    case 1: flag1000_ = 0x1000; formatFlags_ &= ~0xc0u; break;
    default: refused = true; break;
  }
  switch ((mode & dsmode::kSecondWidthMask) >> 16) {
    // Bits 0x7000 mirror this width in the same way: 0 for 4 bytes, 0x1000 for 8 and 0x2000 for
    // 16.
    case 0: break;
    case 1: secondWidth_ = 4; formatFlags_ &= ~0x7000u; break;
    case 2: secondWidth_ = 8; formatFlags_ = (formatFlags_ & ~0x7000u) | 0x1000; break;
    case 3: secondWidth_ = 16; formatFlags_ = (formatFlags_ & ~0x7000u) | 0x2000; break;
    default: refused = true; break;
  }
  if (mode & dsmode::kRestoreOn) restorePosition_ = true;
  switch ((mode & dsmode::kFlag100000Mask) >> 20) {
    case 0: break;
    case 1: flag100000_ = 0x100000; formatFlags_ &= ~0xf00000u; break;
    default: refused = true; break;
  }
  if (mode & dsmode::kRestoreOff) restorePosition_ = false;
  if (refused) {
    Unsupported();
    return RecordError(err::kNotSupported);
  }
  return GetStatusError();
}

ErrorCode DataStream::SetMode(std::uint32_t mode) {
  // Pending output belongs to the old mode, so it is flushed before any setting changes.
  Flush();
  return ApplyMode(mode);
}

// Rebuilds the mode word from the separate settings in the field positions ApplyMode reads. An
// iWidth_ of 4 with a secondWidth_ of 8 adds 0x200 and 0x20000. A mask of 0 means the whole word.
std::uint32_t DataStream::GetMode(std::uint32_t mask) {
  std::uint32_t m = bigEndian_ ? dsmode::kBigEndian : dsmode::kLittleEndian;
  m |= (access_ & access::kWrite) ? dsmode::kWrite : dsmode::kRead;
  m |= strings8_ ? dsmode::kStrings8 : dsmode::kStrings16;
  m |= dsmode::kAlways;
  m |= (iWidth_ == 2 ? 1u : iWidth_ == 4 ? 2u : 0u) << 8;
  m |= flag1000_;
  m |= (secondWidth_ == 4 ? 1u : secondWidth_ == 8 ? 2u : secondWidth_ == 16 ? 3u : 0u) << 16;
  m |= restorePosition_ ? dsmode::kRestoreOn : dsmode::kRestoreOff;
  m |= flag100000_;
  return mask ? (m & mask) : m;
}

// Checks the format word field by field and switches the modes it names. Of the four values of
// bits 0x30 only 0x10 is accepted. Fields are applied as they pass, so a refusal further down
// leaves the earlier modes already changed.
ErrorCode DataStream::SetModeFromHeader(std::uint32_t w) {
  formatFlags_ = w & 0x30008080;
  if ((w & 0x20000080) || (w & 0x30) == 0x20) return RecordError(err::kStreamUnsupported);
  if ((w & 0x10000000) || (w & 0x30) == 0x30) return RecordError(err::kStreamModeConflict);
  if ((w & 0x30) == 0) return RecordError(err::kNotSupported);
  SetMode(dsmode::kIWidth4);
  if (w & 0xc0) return RecordError(err::kNotSupported);
  SetMode(0x1000);
  switch (w & 0x7000) {
    case 0: SetMode(0x10000); break;
    case 0x1000: SetMode(0x20000); break;
    case 0x2000: SetMode(0x30000); break;
    default: return RecordError(err::kNotSupported);
  }
  if (w & 0xf00000) return RecordError(err::kNotSupported);
  SetMode(0x100000);
  return RecordError(err::kOk);
}

// Keeps the flag bits selected by kFormatKept and adds the mark that ReadStreamHeader looks for.
std::uint32_t DataStream::GetHeaderWord() { return (formatFlags_ & kFormatKept) | kFormatWordMark; }

std::int32_t DataStream::ReservedOp() { return 0; }

ErrorCode DataStream::FitIntWidthToArray(const std::int32_t* values, std::int32_t count) {
  if (!values || count < 0) return RecordError(err::kInvalidArg);
  std::int32_t lo, hi;
  MinMax(values, count, &lo, &hi);
  // The width only grows here, because values handled earlier may need the larger one; SetMode is
  // the way to make it smaller. An empty array gives 4, since MinMax then returns the two
  // extremes.
  iWidth_ = std::max({iWidth_, WidthFor(lo), WidthFor(hi)});
  return RecordError(err::kOk);
}

ErrorCode DataStream::FitIntWidthToStruct(const void* record, StructLayout layout) {
  if (!record || !layout) return RecordError(err::kInvalidArg);
  const auto* base = static_cast<const std::uint8_t*>(record);
  std::int32_t cursor = 0;
  const char16_t* p = layout;
  if (HasPrefixMarks(layout)) {
    // The marks stand for fields at the front of the record, so the cursor starts behind the full
    // header, or behind the 4-byte version for a single "#".
    if (p[0] == u'#' && p[1] == u'~') { p += 2; cursor = sizeof(StreamHeaderFields); }
    else if (p[0] == u'#' && p[1] == u'.' && p[2] == u'~') { p += 3; cursor = sizeof(StreamHeaderFields); }
    else if (p[0] == u'#') { p += 1; cursor = 4; }
  }
  LayoutTokenizer items(p);
  LayoutItem item;
  std::int32_t need = 2;
  while (items.Next(&item)) {
    const ItemSize s = SizeOf(item, iWidth_);
    if (!s.stream) continue;
    cursor = AlignUp(cursor, s.align);
    // Memory-only items never reach the stream, so their values do not count. One item holding
    // 40000 is enough to ask for 4 bytes.
    if (item.letter == u'I' && !item.memoryOnly) need = std::max(need, WidthFor(Load32(base + cursor)));
    cursor += s.memory;
  }
  iWidth_ = std::max(iWidth_, need);
  return RecordError(err::kOk);
}

// --- stream queries ----------------------------------------------------------

ErrorCode DataStream::GetName(char16_t* buf, std::int32_t chars, std::int32_t* kind) {
  if (!kind) return RecordError(err::kInvalidArg);
  if (!stream_) {
    if (buf && chars > 0) buf[0] = 0;
    return Note(err::kNoStream);
  }
  return stream_->GetName(buf, chars, kind);
}

TimeValue DataStream::GetCreationTime() {
  if (!stream_) return Note(err::kNoStream), 0;
  return stream_->GetCreationTime();
}

TimeValue DataStream::GetAccessTime() {
  if (!stream_) return Note(err::kNoStream), 0;
  return stream_->GetAccessTime();
}

TimeValue DataStream::GetWriteTime() {
  if (!stream_) return Note(err::kNoStream), 0;
  return stream_->GetWriteTime();
}

std::int32_t DataStream::GetSize() {
  if (!stream_) return Note(err::kNoStream), 0;
  return stream_->GetSize();
}

ErrorCode DataStream::SetSize(std::int32_t size) {
  if (!stream_) return Note(err::kNoStream);
  if (!(access_ & access::kWrite)) return Note(err::kAccessDenied);
  Flush();
  return Note(stream_->SetSize(size));
}

std::int32_t DataStream::Tell() {
  if (!stream_) return Note(err::kNoStream), 0;
  return stream_->Tell() - startOffset_;
}

ErrorCode DataStream::Seek(std::int32_t position, std::int32_t origin) {
  if (!stream_) return Note(err::kNoStream);
  // Only positions from the start are relative to startOffset_; the other origins are passed on as
  // they are. Tell subtracts the same offset, so a value from Tell can be given back to Seek.
  if (origin == seek::kStart) position += startOffset_;
  return Note(stream_->Seek(position, origin));
}

// Without a stream this says the end is reached, so a loop that reads until the end stops.
std::int32_t DataStream::IsAtEnd() { return stream_ ? stream_->IsAtEnd() : 1; }

ErrorCode DataStream::Flush() {
  FlushPending();
  // A stream without write access has nothing to flush and counts as success. Detach zeroes
  // streamMode_, so a flush after it ends here too. Either way kOk is noted, which overwrites
  // lastError_: read an earlier code before calling anything that flushes.
  if (!(streamMode_ & access::kWrite)) return Note(err::kOk);
  if (!stream_) return Note(err::kNoStream);
  return Note(stream_->Flush());
}

// Writes go straight to the stream, so this class holds nothing back.
ErrorCode DataStream::FlushPending() { return err::kOk; }

// --- scalars -----------------------------------------------------------------

ErrorCode DataStream::ReadExact(void* buf, std::int32_t bytes, std::int32_t* done) {
  // Returns its code without noting it, which leaves the status to the caller. The byte count in
  // done is what really moved, also when the result is an error.
  if (done) *done = 0;
  if (!stream_) return err::kNoStream;
  // Zero bytes succeed without touching the stream; a negative count is an invalid argument.
  if (bytes <= 0) return bytes < 0 ? err::kInvalidArg : err::kOk;
  std::int32_t moved = 0;
  ErrorCode e = stream_->Read(buf, bytes, &moved);
  if (done) *done = moved;
  // A memory stream reports a read at its end as success with nothing read.
  return e == err::kOk && moved < bytes ? err::kEndOfData : e;
}

ErrorCode DataStream::WriteExact(const void* buf, std::int32_t bytes, std::int32_t* done) {
  if (done) *done = 0;
  if (!stream_) return err::kNoStream;
  if (bytes <= 0) return bytes < 0 ? err::kInvalidArg : err::kOk;
  std::int32_t moved = 0;
  const ErrorCode e = stream_->Write(buf, bytes, &moved);
  if (done) *done = moved;
  // A write that succeeds but moves too little is turned into an error, so callers need not
  // compare counts.
  return e == err::kOk && moved < bytes ? err::kWriteFailed : e;
}

ErrorCode DataStream::ReadScalar(void* value, std::int32_t bytes) {
  // The value readers return whatever is here even after a failure, so it is zeroed first: a read
  // that delivers nothing gives 0. A stored 0 looks the same, so callers tell them apart by
  // lastError_ or the status.
  std::memset(value, 0, static_cast<std::size_t>(bytes));
  const ErrorCode e = ReadExact(value, bytes, nullptr);
  if (bigEndian_) Reverse(value, bytes);
  return Note(e);
}

ErrorCode DataStream::WriteScalar(const void* value, std::int32_t bytes) {
  // The bytes are reversed in a copy so that the caller's value stays as it was. Eight bytes is
  // the widest scalar. On a little-endian host, 0x12345678 goes out as 12 34 56 78 in big-endian
  // mode and as 78 56 34 12 otherwise.
  std::uint8_t tmp[8];
  std::memcpy(tmp, value, static_cast<std::size_t>(bytes));
  if (bigEndian_) Reverse(tmp, bytes);
  return Note(WriteExact(tmp, bytes, nullptr));
}

std::uint8_t DataStream::ReadU8() {
  std::uint8_t v;
  ReadScalar(&v, 1);
  return v;
}

std::uint16_t DataStream::ReadU16() {
  std::uint16_t v;
  ReadScalar(&v, 2);
  return v;
}

std::uint32_t DataStream::ReadU32() {
  std::uint32_t v;
  ReadScalar(&v, 4);
  return v;
}

std::uint64_t DataStream::ReadU64() {
  std::uint64_t v;
  ReadScalar(&v, 8);
  return v;
}

double DataStream::ReadDouble() {
  double v;
  ReadScalar(&v, 8);
  return v;
}

std::int32_t DataStream::ReadInt() { return static_cast<std::int32_t>(ReadU32()); }

ErrorCode DataStream::WriteU8(std::uint8_t v) { return WriteScalar(&v, 1); }
ErrorCode DataStream::WriteU16(std::uint16_t v) { return WriteScalar(&v, 2); }
ErrorCode DataStream::WriteU32(std::uint32_t v) { return WriteScalar(&v, 4); }
ErrorCode DataStream::WriteU64(std::uint64_t v) { return WriteScalar(&v, 8); }
ErrorCode DataStream::WriteDouble(double v) { return WriteScalar(&v, 8); }
ErrorCode DataStream::WriteInt(std::int32_t v) { return WriteScalar(&v, 4); }

ErrorCode DataStream::WriteZeros(std::int32_t bytes) {
  static const std::uint8_t kZeros[16] = {};
  return Note(WriteExact(kZeros, bytes, nullptr));
}

// --- blocks and arrays ---------------------------------------------------------

namespace {
// Bytes of `count` elements of `size`, or -1 when they do not fit 32 bits.
std::int32_t ArrayBytes(std::int32_t count, std::int32_t size) {
  if (count < 0) return -1;
  // Multiplied in 64 bits so the limit can be tested: 0x20000000 elements of 4 bytes would be
  // 0x80000000 and give -1, while one element fewer still fits.
  const std::int64_t bytes = static_cast<std::int64_t>(count) * size;
  return bytes > 0x7fffffff ? -1 : static_cast<std::int32_t>(bytes);
}
}  // namespace

ErrorCode DataStream::ReadBytes(void* buf, std::int32_t bytes, std::int32_t* done) {
  if (done) *done = 0;
  if (!buf || bytes < 0) return Note(err::kInvalidArg);
  return Note(ReadExact(buf, bytes, done));
}

// Each array reader fetches the whole block at once and then swaps in the caller's buffer when the
// data is big-endian. Only complete elements are swapped: 10 bytes of a 4-byte type give two
// swapped values and leave the last two bytes as read. The count in done is in bytes, not
// elements.
#define QV_READ_ARRAY(Name, T)                                                        \
  ErrorCode DataStream::Name(T* buf, std::int32_t count, std::int32_t* done) {        \
    if (done) *done = 0;                                                              \
    const std::int32_t bytes = ArrayBytes(count, sizeof(T));                          \
    if (!buf || bytes < 0) return Note(err::kInvalidArg);                             \
    std::int32_t got = 0;                                                             \
    const ErrorCode e = ReadExact(buf, bytes, &got);                            \
    if (done) *done = got;                                                            \
    if (bigEndian_) ReverseEach(buf, got / static_cast<std::int32_t>(sizeof(T)), sizeof(T)); \
    return Note(e);                                                                   \
  }

QV_READ_ARRAY(ReadU16Array, std::uint16_t)
QV_READ_ARRAY(ReadU32Array, std::uint32_t)
QV_READ_ARRAY(ReadU64Array, std::uint64_t)
QV_READ_ARRAY(ReadDoubleArray, double)
#undef QV_READ_ARRAY

// Reads the mark word and the count of a PackedIntArray.
ErrorCode DataStream::ReadPackedHeader(std::uint32_t* header, std::int32_t* count) {
  *count = 0;
  *header = ReadU32();
  // ReadU32 returns just the value, so lastError_ is the only sign that the word was cut short. It
  // must be read before the next transfer replaces it.
  if (lastError_ != err::kOk) return lastError_;
  if ((*header & kPackedArrayMarkMask) != kPackedArrayMark) return Note(err::kBadHeader);
  if (*header & 0x30) return Note(err::kStreamUnsupported);  // 64- or 128-bit counts
  const std::int32_t stored = ReadInt();
  if (lastError_ != err::kOk) return lastError_;
  // The count is handed out only after it has passed every check; on any failure it stays 0.
  if (stored < 0) return Note(err::kBadHeader);
  *count = stored;
  return err::kOk;
}

ErrorCode DataStream::ReadPackedIntArray(std::int32_t* buf, std::int32_t count, std::int32_t* done) {
  if (done) *done = 0;
  if (!buf || count < 0) return Note(err::kInvalidArg);
  std::uint32_t header;
  std::int32_t stored;
  const ErrorCode e = ReadPackedHeader(&header, &stored);
  if (e != err::kOk) return e;
  // The caller's count must equal the stored one, not merely be large enough.
  // PeekPackedArrayHeader with 0 gives the stored count beforehand and leaves the position in
  // place.
  if (stored != count) return Note(err::kBadHeader);
  switch (header & 0x3c0) {
    case kPackedArray16: return ReadU16AsU32Array(buf, count, done);
    case kPackedArray32: return ReadU32Array(reinterpret_cast<std::uint32_t*>(buf), count, done);
    default: return Note(err::kStreamUnsupported);
  }
}

std::int32_t DataStream::ReadPackedArrayHeader() { return PeekPackedArrayHeader(1); }

std::int32_t DataStream::PeekPackedArrayHeader(std::int32_t consume) {
  if (!stream_) return Note(err::kNoStream), 0;
  const std::int32_t start = Tell();
  std::uint32_t header;
  std::int32_t count;
  const ErrorCode e = ReadPackedHeader(&header, &count);
  if (!consume) {
    // Seek notes its own success and would wipe out the error found while parsing, so that error
    // is noted again afterwards.
    Seek(start, seek::kStart);
    if (e != err::kOk) Note(e);
  }
  // A result of 0 can be an empty array or a failure; the status tells which.
  return e == err::kOk ? count : 0;
}

// Reads through a buffer of 1024 units and widens each one: 2500 elements take passes of 1024,
// 1024 and 452. On an error the values that did arrive are already stored, and done counts stream
// bytes, two for each element.
ErrorCode DataStream::ReadU16AsU32Array(std::int32_t* buf, std::int32_t count, std::int32_t* done) {
  if (done) *done = 0;
  if (!buf || count < 0) return Note(err::kInvalidArg);
  std::uint16_t chunk[kArrayChunk];
  std::int32_t total = 0;
  for (std::int32_t at = 0; at < count;) {
    const std::int32_t n = std::min(count - at, kArrayChunk);
    std::int32_t got = 0;
    const ErrorCode e = ReadU16Array(chunk, n, &got);
    // The cast through a signed 16-bit type extends the sign, so a stored 0xffff becomes -1 rather
    // than 65535.
    for (std::int32_t i = 0; i < got / 2; ++i) buf[at + i] = static_cast<std::int16_t>(chunk[i]);
    total += got;
    if (done) *done = total;
    if (e != err::kOk) return e;
    at += n;
  }
  return Note(err::kOk);
}

ErrorCode DataStream::ReadU32ArrayAlias(std::int32_t* buf, std::int32_t count, std::int32_t* done) {
  return ReadU32Array(reinterpret_cast<std::uint32_t*>(buf), count, done);
}

ErrorCode DataStream::ReadU64AsU32Array(std::int32_t*, std::int32_t, std::int32_t* done) {
  if (done) *done = 0;
  return Note(err::kStreamUnsupported);
}

ErrorCode DataStream::ReadU16ArrayAlias(char16_t* buf, std::int32_t count, std::int32_t* done) {
  return ReadU16Array(reinterpret_cast<std::uint16_t*>(buf), count, done);
}

ErrorCode DataStream::ReadRaw(void* buf, std::int32_t bytes, std::int32_t* done) {
  if (done) *done = 0;
  if (!buf || bytes < 0) return Note(err::kInvalidArg);
  return Note(ReadExact(buf, bytes, done));
}

namespace {
// Moves `bytes` in chunks through a local buffer, writing only what was read.
template <class ReadFn, class WriteFn>
ErrorCode CopyChunks(std::int32_t bytes, ReadFn read, WriteFn write) {
  if (bytes < 0) return err::kInvalidArg;
  std::uint8_t chunk[kCopyChunk];
  while (bytes > 0) {
    std::int32_t got = 0;
    const ErrorCode e = read(chunk, std::min(bytes, kCopyChunk), &got);
    // What was read is written before the read's error is looked at, so when the source ends early
    // the destination still receives everything that was available. A request for 5000 bytes runs
    // as 2048, 2048 and 904.
    if (got > 0) {
      const ErrorCode w = write(chunk, got);
      if (w != err::kOk) return w;
    }
    if (e != err::kOk) return e;
    // A source that reports success but delivers nothing would keep this loop running forever, so
    // it is treated as the end of the data.
    if (got <= 0) return err::kEndOfData;
    bytes -= got;
  }
  return err::kOk;
}
}  // namespace

ErrorCode DataStream::CopyToDataStream(IDataStream* destination, std::int32_t bytes) {
  if (!destination) return Note(err::kInvalidArg);
  Flush();
  if (bytes == 0) bytes = destination->GetSize() - destination->Tell();
  // Both sides move raw bytes, so no byte order is applied. The outer Note matters because an
  // error from the destination has not yet reached this object's status.
  return Note(CopyChunks(
      bytes, [this](void* b, std::int32_t n, std::int32_t* got) { return ReadRaw(b, n, got); },
      [destination](const void* b, std::int32_t n) { return destination->WriteRaw(b, n, nullptr); }));
}

ErrorCode DataStream::CopyToStream(IWriteStream* destination, std::int32_t bytes) {
  if (!destination) return Note(err::kInvalidArg);
  Flush();
  if (bytes == 0) bytes = destination->GetRemaining();
  return Note(CopyChunks(
      bytes, [this](void* b, std::int32_t n, std::int32_t* got) { return ReadRaw(b, n, got); },
      [destination](const void* b, std::int32_t n) { return destination->Write(b, n, nullptr); }));
}

ErrorCode DataStream::CopyFromDataStream(IDataStream* source, std::int32_t bytes) {
  if (!source) return Note(err::kInvalidArg);
  if (!(access_ & access::kWrite)) return Note(err::kAccessDenied);
  Flush();
  // A length of 0 means the rest of the source: with a size of 1000 and a position of 200, 800
  // bytes are copied.
  if (bytes == 0) bytes = source->GetSize() - source->Tell();
  return Note(CopyChunks(
      bytes, [source](void* b, std::int32_t n, std::int32_t* got) { return source->ReadRaw(b, n, got); },
      [this](const void* b, std::int32_t n) { return WriteRaw(b, n, nullptr); }));
}

ErrorCode DataStream::CopyFromStream(IReadStream* source, std::int32_t bytes) {
  if (!source) return Note(err::kInvalidArg);
  if (!(access_ & access::kWrite)) return Note(err::kAccessDenied);
  Flush();
  if (bytes == 0) bytes = source->GetRemaining();
  return Note(CopyChunks(
      bytes, [source](void* b, std::int32_t n, std::int32_t* got) { return source->Read(b, n, got); },
      [this](const void* b, std::int32_t n) { return WriteRaw(b, n, nullptr); }));
}

ErrorCode DataStream::WriteBytes(const void* buf, std::int32_t bytes, std::int32_t* done) {
  if (done) *done = 0;
  if (!buf || bytes < 0) return Note(err::kInvalidArg);
  return Note(WriteExact(buf, bytes, done));
}

// Little-endian arrays go out in one write. Big-endian ones go element by element through the
// scalar writer, which swaps a copy, so the caller's constant array is left alone; the first
// element that fails ends the loop.
#define QV_WRITE_ARRAY(Name, T, One)                                                  \
  ErrorCode DataStream::Name(const T* buf, std::int32_t count, std::int32_t* done) {  \
    if (done) *done = 0;                                                              \
    const std::int32_t bytes = ArrayBytes(count, sizeof(T));                          \
    if (!buf || bytes < 0) return Note(err::kInvalidArg);                             \
    if (!bigEndian_) return Note(WriteExact(buf, bytes, done));   \
    for (std::int32_t i = 0; i < count; ++i) {                                        \
      const ErrorCode e = One(buf[i]);                                                \
      if (e != err::kOk) return e;                                                    \
      if (done) *done = i + 1;                                                        \
    }                                                                                 \
    return Note(err::kOk);                                                            \
  }

QV_WRITE_ARRAY(WriteU16Array, std::uint16_t, WriteU16)
QV_WRITE_ARRAY(WriteU32Array, std::uint32_t, WriteU32)
QV_WRITE_ARRAY(WriteU64Array, std::uint64_t, WriteU64)
QV_WRITE_ARRAY(WriteDoubleArray, double, WriteDouble)
#undef QV_WRITE_ARRAY

namespace {
// Element width a PackedIntArray of these values gets.
std::int32_t PackedWidth(const std::int32_t* values, std::int32_t count) {
  std::int32_t lo, hi;
  MinMax(values, count, &lo, &hi);
  // Both ends of the range count: {1, -5} fits 2 bytes, {1, 40000} needs 4. An empty array gets 4
  // from the two extremes.
  return std::max(WidthFor(lo), WidthFor(hi));
}
}  // namespace

ErrorCode DataStream::WritePackedIntArray(const std::int32_t* values, std::int32_t count,
                                          std::int32_t* done) {
  if (done) *done = 0;
  if (!values || count < 0) return Note(err::kInvalidArg);
  const std::int32_t width = PackedWidth(values, count);
  // The width is part of the mark word, so it has to be known before anything is written. {1, 2,
  // 3} takes 4 bytes of mark, 4 of count and 3 * 2 of values, 14 in all, and ReadPackedIntArray
  // picks its reader from the same bits.
  ErrorCode e = WriteU32(kPackedArrayMark | (width == 2 ? kPackedArray16 : kPackedArray32));
  if (e == err::kOk) e = WriteInt(count);
  if (e != err::kOk) return e;
  return width == 2 ? WriteU32AsU16Array(values, count, done)
                    : WriteU32Array(reinterpret_cast<const std::uint32_t*>(values), count, done);
}

std::int32_t DataStream::PackedIntArraySize(const std::int32_t* values, std::int32_t count) {
  if (!values || count < 0) return RecordError(err::kInvalidArg);
  // Covers the elements alone, without the mark word and the count: {1, 2, 3} gives 6. The product
  // is formed in 64 bits so that it can be compared with the 32-bit limit.
  const std::int64_t size = static_cast<std::int64_t>(count) * PackedWidth(values, count);
  return size > 0x7fffffff ? RecordError(err::kStreamUnsupported) : static_cast<std::int32_t>(size);
}

ErrorCode DataStream::WriteU32AsU16Array(const std::int32_t* values, std::int32_t count,
                                         std::int32_t* done) {
  if (done) *done = 0;
  if (!values || count < 0) return Note(err::kInvalidArg);
  std::uint16_t chunk[kArrayChunk];
  std::int32_t total = 0;
  for (std::int32_t at = 0; at < count;) {
    const std::int32_t n = std::min(count - at, kArrayChunk);
    // Keeps the low 16 bits, so 70000 would be stored as 4464. Values must already lie within the
    // signed 16-bit range, which WritePackedIntArray makes sure of through PackedWidth.
    for (std::int32_t i = 0; i < n; ++i) chunk[i] = static_cast<std::uint16_t>(values[at + i]);
    std::int32_t put = 0;
    const ErrorCode e = WriteU16Array(chunk, n, &put);
    total += put;
    if (done) *done = total;
    if (e != err::kOk) return e;
    at += n;
  }
  return Note(err::kOk);
}

ErrorCode DataStream::WriteU32ArrayAlias(const std::int32_t* values, std::int32_t count,
                                         std::int32_t* done) {
  return WriteU32Array(reinterpret_cast<const std::uint32_t*>(values), count, done);
}

ErrorCode DataStream::WriteU32AsU64Array(const std::int32_t*, std::int32_t, std::int32_t* done) {
  if (done) *done = 0;
  return Note(err::kStreamUnsupported);
}

ErrorCode DataStream::WriteU16ArrayAlias(const char16_t* values, std::int32_t count,
                                         std::int32_t* done) {
  return WriteU16Array(reinterpret_cast<const std::uint16_t*>(values), count, done);
}

std::int32_t DataStream::U16ArraySize(const char16_t*, std::int32_t count) { return count * 2; }

ErrorCode DataStream::WriteRaw(const void* buf, std::int32_t bytes, std::int32_t* done) {
  if (done) *done = 0;
  if (!buf || bytes < 0) return Note(err::kInvalidArg);
  if (!(access_ & access::kWrite)) return Note(err::kAccessDenied);
  return Note(WriteExact(buf, bytes, done));
}

// --- records -------------------------------------------------------------------

ErrorCode DataStream::ReadStreamHeader(std::uint32_t flags, ClassId* id, std::int32_t* version,
                                       std::int32_t* value, std::uint32_t* format) {
  if (!stream_) return Note(err::kNoStream);
  const std::int32_t start = Tell();
  std::uint32_t v = ReadU32();
  std::uint32_t w = ReadU32();
  // A format word with bit 0x1 set shows bit 0x1000000 when it is read in the other byte order.
  // Both words were read that way, so both are turned round, and the mode is switched only once
  // the mark confirms the guess; the value and identifier below are then read in the right order.
  if (w & kSwappedBit) {
    Reverse(&v, 4);
    Reverse(&w, 4);
    if ((w & kFormatWordMarkMask) == kFormatWordMark) bigEndian_ = !bigEndian_;
  }
  if ((w & kFormatWordMarkMask) != kFormatWordMark) {
    // The stream goes back to where it was, so the caller can try another format from the same
    // place.
    Seek(start, seek::kStart);
    return Note(err::kNotThisFormat);
  }
  // The modes must be in force before the rest is used, and a header that asks for unsupported
  // ones ends here, before its value and identifier are read.
  const ErrorCode mode = SetModeFromHeader(w);
  if (mode != err::kOk) return mode;
  if (version) {
    // The parameter carries the expected version in and the stored one out. It is overwritten
    // before the check, so the caller can see which version was refused.
    const std::uint32_t expected = static_cast<std::uint32_t>(*version);
    *version = static_cast<std::int32_t>(v);
    if ((flags & headerflags::kVerify) && !VersionAccepted(expected, v)) return Note(err::kBadVersion);
  }
  if (format) *format = w;
  const std::int32_t stored = ReadInt();
  // The next read replaces lastError_, so the result for the value is saved before the identifier
  // is read.
  ErrorCode failed = lastError_;
  if (value) *value = stored;
  const ClassId ident = ReadU64();
  if (failed == err::kOk) failed = lastError_;
  if (failed != err::kOk) return Note(failed);  // a cut header is not a header
  if (id) {
    const ClassId expected = *id;
    *id = ident;
    if ((flags & headerflags::kVerify) && expected != ident) return Note(err::kNotThisFormat);
  }
  // Keeping the position makes this a pure look ahead. Otherwise the padding is passed over: 16
  // less the 4-byte integer width that an accepted header selects.
  if (flags & headerflags::kKeepPosition) Seek(start, seek::kStart);
  else if (formatFlags_ & kFormatPadded) Seek(12, seek::kCurrent);
  return Note(err::kOk);
}

// One walk serves both directions, so reading and writing cannot drift apart in field order or
// placement. The cursor follows the record in memory, with alignment, while the stream simply
// advances by each item's stream size. A record read with a "#" prefix must already hold the
// expected version in its first 4 bytes.
ErrorCode DataStream::RecordTransfer(void* record, StructLayout layout, bool write) {
  if (!record || !layout) return RecordError(err::kInvalidArg);
  if (!stream_) return Note(err::kNoStream);
  if (write && !(access_ & access::kWrite)) return Note(err::kAccessDenied);
  auto* base = static_cast<std::uint8_t*>(record);
  std::int32_t cursor = 0;
  const char16_t* p = layout;
  ErrorCode failed = err::kOk;
  // Keeps the first error and lets the walk go on: later items are still attempted, and the code
  // returned at the end belongs to the item that failed first.
  auto note = [&failed](ErrorCode e) {
    if (failed == err::kOk) failed = e;
  };

  if (HasPrefixMarks(layout)) {
    bool header = false;
    // "#~" and "#.~" announce the full header, a single "#" just the version word. Marks anywhere
    // else are a syntax error.
    if (p[0] == u'#' && p[1] == u'~') { header = true; p += 2; }
    else if (p[0] == u'#' && p[1] == u'.' && p[2] == u'~') { header = true; p += 3; }
    else if (p[0] == u'#') { p += 1; }
    else return Note(err::kSyntax);
    auto* fields = reinterpret_cast<StreamHeaderFields*>(base);
    if (header && !write) {
      std::int32_t stored = 0, value = 0;
      ClassId id = 0;
      const ErrorCode e = ReadStreamHeader(0, &id, &stored, &value, nullptr);
      if (e != err::kOk) return e;
      // The header was read without the verify flag, so the version is compared here with the one
      // the caller put in the record. That field is left as it is; format, value and type are
      // filled in from the stream.
      if (!VersionAccepted(static_cast<std::uint32_t>(Load32(base)), static_cast<std::uint32_t>(stored)))
        return Note(err::kBadVersion);
      std::memcpy(&fields->format, &formatFlags_, 4);
      fields->format &= 0x10 | 0x3000 | kFormatPadded;
      std::memcpy(&fields->value, &value, 4);
      std::memcpy(&fields->type, &id, 8);
    } else if (header) {
      FitIntWidthToStruct(record, layout);
      const std::uint32_t word = GetHeaderWord();
      std::memcpy(&fields->format, &word, 4);
      note(WriteU32(static_cast<std::uint32_t>(Load32(base))));
      note(WriteU32(word));
      note(WriteInt(Load32(&fields->value)));
      ClassId id;
      std::memcpy(&id, &fields->type, 8);
      note(WriteU64(id));
      if (formatFlags_ & kFormatPadded) note(WriteZeros(16 - iWidth_));
    } else if (!write) {
      const std::uint32_t stored = ReadU32();
      if (lastError_ != err::kOk) return lastError_;
      // Catches a version stored in the other byte order: 0x0205 then arrives as 0x05020000. The
      // version check looks only at the two low bytes, would see 0x0000 and accept it as an old
      // version.
      if ((stored >> 24) != 0 && (stored & 0xff) == 0) return Note(err::kHeaderRange);
      if (!VersionAccepted(static_cast<std::uint32_t>(Load32(base)), stored)) return Note(err::kBadVersion);
    } else {
      note(WriteU32(static_cast<std::uint32_t>(Load32(base))));
    }
    cursor = header ? static_cast<std::int32_t>(sizeof(StreamHeaderFields)) : 4;
  }

  LayoutTokenizer items(p);
  LayoutItem item;
  while (items.Next(&item)) {
    const ItemSize s = SizeOf(item, iWidth_);
    // The items before a bad letter have already been transferred by the time it is found, so a
    // syntax error can leave the record or the stream partly done.
    if (!s.stream) return Note(err::kSyntax);
    cursor = AlignUp(cursor, s.align);
    std::uint8_t* field = base + cursor;
    cursor += s.memory;
    if (item.memoryOnly) {
      // The stream has nothing for this field, so it is zeroed rather than left with what the
      // memory held before.
      if (!write) std::memset(field, 0, static_cast<std::size_t>(s.memory));
      continue;
    }
    switch (item.letter) {
      case u'@': case u'Q': case u'T':
        if (write) {
          std::uint64_t v;
          std::memcpy(&v, field, 8);
          note(WriteU64(v));
        } else {
          const std::uint64_t v = ReadU64();
          note(lastError_);
          std::memcpy(field, &v, 8);
        }
        break;
      case u'F':
        if (write) {
          double v;
          std::memcpy(&v, field, 8);
          note(WriteDouble(v));
        } else {
          const double v = ReadDouble();
          note(lastError_);
          std::memcpy(field, &v, 8);
        }
        break;
      case u'L':
        if (write) note(WriteU32(static_cast<std::uint32_t>(Load32(field))));
        else {
          Store32(field, static_cast<std::int32_t>(ReadU32()));
          note(lastError_);
        }
        break;
      case u'U':
        if (write) {
          std::uint16_t v;
          std::memcpy(&v, field, 2);
          note(WriteU16(v));
        } else {
          const std::uint16_t v = ReadU16();
          note(lastError_);
          std::memcpy(field, &v, 2);
        }
        break;
      case u'W':
      case u'B':
      case u'I': {
        // Narrow items keep their stream width in memory; the others are
        // signed 32-bit fields, sign-extended on read.
        const std::int32_t width = s.stream;
        if (write) {
          std::int32_t v = 0;
          if (s.memory == 4) v = Load32(field);
          else std::memcpy(&v, field, static_cast<std::size_t>(width));
          if (width == 1) note(WriteU8(static_cast<std::uint8_t>(v)));
          else if (width == 2) note(WriteU16(static_cast<std::uint16_t>(v)));
          else note(WriteU32(static_cast<std::uint32_t>(v)));
        } else {
          std::int32_t v;
          // The signed casts restore negative values: a byte of 0xff becomes -1 in a 4-byte field.
          if (width == 1) v = static_cast<std::int8_t>(ReadU8());
          else if (width == 2) v = static_cast<std::int16_t>(ReadU16());
          else v = static_cast<std::int32_t>(ReadU32());
          note(lastError_);
          if (s.memory == 4) Store32(field, v);
          else std::memcpy(field, &v, static_cast<std::size_t>(width));
        }
        break;
      }
      case u'A': {
        IStringService* strings = Services().strings;
        if (!strings) {
          note(err::kNotSupported);
          break;
        }
        if (write) {
          char16_t unit[2] = {};
          // In a narrow layout this 16-bit unit can lie at an odd offset, as in "-BA" where it
          // starts at 1, so it is copied instead of being accessed directly.
          std::memcpy(unit, field, 2);
          char bytes[8] = {};
          std::int32_t len = 0;
          strings->WideToMultiByteN(bytes, sizeof bytes, unit, 1, &len);
          // The stream has room for exactly one byte per A item, so only the first byte of the
          // conversion is written.
          note(WriteU8(static_cast<std::uint8_t>(bytes[0])));
        } else {
          char bytes[2] = {static_cast<char>(ReadU8()), 0};
          note(lastError_);
          char16_t unit[2] = {};
          std::int32_t len = 0;
          strings->MultiByteToWideN(unit, 2, bytes, 1, &len);
          std::memcpy(field, unit, 2);
        }
        break;
      }
      default:
        return Note(err::kSyntax);
    }
  }
  // A failed item leaves its code in the status; the transfer reports it too.
  return failed != err::kOk ? Note(failed) : err::kOk;
}

ErrorCode DataStream::ReadStruct(void* record, StructLayout layout) {
  return RecordTransfer(record, layout, false);
}

ErrorCode DataStream::WriteStruct(void* record, StructLayout layout) {
  return RecordTransfer(record, layout, true);
}

ErrorCode DataStream::TransferArray(void* array, std::int32_t count, StructLayout layout, bool write) {
  if (!array || !layout || count < 0) return RecordError(err::kInvalidArg);
  // The distance between elements is the size in memory rounded up to the largest alignment: "LU"
  // uses 6 bytes but repeats every 8. A layout without any sized item gives 0 and is refused.
  const std::int32_t stride = LayoutSize(layout, 2);
  if (stride == 0) return Note(err::kSyntax);
  auto* base = static_cast<std::uint8_t*>(array);
  for (std::int32_t i = 0; i < count; ++i) {
    const ErrorCode e = RecordTransfer(base + static_cast<std::ptrdiff_t>(i) * stride, layout, write);
    // The first record that fails ends the array; those before it are already transferred.
    if (e != err::kOk) return e;
  }
  return err::kOk;
}

ErrorCode DataStream::ReadStructArray(void* array, std::int32_t count, StructLayout layout, std::int32_t) {
  return TransferArray(array, count, layout, false);
}

ErrorCode DataStream::WriteStructArray(void* array, std::int32_t count, StructLayout layout) {
  return TransferArray(array, count, layout, true);
}

// Mode 1 gives bytes in the stream, mode 2 the size in memory with padding at the end, other modes
// the size in memory without it. For "#~L" at default padding flags the stream needs 24 bytes, the
// memory 28, and mode 2 rounds that to 32.
std::int32_t DataStream::LayoutSize(StructLayout layout, std::int32_t mode) {
  if (!layout) return RecordError(err::kInvalidArg), 0;
  const bool streamKind = mode == 1;
  LayoutTokenizer items(layout);
  LayoutItem item;
  std::int32_t total = 0, largest = 1;
  while (items.Next(&item)) {
    // The tokenizer hands out "#" and "~" like ordinary letters, but SizeOf does not know them, so
    // they are sized here before it is asked.
    if (item.letter == u'#') {
      if (!streamKind) total = AlignUp(total, 4);
      total += 4;
      largest = std::max(largest, 4);
      continue;
    }
    if (item.letter == u'~') {
      if (!streamKind) total = AlignUp(total, 4);
      total += 8;  // format word and value
      // In memory the 8-byte identifier has to be aligned: after 4 bytes of version and 8 of
      // format and value the offset is 12, so it starts at 16. In the stream it follows directly.
      if (!streamKind) total = AlignUp(total, 8);
      total += 8;  // type identifier
      if (streamKind && (formatFlags_ & kFormatPadded)) total += 16 - iWidth_;
      largest = std::max(largest, 8);
      continue;
    }
    const ItemSize s = SizeOf(item, iWidth_);
    if (!s.stream) continue;
    largest = std::max(largest, s.align);
    if (streamKind) {
      if (!item.memoryOnly) total += s.stream;
    } else {
      total = AlignUp(total, s.align) + s.memory;
    }
  }
  return mode == 2 ? AlignUp(total, largest) : total;
}

// --- strings -------------------------------------------------------------------

ErrorCode DataStream::ReadString(char16_t* buf, std::int32_t chars, std::int32_t length) {
  if (!buf || chars < 1 || length < 0) return Note(err::kInvalidArg);
  if (!stream_) return Note(err::kNoStream);
  if (!strings8_) {
    if (length > 0) {
      // One place must stay free for the terminator, which is set before the read because the
      // result is returned directly.
      if (length >= chars) return Note(err::kBufferTooSmall);
      buf[length] = 0;
      return ReadRaw(buf, length * 2, nullptr);
    }
    // Units are read one at a time because the length is not known; this way the stream ends up
    // just behind the terminator and not somewhere in the data that follows.
    for (std::int32_t n = 0;; ++n) {
      if (n == chars - 1) {
        buf[n] = 0;
        return RecordError(err::kBufferTooSmall);
      }
      const ErrorCode e = ReadRaw(&buf[n], 2, nullptr);
      if (e != err::kOk) {
        buf[n] = 0;
        return e;
      }
      if (buf[n] == 0) return err::kOk;
    }
  }
  IStringService* strings = Services().strings;
  if (!strings) return Note(err::kNotSupported);
  if (length == 0) {
    // The length runs up to and including the first 0 byte, or to the end.
    const std::int32_t start = Tell();
    char chunk[kScanChunk];
    for (;;) {
      std::int32_t got = 0;
      // Reads from the stream directly, so that running into its end during the scan does not set
      // the end-of-data status.
      stream_->Read(chunk, kScanChunk, &got);
      const void* zero = got > 0 ? std::memchr(chunk, 0, static_cast<std::size_t>(got)) : nullptr;
      if (zero) {
        // The length gathers the full chunks before this one: a 0 byte at index 10 of the second
        // chunk gives 1024 + 11 = 1035. The seek below then goes back for the real read.
        length += static_cast<std::int32_t>(static_cast<const char*>(zero) - chunk) + 1;
        break;
      }
      length += std::max(got, 0);
      if (got < kScanChunk) break;
    }
    Seek(start, seek::kStart);
  }
  // A length from the data is never trusted beyond what the stream holds.
  if (length > stream_->GetRemaining()) return Note(err::kEndOfData);
  auto* bytes = static_cast<char*>(storage::Alloc(static_cast<std::size_t>(length) + 1));
  if (!bytes) return Note(err::kOutOfMemory);
  ErrorCode e = ReadRaw(bytes, length, nullptr);
  buf[0] = 0;
  if (e == err::kOk) {
    std::int32_t outLen = 0;
    e = strings->MultiByteToWideN(buf, chars, bytes, length, &outLen);
    // The reported length is clamped so the terminator lands inside the buffer whatever the
    // conversion returned.
    buf[std::clamp(outLen, 0, chars - 1)] = 0;
  }
  storage::Free(bytes);
  return e;
}

ErrorCode DataStream::WriteString(const char16_t* text, std::int32_t length) {
  if (!text || length < -1) return Note(err::kInvalidArg);
  const std::int32_t textLength = TextLength(text);
  // 0 writes the text without its terminator, -1 includes it: "abc" becomes 3 or 4 units. Text
  // that ReadString should later find by its terminator needs -1.
  if (length == 0) length = textLength;
  else if (length == -1) length = textLength + 1;
  if (!strings8_) {
    // Doubling a larger length would overflow 32 bits; 0x3fffffff * 2 is 0x7ffffffe and still
    // fits.
    if (length > 0x3fffffff) return Note(err::kInvalidArg);
    return WriteRaw(text, length * 2, nullptr);
  }
  IStringService* strings = Services().strings;
  if (!strings) return Note(err::kNotSupported);
  auto* bytes = static_cast<char*>(storage::Alloc(static_cast<std::size_t>(length) + 1));
  if (!bytes) return Note(err::kOutOfMemory);
  std::int32_t outLen = 0;
  // The conversion is limited to the text itself, since the length may also count the terminator.
  strings->WideToMultiByteN(bytes, length + 1, text, std::min(length, textLength), &outLen);
  const ErrorCode e = WriteRaw(bytes, length, nullptr);
  storage::Free(bytes);
  return e;
}

ErrorCode DataStream::WriteFormatted(const char16_t* format, ...) {
  if (!format) return Note(err::kInvalidArg);
  IStringService* strings = Services().strings;
  if (!strings) return Note(err::kNotSupported);
  char16_t buffer[kFormatChars];
  // Starts as an empty string, so a format call that stores nothing writes nothing. The text is
  // limited by the 2048-unit buffer and goes out without a terminator.
  buffer[0] = 0;
  va_list args;
  va_start(args, format);
  strings->FormatV(buffer, kFormatChars, format, args);
  va_end(args);
  return WriteString(buffer, 0);
}

void CreateDataStream(IComponentInfo** out) { *out = NewObject<DataStream>(); }

}  // namespace qv
