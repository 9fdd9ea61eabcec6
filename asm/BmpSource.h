// The graphics source for BMP pictures: uncompressed 4, 8 and 24 bits per
// pixel and the RLE8 and RLE4 compressions.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IStreams.h"
#include "asm/IGraphicsSource.h"

namespace kroma {

constexpr qv::ClassId kClsBmpSource = 0xb27a2448bd64b651ULL;

// The BMP file and info headers as the layout "WLWWLLLLWWLLLLLL" reads them.
struct BmpHeader {
  std::int32_t fileType;
  std::int32_t fileSize;
  std::int32_t reserved1;
  std::int32_t reserved2;
  std::int32_t dataOffset;
  std::int32_t infoSize;
  std::int32_t width;
  std::int32_t height;
  std::int32_t planes;
  std::int32_t bitsPerPixel;
  std::int32_t compression;
  std::int32_t imageSize;
  std::int32_t xResolution;
  std::int32_t yResolution;
  std::int32_t coloursUsed;
  std::int32_t importantColours;
};

class BmpSource final : public qv::QvObject<BmpSource, qv::Module::App, IGraphicsSource> {
 public:
  static constexpr qv::ComponentDescription kDescription{kClsBmpSource,
                                                         kCategoryGraphicsSource,
                                                         u"Bmp",
                                                         u"This component allows use BMP as graphics source.",
                                                         qv::ComponentDefaults::kMakerCopyright,
                                                         u"DEFEXT:bmp",
                                                         qv::kVersion100};
  ~BmpSource();

  qv::ErrorCode Open(qv::ISeekStream* stream) override;
  void Close() override;
  qv::ErrorCode GetInfo(GraphicsInfo* info) override;
  qv::ErrorCode SetPixelFormat(std::uint32_t format) override;
  qv::ErrorCode ReadPixels(std::uint32_t reserved, std::uint8_t* buffer) override;

  // The descriptor's GetInfo stays reachable beside the interface's.
  using QvObject::GetInfo;

 private:
  qv::ErrorCode Convert(const std::uint8_t* file, std::int64_t fileSize, const std::uint8_t* rows,
                        std::int64_t stride, std::int32_t bits, std::uint8_t* out);

  qv::QvPtr<qv::ISeekStream> stream_;
  std::uint32_t pixelFormat_ = 0;
  BmpHeader header_{};
  std::int32_t height_ = 0;  // rows, whatever the stored order
  bool topDown_ = false;
};

// Decodes RLE8 (or RLE4) data into width x height palette indexes, one per
// byte, in stored row order. 0, or err::kDamaged for damaged data (what was
// decoded up to there stays).
qv::ErrorCode DecodeBmpRle(const std::uint8_t* in, std::int64_t inSize, std::uint8_t* out, std::int64_t width,
                           std::int64_t height, bool rle4);

void CreateBmpSource(qv::IComponentInfo** out);

}  // namespace kroma
