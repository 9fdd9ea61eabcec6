/*
 * Stores items first in, first out in a ring that doubles when it runs out of room. Put and Get
 * check their arguments, take the lock and leave the byte work to PutLocked and GetLocked. The
 * writer goes back to the start when an item will not fit before the end, and the reader finds the
 * same place by itself. Equal read and write positions mean empty, so the writer always stops
 * short of an unread item ahead of it. Init has to succeed before anything is stored.
 */
#include "Core/storage/Queue.h"
#include "Core/base/QvObject.h"

#include <cstring>

#include "Core/interfaces/IThreads.h"
#include "Core/storage/StorageSupport.h"

namespace qv {

Queue::~Queue() {
  if (lock_) lock_->Release();
  storage::Free(ring_);
}

// A thread the framework did not make has no thread object to wait with;
// it cannot take the mutex and serialises its calls itself.
void Queue::Lock() {
  if (lock_) lock_->Wait(kNoTimeLimit);
}

void Queue::Unlock() {
  if (lock_) lock_->ReleaseLock();
}

std::int32_t Queue::GetKind() { return 2; }

std::uint32_t Queue::WordAt(std::int32_t at) const {
  std::uint32_t word;
  std::memcpy(&word, ring_ + at, 4);
  return word;
}

// Fits only a ring whose unread items do not wrap: they keep their offsets and the new room opens
// after write_. The fields change only once the larger block exists. The first call, with ring_
// still null, makes the 64-byte ring.
bool Queue::Grow() {
  if (nextCapacity_ > 0x40000000) return false;
  void* grown = storage::Grow(ring_, static_cast<std::size_t>(capacity_), static_cast<std::size_t>(nextCapacity_));
  if (!grown) return false;
  ring_ = static_cast<std::uint8_t*>(grown);
  capacity_ = nextCapacity_;
  nextCapacity_ *= 2;
  return true;
}

// Example with 8-byte items in 64 bytes, read_ 16 and write_ 8: the scan stops at 56, so tail is
// 40. Bytes 16 to 55 go to the start, bytes 0 to 7 follow them, and write_ becomes 48.
bool Queue::GrowUnwrapped() {
  // Where the writer went back to the start: the wrap marker, or the first
  // place another fixed item would not have fitted.
  std::int32_t wrap = read_;
  if (LengthPrefixed()) {
    while (wrap < capacity_ && WordAt(wrap) != kWrapMarker) wrap += 4 + static_cast<std::int32_t>(WordAt(wrap));
  } else {
    while (wrap + itemSize_ < capacity_) wrap += itemSize_;
  }
  if (nextCapacity_ > 0x40000000) return false;
  // A second block is needed because the older items lie behind the newer ones; copying within one
  // block could overwrite unread bytes.
  auto* ring = static_cast<std::uint8_t*>(storage::Alloc(static_cast<std::size_t>(nextCapacity_)));
  if (!ring) return false;
  const std::int32_t tail = wrap - read_;
  std::memcpy(ring, ring_ + read_, static_cast<std::size_t>(tail));
  std::memcpy(ring + tail, ring_, static_cast<std::size_t>(write_));
  storage::Free(ring_);
  ring_ = ring;
  capacity_ = nextCapacity_;
  nextCapacity_ *= 2;
  read_ = 0;
  write_ = tail + write_;
  return true;
}

ErrorCode Queue::Init(std::uint32_t flags, std::int32_t itemSize) {
  // A set flags_ marks an initialised queue. This works because exactly one ordering bit is
  // required below, so accepted flags are never zero.
  if (flags_) return RecordError(err::kAlreadyInitialised);
  const std::uint32_t order = flags & (queueflags::kFifo | queueflags::kSecondOrder);
  if (order == 0 || order == (queueflags::kFifo | queueflags::kSecondOrder)) return RecordError(err::kInvalidArg);
  if (itemSize < 0 || (itemSize == 0 && !(flags & queueflags::kLengthPrefixed))) return RecordError(err::kInvalidArg);
  if (!(itemSize & 4) && (itemSize & 3)) return RecordError(err::kInvalidArg);
  if (!(flags & queueflags::kNoLock)) {
    IComponentInfo* made = nullptr;
    CreateSyncMutex(&made);
    ISyncMutex* lock = nullptr;
    if (made) {
      made->QueryInterface(ISyncMutex::kIid, reinterpret_cast<void**>(&lock));
      // The mutex is held through the reference in lock from here on.
      made->Release();
    }
    if (!lock || lock->Create(0, nullptr) != err::kOk) {
      if (lock) lock->Release();
      return RecordError(err::kOutOfMemory);
    }
    lock_ = lock;
  }
  flags_ = flags;
  itemSize_ = itemSize;
  if (!Grow()) {
    // Undoes the setup, so that a later Init is not turned away as a second one.
    flags_ = 0;
    if (lock_) lock_->Release();
    lock_ = nullptr;
    return RecordError(err::kOutOfMemory);
  }
  return RecordError(err::kOk);
}

ErrorCode Queue::Clear() {
  Lock();
  // The ring memory is kept for the next items.
  read_ = write_ = 0;
  Unlock();
  return RecordError(err::kOk);
}

ErrorCode Queue::Put(const void* source, std::int32_t size) {
  if (!source) return err::kInvalidArg;
  std::int32_t n;
  if (!LengthPrefixed()) {
    // With fixed items, size 0 stands for the item size set in Init.
    if (size != 0 && size != itemSize_) return err::kInvalidArg;
    n = itemSize_;
  } else {
    // The cap keeps write_ + n within 32 bits and keeps a length from looking like the wrap
    // marker. Multiples of 4 keep every length word on a 4-byte step.
    if (size < 0 || (size & 3) || size > 0x3fffff00) return err::kInvalidArg;
    n = size + 4;
  }
  Lock();
  const ErrorCode r = PutLocked(source, size, n);
  Unlock();
  return r;
}

ErrorCode Queue::PutLocked(const void* source, std::int32_t size, std::int32_t n) {
  // The second ordering accepts an item and stores nothing.
  if (!(flags_ & queueflags::kFifo)) return err::kOk;

  if (write_ >= read_) {
    if (write_ + n >= capacity_) {
      // Strictly less, because an item ending exactly at read_ would make the full ring look
      // empty.
      if (n < read_) {
        // The marker has room: write_ is below capacity_ and both are multiples of 4, so at least
        // 4 bytes are left.
        if (LengthPrefixed()) std::memcpy(ring_ + write_, &kWrapMarker, 4);
        write_ = 0;
      } else {
        // The start has no room either, but nothing wraps yet, so growing in place is enough.
        while (write_ + n >= capacity_)
          if (!Grow()) return err::kOutOfMemory;
      }
    }
  } else if (write_ + n >= read_) {
    // The writer is behind the reader and would reach it. Once unwrapped, the ring can grow in
    // place if a long item needs still more.
    if (!GrowUnwrapped()) return err::kOutOfMemory;
    while (write_ + n >= capacity_)
      if (!Grow()) return err::kOutOfMemory;
  }

  if (!LengthPrefixed()) {
    std::memcpy(ring_ + write_, source, static_cast<std::size_t>(n));
  } else {
    const std::uint32_t length = static_cast<std::uint32_t>(size);
    std::memcpy(ring_ + write_, &length, 4);
    std::memcpy(ring_ + write_ + 4, source, static_cast<std::size_t>(size));
  }
  write_ += n;
  return err::kOk;
}

ErrorCode Queue::Get(void* destination, std::int32_t destinationSize, std::uint32_t flags) {
  if (!destination) return err::kInvalidArg;
  Lock();
  const ErrorCode r = GetLocked(destination, destinationSize, flags);
  Unlock();
  return r;
}

ErrorCode Queue::GetLocked(void* destination, std::int32_t destinationSize, std::uint32_t flags) {
  // Tested before any word is read, since an empty ring has no item at read_.
  if (read_ == write_) return err::kFileNotFound;
  if (!(flags_ & queueflags::kFifo)) return err::kOk;
  // Follow the writer back to the start.
  if (!LengthPrefixed() ? read_ + itemSize_ >= capacity_ : WordAt(read_) == kWrapMarker) read_ = 0;
  std::int32_t n;
  if (!LengthPrefixed()) {
    if (destinationSize < itemSize_) return err::kBufferTooSmall;
    std::memcpy(destination, ring_ + read_, static_cast<std::size_t>(itemSize_));
    n = itemSize_;
  } else {
    const std::int32_t length = static_cast<std::int32_t>(WordAt(read_));
    if (destinationSize <= length) return err::kBufferTooSmall;
    std::memcpy(destination, ring_ + read_ + 4, static_cast<std::size_t>(length));
    n = length + 4;
  }
  if (!(flags & kQueuePeek)) read_ += n;
  // An emptied ring starts over at 0, which gives the next items the longest run before a wrap.
  if (read_ == write_) read_ = write_ = 0;
  return err::kOk;
}

std::int32_t Queue::IsEmpty() {
  // A queue that stores nothing (uninitialised or of the second ordering) is empty.
  if (!(flags_ & queueflags::kFifo)) return 1;
  Lock();
  const std::int32_t empty = read_ == write_ ? 1 : 0;
  Unlock();
  return empty;
}

void CreateQueue(IComponentInfo** out) { *out = NewObject<Queue>(); }

}  // namespace qv
