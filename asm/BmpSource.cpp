/*
 * Turns a BMP picture into tightly packed 24-bit BGR rows, top row first. Open checks the headers
 * and, when they hold up, keeps the stream and header that the later calls work from. ReadPixels
 * locks the file contents and either passes the stored rows straight to Convert or first has
 * DecodeBmpRle expand them to one palette index per byte. Convert undoes the bottom-up row order
 * and looks up colours in the palette inside the locked file, so the lock must last until it
 * returns.
 */
#include "asm/BmpSource.h"

#include <cstring>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDataStream.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ServicePointers.h"

namespace kroma {

namespace {

// One letter for each of the sixteen BmpHeader fields, in order; a field added or moved there
// needs the same change here.
constexpr const char16_t* kBmpLayout = u"WLWWLLLLWWLLLLLL";
constexpr std::int32_t kNoCompression = 0, kRle8 = 1, kRle4 = 2;
// Pictures above this many pixels are refused.
constexpr std::int64_t kMaxPixels = 0x7fff0000 / 3;

// Null when there is no kernel or the object cannot be made; Open reports both as out of memory.
qv::QvPtr<qv::IDataStream> NewDataStream() {
  qv::QvPtr<qv::IDataStream> object;
  if (qv::IQvKernel* kernel = qv::Services().kernel)
    kernel->CreateInstance(object.OutVoid(), qv::kClsDataStream, qv::kIidDataStream);
  return object;
}

// The locked contents of a stream, unlocked again on leaving.
struct Locked {
  explicit Locked(qv::ISeekStream* s) : stream(s) {
    void* p = nullptr;
    result = s->LockContents(&p, &size);
    data = static_cast<const std::uint8_t*>(p);
    // A lock with a negative size or no data is given back here, and the changed result keeps the
    // destructor from unlocking a second time.
    if (result == qv::err::kOk && (size < 0 || (size > 0 && !data))) {
      s->UnlockContents(nullptr, 0);
      result = qv::err::kDamaged;
    }
  }
  ~Locked() {
    if (result == qv::err::kOk) stream->UnlockContents(nullptr, 0);
  }
  qv::ISeekStream* stream;
  qv::ErrorCode result;
  const std::uint8_t* data = nullptr;
  std::int32_t size = 0;
};

}  // namespace

// d is a linear position in the picture, so a run may continue into the next row. Skipped pixels
// are not written: the caller must clear the output beforehand.
qv::ErrorCode DecodeBmpRle(const std::uint8_t* in, std::int64_t inSize, std::uint8_t* out, std::int64_t width,
                           std::int64_t height, bool rle4) {
  const std::int64_t total = width * height;
  std::int64_t pos = 0, d = 0;
  // RLE4 takes the high nibble for even k and the low one for odd k: a run of 3 with value 0x12
  // gives 1, 2, 1.
  auto pixelOf = [&](std::uint8_t v, std::int64_t k) -> std::uint8_t {
    if (!rle4) return v;
    return (k & 1) ? (v & 15) : (v >> 4);
  };
  for (;;) {
    if (pos + 2 > inSize) return qv::err::kDamaged;
    const std::uint8_t n = in[pos], v = in[pos + 1];
    pos += 2;
    if (d >= total && n == 0 && v == 1) return qv::err::kOk;
    // Once the picture is full only an end of line or the end mark may follow.
    if (d >= total && !(n == 0 && v == 0)) return qv::err::kDamaged;
    if (n > 0) {
      for (std::int64_t k = 0; k < n && d < total; ++k) out[d++] = pixelOf(v, k);
    } else if (v == 0) {
      // Moves to the start of the next row: at width 10, d = 13 becomes 20. A row filled exactly
      // is already there, so its end mark adds nothing.
      if (d % width) d += width - d % width;
    } else if (v == 1) {
      return qv::err::kOk;
    } else if (v == 2) {
      if (pos + 2 > inSize) return qv::err::kDamaged;
      // Skips columns, then rows: at width 10 the bytes 3 and 2 add 23. This may pass the
      // picture's end; the checks at the loop's top then accept nothing but end marks.
      d += in[pos] + width * in[pos + 1];
      pos += 2;
    } else {
      // Literal pixels beyond the picture are dropped, but their input is still consumed. Five
      // RLE4 pixels fill 3 bytes and are padded to 4; five RLE8 pixels are padded to 6.
      for (std::int64_t k = 0; k < v; ++k) {
        const std::int64_t at = pos + (rle4 ? k / 2 : k);
        if (at >= inSize) return qv::err::kDamaged;
        if (d < total) out[d++] = pixelOf(in[at], k);
      }
      // Absolute runs end on a 16-bit boundary.
      pos += rle4 ? ((v + 3) & ~3) / 2 : (v + 1) & ~1;
    }
  }
}

BmpSource::~BmpSource() {
  if (!Registering()) Close();
}

// A null stream is refused before Close, so an open picture survives it; after any later failure
// the object is closed, as the members are set last.
qv::ErrorCode BmpSource::Open(qv::ISeekStream* stream) {
  if (!stream) return qv::RecordError(qv::err::kInvalidArg);
  Close();
  std::uint8_t mark[2] = {};
  std::int32_t got = 0;
  stream->Seek(0, qv::seek::kStart);
  qv::ErrorCode result = stream->Read(mark, 2, &got);
  // A read error is forgiven if both bytes arrived.
  if (result != qv::err::kOk && got != 2) return result;
  if (got != 2 || mark[0] != 0x42 || mark[1] != 0x4d) return qv::RecordError(qv::err::kBadHeader);

  qv::QvPtr<qv::IDataStream> reader = NewDataStream();
  if (!reader) return qv::RecordError(qv::err::kOutOfMemory);
  result = reader->Attach(stream, 0);
  if (result != qv::err::kOk) return result;
  reader->Seek(0, qv::seek::kStart);
  BmpHeader header{};
  result = reader->ReadStruct(&header, kBmpLayout);
  // Detached before the result is tested, so a failed read does not leave the stream attached.
  reader->Detach();
  if (result != qv::err::kOk) return result;

  const std::int32_t bits = header.bitsPerPixel;
  if (header.compression != kNoCompression && header.compression != kRle8 && header.compression != kRle4)
    return qv::RecordError(qv::err::kBmpCompression);
  // Only 4, 8 and 24 bits are converted; the others would open and then deliver nothing.
  if (bits != 4 && bits != 8 && bits != 24) return qv::RecordError(qv::err::kPixelFormatMismatch);
  if ((header.compression == kRle8 && bits != 8) || (header.compression == kRle4 && bits != 4))
    return qv::RecordError(qv::err::kBmpCompression);
  // Run-length pictures are always stored bottom-up.
  const bool topDown = header.height < 0;
  if (topDown && header.compression != kNoCompression) return qv::RecordError(qv::err::kBmpCompression);
  // Negated in 64 bits because -2147483648 has no positive 32-bit counterpart; the pixel limit
  // below then refuses it, which makes the later narrowing to height_ lossless.
  const std::int64_t height = topDown ? -static_cast<std::int64_t>(header.height) : header.height;
  if (header.width <= 0 || height <= 0 || static_cast<std::int64_t>(header.width) * height > kMaxPixels)
    return qv::RecordError(qv::err::kBadHeader);

  stream_ = qv::QvPtr<qv::ISeekStream>(stream);
  header_ = header;
  height_ = static_cast<std::int32_t>(height);
  topDown_ = topDown;
  pixelFormat_ = kPixelFormatBgr24;
  return qv::RecordError(qv::err::kOk);
}

// The header fields keep their old values; GetInfo and ReadPixels test stream_ before using them.
void BmpSource::Close() {
  pixelFormat_ = 0;
  stream_.Reset();
}

qv::ErrorCode BmpSource::GetInfo(GraphicsInfo* info) {
  if (!info) return qv::RecordError(qv::err::kInvalidArg);
  if (!stream_) return qv::RecordError(qv::err::kNoStream);
  info->zero = 0;
  info->one = 1;
  info->width = header_.width;
  info->height = height_;
  info->pixelFormat = pixelFormat_;
  return qv::RecordError(qv::err::kOk);
}

qv::ErrorCode BmpSource::SetPixelFormat(std::uint32_t format) {
  return qv::RecordError(format == pixelFormat_ ? qv::err::kOk : qv::err::kPixelFormatMismatch);
}

// The buffer must hold width * height * 3 bytes; its size cannot be checked here.
qv::ErrorCode BmpSource::ReadPixels(std::uint32_t, std::uint8_t* buffer) {
  if (!buffer) return qv::RecordError(qv::err::kInvalidArg);
  if (!stream_) return qv::RecordError(qv::err::kNoStream);
  if (pixelFormat_ == 0) return qv::RecordError(qv::err::kNoPixelFormat);
  Locked file(stream_.Get());
  if (file.result != qv::err::kOk) return file.result;
  const std::int64_t w = header_.width, h = height_, size = file.size;
  // Read as unsigned, a negative offset becomes a huge one and fails the size check instead of
  // pointing before the data.
  const std::int64_t offset = static_cast<std::uint32_t>(header_.dataOffset);
  if (offset > size) return qv::RecordError(qv::err::kDamaged);

  if (header_.compression == kNoCompression) {
    // Stored rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4 =
    // 16 bytes.
    const std::int64_t stride = (w * header_.bitsPerPixel + 31) / 32 * 4;
    if (offset + stride * h > size) return qv::RecordError(qv::err::kDamaged);
    return qv::RecordError(Convert(file.data, size, file.data + offset, stride, header_.bitsPerPixel, buffer));
  }
  auto* indexes = static_cast<std::uint8_t*>(qv::AllocObjectMemory(qv::Module::App, static_cast<std::size_t>(w * h + 16)));
  if (!indexes) return qv::RecordError(qv::err::kOutOfMemory);
  // Pixels the run-length data skips or does not reach thus get index 0.
  std::memset(indexes, 0, static_cast<std::size_t>(w * h + 16));
  const qv::ErrorCode decoded =
      DecodeBmpRle(file.data + offset, size - offset, indexes, w, h, header_.compression == kRle4);
  // What was decoded is converted even when the data turned out damaged.
  const qv::ErrorCode converted = Convert(file.data, size, indexes, w, 8, buffer);
  qv::FreeObjectMemory(qv::Module::App, indexes);
  return qv::RecordError(decoded != qv::err::kOk ? decoded : converted);
}

qv::ErrorCode BmpSource::Convert(const std::uint8_t* file, std::int64_t fileSize, const std::uint8_t* rows,
                                 std::int64_t stride, std::int32_t bits, std::uint8_t* out) {
  const std::int64_t w = header_.width, h = height_;
  const std::int64_t palette = 14 + static_cast<std::int64_t>(header_.infoSize ? static_cast<std::uint32_t>(header_.infoSize) : 40);
  // Counts the entries that fit before the file's end, not those the header claims: with the
  // palette at 54, a file of 1078 bytes gives 256.
  const std::int64_t entries = palette < fileSize ? (fileSize - palette) / 4 : 0;
  qv::ErrorCode result = qv::err::kOk;
  for (std::int64_t y = 0; y < h; ++y) {
    // For a bottom-up picture of 3 rows, output row 0 comes from stored row 2.
    const std::uint8_t* row = rows + (topDown_ ? y : h - 1 - y) * stride;
    if (bits == 24) {
      std::memcpy(out, row, static_cast<std::size_t>(w * 3));
      out += w * 3;
      continue;
    }
    for (std::int64_t x = 0; x < w; ++x, out += 3) {
      const std::int64_t index = bits == 8 ? row[x] : ((x & 1) ? (row[x / 2] & 15) : (row[x / 2] >> 4));
      if (index >= entries) {
        // An entry the file does not hold: black, and the picture is damaged.
        out[0] = out[1] = out[2] = 0;
        result = qv::err::kDamaged;
        continue;
      }
      const std::uint8_t* entry = file + palette + 4 * index;
      out[0] = entry[0];
      out[1] = entry[1];
      out[2] = entry[2];
    }
  }
  return result;
}

void CreateBmpSource(qv::IComponentInfo** out) {
  if (out) *out = qv::NewObject<BmpSource>();
}

}  // namespace kroma
