// Entries {key, sequence, payload, extra bytes} kept in priority order:
// larger key first, then larger sequence, then first inserted.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IContainers.h"

namespace qv {

struct ISyncMutex;

class PriorityQueue : public QvObject<PriorityQueue, Module::Core, IPriorityQueue> {
 public:
  static constexpr ComponentDescription kDescription{kClsPriorityQueue};

  PriorityQueue();
  ~PriorityQueue();

  ErrorCode SetExtraSize(std::int32_t bytes) override;
  ErrorCode Insert(std::int32_t key, void* payload, const void* extra, std::int32_t sequence) override;
  ErrorCode Remove(void* payload) override;
  ErrorCode Pop(void** payload, void* extra, std::uint32_t flags) override;
  std::int32_t Lock(std::int32_t timeoutMs) override;
  ErrorCode Unlock() override;

 private:
  struct Head {
    std::int32_t key;
    std::int32_t sequence;
    void* payload;
  };
  // Two 4-byte integers and an 8-byte pointer: the layout assumes a 64-bit build, and the extra
  // bytes begin at offset 16.
  static_assert(sizeof(Head) == 16);

  std::int32_t EntrySize() const { return static_cast<std::int32_t>(sizeof(Head)) + extraSize_; }
  // Also used for the slot one past the last entry, when InsertLocked shifts the tail, so it
  // checks no bounds.
  std::uint8_t* Entry(std::int32_t i) const { return entries_ + static_cast<std::ptrdiff_t>(i) * EntrySize(); }
  Head HeadOf(std::int32_t i) const;
  // Needs the lock held and i from 0 to count_ - 1; the entries behind move up, so indexes beyond
  // i change.
  void RemoveAt(std::int32_t i);
  void TakeLock();
  void GiveLock();
  // Expects the lock to be held, and may move the array, which invalidates pointers obtained from
  // Entry.
  ErrorCode InsertLocked(std::int32_t key, void* payload, const void* extra, std::int32_t sequence);

  std::uint8_t* entries_ = nullptr;
  std::int32_t capacity_ = 0;
  std::int32_t count_ = 0;
  std::int32_t extraSize_ = 0;
  ISyncMutex* lock_ = nullptr;
};

void CreatePriorityQueue(IComponentInfo** out);

}  // namespace qv
