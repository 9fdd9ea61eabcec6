// The waiter queue of the synchronisation objects: entries {key, sequence,
// payload, extra bytes}, larger key first, then larger sequence, then first
// inserted. It does no locking: its users hold their lock record around it.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IThreads.h"

namespace qv {

class WaitQueue : public QvObject<WaitQueue, Module::Core, IWaitQueue> {
 public:
  static constexpr ComponentDescription kDescription{kClsWaitQueue};

  WaitQueue() = default;
  ~WaitQueue();

  ErrorCode Insert(std::int32_t key, void* payload, const void* extra, std::int32_t sequence) override;
  ErrorCode Remove(void* payload) override;
  ErrorCode Find(void* payload) override;
  ErrorCode PopFirst(void** payload, void* extra, std::uint32_t flags) override;
  ErrorCode SetExtraSize(std::int32_t bytes) override;

  std::int32_t Count() const { return count_; }

 private:
  struct Head {
    std::int32_t key;
    std::int32_t sequence;
    void* payload;
  };

  std::size_t EntrySize() const { return sizeof(Head) + static_cast<std::size_t>(extraSize_); }
  std::uint8_t* Entry(std::int32_t i) const { return entries_ + static_cast<std::size_t>(i) * EntrySize(); }
  Head HeadOf(std::int32_t i) const;
  std::int32_t IndexOf(void* payload) const;

  std::uint8_t* entries_ = nullptr;
  std::int32_t capacity_ = 0;
  std::int32_t count_ = 0;
  std::int32_t extraSize_ = 0;
};

}  // namespace qv
