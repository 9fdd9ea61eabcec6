// First-in first-out ring of fixed-size or length-prefixed items.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IContainers.h"

namespace qv {

struct ISyncMutex;

class Queue : public QvObject<Queue, Module::Core, IQueue> {
 public:
  static constexpr ComponentDescription kDescription{kClsQueue};

  Queue() = default;
  ~Queue();

  std::int32_t GetKind() override;
  ErrorCode Init(std::uint32_t flags, std::int32_t itemSize) override;
  ErrorCode Clear() override;
  ErrorCode Get(void* destination, std::int32_t destinationSize, std::uint32_t flags) override;
  ErrorCode Put(const void* source, std::int32_t size) override;
  std::int32_t IsEmpty() override;

 private:
  static constexpr std::uint32_t kWrapMarker = 0xFFFFFFFFu;

  void Lock();
  void Unlock();
  ErrorCode PutLocked(const void* source, std::int32_t size, std::int32_t n);
  ErrorCode GetLocked(void* destination, std::int32_t destinationSize, std::uint32_t flags);
  bool LengthPrefixed() const { return (flags_ & queueflags::kLengthPrefixed) != 0; }
  std::uint32_t WordAt(std::int32_t at) const;
  // Doubles the ring, keeping its bytes where they are.
  bool Grow();
  // Grows a wrapped ring and moves the unread items to its start.
  bool GrowUnwrapped();

  std::uint32_t flags_ = 0;
  ISyncMutex* lock_ = nullptr;  // none with queueflags::kNoLock
  std::uint8_t* ring_ = nullptr;
  std::int32_t itemSize_ = 0;
  std::int32_t read_ = 0;
  std::int32_t write_ = 0;
  std::int32_t capacity_ = 0;
  std::int32_t nextCapacity_ = 64;
};

void CreateQueue(IComponentInfo** out);

}  // namespace qv
