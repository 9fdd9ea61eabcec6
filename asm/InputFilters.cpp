/*
 * Turns a binary input file into a list of memory blocks, each with a name, a load address and a
 * zero-filled buffer, for the assembler to insert. The four filters share one path: check the
 * request, open or lock the stream, build the list in a local Blocks object, then pass it to the
 * request as the last step. An early return therefore leaves the request untouched and frees what
 * was built. The receiver releases the list with FreeInputBlocks. Only the PSID filter remembers
 * anything from a load, which GetValue then answers from, so Load has to come first.
 */
#include "asm/InputFilters.h"

#include <cstring>
#include <string_view>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDataStream.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/ServicePointers.h"
#include "asm/AsmEngine.h"
#include "asm/IGraphicsSource.h"

namespace kroma {

namespace {

// Pictures above this many pixels (4096 x 4096, whose cells alone are 2 MB)
// are refused before anything is allocated: a header of a few bytes must
// not make us allocate and walk gigabytes.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 24;

// The error code of CreateInstance is dropped, so callers test the pointer itself. Without a
// kernel it stays empty.
template <class I>
qv::QvPtr<I> Create(qv::ClassId classId) {
  qv::QvPtr<I> object;
  if (qv::IQvKernel* kernel = qv::Services().kernel) kernel->CreateInstance(object.OutVoid(), classId, I::kIid);
  return object;
}

// A block list under construction; freed unless handed to the request.
class Blocks {
 public:
  // Wraps the list in a temporary request so that FreeInputBlocks stays the one place that knows
  // how a list is freed. After HandTo both members are empty and no block is released twice.
  ~Blocks() {
    InputRequest r{};
    r.blockCount = count_;
    r.blocks = blocks_;
    FreeInputBlocks(r);
  }
  // `count` blocks with empty names and no data; false when out of memory.
  bool Make(std::int32_t count) {
    blocks_ = static_cast<InputBlock*>(
        qv::AllocObjectMemory(qv::Module::App, sizeof(InputBlock) * static_cast<std::size_t>(count)));
    if (!blocks_) return false;
    // The zeroing matters for cleanup: if a later Fill fails, the blocks not yet filled hold null
    // data pointers, not garbage, when the destructor walks all count_ entries.
    std::memset(blocks_, 0, sizeof(InputBlock) * static_cast<std::size_t>(count));
    count_ = count;
    return true;
  }
  // Gives block i a zero-filled buffer of `size` bytes; false when out of memory.
  bool Fill(std::int32_t i, const char16_t* name, std::int32_t address, std::int32_t size) {
    InputBlock& b = blocks_[i];
    qv::BoundedCopy(b.name, kInputBlockNameChars, name);
    b.address = address;
    b.size = size;
    // An empty block is valid. It keeps its name and address, and its data stays null, so callers
    // test the size before they copy.
    if (size == 0) return true;
    b.data = static_cast<std::uint8_t*>(qv::AllocObjectMemory(qv::Module::App, static_cast<std::size_t>(size)));
    if (!b.data) return false;
    std::memset(b.data, 0, static_cast<std::size_t>(size));
    return true;
  }
  InputBlock& operator[](std::int32_t i) { return blocks_[i]; }
  // Moves ownership to the request. Clearing the members keeps the destructor from freeing memory
  // that the request now points to.
  void HandTo(InputRequest& request) {
    request.blockCount = count_;
    request.blocks = blocks_;
    count_ = 0;
    blocks_ = nullptr;
  }

 private:
  std::int32_t count_ = 0;
  InputBlock* blocks_ = nullptr;
};

// The locked contents of a stream, unlocked again on leaving.
class Locked {
 public:
  // The stream must outlive this object, since only a plain pointer to it is kept. Data and Size
  // are meaningful only when Result is kOk.
  explicit Locked(qv::ISeekStream* stream) : stream_(stream) {
    void* data = nullptr;
    result_ = stream->LockContents(&data, &size_);
    // A lock that succeeds but reports a negative size, or bytes without a pointer, counts as
    // damaged. It is unlocked here because the destructor unlocks only when the result is kOk. A
    // null pointer with size 0 is accepted as an empty file.
    if (result_ == qv::err::kOk && (size_ < 0 || (size_ > 0 && !data))) {
      stream->UnlockContents(nullptr, 0);
      result_ = qv::err::kDamaged;
    }
    data_ = static_cast<const std::uint8_t*>(data);
  }
  ~Locked() {
    if (result_ == qv::err::kOk) stream_->UnlockContents(nullptr, 0);
  }
  qv::ErrorCode Result() const { return result_; }
  const std::uint8_t* Data() const { return data_; }
  std::int32_t Size() const { return size_; }

 private:
  qv::ISeekStream* stream_;
  qv::ErrorCode result_;
  const std::uint8_t* data_ = nullptr;
  std::int32_t size_ = 0;
};

// One slice of a picture or table file: size bytes starting at offset, counted after the two
// address bytes.
struct SubFormatPart {
  const char16_t* name;
  std::int32_t offset;
  std::int32_t size;
};

// The name is what follows "c64." in the requested format. Unused entries of parts have a null
// name, and Load counts the parts up to the first of them, so the used ones must stand first
// without gaps.
struct SubFormat {
  const char16_t* name;
  SubFormatPart parts[8];
};

// The named parts of the C64 sub-formats (offsets after the load address).
constexpr SubFormat kC64SubFormatTable[] = {
    {u"gfx.koala", {{u"pixels", 0, 8000}, {u"vram", 8000, 1000}, {u"colors", 9000, 1000}}},
    {u"gfx.artstudiom", {{u"pixels", 0, 8000}, {u"vram", 8000, 1000}, {u"colors", 9016, 1000}}},
    {u"misc.sinusmaker", {{u"x", 0, 256}, {u"xx", 256, 256}, {u"y", 512, 256}}},
};

// Only the name pointer is stored, so the text must outlive info; the callers pass string
// literals. GetInfo returns nothing, so a null info can be reported only through the recorded
// error.
void FillInfo(InputFilterInfo* info, std::uint32_t flags, const char16_t* name) {
  if (!info) {
    qv::RecordError(qv::err::kInvalidArg);
    return;
  }
  info->flags = flags;
  info->name = name;
}

std::u16string_view View(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// The member order and types must follow kPsidLayout letter by letter, because ReadStruct fills
// the struct from that text: one L for magic, seven W for version to startSong, one L for speed
// and three texts of 32 characters. The W fields are 16 bits in the file and widen to 32 here.
struct PsidHeader {
  std::uint32_t magic;
  std::int32_t version;
  std::int32_t dataOffset;
  std::int32_t load;
  std::int32_t init;
  std::int32_t play;
  std::int32_t songs;
  std::int32_t startSong;
  std::uint32_t speed;
  char16_t name[32];
  char16_t author[32];
  char16_t released[32];
};
constexpr const char16_t* kPsidLayout = u"LWWWWWWWL32A32A32A";
// The four bytes "PSID" read as one big-endian number.
constexpr std::uint32_t kPsidMagic = 0x50534944;

}  // namespace

// Frees the data of each block before the list that points to it. Clearing both fields afterwards
// lets a request be freed again or refilled without touching the old memory.
void FreeInputBlocks(InputRequest& request) {
  if (request.blocks)
    for (std::int32_t i = 0; i < request.blockCount; ++i) qv::FreeObjectMemory(qv::Module::App, request.blocks[i].data);
  qv::FreeObjectMemory(qv::Module::App, request.blocks);
  request.blocks = nullptr;
  request.blockCount = 0;
}

// --- c64 --------------------------------------------------------------------

void InputC64::GetInfo(InputFilterInfo* info) { FillInfo(info, kInputFlagSubFormats, u"c64"); }

// Plain "c64" gives one block "base" with the whole file, and a name such as "c64.gfx.koala" gives
// one block for each part in the table. The format name is settled before the stream is locked, so
// an unknown one fails without reading the file.
qv::ErrorCode InputC64::Load(InputRequest* request) {
  if (!request || !request->input) return qv::RecordError(qv::err::kInvalidArg);
  if (request->input->GetSize() < 2) return msg::kInvalidFile;
  // A missing format name means the plain format.
  const std::u16string_view format = request->formatName ? View(request->formatName) : u"c64";
  const SubFormat* sub = nullptr;
  if (format != u"c64") {
    // The prefix has four characters, hence substr(4) below: "c64.gfx.koala" is looked up as
    // "gfx.koala".
    if (!format.starts_with(u"c64.")) return qv::RecordError(qv::err::kInvalidArg);
    for (const SubFormat& row : kC64SubFormatTable)
      if (format.substr(4) == row.name) sub = &row;
    if (!sub) return qv::RecordError(qv::err::kInvalidArg);
  }
  Locked file(request->input);
  if (file.Result() != qv::err::kOk) return file.Result();
  // The size is tested again on the locked contents, since this is the length that guards the
  // reads of bytes[0] and bytes[1].
  if (file.Size() < 2) return msg::kInvalidFile;
  const std::uint8_t* bytes = file.Data();
  // The load address is stored low byte first: 0x01 0x08 gives 1 + 256 * 8 = 2049, which is $0801.
  const std::int32_t load = bytes[0] + 256 * bytes[1];
  const std::uint8_t* data = bytes + 2;
  const std::int32_t dataSize = file.Size() - 2;

  Blocks blocks;
  if (!sub) {
    if (!blocks.Make(1) || !blocks.Fill(0, u"base", load, dataSize)) return qv::RecordError(qv::err::kOutOfMemory);
    if (dataSize > 0) std::memcpy(blocks[0].data, data, static_cast<std::size_t>(dataSize));
  } else {
    std::int32_t count = 0;
    while (count < 8 && sub->parts[count].name) ++count;
    if (!blocks.Make(count)) return qv::RecordError(qv::err::kOutOfMemory);
    for (std::int32_t i = 0; i < count; ++i) {
      const SubFormatPart& part = sub->parts[i];
      // Each part keeps its place in memory. A koala file loading at $6000 has its pixels at
      // $6000, vram at $7F40 (8000 further) and colors at $8328 (9000 further).
      if (!blocks.Fill(i, part.name, load + part.offset, part.size)) return qv::RecordError(qv::err::kOutOfMemory);
      // A short file leaves the rest of the part zero.
      std::int32_t have = dataSize - part.offset;
      // With 9500 data bytes the koala colors, at offset 9000, get 500 bytes and 500 zeros. With
      // 8500 the result is -500 and nothing is copied, which also keeps the source pointer inside
      // the file.
      if (have > part.size) have = part.size;
      if (have > 0) std::memcpy(blocks[i].data, data + part.offset, static_cast<std::size_t>(have));
    }
  }
  blocks.HandTo(*request);
  return qv::RecordError(qv::err::kOk);
}

// Load keeps no values for this filter, so no key is known and the output is left unwritten.
qv::ErrorCode InputC64::GetValue(const char16_t*, const char16_t*, std::int32_t*) {
  return qv::RecordError(qv::err::kFileNotFound);
}

// --- psid -------------------------------------------------------------------

void InputPsid::GetInfo(InputFilterInfo* info) { FillInfo(info, 0, u"psid"); }

// Reads the header, finds the data behind it and delivers it as one block "base". The load address
// comes from the header or, if that is zero, from the first two data bytes.
qv::ErrorCode InputPsid::Load(InputRequest* request) {
  if (!request || !request->input) return qv::RecordError(qv::err::kInvalidArg);
  qv::QvPtr<qv::IDataStream> reader = Create<qv::IDataStream>(qv::kClsDataStream);
  if (!reader) return qv::RecordError(qv::err::kOutOfMemory);
  qv::ErrorCode result = reader->Attach(request->input, 0);
  if (result != qv::err::kOk) return result;
  // Detaches the reader on every return from here on. Being declared after reader, it runs while
  // the reader still exists.
  struct Detacher {
    qv::IDataStream* r;
    ~Detacher() { r->Detach(); }
  } detach{reader.Get()};
  // The header numbers are big-endian, so the mode must be set before ReadStruct.
  reader->SetMode(qv::dsmode::kBigEndian);
  reader->Seek(0, qv::seek::kStart);
  PsidHeader header{};
  result = reader->ReadStruct(&header, kPsidLayout);
  if (result != qv::err::kOk) return result;
  if (header.magic != kPsidMagic) return qv::RecordError(qv::err::kNotThisFormat);

  // The 16-bit fields are unsigned; the layout language sign-extends them.
  const std::int32_t dataOffset = header.dataOffset & 0xffff;
  const std::int32_t fileSize = reader->GetSize();
  // An offset equal to the file size passes and leaves zero bytes of data, which is an error only
  // if the address has to come from the data.
  if (dataOffset > fileSize) return msg::kInvalidFile;
  std::int32_t size = fileSize - dataOffset;
  result = reader->Seek(dataOffset, qv::seek::kStart);
  if (result != qv::err::kOk) return result;
  // A load address of $C000 arrives as -16384, and the mask brings it back to 49152.
  std::int32_t address = header.load & 0xffff;
  if (address == 0) {
    if (size < 2) return msg::kInvalidFile;
    // Unlike the header, the address in front of the data is little-endian. In a file of 1126
    // bytes with data offset 124 it takes bytes 124 and 125, and size drops from 1002 to 1000.
    reader->SetMode(qv::dsmode::kLittleEndian);
    address = reader->ReadU16();
    // ReadU16 returns the value and not an error code, so a failed read shows only in the status.
    if (reader->GetStatus() & (qv::dsstatus::kEnd | qv::dsstatus::kFailed)) return reader->GetStatusError();
    size -= 2;
  }
  Blocks blocks;
  if (!blocks.Make(1) || !blocks.Fill(0, u"base", address, size)) return qv::RecordError(qv::err::kOutOfMemory);
  if (size > 0) {
    std::int32_t done = 0;
    result = reader->ReadRaw(blocks[0].data, size, &done);
    if (result != qv::err::kOk) return result;
    if (done != size) return msg::kInvalidFile;
  }
  // Stored only once the data has been read completely, so a failed load leaves the values of the
  // previous one in place.
  init_ = header.init & 0xffff;
  play_ = header.play & 0xffff;
  songs_ = header.songs & 0xffff;
  startSong_ = header.startSong & 0xffff;
  blocks.HandTo(*request);
  return qv::RecordError(qv::err::kOk);
}

// The block name is ignored, as the values belong to the whole tune. Before the first successful
// Load they are all zero.
qv::ErrorCode InputPsid::GetValue(const char16_t* key, const char16_t*, std::int32_t* out) {
  if (!key || !out) return qv::RecordError(qv::err::kInvalidArg);
  const std::u16string_view k = key;
  if (k == u"init") *out = init_;
  else if (k == u"play") *out = play_;
  else if (k == u"sscnt") *out = songs_;
  else if (k == u"sdef") *out = startSong_;
  else return qv::RecordError(qv::err::kFileNotFound);
  return qv::RecordError(qv::err::kOk);
}

// --- raw --------------------------------------------------------------------

void InputRaw::GetInfo(InputFilterInfo* info) { FillInfo(info, 0, u"raw"); }

// The whole file becomes one block "base" at address 0, as raw data carries no address of its own.
// An empty file gives an empty block.
qv::ErrorCode InputRaw::Load(InputRequest* request) {
  if (!request || !request->input) return qv::RecordError(qv::err::kInvalidArg);
  Locked file(request->input);
  if (file.Result() != qv::err::kOk) return file.Result();
  Blocks blocks;
  if (!blocks.Make(1) || !blocks.Fill(0, u"base", 0, file.Size())) return qv::RecordError(qv::err::kOutOfMemory);
  if (file.Size() > 0) std::memcpy(blocks[0].data, file.Data(), static_cast<std::size_t>(file.Size()));
  blocks.HandTo(*request);
  return qv::RecordError(qv::err::kOk);
}

qv::ErrorCode InputRaw::GetValue(const char16_t*, const char16_t*, std::int32_t*) {
  return qv::RecordError(qv::err::kFileNotFound);
}

// --- img --------------------------------------------------------------------

void InputImg::GetInfo(InputFilterInfo* info) { FillInfo(info, 0, u"img"); }

// Opens the picture with the first graphics source that accepts it and converts it to one bit per
// pixel. The bottom row is a key, not picture: its second pixel names the colour that becomes a
// set bit, and every other colour becomes a clear one.
qv::ErrorCode InputImg::Load(InputRequest* request) {
  if (!request || !request->input) return qv::RecordError(qv::err::kInvalidArg);
  qv::IQvKernel* kernel = qv::Services().kernel;
  qv::QvPtr<IGraphicsSource> source;
  for (std::int32_t i = 0; kernel && !source; ++i) {
    const qv::ClassId id = kernel->EnumClasses(kCategoryGraphicsSource, i);
    // Class id 0 ends the enumeration. A class that can't be created or refuses the file is passed
    // over, and without a kernel the loop never starts.
    if (id == 0) break;
    qv::QvPtr<IGraphicsSource> candidate;
    if (kernel->CreateInstance(candidate.OutVoid(), id, kIidGraphicsSource) != qv::err::kOk || !candidate) continue;
    if (candidate->Open(request->input) == qv::err::kOk) source = candidate;
  }
  if (!source) return qv::RecordError(qv::err::kNotThisFormat);
  // Closes the source on each return below. It is declared after source, so Close runs before the
  // pointer lets go of it.
  struct Closer {
    IGraphicsSource* s;
    ~Closer() { s->Close(); }
  } close{source.Get()};

  GraphicsInfo info{};
  info.version = qv::kVersion100;
  qv::ErrorCode result = source->GetInfo(&info);
  if (result != qv::err::kOk) return result;
  // Below two pixels across there is no ink pixel in the key row, below one row no key row.
  const std::int64_t w = info.width, h = info.height;
  if (w < 2 || h < 1 || w * h > kMaxPixels) return msg::kInvalidFile;

  // Zero-filled, so pixels the source leaves unwritten read as black.
  std::uint8_t* rgb = static_cast<std::uint8_t*>(qv::AllocObjectMemory(qv::Module::App, static_cast<std::size_t>(w * h * 3)));
  if (!rgb) return qv::RecordError(qv::err::kOutOfMemory);
  std::memset(rgb, 0, static_cast<std::size_t>(w * h * 3));
  // Must come before ReadPixels: the buffer has three bytes for each pixel, and the lambda below
  // reads them in that format.
  source->SetPixelFormat(kPixelFormatBgr24);
  const qv::ErrorCode read = source->ReadPixels(0, rgb);
  // A failed read leaves the request as it was; converting would be wasted.
  if (read != qv::err::kOk) {
    qv::FreeObjectMemory(qv::Module::App, rgb);
    return read;
  }
  auto pixel = [&](std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = rgb + (y * w + x) * 3;
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
  };
  const std::uint32_t ink = pixel(1, h - 1);
  Blocks blocks;
  // The key row is left out: 320 x 201 gives 200 * 320 / 8 = 8000 bytes. Only whole 8 x 8 cells
  // are written, so 12 x 9 gives 12 bytes, of which one cell fills 8 and the last 4 stay zero.
  const std::int32_t size = static_cast<std::int32_t>((h - 1) * w / 8);
  if (!blocks.Make(1) || !blocks.Fill(0, u"base", 0, size)) {
    qv::FreeObjectMemory(qv::Module::App, rgb);
    return qv::RecordError(qv::err::kOutOfMemory);
  }
  // Bytes go out in the order of a C64 bitmap: cell by cell along a cell row, and the eight lines
  // of a cell from top to bottom. Pixel (8, 0) is therefore in byte 8, not byte 1.
  std::uint8_t* out = blocks[0].data;
  for (std::int64_t i = 0; i < (h - 1) / 8; ++i)
    for (std::int64_t j = 0; j < w / 8; ++j)
      for (std::int64_t row = 0; row < 8; ++row) {
        // The leftmost pixel is the highest bit: ink in columns 0 and 7 gives 0x80 | 0x01 = 0x81.
        std::uint8_t bits = 0;
        for (std::int64_t col = 0; col < 8; ++col)
          if (pixel(8 * j + col, 8 * i + row) == ink) bits |= static_cast<std::uint8_t>(0x80 >> col);
        *out++ = bits;
      }
  qv::FreeObjectMemory(qv::Module::App, rgb);
  blocks.HandTo(*request);
  return read;
}

qv::ErrorCode InputImg::GetValue(const char16_t*, const char16_t*, std::int32_t*) {
  return qv::RecordError(qv::err::kFileNotFound);
}

// Nothing is created when out is null, as the new object would then have no owner. The three
// functions below work alike.
void CreateInputRaw(qv::IComponentInfo** out) {
  if (out) *out = qv::NewObject<InputRaw>();
}
void CreateInputC64(qv::IComponentInfo** out) {
  if (out) *out = qv::NewObject<InputC64>();
}
void CreateInputPsid(qv::IComponentInfo** out) {
  if (out) *out = qv::NewObject<InputPsid>();
}
void CreateInputImg(qv::IComponentInfo** out) {
  if (out) *out = qv::NewObject<InputImg>();
}

}  // namespace kroma
