// The small containers: a ring queue, a priority queue, a tagged record list
// and a bump allocator freed all at once.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kIidQueue = 0x7eb6e88419a78a7eULL;
constexpr ClassId kIidPriorityQueue = 0xa36b3559ad73f7f9ULL;
constexpr ClassId kIidRecordList = 0xa36b3559ad73f7cfULL;
constexpr ClassId kIidChunkPool = 0x6a70706d837116d0ULL;
constexpr ClassId kClsQueue = kIidQueue;
constexpr ClassId kClsPriorityQueue = kIidPriorityQueue;
constexpr ClassId kClsRecordList = kIidRecordList;
constexpr ClassId kClsChunkPool = kIidChunkPool;

// Queue::Init flags.
namespace queueflags {
constexpr std::uint32_t kFifo = 0x1;
constexpr std::uint32_t kSecondOrder = 0x2;
constexpr std::uint32_t kLengthPrefixed = 0x4;
constexpr std::uint32_t kNoLock = 0x8;
}  // namespace queueflags

// Queue::Get flags.
constexpr std::uint32_t kQueuePeek = 0x1;

// PriorityQueue::Pop flags.
namespace popflags {
constexpr std::uint32_t kPeek = 0x1;
constexpr std::uint32_t kKeepLock = 0x2;
constexpr std::uint32_t kHaveLock = 0x4;
}  // namespace popflags

struct IQueue : IQvObject {
  static constexpr ClassId kIid = kIidQueue;
  virtual std::int32_t GetKind() = 0;
  virtual ErrorCode Init(std::uint32_t flags, std::int32_t itemSize) = 0;
  virtual ErrorCode Clear() = 0;
  virtual ErrorCode Get(void* destination, std::int32_t destinationSize, std::uint32_t flags) = 0;
  // size 0 on a fixed-item queue puts one item of the item size.
  virtual ErrorCode Put(const void* source, std::int32_t size) = 0;
  virtual std::int32_t IsEmpty() = 0;
};

struct IPriorityQueue : IQvObject {
  static constexpr ClassId kIid = kIidPriorityQueue;
  virtual ErrorCode SetExtraSize(std::int32_t bytes) = 0;
  virtual ErrorCode Insert(std::int32_t key, void* payload, const void* extra,
                           std::int32_t sequence) = 0;
  virtual ErrorCode Remove(void* payload) = 0;
  virtual ErrorCode Pop(void** payload, void* extra, std::uint32_t flags) = 0;
  virtual std::int32_t Lock(std::int32_t timeoutMs) = 0;
  virtual ErrorCode Unlock() = 0;
};

struct IRecordList : IQvObject {
  static constexpr ClassId kIid = kIidRecordList;
  virtual ErrorCode Init(std::int32_t recordSize, std::int32_t growth) = 0;
  virtual ErrorCode Append(const void* source, std::uintptr_t tag) = 0;
  virtual ErrorCode Seek(std::int32_t offset, std::int32_t whence) = 0;
  virtual ErrorCode FindTag(std::uintptr_t tag) = 0;
  virtual ErrorCode RemoveAtCursor() = 0;
  virtual std::int32_t GetCount() = 0;
  virtual ErrorCode GetAtCursor(void* destination) = 0;
  // The address stays valid until the next Append, RemoveAtCursor or Reset.
  virtual ErrorCode GetPtrAtCursor(void** out) = 0;
  virtual ErrorCode Next() = 0;
  virtual ErrorCode Prev() = 0;
  virtual void Reset() = 0;
};

struct IChunkPool : IQvObject {
  static constexpr ClassId kIid = kIidChunkPool;
  virtual void FreeAll() = 0;
  // 8-byte aligned; stays valid until FreeAll.
  virtual void* Alloc(std::int32_t size, const void* source) = 0;
  virtual std::int32_t Owns(const void* address) = 0;
};

}  // namespace qv
