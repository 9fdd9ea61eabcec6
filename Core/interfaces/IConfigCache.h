// The configuration interfaces: typed values under names in directories
// (IConfigValues), the store that holds them in a stream (IConfigDevice) and
// the kernel's cache that forwards to one of two stores (IConfigCache).
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kIidConfigValues = 0x18d08ee215c3dcbaULL;
constexpr ClassId kIidConfigDevice = 0x18d08ee215c3dcbbULL;
constexpr ClassId kClsStreamConfigDevice = 0x5c94caa651879807ULL;
constexpr ClassId kClsConfigCache = 0xb27a2448b47fd690ULL;
constexpr ClassId kIidConfigCache = 0xb27a2448b47fd690ULL;

// Access flags of the value operations.
namespace configaccess {
constexpr std::uint32_t kAttributeB = 1;  // item attribute 0x2000; the cache skips the index
constexpr std::uint32_t kAttributeA = 2;  // item attribute 0x1000; the cache uses device B
constexpr std::uint32_t kWrite = 4;       // write, creating the item when missing
}  // namespace configaccess

// Entry types of ConfigEntryInfo.
namespace configentry {
constexpr std::uint32_t kOther = 0;  // time and class-identifier values
constexpr std::uint32_t kInt = 1;
constexpr std::uint32_t kDouble = 2;
constexpr std::uint32_t kString = 3;
constexpr std::uint32_t kBinary = 4;
constexpr std::uint32_t kDirectory = 5;
}  // namespace configentry

struct ConfigEntryInfo {
  std::uint32_t version;  // major byte at least 1
  char16_t name[512];
  std::uint32_t type;
  std::uint32_t attributes;  // bit 0 from attribute A, bit 1 from attribute B
};

struct IConfigValues : IQvObject {
  static constexpr ClassId kIid = kIidConfigValues;
  virtual ErrorCode AccessInt(const char16_t* name, std::uint32_t flags, std::int32_t* value) = 0;
  virtual ErrorCode AccessTime(const char16_t* name, std::uint32_t flags, TimeValue* value) = 0;
  virtual ErrorCode AccessId(const char16_t* name, std::uint32_t flags, std::uint64_t* value) = 0;
  virtual ErrorCode AccessDouble(const char16_t* name, std::uint32_t flags, double* value) = 0;
  // Read with a null buffer: the stored length (without terminator) is the result.
  virtual ErrorCode AccessString(const char16_t* name, std::uint32_t flags, char16_t* buffer,
                                 std::int32_t chars) = 0;
  // Read copies at most *size bytes and sets *size to the stored length;
  // a null data pointer returns the stored length as the result.
  virtual ErrorCode AccessBinary(const char16_t* name, std::uint32_t flags, void* data, std::int32_t* size) = 0;
};

struct IConfigDevice : IConfigValues {
  static constexpr ClassId kIid = kIidConfigDevice;
  virtual ErrorCode Close() = 0;
  virtual ErrorCode NoOperation() = 0;
  virtual ErrorCode ChangeDir(const char16_t* path) = 0;
  virtual ErrorCode MakeDir(const char16_t* name) = 0;
  virtual ErrorCode RemoveDir(const char16_t* name) = 0;
  virtual ErrorCode Enumerate(std::int32_t index, ConfigEntryInfo* info) = 0;
  virtual ErrorCode Unsupported1() = 0;
  virtual ErrorCode Unsupported2() = 0;
  virtual ErrorCode Flush() = 0;
  virtual ErrorCode Open(ISeekStream* stream, std::uint32_t flags) = 0;
};

struct IConfigCache : IConfigValues {
  static constexpr ClassId kIid = kIidConfigCache;
  virtual ErrorCode Attach(IConfigDevice* a, IConfigDevice* b) = 0;
  virtual ErrorCode Init(std::uint32_t flags) = 0;
  virtual ErrorCode Close() = 0;
  virtual ErrorCode SetSection(const char16_t* text) = 0;
  virtual ErrorCode SetIndex(std::int32_t index) = 0;
  virtual ErrorCode SetPath(const char16_t* text) = 0;
  virtual ErrorCode Flush() = 0;
};

}  // namespace qv
