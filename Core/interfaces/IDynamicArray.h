// Growable array of fixed-size records with an optional, lazily sorted index.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/ISortService.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

struct IStringTable;

constexpr ClassId kIidDynamicArray = 0x3af2acc044e4de69ULL;
constexpr ClassId kClsDynamicArray = kIidDynamicArray;

// Flag word of an array.
namespace arrayflags {
constexpr std::uint32_t kUsedFlags = 0x01;    // each element has a flags word; bit 0 "used"
constexpr std::uint32_t kIndex = 0x02;        // keeps a sorted index array
constexpr std::uint32_t kFixedGrowth = 0x04;  // the growth step does not double
constexpr std::uint32_t kExternal = 0x08;     // elements live in the caller's memory
constexpr std::uint32_t kNoZeroing = 0x10;    // added and removed elements are not cleared
constexpr std::uint32_t kIndexedAt = 0x20;    // At(i) follows index position i
}  // namespace arrayflags

// How the index array is ordered.
namespace sortmode {
constexpr std::int32_t kUser = 0;
constexpr std::int32_t kString = 1;
constexpr std::int32_t kPooled = 2;
constexpr std::int32_t kInt = 3;
}  // namespace sortmode

// Key flags of SetSortInt / SetSortString / SetSortPooled.
constexpr std::uint32_t kKeyIsPointer = 0x02;

struct IDynamicArray : IQvObject {
  static constexpr ClassId kIid = kIidDynamicArray;
  virtual ErrorCode Attach(std::int32_t elemSize, std::uint32_t flags, void* data,
                           std::int32_t count, std::int32_t flagOffset) = 0;
  virtual ErrorCode Init(std::int32_t elemSize, std::uint32_t flags, std::int32_t flagOffset) = 0;
  virtual ErrorCode Free() = 0;
  virtual void Reset() = 0;
  virtual void* At(std::int32_t index) = 0;
  virtual std::int32_t IndexOf(const void* element) = 0;
  virtual void* Add() = 0;
  virtual void* InsertAt(void* at, std::int32_t n) = 0;
  virtual ErrorCode Remove(void* at, std::int32_t n) = 0;
  virtual ErrorCode Noop() = 0;
  virtual void* Find(const char16_t* key) = 0;
  virtual void* FindInt(std::int32_t key) = 0;
  // With used flags: the capacity (callers test each element's used bit).
  virtual std::int32_t Count() = 0;
  virtual ErrorCode Reserve(std::int32_t n) = 0;
  virtual std::int32_t CountUsed() = 0;
  virtual void Sort(std::int32_t full) = 0;
  virtual ErrorCode SetSortUser(void* user, CompareFn fn) = 0;
  virtual ErrorCode SetSortInt(std::int32_t keyOffset, std::uint32_t keyFlags) = 0;
  virtual ErrorCode SetSortString(std::int32_t keyOffset, std::uint32_t keyFlags) = 0;
  virtual ErrorCode SetSortPooled(IStringTable* table, std::int32_t keyOffset,
                                  std::uint32_t keyFlags) = 0;
  virtual void Publish(void** data, std::int32_t* count, std::int32_t* capacity) = 0;
};

}  // namespace qv
