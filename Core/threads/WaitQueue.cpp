/*
 * Keeps waiters in one contiguous array of fixed-size entries, each a Head followed by the extra
 * bytes, in the order in which they are to be served. Insert does the ordering work, so PopFirst
 * just takes entry 0. The payload pointer identifies an entry; it is neither dereferenced nor
 * freed here. SetExtraSize has to come before the first Insert, because it decides the entry size.
 */
#include "Core/threads/WaitQueue.h"
#include "Core/base/QvObject.h"

#include <cstring>

#include "Core/storage/StorageSupport.h"

namespace qv {

WaitQueue::~WaitQueue() { storage::Free(entries_); }

WaitQueue::Head WaitQueue::HeadOf(std::int32_t i) const {
  Head h;
  // Copied out rather than cast, because extra sizes go in steps of 4: with 8-byte pointers and 4
  // extra bytes, entry 1 starts at offset 20, misaligned for a Head.
  std::memcpy(&h, Entry(i), sizeof h);
  return h;
}

std::int32_t WaitQueue::IndexOf(void* payload) const {
  for (std::int32_t i = 0; i < count_; ++i) {
    if (HeadOf(i).payload == payload) return i;
  }
  return -1;
}

ErrorCode WaitQueue::Insert(std::int32_t key, void* payload, const void* extra, std::int32_t sequence) {
  if (count_ == capacity_) {
    const std::int32_t capacity = capacity_ ? capacity_ * 2 : 8;
    // Capacity doubles from 8 up to 0x100000 entries, that limit included.
    if (capacity > 0x100000) return err::kOutOfMemory;
    void* grown = storage::Grow(entries_, static_cast<std::size_t>(capacity_) * EntrySize(),
                                static_cast<std::size_t>(capacity) * EntrySize());
    if (!grown) return err::kOutOfMemory;
    entries_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
  }
  // From the back, pass every entry the new one precedes.
  std::int32_t at = count_;
  while (at > 0) {
    const Head h = HeadOf(at - 1);
    // With keys 5, 3, 3 and equal sequences, a new 3 stops at once and goes last, while a new 4
    // passes both 3s.
    if (!(h.key < key || (h.key == key && h.sequence < sequence))) break;
    --at;
  }
  std::memmove(Entry(at + 1), Entry(at), static_cast<std::size_t>(count_ - at) * EntrySize());
  const Head h{key, sequence, payload};
  std::memcpy(Entry(at), &h, sizeof h);
  std::uint8_t* extraBytes = Entry(at) + sizeof(Head);
  if (extra && extraSize_) std::memcpy(extraBytes, extra, static_cast<std::size_t>(extraSize_));
  else std::memset(extraBytes, 0, static_cast<std::size_t>(extraSize_));
  ++count_;
  return err::kOk;
}

ErrorCode WaitQueue::Remove(void* payload) {
  const std::int32_t i = IndexOf(payload);
  if (i < 0) return err::kFileNotFound;
  // If a payload is queued twice, only the entry nearest the front goes.
  std::memmove(Entry(i), Entry(i + 1), static_cast<std::size_t>(count_ - i - 1) * EntrySize());
  --count_;
  return err::kOk;
}

ErrorCode WaitQueue::Find(void* payload) { return IndexOf(payload) < 0 ? err::kFileNotFound : err::kOk; }

ErrorCode WaitQueue::PopFirst(void** payload, void* extra, std::uint32_t flags) {
  if (count_ == 0) {
    if (payload) *payload = nullptr;
    return err::kEndOfData;
  }
  if (payload) *payload = HeadOf(0).payload;
  if (extra && extraSize_) std::memcpy(extra, Entry(0) + sizeof(Head), static_cast<std::size_t>(extraSize_));
  if (!(flags & kWaitQueuePeek)) {
    std::memmove(Entry(0), Entry(1), static_cast<std::size_t>(count_ - 1) * EntrySize());
    --count_;
  }
  return err::kOk;
}

ErrorCode WaitQueue::SetExtraSize(std::int32_t bytes) {
  if (bytes < 0 || (bytes & 3) || bytes > 0x10000) return RecordError(err::kInvalidArg);
  // The entry array is laid out with the extra size in force.
  if (entries_) return RecordError(err::kInUse);
  extraSize_ = bytes;
  return err::kOk;
}

void CreateWaitQueue(IComponentInfo** out) {
  WaitQueue* q = NewObject<WaitQueue>();
  *out = q ? q->Descriptor() : nullptr;
}

}  // namespace qv
