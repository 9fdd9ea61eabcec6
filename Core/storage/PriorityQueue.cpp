/*
 * Keeps fixed-size entries in one sorted array, so that Pop takes the front and Insert does the
 * searching and shifting. Insert and Remove hold the mutex for the whole call, while Pop's flags
 * let a caller bring the lock along or keep it, to join several steps into one. Payload pointers
 * are stored and compared but not followed or freed.
 */
#include "Core/storage/PriorityQueue.h"
#include "Core/base/QvObject.h"

#include <cstring>

#include "Core/interfaces/IThreads.h"
#include "Core/storage/StorageSupport.h"

namespace qv {

PriorityQueue::PriorityQueue() {
  // An object made during registration gets no mutex. Here and after a failed Create, lock_ stays
  // null and the lock helpers do nothing.
  if (Registering()) return;
  IComponentInfo* made = nullptr;
  CreateSyncMutex(&made);
  if (!made) return;
  made->QueryInterface(ISyncMutex::kIid, reinterpret_cast<void**>(&lock_));
  made->Release();
  if (lock_ && lock_->Create(0, nullptr) != err::kOk) {
    lock_->Release();
    lock_ = nullptr;
  }
}

PriorityQueue::~PriorityQueue() {
  if (lock_) lock_->Release();
  storage::Free(entries_);
}

// A thread the framework did not make has no thread object to wait with;
// it cannot take the mutex and serialises its calls itself.
void PriorityQueue::TakeLock() {
  if (lock_) lock_->Wait(kNoTimeLimit);
}

void PriorityQueue::GiveLock() {
  if (lock_) lock_->ReleaseLock();
}

// Copies the head out because entries need not be aligned: with 4 extra bytes an entry takes 20,
// which puts the second payload pointer at offset 28, not a multiple of 8.
PriorityQueue::Head PriorityQueue::HeadOf(std::int32_t i) const {
  Head h;
  std::memcpy(&h, Entry(i), sizeof h);
  return h;
}

void PriorityQueue::RemoveAt(std::int32_t i) {
  std::memmove(Entry(i), Entry(i + 1), static_cast<std::size_t>(count_ - i - 1) * EntrySize());
  --count_;
}

ErrorCode PriorityQueue::SetExtraSize(std::int32_t bytes) {
  if (bytes < 0 || (bytes & 3) || bytes > 0x10000) return RecordError(err::kInvalidArg);
  // The entry array is laid out with the extra size in force.
  if (entries_) return RecordError(err::kInUse);
  extraSize_ = bytes;
  return RecordError(err::kOk);
}

ErrorCode PriorityQueue::Insert(std::int32_t key, void* payload, const void* extra, std::int32_t sequence) {
  TakeLock();
  const ErrorCode r = InsertLocked(key, payload, extra, sequence);
  GiveLock();
  return r;
}

ErrorCode PriorityQueue::InsertLocked(std::int32_t key, void* payload, const void* extra, std::int32_t sequence) {
  if (count_ == capacity_) {
    const std::int32_t capacity = capacity_ ? capacity_ * 2 : 8;
    // The byte limit also keeps the doubling in range: at 16 bytes or more an entry, capacity_
    // stays below 134,217,728.
    if (static_cast<std::int64_t>(capacity) * EntrySize() > 0x7fffffff) return err::kOutOfMemory;
    void* grown = storage::Grow(entries_, static_cast<std::size_t>(capacity_) * EntrySize(),
                                static_cast<std::size_t>(capacity) * EntrySize());
    if (!grown) return err::kOutOfMemory;
    entries_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
  }
  // From the back, pass every entry with a smaller key, or an equal key and a smaller sequence.
  std::int32_t at = count_;
  // With (5,0), (3,2), (3,1) stored as key and sequence, a new (3,2) passes (3,1) and stops at its
  // equal, landing at index 2. Stopping on equals keeps insertion order.
  while (at > 0) {
    const Head h = HeadOf(at - 1);
    if (!(h.key < key || (h.key == key && h.sequence < sequence))) break;
    --at;
  }
  std::memmove(Entry(at + 1), Entry(at), static_cast<std::size_t>(count_ - at) * EntrySize());
  const Head h{key, sequence, payload};
  std::memcpy(Entry(at), &h, sizeof h);
  std::uint8_t* extraBytes = Entry(at) + sizeof(Head);
  // The shift leaves old bytes in the slot, so without extra data they are zeroed, or Pop would
  // hand out another entry's.
  if (extra && extraSize_) std::memcpy(extraBytes, extra, static_cast<std::size_t>(extraSize_));
  else std::memset(extraBytes, 0, static_cast<std::size_t>(extraSize_));
  ++count_;
  return err::kOk;
}

ErrorCode PriorityQueue::Remove(void* payload) {
  TakeLock();
  ErrorCode r = err::kFileNotFound;
  // Takes out only the first match, the one of highest priority, if a payload was inserted twice.
  for (std::int32_t i = 0; i < count_; ++i) {
    if (HeadOf(i).payload == payload) {
      RemoveAt(i);
      r = err::kOk;
      break;
    }
  }
  GiveLock();
  return r;
}

ErrorCode PriorityQueue::Pop(void** payload, void* extra, std::uint32_t flags) {
  if (!payload) return RecordError(err::kInvalidArg);
  if (count_ == 0) {
    *payload = nullptr;
    return err::kEndOfData;
  }
  if (!(flags & popflags::kHaveLock)) TakeLock();
  // Another thread may have emptied the queue before the lock was had.
  if (count_ == 0) {
    *payload = nullptr;
    if (!(flags & popflags::kKeepLock)) GiveLock();
    return err::kEndOfData;
  }
  *payload = HeadOf(0).payload;
  // The caller's buffer must hold extraSize_ bytes; its length is not passed in.
  if (extra) std::memcpy(extra, Entry(0) + sizeof(Head), static_cast<std::size_t>(extraSize_));
  if (!(flags & popflags::kPeek)) RemoveAt(0);
  // Without kKeepLock the mutex is released even if the caller brought it in with kHaveLock.
  if (!(flags & popflags::kKeepLock)) GiveLock();
  return err::kOk;
}

// Without a mutex this reports success at once, so callers need no special case.
std::int32_t PriorityQueue::Lock(std::int32_t timeoutMs) { return lock_ ? lock_->Wait(timeoutMs) : kWaitAcquired; }

ErrorCode PriorityQueue::Unlock() {
  GiveLock();
  return err::kOk;
}

void CreatePriorityQueue(IComponentInfo** out) { *out = NewObject<PriorityQueue>(); }

}  // namespace qv
