// The base contract every interface starts with, and the descriptor every
// object answers.
#pragma once

#include <cstdint>

#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kIidObject = 0x0625019790000000ULL;
constexpr ClassId kIidComponentInfo = 0x0625019790000001ULL;
constexpr ClassId kCategoryApplication = 0x0625019790000002ULL;

// Answer of Supports for a declared interface.
constexpr std::int32_t kSupported = 0x100;

// The base contract: the first four operations of every interface.
struct IQvObject {
  static constexpr ClassId kIid = kIidObject;
  virtual std::int32_t AddRef() = 0;
  virtual std::int32_t Release() = 0;
  virtual ErrorCode QueryInterface(ClassId iid, void** out) = 0;
  virtual std::int32_t Supports(ClassId iid) = 0;
};

// The descriptor every object answers.
struct IComponentInfo : IQvObject {
  static constexpr ClassId kIid = kIidComponentInfo;
  virtual ClassId GetClassId() = 0;
  virtual ClassId GetCategory() = 0;
  virtual ErrorCode GetName(char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode GetInfo(char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode GetCopyright(char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode GetProperties(char16_t* buf, std::int32_t chars) = 0;
  virtual std::int32_t GetExtra1() = 0;
  virtual std::int32_t GetExtra2() = 0;
  virtual std::uint32_t GetVersion() = 0;
};

}  // namespace qv
