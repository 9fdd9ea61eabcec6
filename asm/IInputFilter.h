// The interface of the input filters that turn a binary file into named
// memory blocks for .insert and .load, and the records they exchange.
#pragma once

#include <cstdint>

#include "Core/base/QvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {
struct ISeekStream;
}

namespace kroma {

// IID and category of the input filters.
constexpr qv::ClassId kIidInputFilter = 0x4d85dbb7339f29c1ULL;
constexpr qv::ClassId kCategoryInputFilter = 0x4d85dbb7339f29c1ULL;

constexpr qv::ClassId kClsInputRaw = 0x7eb6e88400bf5a91ULL;
constexpr qv::ClassId kClsInputC64 = 0x7eb6e88400bf5a92ULL;
constexpr qv::ClassId kClsInputPsid = 0x7eb6e88400bf5a93ULL;
constexpr qv::ClassId kClsInputImg = 0xf7046457d105a1e3ULL;

constexpr std::int32_t kInputBlockNameChars = 1600;

// The filter also accepts a format word "name.sub-format".
constexpr std::uint32_t kInputFlagSubFormats = 1;

struct InputFilterInfo {
  std::uint32_t reserved;
  std::uint32_t flags;
  const char16_t* name;  // static text
};

struct InputBlock {
  std::uint32_t reserved;
  std::int32_t address;
  std::int32_t size;
  std::uint8_t* data;  // qv::AllocObjectMemory(qv::Module::App, ...)
  char16_t name[kInputBlockNameChars];
};

// The caller frees every block's data and the array with
// qv::FreeObjectMemory(qv::Module::App, ...); FreeInputBlocks does both.
struct InputRequest {
  std::uint32_t reserved;
  qv::ISeekStream* input;  // positioned at its start
  std::int32_t blockCount;
  InputBlock* blocks;
  const char16_t* formatName;  // as written, "c64" when none was given
};

struct IInputFilter : qv::IQvObject {
  static constexpr qv::ClassId kIid = kIidInputFilter;
  virtual void GetInfo(InputFilterInfo* info) = 0;
  // 0, an ErrorCode, or a number of the assembler's message table (1..52).
  virtual qv::ErrorCode Load(InputRequest* request) = 0;
  virtual qv::ErrorCode GetValue(const char16_t* key, const char16_t* block, std::int32_t* out) = 0;
};

// Frees the blocks of a request and clears its block fields.
void FreeInputBlocks(InputRequest& request);

void CreateInputRaw(qv::IComponentInfo** out);
void CreateInputC64(qv::IComponentInfo** out);
void CreateInputPsid(qv::IComponentInfo** out);
void CreateInputImg(qv::IComponentInfo** out);

}  // namespace kroma
