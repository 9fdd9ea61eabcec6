// A reader of picture files that delivers pixels as 24-bit colour values.
#pragma once

#include <cstdint>

#include "Core/base/QvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {
struct ISeekStream;
}

namespace kroma {

// IID and category of the graphics sources.
constexpr qv::ClassId kIidGraphicsSource = 0xa36b3559966be728ULL;
constexpr qv::ClassId kCategoryGraphicsSource = 0xa36b3559966be728ULL;

// 3 bytes per pixel in the file's order (blue, green, red), top row first,
// rows without padding.
constexpr std::uint32_t kPixelFormatBgr24 = 0x22007;

struct GraphicsInfo {
  std::uint32_t version;  // set by the caller (0x100)
  std::uint32_t reserved[2];
  std::uint32_t zero;
  std::uint32_t one;
  std::int32_t width;
  std::int32_t height;
  std::uint32_t pixelFormat;
  std::uint32_t reserved2[6];
};
static_assert(sizeof(GraphicsInfo) == 14 * 4);

struct IGraphicsSource : qv::IQvObject {
  static constexpr qv::ClassId kIid = kIidGraphicsSource;
  virtual qv::ErrorCode Open(qv::ISeekStream* stream) = 0;
  virtual void Close() = 0;
  virtual qv::ErrorCode GetInfo(GraphicsInfo* info) = 0;
  virtual qv::ErrorCode SetPixelFormat(std::uint32_t format) = 0;
  // `buffer` holds width x height x 3 bytes.
  virtual qv::ErrorCode ReadPixels(std::uint32_t reserved, std::uint8_t* buffer) = 0;
};

}  // namespace kroma
