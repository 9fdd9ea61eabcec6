/*
 * Reads and rewrites the text of one seekable stream, whatever its encoding. Attach reads a
 * sample, settles sourceFormat_ and name_, by detection if the caller gave no format, and notes
 * whether a byte-order mark stood in front. ConvertSource turns the whole stream into one buffer
 * for ConvertTo, ReadInto and ReadAllUtf16, while WriteText, WriteFrom and WriteStream end in
 * Replace, which converts into the target form and overwrites the stream. The string service does
 * the conversions. wholeAscii_ and contentsHeld_ carry findings from detection to a later
 * conversion, and Replace drops both because they describe the old contents.
 */
#include "Core/text/TextCodec.h"
#include "Core/base/QvObject.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <cstring>

#include "Core/base/QvHeap.h"
#include "Core/interfaces/IDataStream.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/StringPrimitives.h"

namespace qv {

namespace {

using namespace textformat;

// Only these bits of a format go to the conversion.
constexpr TextFormat kOutputMask = kLineEndMask | k8Bit | k16Bit | k32Bit | kLittleEndian | kBigEndian;
// UTF-16, little-endian, LF: what 0xFFFE stands for.
constexpr TextFormat kUtf16LfForm = 0x0A01;
// Conversion buffers are sized in 64 bits and must stay addressable by a 32-bit count.
constexpr std::int64_t kMaxBuffer = 0x7FFFFFFF;

// Plain ASCII sources are read in pieces of this size: no copy of the whole
// stream is made, and the piece stays in the cache.
constexpr std::int32_t kPieceBytes = 64 * 1024;

bool HasHighByte(const std::uint8_t* data, std::int32_t bytes) {
  std::int32_t i = 0;
  // Tests 16 bytes at a time by the top bit of each byte, which works in either byte order. The
  // memcpy avoids misaligned reads. Of 35 bytes, 32 go through here and 3 through the loop below.
  for (std::uint64_t w[2]; i + 16 <= bytes; i += 16) {
    std::memcpy(w, data + i, sizeof w);
    if ((w[0] | w[1]) & 0x8080808080808080ull) return true;
  }
  for (; i < bytes; ++i)
    if (data[i] & 0x80) return true;
  return false;
}

// A case-sensitive search for part at each position of s; an empty s contains nothing.
bool Contains(const char16_t* s, const char16_t* part) {
  for (; *s; ++s) {
    std::int32_t i = 0;
    while (part[i] && s[i] == part[i]) ++i;
    if (!part[i]) return true;
  }
  return false;
}

// The comparison is case-sensitive and stops at the first difference, so a name shorter than four
// units is not read past its end.
bool IsUtfName(const char16_t* name) {
  return name && name[0] == u'U' && name[1] == u'T' && name[2] == u'F' && name[3] == u'-';
}

void CopyName(char16_t* dst, const char16_t* src) {
  std::int32_t i = 0;
  // Longer names are cut, and dst must have room for kEncodingNameMax units and the terminator.
  for (; src[i] && i < kEncodingNameMax; ++i) dst[i] = src[i];
  dst[i] = 0;
}

// The locale item's bits as a format word (it carries no big-endian bit).
TextFormat FromLocaleItem(std::int32_t item) {
  TextFormat f = 0;
  // Either of the two lowest bits means 8-bit text. An item of 0x2C, that is 0x04, 0x08 and 0x20,
  // becomes 16-bit, little-endian, CR LF.
  if (item & 0x03) f |= k8Bit;
  if (item & 0x04) f |= k16Bit;
  if (item & 0x08) f |= kLittleEndian;
  if (item & 0x10) f |= kLf;
  if (item & 0x20) f |= kCrLf;
  if (item & 0x40) f |= kCr;
  return f;
}

// The byte-order mark of an encoding, or none for a code page.
std::int32_t BomBytes(TextFormat format, const char16_t* name, std::uint8_t* bom) {
  // The width bit decides before the name does. Big-endian, by flag or by a name such as UTF-16BE,
  // gives FE FF, otherwise FF FE. When the result is 0, bom is left unwritten.
  if (format & k16Bit) {
    const bool big = (format & kBigEndian) || (name && Contains(name, u"BE"));
    bom[0] = big ? 0xFE : 0xFF;
    bom[1] = big ? 0xFF : 0xFE;
    return 2;
  }
  if (IsUtfName(name) && Contains(name, u"8")) {
    bom[0] = 0xEF;
    bom[1] = 0xBB;
    bom[2] = 0xBF;
    return 3;
  }
  return 0;
}

// Looks for the mark of the given encoding alone: a UTF-8 mark in a source taken for UTF-16 is not
// found. The size is tested before the bytes are compared.
std::int32_t LeadingBom(const void* data, std::int32_t size, TextFormat format, const char16_t* name) {
  std::uint8_t bom[3];
  const std::int32_t n = BomBytes(format, name, bom);
  return n > 0 && size >= n && std::memcmp(data, bom, static_cast<std::size_t>(n)) == 0 ? n : 0;
}

void* HeapAlloc(std::int64_t bytes) {
  if (bytes < 0 || bytes > kMaxBuffer) return nullptr;
  return AllocObjectMemory(Module::Core, static_cast<std::size_t>(bytes));
}

// For a buffer that is written before it is read: clearing a whole source's
// room first would cost more than converting the source.
void* HeapAllocUncleared(std::int64_t bytes) {
  // The limit also keeps the narrowing to 32 bits further down exact.
  if (bytes < 0 || bytes > kMaxBuffer) return nullptr;
  if (!HeapsStarted()) return std::malloc(static_cast<std::size_t>(bytes));
  return InternalHeap()->Alloc(static_cast<std::uint32_t>(bytes), kAllocObject & ~kAllocZero);
}

void HeapFree(void* block) {
  if (block) FreeObjectMemory(Module::Core, block);
}

}  // namespace

void CreateTextCodec(IComponentInfo** out) { *out = NewObject<TextCodec>(); }

// Merges the bits implied by a UTF name into the format and rejects contradictions, such as UTF-8
// with a 16-bit flag. The merged bits stay in a local copy, so the caller's format does not gain
// them.
bool CodecFormatValid(TextFormat format, const char16_t* name) {
  TextFormat f = format & 0xFFFF;
  if (IsUtfName(name)) {
    if (Contains(name, u"8")) {
      if (f & (k16Bit | k32Bit)) return false;
      f |= k8Bit;
    }
    if (Contains(name, u"16")) {
      if (f & (k8Bit | k32Bit)) return false;
      f |= k16Bit;
    }
    if (Contains(name, u"32")) {
      if (f & (k8Bit | k16Bit)) return false;
      f |= k32Bit;
    }
    if (Contains(name, u"LE")) {
      if (f & kBigEndian) return false;
      f |= kLittleEndian;
    }
    if (Contains(name, u"BE")) {
      if (f & kLittleEndian) return false;
      f |= kBigEndian;
    }
  }
  const TextFormat lineEnds = f & 0x000F;
  // Clearing the lowest set bit leaves zero when at most one line end is chosen: 2 & 1 is 0, but 3
  // & 2 is 2. No line end is valid too.
  if (lineEnds & (lineEnds - 1)) return false;
  const TextFormat width = f & (k8Bit | k16Bit | k32Bit);
  // A 32-bit width is recognised above so that it can clash with other flags, but it is refused
  // here, as is a format with no width.
  if (width != k8Bit && width != k16Bit) return false;
  const TextFormat order = f & (kLittleEndian | kBigEndian);
  if (order == (kLittleEndian | kBigEndian)) return false;
  // Sixteen-bit text needs a byte order from the flags or the name: UTF-16LE supplies one, plain
  // UTF-16 does not.
  if (width == k16Bit && order == 0) return false;
  return true;
}

TextCodec::TextCodec() {
  if (!Registering()) CopyName(name_, u"UTF-16");
}

TextCodec::~TextCodec() {
  if (!Registering()) Close();
}

// Replaces the two placeholder formats by real ones and passes others through, so it has to run
// before CodecFormatValid sees the format.
TextFormat TextCodec::Resolve(TextFormat format) {
  if (format == kUtf16Le) return kUtf16LfForm;
  if (format == kLocaleDefault) {
    // The locale's item is the platform's default text form.
    if (localeDefault_ == 0) localeDefault_ = FromLocaleItem(static_cast<std::int32_t>(PlatformLayer::DefaultTextFormat()));
    return localeDefault_;
  }
  return format;
}

ErrorCode TextCodec::OpenFile(std::uint32_t mode, const char16_t* path, TextFormat format, const char16_t* name) {
  MemoryFile* file = NewObject<MemoryFile>();
  if (!file) return RecordError(err::kOutOfMemory);
  ErrorCode result = file->OpenPath(mode, path);
  if (result == err::kOk) result = Attach(file, format, name);
  // On success the codec holds its own reference.
  file->Release();
  return result;
}

ErrorCode TextCodec::Attach(ISeekStream* stream, TextFormat format, const char16_t* name) {
  if (!stream) return RecordError(err::kInvalidArg);
  // The arguments are checked before Close, so a bad format leaves the stream already attached in
  // place.
  if ((format || name) && !CodecFormatValid(format, name)) return err::kInvalidArg;
  // A codec holds one stream: attaching another lets the first one go.
  Close();
  wholeAscii_ = false;
  stream->AddRef();
  stream_ = stream;

  std::uint8_t sample[kSampleBytes] = {};
  std::int32_t got = 0;
  stream->Seek(0, seek::kStart);
  const ErrorCode read = stream->Read(sample, kSampleBytes, &got);
  if (got < 0 || got > kSampleBytes) got = 0;
  // A short or empty stream is no failure: the end of data with nothing read still attaches.
  // Another error counts only if no byte arrived.
  if (got == 0 && read != err::kOk && read != err::kEndOfData) {
    Close();
    return RecordError(read);
  }

  // A format from the caller switches detection off, and the sample then serves just the search
  // for a mark.
  if (format) {
    sourceFormat_ = format;
    if (name) CopyName(name_, name);
  } else {
    IStringService* strings = Services().strings;
    TextFormat detected = 0;
    char16_t detectedName[kNameChars] = {};
    const ErrorCode r = strings ? DetectSource(strings, sample, got, &detected, detectedName) : err::kNotSupported;
    if (r != err::kOk) {
      Close();
      return RecordError(r);
    }
    sourceFormat_ = detected & kOutputMask;
    // A caller who knows the encoding keeps its name; line ends and unit
    // width still come from detection.
    CopyName(name_, name ? name : detectedName);
  }
  // Taken from the bytes, whether the format was given or detected. Replace later writes a mark
  // only if this is set.
  sourceBom_ = LeadingBom(sample, got, sourceFormat_, name_) > 0;
  // Forgets the form of earlier conversions, so WriteStream cannot apply the previous stream's
  // format to this one.
  lastOutputFormat_ = 0;
  // Unless SetTargetFormat is called, new text is written in the encoding the stream already had.
  targetFormat_ = sourceFormat_;
  return RecordError(err::kOk);
}

ErrorCode TextCodec::DetectSource(IStringService* strings, const std::uint8_t* sample, std::int32_t got,
                                  TextFormat* format, char16_t* name) {
  ErrorCode r = strings->DetectEncoding(sample, got, format, name, kNameChars);
  const std::int32_t size = stream_->GetSize();
  // A mark settles the encoding, and a sample that covers the whole stream leaves nothing further
  // to look at.
  if (r != err::kOk || (*format & kHasBom) || size <= got) return r;
  if ((*format & k16Bit) && size % 2 != 0) {
    // An odd-length text is no UTF-16, whatever its sample's statistics say;
    // the sample cut to an odd length is detected as what it then is.
    r = strings->DetectEncoding(sample, got - 1, format, name, kNameChars);
    if (r != err::kOk) return r;
  }
  // These two answers are taken as final. What remains is an 8-bit page, where a multi-byte
  // character may still follow after the sample.
  if ((*format & k16Bit) || strprim::Compare(name, u"UTF-8") == 0) return r;
  // The 8-bit page for a sample of plain ASCII (or of bytes no UTF-8 has):
  // the whole text is UTF-8 when it is valid UTF-8 with a multi-byte
  // character. Plain ASCII throughout, most sources, has none.
  wholeAscii_ = IsPlainAscii();
  if (wholeAscii_) return r;
  void* data = nullptr;
  std::int32_t bytes = 0;
  // If the contents cannot be locked, the answer from the sample stands.
  if (stream_->LockContents(&data, &bytes) != err::kOk) return r;
  TextFormat whole = 0;
  char16_t wholeName[kNameChars] = {};
  // The whole text can change the answer only to UTF-8; another result is ignored in favour of the
  // sample's.
  if (bytes > 0 && strings->DetectEncoding(data, bytes, &whole, wholeName, kNameChars) == err::kOk &&
      strprim::Compare(wholeName, u"UTF-8") == 0) {
    *format = whole;
    CopyName(name, wholeName);
  }
  // A read-only stream stays locked for the conversion that most often
  // follows, which then finds the contents read instead of reading the
  // whole stream again (a writable one must not refuse its writes).
  if (stream_->GetMode() & access::kWrite)
    stream_->UnlockContents(nullptr, 0);
  else
    contentsHeld_ = true;
  return r;
}

bool TextCodec::IsPlainAscii() {
  std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[kPieceBytes]);
  // False also covers a lack of memory or a failed read. The caller then takes the slower way
  // through the whole contents, so the result stays right.
  if (!piece) return false;
  const std::int32_t position = stream_->Tell();
  const std::int32_t size = stream_->GetSize();
  bool ascii = stream_->Seek(0, seek::kStart) == err::kOk;
  // Stops at the first high byte. A stream of 150000 bytes is read as 65536, 65536 and 18928. The
  // test for got > 0 keeps a read that delivers nothing from looping forever.
  for (std::int32_t done = 0; ascii && done < size;) {
    std::int32_t got = 0;
    ascii = stream_->Read(piece.get(), std::min(kPieceBytes, size - done), &got) == err::kOk && got > 0 &&
            !HasHighByte(piece.get(), got);
    done += got;
  }
  // Puts the stream back where it was, since this check runs in the middle of Attach.
  stream_->Seek(position, seek::kStart);
  return ascii;
}

ErrorCode TextCodec::ConvertAsciiInPieces(TextFormat format, const char16_t* name, void* out, std::int64_t room,
                                          std::int32_t* units) {
  std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[kPieceBytes]);
  IStringService* strings = Services().strings;
  if (!piece) return err::kOutOfMemory;
  if (!strings) return err::kNotSupported;
  const std::int32_t size = stream_->GetSize();
  if (stream_->Seek(0, seek::kStart) != err::kOk) return err::kConversionFailed;
  std::int32_t held = 0;  // bytes kept from the piece before
  for (std::int32_t done = 0; done < size || held > 0;) {
    std::int32_t got = 0;
    if (done < size) {
      // A held byte already sits at the front of the piece, so reading starts behind it and asks
      // for one byte less.
      if (stream_->Read(piece.get() + held, std::min(kPieceBytes - held, size - done), &got) != err::kOk || got <= 0)
        return err::kConversionFailed;
      done += got;
    }
    std::int32_t bytes = held + got;
    // A line end at the piece's end may pair with the next piece's first
    // byte: it waits for that piece.
    held = done < size && (piece[bytes - 1] == '\r' || piece[bytes - 1] == '\n') ? 1 : 0;
    bytes -= held;
    std::int32_t written = 0;
    // The position is worked out at two bytes a unit, so this method fits 16-bit output alone;
    // ConvertSource calls it for kUtf16LfForm only.
    const std::int64_t at = static_cast<std::int64_t>(*units) * 2;
    const ErrorCode e = strings->ConvertText(static_cast<std::uint8_t*>(out) + at, static_cast<std::int32_t>(room - at),
                                             format & kOutputMask, name, piece.get(), bytes,
                                             sourceFormat_ & kOutputMask, name_, &written);
    if (e != err::kOk) return e;
    *units += written;
    // The held byte moves to the front after the conversion; moved earlier, it would overwrite the
    // first byte of text still to be converted.
    if (held) piece[0] = piece[bytes];
  }
  return err::kOk;
}

void TextCodec::ReleaseContents() {
  // Gives back the one extra lock that DetectSource may have left. The flag makes repeated calls
  // harmless.
  if (!contentsHeld_) return;
  contentsHeld_ = false;
  stream_->UnlockContents(nullptr, 0);
}

void TextCodec::Close() {
  if (!stream_) return;
  // The lock goes first, because ReleaseContents reaches the stream through stream_. That pointer
  // is cleared before Flush and Release, so a call that comes back into the codec finds nothing
  // attached.
  ReleaseContents();
  ISeekStream* stream = stream_;
  stream_ = nullptr;
  stream->Flush();
  stream->Release();
}

ErrorCode TextCodec::GetFormat(TextFormat* out, char16_t* nameDst, std::int32_t nameChars) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = sourceFormat_;
  if (nameDst) return RecordError(BoundedCopy(nameDst, nameChars, name_));
  return RecordError(err::kOk);
}

ErrorCode TextCodec::SetTargetFormat(TextFormat format, const char16_t* name) {
  format = Resolve(format);
  if (!CodecFormatValid(format, name)) return RecordError(err::kInvalidArg);
  // Nothing is converted yet: the new form applies from the next Replace, while ConvertTo takes a
  // format of its own.
  targetFormat_ = format;
  if (name) CopyName(name_, name);
  return RecordError(err::kOk);
}

// On success the caller owns the buffer and frees it with HeapFree or passes it on, even when
// units is 0. On failure the buffer is null. units counts bytes for 8-bit output and 16-bit units
// otherwise.
ErrorCode TextCodec::ConvertSource(TextFormat format, const char16_t* name, void** buffer, std::int32_t* units) {
  *buffer = nullptr;
  *units = 0;
  if (!stream_) return err::kNotAttached;
  // wholeAscii_ implies that detection left no lock behind, so this branch has none to give back.
  if (wholeAscii_ && format == kUtf16LfForm) {
    // Plain ASCII has no mark, and its units follow each other one for one.
    const std::int64_t room = static_cast<std::int64_t>(std::max(stream_->GetSize(), 0)) * 4;
    void* out = HeapAllocUncleared(room + 256);
    if (!out) return err::kOutOfMemory;
    const ErrorCode result = ConvertAsciiInPieces(format, name, out, room, units);
    if (result != err::kOk) {
      HeapFree(out);
      *units = 0;
      return result;
    }
    *buffer = out;
    return err::kOk;
  }
  void* data = nullptr;
  std::int32_t size = 0;
  if (stream_->LockContents(&data, &size) != err::kOk) return err::kConversionFailed;
  if (size < 0) size = 0;
  // The mark belongs to the file, not to the text.
  const std::int32_t skip = LeadingBom(data, size, sourceFormat_, name_);
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data) + skip;
  size -= skip;

  const std::int64_t sourceUnits = (sourceFormat_ & k16Bit) ? size / 2 : size;
  // Four bytes per source unit cover the growth: a lone LF byte that becomes CR LF in UTF-16 takes
  // exactly 4. The extra 256 bytes are not offered to the conversion and leave space for a
  // terminator.
  const std::int64_t room = sourceUnits * 4;
  ErrorCode result = err::kOk;
  void* out = HeapAllocUncleared(room + 256);
  if (!out) {
    result = err::kOutOfMemory;
  } else if (size > 0) {
    IStringService* strings = Services().strings;
    result = strings ? strings->ConvertText(out, static_cast<std::int32_t>(room), format & kOutputMask, name, bytes,
                                            size, sourceFormat_ & kOutputMask, name_, units)
                     : err::kNotSupported;
  }
  // Pairs with the lock taken above. ReleaseContents then gives back the separate one from
  // detection, which has done its work once the contents were read.
  stream_->UnlockContents(nullptr, 0);
  ReleaseContents();
  if (result != err::kOk) {
    HeapFree(out);
    *units = 0;
    return result;
  }
  *buffer = out;
  return err::kOk;
}

ErrorCode TextCodec::ConvertTo(IWriteStream* target, TextFormat format, const char16_t* name) {
  if (!target) return RecordError(err::kInvalidArg);
  format = Resolve(format);
  if (!CodecFormatValid(format, name)) return RecordError(err::kInvalidArg);
  // Remembered for WriteStream, which falls back to this form when it gets no format, so text
  // converted out can be written back as it is.
  lastOutputFormat_ = format;
  if (name) CopyName(lastOutputName_, name);

  void* buffer = nullptr;
  std::int32_t units = 0;
  ErrorCode result = ConvertSource(format, name, &buffer, &units);
  if (result == err::kConversionFailed || result == err::kNotAttached) return RecordError(result);
  if (result == err::kOk && units > 0) {
    // Write wants bytes: 100 units of 16-bit output are 200 bytes.
    const std::int64_t bytes = (format & k8Bit) ? units : static_cast<std::int64_t>(units) * 2;
    result = target->Write(buffer, static_cast<std::int32_t>(bytes), nullptr);
  }
  HeapFree(buffer);
  return result;
}

// The buffer passes to the caller, who has to free it. An empty source gives an empty text, not
// null, and chars leaves out the terminator.
ErrorCode TextCodec::ReadAllUtf16(char16_t** text, std::int32_t* chars) {
  if (!text) return RecordError(err::kInvalidArg);
  *text = nullptr;
  if (chars) *chars = 0;
  void* buffer = nullptr;
  std::int32_t units = 0;
  const ErrorCode result = ConvertSource(kUtf16LfForm, u"UTF-16", &buffer, &units);
  if (result != err::kOk) return result == err::kOutOfMemory ? result : RecordError(result);
  // The conversion buffer has room to spare for the terminator.
  auto* out = static_cast<char16_t*>(buffer);
  // The buffer was allocated uncleared, so the terminator has to be written, also for an empty
  // text.
  out[units] = 0;
  *text = out;
  if (chars) *chars = units;
  return RecordError(err::kOk);
}

ErrorCode TextCodec::ReadInto(IDataStream* target, TextFormat format, const char16_t* name) {
  if (!target) return RecordError(err::kInvalidArg);
  // ConvertTo writes through the seekable stream and not through the data stream's own calls, so
  // what target still holds goes out first.
  target->Flush();
  QvPtr<ISeekStream> stream;
  const ErrorCode r = target->QueryInterface(kIidSeekStream, stream.OutVoid());
  if (r != err::kOk) return r;
  const ErrorCode result = ConvertTo(stream.Get(), format, name);
  stream.Reset();
  target->FlushPending();
  return result;
}

ErrorCode TextCodec::WriteFrom(IDataStream* source, TextFormat format, const char16_t* name) {
  if (!source) return RecordError(err::kInvalidArg);
  // Mirrors ReadInto: the text is read from the stream underneath, which must first have received
  // what source still holds.
  source->Flush();
  QvPtr<ISeekStream> stream;
  const ErrorCode r = source->QueryInterface(kIidSeekStream, stream.OutVoid());
  if (r != err::kOk) return r;
  const ErrorCode result = WriteStream(stream.Get(), format, name);
  stream.Reset();
  source->FlushPending();
  return result;
}

ErrorCode TextCodec::WriteText(const char16_t* text, std::int32_t chars) {
  if (!text) return RecordError(err::kInvalidArg);
  if (chars < 0) chars = TextLength(text);
  // Tested in 64 bits before the count is doubled in 32 bits below, where it could overflow.
  if (static_cast<std::int64_t>(chars) * 2 > kMaxBuffer) return RecordError(err::kOutOfMemory);
  // An emptied document is saved as an empty file.
  return Replace(text, chars * 2, kUtf16LfForm, u"UTF-16");
}

ErrorCode TextCodec::WriteStream(IReadStream* source, TextFormat format, const char16_t* name) {
  if (!source) return RecordError(err::kInvalidArg);
  // Format 0 means the form last produced by ConvertTo. If nothing was converted since Attach, it
  // stays 0, and the check below then depends on the name for a width.
  if (format == 0 && lastOutputFormat_ != 0) {
    format = lastOutputFormat_;
    if (!name && lastOutputName_[0]) name = lastOutputName_;
  }
  format = Resolve(format);
  if (!CodecFormatValid(format, name)) return RecordError(err::kInvalidArg);

  QvPtr<ISeekStream> seekable;
  source->QueryInterface(kIidSeekStream, seekable.OutVoid());
  void* data = nullptr;
  std::int32_t size = 0;
  void* readBuffer = nullptr;
  if (seekable) {
    // A seekable source gives its whole contents, wherever its position stands; other sources give
    // what remains to be read.
    if (seekable->LockContents(&data, &size) != err::kOk) return RecordError(err::kConversionFailed);
  } else {
    size = source->GetRemaining();
    if (size < 0) size = 0;
    // One byte at least, so that an empty source is not confused with a failed allocation.
    readBuffer = HeapAlloc(size > 0 ? size : 1);
    if (!readBuffer) return err::kOutOfMemory;
    std::int32_t got = 0;
    const ErrorCode r = size > 0 ? source->Read(readBuffer, size, &got) : err::kOk;
    if (r != err::kOk) {
      HeapFree(readBuffer);
      return r;
    }
    data = readBuffer;
    // The read may deliver less than was announced, so what arrived counts as the size.
    size = got;
  }
  if (size < 0) size = 0;
  const ErrorCode result = Replace(data, size, format, name);
  // Not before Replace is done, because data points into the locked contents.
  if (seekable) seekable->UnlockContents(nullptr, 0);
  HeapFree(readBuffer);
  return result;
}

ErrorCode TextCodec::Replace(const void* data, std::int32_t size, TextFormat format, const char16_t* name) {
  if (!stream_) return err::kNotAttached;
  // A locked stream refuses to change; the new contents are detected anew.
  ReleaseContents();
  // Left set, the flag would send new text with high bytes through the piecewise ASCII conversion.
  wholeAscii_ = false;
  std::uint8_t bom[3];
  // The mark follows the target form, not the old one: if a UTF-8 file with a mark is retargeted
  // to little-endian UTF-16, the new file starts with FF FE.
  const std::int32_t bomBytes = sourceBom_ ? BomBytes(targetFormat_, name_, bom) : 0;
  const std::int64_t room = static_cast<std::int64_t>(size) * 4 + 256;
  auto* out = static_cast<std::uint8_t*>(HeapAlloc(room + bomBytes));
  if (!out) return err::kOutOfMemory;
  std::memcpy(out, bom, static_cast<std::size_t>(bomBytes));

  ErrorCode result = err::kOk;
  std::int32_t units = 0;
  if (size > 0) {
    IStringService* strings = Services().strings;
    // The conversion goes to a separate buffer, so if it fails the stream still holds its old
    // text.
    result = strings ? strings->ConvertText(out + bomBytes, static_cast<std::int32_t>(room), targetFormat_ & kOutputMask,
                                            name_, data, size, format & kOutputMask, name, &units)
                     : err::kNotSupported;
  }
  if (result == err::kOk) {
    const std::int64_t bytes = bomBytes + ((targetFormat_ & k8Bit) ? units : static_cast<std::int64_t>(units) * 2);
    result = stream_->Seek(0, seek::kStart);
    if (result == err::kOk && bytes > 0) result = stream_->Write(out, static_cast<std::int32_t>(bytes), nullptr);
    // Cuts off what is left of a longer old text: when 1200 bytes replace 5000, the last 3800
    // would otherwise stay behind.
    if (result == err::kOk) result = stream_->SetSize(stream_->Tell());
  }
  HeapFree(out);
  return result;
}

}  // namespace qv
