// The interface of the output-format filters and the description they give.
#pragma once

#include <cstdint>

#include "Core/base/QvObject.h"
#include "Core/interfaces/QvTypes.h"
#include "asm/IAssembler.h"

namespace kroma {

// IID and category of the emit filters.
constexpr qv::ClassId kIidEmitFilter = 0x4d85dbb7339f29c0ULL;
constexpr qv::ClassId kCategoryEmitFilter = 0x4d85dbb7339f29c0ULL;

// Filled by GetInfo; the texts are static and owned by the filter.
struct EmitFilterInfo {
  std::uint32_t version;  // set by the caller (0x100)
  std::uint32_t flags;
  const char16_t* alias;
  const char16_t* briefTitle;
  const char16_t* description;
  const char16_t* defaultExtension;  // without a dot
};

struct IEmitFilter : qv::IQvObject {
  static constexpr qv::ClassId kIid = kIidEmitFilter;
  virtual void GetInfo(EmitFilterInfo* info) = 0;
  // Writes the whole output through the request's writer.
  virtual qv::ErrorCode Emit(EmitRequest* request) = 0;
};

}  // namespace kroma
