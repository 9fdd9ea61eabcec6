/*
 * Turns the finished blocks of one assembly into an output file in one of four formats. The Emit
 * methods first validate the request; the native one then writes the blocks one by one behind a
 * header and a table, while the other three merge them into a single memory image. Image and raw
 * write that buffer directly, and the C array is composed as UTF-16 text and passed through a
 * codec. Output goes to the request's writer, which is flushed last. The filters keep no state
 * between calls, so everything depends on the request and on the kernel and time services.
 */
#include "asm/EmitFilters.h"

#include <cstring>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDataStream.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/ITextCodec.h"
#include "Core/interfaces/ITimeService.h"
#include "Core/interfaces/ServicePointers.h"

namespace kroma {

namespace {

// Size in characters of the buffer that receives the output's file name in EmitText::Emit.
constexpr std::int32_t kNameChars = 1600;
// The largest memory image a filter builds; beyond it the request is refused.
constexpr std::int64_t kMaxImage = 0x7fff0000;

// Comes back empty when there is no kernel service. The kernel's error code is dropped, so callers
// test the pointer itself.
template <class I>
qv::QvPtr<I> Create(qv::ClassId classId) {
  qv::QvPtr<I> object;
  if (qv::IQvKernel* kernel = qv::Services().kernel) kernel->CreateInstance(object.OutVoid(), classId, I::kIid);
  return object;
}

// The filters index the three arrays without further tests, so this must run first. No blocks at
// all is valid, even with null arrays, and a block of size 0 may have a null data pointer.
qv::ErrorCode CheckRequest(const EmitRequest* r) {
  if (!r || !r->writer || r->blockCount < 0) return qv::err::kInvalidArg;
  if (r->blockCount > 0 && (!r->addresses || !r->sizes || !r->data)) return qv::err::kInvalidArg;
  for (std::int32_t i = 0; i < r->blockCount; ++i)
    if (r->sizes[i] < 0 || (r->sizes[i] > 0 && !r->data[i])) return qv::err::kInvalidArg;
  return qv::err::kOk;
}

// The zero-filled memory image from the lowest used address to the highest
// used end, `lead` bytes into a buffer `extra` bytes longer than the image;
// later blocks overwrite earlier ones. Free with FreeObjectMemory(App).
struct MemoryImage {
  // Owned by this struct and freed on every return path of the caller. Pass the struct by
  // reference: a copy would hold the same pointer and free it a second time.
  std::uint8_t* buffer = nullptr;
  std::int32_t low = 0;
  std::int32_t size = 0;
  ~MemoryImage() { qv::FreeObjectMemory(qv::Module::App, buffer); }
};

// Two blocks, 3 bytes at 0x1000 and 2 bytes at 0x1005, give low 0x1000, high 0x1007 and size 7;
// the second is copied to offset lead + 5. Offsets 3 and 4 are never written here, so their zeros
// rest on the allocation being cleared.
qv::ErrorCode BuildImage(const EmitRequest& r, std::int32_t lead, std::int32_t extra, MemoryImage& image) {
  std::int64_t low = 0, high = 0;
  for (std::int32_t i = 0; i < r.blockCount; ++i) {
    // Computed in 64 bits so that address plus size can't wrap before the limit is tested. A block
    // of size 0 takes part in the range too, although it copies nothing.
    const std::int64_t start = r.addresses[i], end = start + r.sizes[i];
    if (i == 0 || start < low) low = start;
    if (i == 0 || end > high) high = end;
  }
  if (high - low > kMaxImage) return qv::err::kInvalidArg;
  image.low = static_cast<std::int32_t>(low);
  image.size = static_cast<std::int32_t>(high - low);
  // With no blocks the size is 0, but lead or extra still makes the request at least 2 bytes, so a
  // null result means failure and not an empty image.
  image.buffer = static_cast<std::uint8_t*>(
      qv::AllocObjectMemory(qv::Module::App, static_cast<std::size_t>(image.size) + lead + extra));
  if (!image.buffer) return qv::err::kOutOfMemory;
  // Copying in block order is what lets a later block win where two overlap.
  for (std::int32_t i = 0; i < r.blockCount; ++i)
    if (r.sizes[i] > 0)
      std::memcpy(image.buffer + lead + (r.addresses[i] - low), r.data[i], static_cast<std::size_t>(r.sizes[i]));
  return qv::err::kOk;
}

// Writes `bytes` with one WriteRaw and flushes; the first failure is the result.
qv::ErrorCode WriteAll(qv::IDataStream* writer, const std::uint8_t* data, std::int32_t bytes) {
  // An empty raw image has nothing to write but is still flushed.
  if (bytes > 0) {
    const qv::ErrorCode written = writer->WriteRaw(data, bytes, nullptr);
    if (written != qv::err::kOk) return written;
  }
  return writer->Flush();
}

qv::ErrorCode EmitImageFile(EmitRequest* request, bool withLoadAddress) {
  qv::ErrorCode result = CheckRequest(request);
  if (result != qv::err::kOk) return qv::RecordError(result);
  MemoryImage image;
  // BuildImage leaves the lead bytes alone, so the address can be filled in after it has found the
  // lowest one.
  const std::int32_t lead = withLoadAddress ? 2 : 0;
  result = BuildImage(*request, lead, withLoadAddress ? 0 : 16, image);
  if (result != qv::err::kOk) return qv::RecordError(result);
  if (withLoadAddress) {
    // Low byte first: an image starting at 0x0801 begins with the bytes 01 08. Two bytes are
    // enough because load addresses lie in 0..0xffff.
    image.buffer[0] = static_cast<std::uint8_t>(image.low & 0xff);
    image.buffer[1] = static_cast<std::uint8_t>((image.low >> 8) & 0xff);
  }
  return qv::RecordError(WriteAll(request->writer, image.buffer, image.size + lead));
}

// Stores the pointers without copying the text, so callers pass string literals. The version field
// belongs to the caller and is left as it is.
void FillInfo(EmitFilterInfo* info, const char16_t* alias, const char16_t* title, const char16_t* description,
              const char16_t* extension) {
  if (!info) return;
  info->flags = 0;
  info->alias = alias;
  info->briefTitle = title;
  info->description = description;
  info->defaultExtension = extension;
}

// Tests plain ASCII ranges, so accented letters fail. Digits pass at any position; EmitArrayName
// deals with a leading one itself.
bool IsIdentStartOrDigit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// Adds exactly four characters with both digits present: 10 becomes 0x0a.
void AppendHexByte(std::u16string& out, std::uint8_t value) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  out += u"0x";
  out += kDigits[value >> 4];
  out += kDigits[value & 15];
}

}  // namespace

// --- native -------------------------------------------------------------

void EmitNative::GetInfo(EmitFilterInfo* info) {
  FillInfo(info, u"native", u"Native memory blocks (DEFAULT)",
           u"File consist of list used memory blocks. It allows to transfer/... only USED datas and do not erase "
           u"other memory contents. File format is symple. See documenttion for more details.",
           u"obj");
}

qv::ErrorCode EmitNative::Emit(EmitRequest* request) {
  qv::ErrorCode result = CheckRequest(request);
  if (result != qv::err::kOk) return qv::RecordError(result);
  qv::IDataStream* writer = request->writer;
  const std::int32_t n = request->blockCount;
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < n; ++i) total += request->sizes[i];
  // The header comes first in the file and carries the total size, so the size is worked out
  // before anything is written. The record sizes come from the writer's own layouts, not from
  // sizeof.
  const std::int64_t fileSize =
      writer->LayoutSize(kNativeLayout, 1) + total + static_cast<std::int64_t>(n) * writer->LayoutSize(u"LL", 1);
  // Guards both narrowing casts below, as the data size is a part of the file size.
  if (fileSize > 0x7fffffff) return qv::RecordError(qv::err::kInvalidArg);

  // Value initialization zeroes the format and pad fields, which are not set later, and leaves the
  // creation time 0 when there is no time service.
  NativeHeader header{};
  header.version = qv::kVersion100;
  header.fileSize = static_cast<std::int32_t>(fileSize);
  header.type = kClsEmitNative;
  // Copies 16 characters, the whole text without its terminator.
  std::memcpy(header.magic, kNativeMagic, sizeof header.magic);
  header.blockCount = n;
  header.startAddress = request->startAddress;
  header.dataSize = static_cast<std::int32_t>(total);
  if (qv::ITimeService* time = qv::Services().time) header.created = time->GetTime(qv::timezone::kLocal);

  // Single field failures collect in the writer's status, read at the end.
  writer->ClearStatus();
  result = writer->WriteStruct(&header, kNativeLayout);
  if (result != qv::err::kOk) return result;
  // The complete table precedes the data, size before address. Data follows in the same order, so
  // the position of a block is found by adding up the sizes before it.
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint32_t entry[2] = {static_cast<std::uint32_t>(request->sizes[i]),
                              static_cast<std::uint32_t>(request->addresses[i])};
    result = writer->WriteStruct(entry, u"LL");
    if (result != qv::err::kOk) return result;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    // An empty block keeps its table entry and adds no data.
    if (request->sizes[i] == 0) continue;
    result = writer->WriteRaw(request->data[i], request->sizes[i], nullptr);
    if (result != qv::err::kOk) return result;
  }
  result = writer->Flush();
  // A failed flush keeps its own error; the collected status is consulted only after a successful
  // one.
  if (result == qv::err::kOk && (writer->GetStatus() & qv::dsstatus::kAnySticky)) result = writer->GetStatusError();
  return qv::RecordError(result);
}

// --- image and raw --------------------------------------------------------

void EmitImage::GetInfo(EmitFilterInfo* info) {
  FillInfo(info, u"image", u"Memory image",
           u"Emit filter find first and last used byte of memory. This memory block is filled with zeros and then "
           u"merged with real assembled blocks. Saved memory image have at start 16 bit word of load address, so, "
           u"it is valid C64 file format. This format is usefull mainly for end packaging (goes into packer :)",
           u"bin");
}

qv::ErrorCode EmitImage::Emit(EmitRequest* request) { return EmitImageFile(request, true); }

void EmitRaw::GetInfo(EmitFilterInfo* info) {
  FillInfo(info, u"raw", u"Raw memory image",
           u"Emit filter find first and last used byte of memory. This memory block is filled with zeros and then "
           u"merged with real assembled blocks. Datas are saved as is, so, it is not valid C64 file because it "
           u"miss load address at beginning.",
           u"raw");
}

qv::ErrorCode EmitRaw::Emit(EmitRequest* request) { return EmitImageFile(request, false); }

// --- text -------------------------------------------------------------------

void EmitText::GetInfo(EmitFilterInfo* info) {
  FillInfo(info, u"text", u"Text based C style array",
           u"Creates text file which define C array named according to source file name. Array contents is "
           u"memory image (see memory image format) without starting address at start",
           u"h");
}

// Directories go first, since a dot in one would otherwise end the name early: v1.2/demo.h gives
// demo. 8bit-intro.h gives _8bit_intro, and an empty name or .h gives a single underscore.
std::u16string EmitArrayName(std::u16string_view fileName) {
  std::size_t cut = fileName.rfind(u'\\');
  if (cut != std::u16string_view::npos) fileName.remove_prefix(cut + 1);
  cut = fileName.rfind(u'/');
  if (cut != std::u16string_view::npos) fileName.remove_prefix(cut + 1);
  fileName = fileName.substr(0, fileName.find(u'.'));
  std::u16string name;
  // The name must compile: anything but letters, digits and "_" becomes "_".
  if (fileName.empty() || (fileName[0] >= u'0' && fileName[0] <= u'9')) name += u'_';
  for (char16_t c : fileName) name += IsIdentStartOrDigit(c) ? c : u'_';
  return name;
}

qv::ErrorCode EmitText::Emit(EmitRequest* request) {
  qv::ErrorCode result = CheckRequest(request);
  if (result != qv::err::kOk) return qv::RecordError(result);
  MemoryImage image;
  result = BuildImage(*request, 0, 16, image);
  if (result != qv::err::kOk) return qv::RecordError(result);

  char16_t fileName[kNameChars] = {};
  std::int32_t kind = 0;
  // The result is not tested: if the buffer stays empty, the array is named with a single
  // underscore.
  request->writer->GetName(fileName, kNameChars, &kind);
  fileName[kNameChars - 1] = 0;

  std::u16string text;
  // Five characters per byte, as in 0x2f and its comma, up to six more per row for indent and line
  // end, and 256 for the surrounding lines. It only saves reallocations; a long name makes the
  // string grow.
  text.reserve(static_cast<std::size_t>(image.size) * 5 + static_cast<std::size_t>(image.size) / 16 * 6 + 256);
  text += u"\n\nuintb ";
  text += EmitArrayName(fileName);
  text += u"[]={\n\n";
  // Rows hold 16 values. For 18 bytes the first row ends with a comma and the second holds two
  // values without one, so no comma follows the last value.
  for (std::int32_t row = 0; row < image.size; row += 16) {
    const std::int32_t end = row + 16 < image.size ? row + 16 : image.size;
    text += u"    ";
    for (std::int32_t i = row; i < end; ++i) {
      AppendHexByte(text, image.buffer[i]);
      if (i + 1 < end) text += u',';
    }
    text += end < image.size ? u",\n" : u"\n";
  }
  text += u"};\n";

  // The text takes a detour through a memory file because the codec reads from a stream; ReadInto
  // then converts it to the locale's default format on its way to the writer.
  qv::QvPtr<qv::IMemoryFile> memory = Create<qv::IMemoryFile>(qv::kClsMemoryFile);
  qv::QvPtr<qv::ITextCodec> codec = Create<qv::ITextCodec>(qv::kClsTextCodec);
  if (!memory || !codec) return qv::RecordError(qv::err::kOutOfMemory);
  result = memory->Create();
  const std::int64_t bytes = static_cast<std::int64_t>(text.size()) * 2;
  // Write takes a 32-bit count. A full row of 16 bytes becomes 85 characters or 170 bytes, so the
  // limit is met at an image of about 200 million bytes.
  if (bytes > 0x7fffffff) result = qv::err::kOutOfMemory;
  if (result == qv::err::kOk) result = memory->Write(text.data(), static_cast<std::int32_t>(bytes), nullptr);
  // The text is known to be UTF-16 with LF line ends: no detection.
  if (result == qv::err::kOk)
    result = codec->Attach(memory.Get(), qv::textformat::kLf | qv::textformat::k16Bit | qv::textformat::kLittleEndian,
                           u"UTF-16");
  if (result == qv::err::kOk) result = codec->ReadInto(request->writer, qv::textformat::kLocaleDefault, nullptr);
  // Runs after a failed step as well, and before the memory file it was attached to is released.
  codec->Close();
  if (result == qv::err::kOk) result = request->writer->Flush();
  return qv::RecordError(result);
}

void CreateEmitNative(qv::IComponentInfo** out) {
  if (out) *out = qv::NewObject<EmitNative>();
}
void CreateEmitImage(qv::IComponentInfo** out) {
  if (out) *out = qv::NewObject<EmitImage>();
}
void CreateEmitRaw(qv::IComponentInfo** out) {
  if (out) *out = qv::NewObject<EmitRaw>();
}
void CreateEmitText(qv::IComponentInfo** out) {
  if (out) *out = qv::NewObject<EmitText>();
}

}  // namespace kroma
