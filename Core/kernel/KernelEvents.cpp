// Object life events and their subscriptions.
#include <algorithm>

#include "Core/kernel/QvKernel.h"

namespace qv {

// A slot with kind 0 is free. The search starts at the hint, below which no slot is free, and a
// full table doubles: with 8 taken slots it grows to 16 and slot 8 is returned.
std::int32_t QvKernel::TakeSubscription() {
  const std::int32_t capacity = static_cast<std::int32_t>(subscriptions_.size());
  std::int32_t index = -1;
  for (std::int32_t i = subscriptionHint_; i < capacity; ++i)
    if (subscriptions_[i].kind == 0) {
      index = i;
      break;
    }
  if (index < 0) {
    subscriptions_.resize(capacity ? capacity * 2 : kFirstSubscriptions);
    index = capacity;
  }
  subscriptionHint_ = index + 1;
  // One past the highest slot handed out, which bounds the loops in Unsubscribe and RaiseEvent.
  subscriptionsInUse_ = std::max(subscriptionsInUse_, subscriptionHint_);
  return index;
}

ErrorCode QvKernel::SubscribeClass(std::int32_t kind, ClassId classId, std::uintptr_t user,
                                   EventCallback callback) {
  if (!callback) return err::kInvalidArg;
  subscriptions_[TakeSubscription()] = {classId, nullptr, kind, callback, user};
  return err::kOk;
}

ErrorCode QvKernel::SubscribeObject(std::int32_t kind, IComponentInfo* object, std::uintptr_t user,
                                    EventCallback callback) {
  if (!object || !callback) return err::kInvalidArg;
  subscriptions_[TakeSubscription()] = {0, object, kind, callback, user};
  return err::kOk;
}

// Removes the first match and leaves further duplicates. The kind is not compared, and a class
// subscription is found by passing a null object.
ErrorCode QvKernel::Unsubscribe(IComponentInfo* object, std::uintptr_t user, EventCallback callback) {
  for (std::int32_t i = 0; i < subscriptionsInUse_; ++i) {
    EventSubscription& entry = subscriptions_[i];
    if (entry.kind == 0 || entry.object != object || entry.user != user || entry.callback != callback) continue;
    entry = EventSubscription{};
    // Moving the hint back lets TakeSubscription find the freed slot again.
    subscriptionHint_ = std::min(subscriptionHint_, i);
    if (i == subscriptionsInUse_ - 1) --subscriptionsInUse_;
    return RecordError(err::kOk);
  }
  return RecordError(err::kFileNotFound);
}

void QvKernel::RaiseEvent(std::int32_t kind, IComponentInfo* object, ClassId classId) {
  // A callback may subscribe or unsubscribe: read each entry afresh by index.
  for (std::int32_t i = 0; i < subscriptionsInUse_; ++i) {
    // Copied, because a callback that subscribes may resize the table and leave a reference
    // dangling.
    const EventSubscription entry = subscriptions_[i];
    if (entry.kind != kind) continue;
    if (entry.object && entry.object == object) entry.callback(entry.user, kind, object);
    if (entry.classId && entry.classId == classId) entry.callback(entry.user, kind, object);
  }
}

}  // namespace qv
