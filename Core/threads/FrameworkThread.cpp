#include "Core/threads/FrameworkThread.h"
#include "Core/base/QvObject.h"

#include <algorithm>
#include <cstring>

#include "Core/platform/Atomics.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/storage/Queue.h"
#include "Core/storage/StorageSupport.h"
#include "Core/threads/SyncObjects.h"
#include "Core/threads/ThreadManager.h"
#include "Core/threads/WaitQueue.h"

namespace qv {

namespace {

void TakeGate(std::uint32_t* gate) {
  while (!AtomicCompareAndSwap(gate, 1, 0)) PlatformLayer::SleepMs();
}
bool TryGate(std::uint32_t* gate) { return AtomicCompareAndSwap(gate, 1, 0) != 0; }
void GiveGate(std::uint32_t* gate) { AtomicCompareAndSwap(gate, 0, 1); }

// A posted item: code, size, then the data padded to whole words (the
// message queue takes items of whole words only). It must also fit the
// dispatch buffer with its length word.
constexpr std::uint32_t kPostHeader = 8;
constexpr std::uint32_t kDispatchBuffer = kPostHeader + kMaxMessageData;

template <class T>
T* MakeEvent(std::uint32_t flags) {
  T* e = NewObject<T>();
  if (e && e->Create(flags, nullptr) != err::kOk) {
    e->Release();
    e = nullptr;
  }
  return e;
}

template <class T>
void Drop(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

FrameworkThread::FrameworkThread() {
  if (Registering()) return;
  endEvent_ = MakeEvent<SyncEvent>(kEventManualReset);
  objectMutex_ = MakeEvent<SyncMutex>(0);
  // Auto-reset and latched: a completion or an arrival that comes before
  // anyone waits is kept for the next wait.
  completion_ = MakeEvent<SyncEvent>(0);
  arrival_ = MakeEvent<SyncEvent>(0);
  senders_ = NewObject<WaitQueue>();
  Queue* queue = NewObject<Queue>();
  if (queue && queue->Init(queueflags::kFifo | queueflags::kLengthPrefixed, 0) != err::kOk) {
    queue->Release();
    queue = nullptr;
  }
  messages_ = queue;
}

FrameworkThread::~FrameworkThread() {
  if (started_ && id_ != 0 && endEvent_) {
    // Let a thread that is held at its start gate or suspended run on, and
    // wait for its end.
    if (suspendCount_ > 0) PlatformLayer::ResumeThread(id_);
    endEvent_->Wait(kNoTimeLimit);
  }
  // A started thread's record is given back by the platform layer when the
  // thread ends; only the wrapped thread's record is still ours to clear.
  if (!started_ && record_ && record_->ownerThread == this) {
    record_->ownerThread = nullptr;
    record_->messageThread = nullptr;
  }
  Drop(endEvent_);
  Drop(objectMutex_);
  Drop(messages_);
  Drop(senders_);
  Drop(completion_);
  Drop(arrival_);
  storage::Free(handlers_);
}

FrameworkThread* FrameworkThread::Current() {
  ThreadRecord* r = PlatformLayer::CurrentThreadRecord();
  return r && r->ownerThread ? static_cast<FrameworkThread*>(r->ownerThread) : nullptr;
}

bool FrameworkThread::Ready() const {
  return endEvent_ && objectMutex_ && completion_ && arrival_ && senders_ && messages_;
}

void FrameworkThread::AttachCaller(std::int32_t id, ThreadRecord* record) {
  id_ = id;
  record_ = record;
  startTime_ = PlatformLayer::SystemTime();
  record->messageThread = this;
  record->ownerThread = this;
}

void FrameworkThread::LockObject() { objectMutex_->Wait(kNoTimeLimit); }
void FrameworkThread::UnlockObject() { objectMutex_->ReleaseLock(); }

ErrorCode FrameworkThread::Start(ThreadManager* manager, void* first, ThreadProcedure procedure,
                                 std::uint32_t flags, void* second, const char16_t* name) {
  if (!procedure || !first) return err::kInvalidArg;
  manager_ = manager;
  procedure_ = procedure;
  first_ = first;
  second_ = second;
  BoundedCopy(name_, 32, name ? name : u"");
  std::int32_t id = 0;
  ThreadRecord* record = nullptr;
  if (const ErrorCode r = PlatformLayer::CreateThread(&FrameworkThread::Run, this, &id, &record)) return r;
  id_ = id;
  record_ = record;
  started_ = 1;
  record->messageThread = this;
  record->ownerThread = this;
  if (flags & kCreateSuspended) suspendCount_ = 1;
  else PlatformLayer::ResumeThread(id_);
  return err::kOk;
}

std::int32_t FrameworkThread::Run(void* self) {
  auto* t = static_cast<FrameworkThread*>(self);
  t->startTime_ = PlatformLayer::SystemTime();
  std::int32_t code = 0;
  try {
    code = t->procedure_(t->first_, t->second_);
  } catch (...) {
    // The thread terminated itself (the platform unwinds it): announce its
    // end only now, so nothing of the procedure still runs when a waiter is
    // told it is over. The unwinding must go on, so it is rethrown.
    t->endEvent_->Set();
    t->LeaveTable();  // may destroy the object
    throw;
  }
  t->endTime_ = PlatformLayer::SystemTime();
  t->exitCode_ = code;
  t->state_ |= kThreadEnded;
  t->endEvent_->Set();
  t->LeaveTable();  // may destroy the object
  return code;
}

void FrameworkThread::LeaveTable() {
  ThreadManager* m = ThreadManager::Instance();
  if (m && m == manager_) m->Remove(this);
}

std::int32_t FrameworkThread::WaitForEnd(std::int32_t timeoutMs) { return endEvent_->Wait(timeoutMs); }

ErrorCode FrameworkThread::GetTimes(TimeValue* start, TimeValue* end, std::int64_t* kernel, std::int64_t* user) {
  if (!start || !end || !kernel || !user) return RecordError(err::kInvalidArg);
  // The platform query fills creation and exit times of its own; the times
  // this object recorded are the ones reported.
  std::int64_t creation = 0;
  std::int64_t exit = 0;
  const ErrorCode r = PlatformLayer::GetThreadTimes(id_, &creation, &exit, kernel, user);
  *start = startTime_;
  *end = endTime_;
  return r;
}

ErrorCode FrameworkThread::Terminate(std::int32_t exitCode) {
  if (started_ && Current() == this) {
    // The platform call unwinds the thread; Run finishes the object once
    // every frame of the procedure is gone.
    const std::int32_t id = id_;
    exitCode_ = exitCode;
    id_ = 0;
    endTime_ = PlatformLayer::SystemTime();
    state_ |= kThreadTerminated;
    return PlatformLayer::TerminateThread(id, exitCode);
  }
  if (const ErrorCode r = PlatformLayer::TerminateThread(id_, exitCode)) return r;
  exitCode_ = exitCode;
  id_ = 0;
  state_ |= kThreadTerminated;
  endEvent_->Set();
  return err::kOk;
}

ErrorCode FrameworkThread::GetExitCode(std::int32_t* out) {
  if (!out) return RecordError(err::kInvalidArg);
  if (state_ & (kThreadEnded | kThreadTerminated)) {
    *out = exitCode_;
    return err::kOk;
  }
  *out = 0;
  return err::kNoFrameworkForm;
}

ErrorCode FrameworkThread::Suspend(std::int32_t* count) {
  if (count) *count = suspendCount_ + 1;
  ErrorCode r = err::kOk;
  TakeGate(&suspendGate_);
  if (++suspendCount_ == 1) {
    if (Current() == this) {
      // A thread suspending itself must not keep the gate while it sleeps.
      GiveGate(&suspendGate_);
      return PlatformLayer::SuspendThread(id_);
    }
    r = PlatformLayer::SuspendThread(id_);
    // Another running thread cannot be suspended here; the count must not
    // claim it was.
    if (r != err::kOk) --suspendCount_;
  }
  GiveGate(&suspendGate_);
  return r;
}

ErrorCode FrameworkThread::Resume(std::int32_t* count) {
  if (count) *count = suspendCount_ - 1;
  ErrorCode r = err::kOk;
  TakeGate(&suspendGate_);
  if (--suspendCount_ == 0) r = PlatformLayer::ResumeThread(id_);
  GiveGate(&suspendGate_);
  return r;
}

ErrorCode FrameworkThread::Wake(void* target) {
  void* sleepingOn = __atomic_load_n(&sleepTarget_, __ATOMIC_SEQ_CST);
  if (sleepingOn && target != sleepingOn) return err::kAccessDenied;
  TakeGate(&gateA_);
  if (TryGate(&gateB_)) {
    // Not inside a sleep: the next interruptible sleep returns at once.
    wakePending_ = 1;
    GiveGate(&gateB_);
  } else {
    PlatformLayer::WakeThread(id_);
  }
  GiveGate(&gateA_);
  return err::kOk;
}

void FrameworkThread::ConsumeWake() {
  TakeGate(&gateA_);
  wakePending_ = 0;
  GiveGate(&gateA_);
}

ErrorCode FrameworkThread::Sleep(std::int32_t timeoutMs, std::uint32_t flags, void* target) {
  if (Current() != this) return err::kAccessDenied;
  if (flags & sleepflags::kNoLimit) flags |= sleepflags::kInterruptible;
  const std::uint32_t ms = (flags & sleepflags::kNoLimit) || timeoutMs < 0 ? 0xffffffffu
                                                                         : static_cast<std::uint32_t>(timeoutMs);
  if (!(flags & sleepflags::kInterruptible)) return PlatformLayer::Sleep(ms);
  __atomic_store_n(&sleepTarget_, (flags & sleepflags::kWithTarget) ? target : nullptr, __ATOMIC_SEQ_CST);
  TakeGate(&gateA_);
  TakeGate(&gateB_);
  ErrorCode r;
  if (wakePending_) {
    wakePending_ = 0;
    GiveGate(&gateA_);
    r = err::kWaitInterrupted;
  } else {
    r = PlatformLayer::InterruptibleSleep(ms, &gateA_);  // gives gate A back
  }
  GiveGate(&gateB_);
  __atomic_store_n(&sleepTarget_, nullptr, __ATOMIC_SEQ_CST);
  return r;
}

ErrorCode FrameworkThread::SetPriority(std::int32_t priority) {
  if (id_ == 0) return err::kNotAttached;
  if (priority < 0x100 || priority > 0x1000f) return err::kInvalidArg;
  LockObject();
  const ErrorCode r = PlatformLayer::SetThreadPriority(id_, priority);
  std::int32_t now = 0;
  if (r == err::kOk && PlatformLayer::GetThreadPriority(id_, &now) == err::kOk) priority_ = now;
  UnlockObject();
  return r;
}

std::int32_t FrameworkThread::GetPriority() { return priority_; }

std::uint32_t FrameworkThread::GetState() { return state_; }

ErrorCode FrameworkThread::GetName(char16_t* buf, std::int32_t chars) { return BoundedCopy(buf, chars, name_); }

// --- messages -----------------------------------------------------------------

ErrorCode FrameworkThread::PostMessage(std::int32_t code, const void* data, std::uint32_t size) {
  if (size && !data) return err::kInvalidArg;
  const std::uint32_t padded = (size + 3) & ~3u;
  // The queue hands an item out only into a buffer larger than the item.
  if (size > kMaxMessageData || kPostHeader + padded >= kDispatchBuffer) return err::kOutOfRange;
  alignas(4) std::uint8_t item[kDispatchBuffer] = {};
  std::memcpy(item, &code, 4);
  std::memcpy(item + 4, &size, 4);
  if (size) std::memcpy(item + kPostHeader, data, size);
  if (const ErrorCode r = messages_->Put(item, static_cast<std::int32_t>(kPostHeader + padded))) return r;
  arrival_->Set();
  return err::kOk;
}

ErrorCode FrameworkThread::PostMessageShort(std::int32_t code) { return PostMessage(code, nullptr, 0); }

ErrorCode FrameworkThread::SendMessage(std::int32_t code, std::int32_t* result, const void* data,
                                       std::uint32_t size, std::int32_t timeoutMs) {
  if (size && !data) return err::kInvalidArg;
  if (size > kMaxMessageData) return err::kOutOfRange;
  FrameworkThread* s = Current();
  if (!s) return err::kInternal;
  Message message;
  message.code = code;
  message.size = size;
  if (size) std::memcpy(message.data, data, size);

  s->LockObject();
  s->sendFlags_ = kSendPending;
  s->sending_ = &message;
  s->sendTarget_ = this;
  s->sendResult_ = 0;
  // A completion latched by an earlier send that gave up. Completions are
  // signalled under the sender's mutex, so none of an earlier send comes later.
  s->completion_->Reset();
  s->UnlockObject();

  // The target's mutex serialises its senders and its dispatcher.
  LockObject();
  const ErrorCode entered = senders_->Insert(s->GetPriority(), s, nullptr, 0);
  UnlockObject();
  if (entered == err::kOk) {
    arrival_->Set();
    s->completion_->Wait(timeoutMs);
  }
  // Whatever the outcome, no entry stays behind: the dispatcher could find
  // it after this thread's object is gone.
  LockObject();
  senders_->Remove(s);
  UnlockObject();
  s->LockObject();
  if ((s->sendFlags_ & kSendTaken) && !(s->sendFlags_ & kSendDone)) {
    // The receiver is running the handler on our buffer: wait for it.
    s->UnlockObject();
    s->completion_->Wait(kNoTimeLimit);
    s->LockObject();
  }
  const bool done = (s->sendFlags_ & kSendDone) != 0;
  if (result) *result = s->sendResult_;
  s->sendFlags_ = 0;
  s->sending_ = nullptr;
  s->sendTarget_ = nullptr;
  s->UnlockObject();
  return done ? err::kOk : err::kTimeout;
}

ErrorCode FrameworkThread::SendMessageShort(std::int32_t code, std::int32_t* result, std::int32_t timeoutMs) {
  return SendMessage(code, result, nullptr, 0, timeoutMs);
}

bool FrameworkThread::HandlePendingSend() {
  for (;;) {
    void* next = nullptr;
    LockObject();
    const ErrorCode popped = senders_->PopFirst(&next, nullptr, 0);
    auto* s = static_cast<FrameworkThread*>(next);
    // The sender is inside SendMessage until it sees the outcome; the
    // reference covers the moments after it has seen it.
    if (popped == err::kOk) s->AddRef();
    UnlockObject();
    if (popped != err::kOk) return false;

    s->LockObject();
    // Only a send still waiting, and meant for this thread: the sender may
    // have given up on this entry and sent again since.
    if (s->sendFlags_ != kSendPending || s->sendTarget_ != this) {
      s->UnlockObject();
      s->Release();
      continue;
    }
    s->sendFlags_ |= kSendTaken;
    const Message* m = s->sending_;
    s->UnlockObject();
    const std::int32_t result = CallHandler(m->code, m->data, m->size);
    s->LockObject();
    s->sendFlags_ = kSendDone;
    s->sendResult_ = result;
    s->completion_->Set();
    s->UnlockObject();
    s->Release();
    return true;
  }
}

ErrorCode FrameworkThread::DispatchMessage() {
  if (HandlePendingSend()) return err::kOk;
  if (messages_->IsEmpty()) return err::kEndOfData;
  alignas(4) std::uint8_t item[kDispatchBuffer];
  const ErrorCode r = messages_->Get(item, static_cast<std::int32_t>(sizeof item), 0);
  if (r == err::kFileNotFound) return err::kEndOfData;
  if (r) return r;
  std::int32_t code;
  std::uint32_t size;
  std::memcpy(&code, item, 4);
  std::memcpy(&size, item + 4, 4);
  if (size > sizeof item - kPostHeader) return err::kDamaged;
  CallHandler(code, item + kPostHeader, size);
  return err::kOk;
}

std::int32_t FrameworkThread::HasMessages() { return messages_->IsEmpty() ? 0 : 1; }

ErrorCode FrameworkThread::WaitMessage() {
  return arrival_->Wait(kNoTimeLimit) == kWaitAcquired ? err::kOk : err::kInternal;
}

// --- handler table ------------------------------------------------------------

void FrameworkThread::SortHandlers() {
  // Entries in use first, by range; a proper three-way order.
  std::sort(handlers_, handlers_ + handlerCapacity_, [](const Handler& a, const Handler& b) {
    if ((a.callback == nullptr) != (b.callback == nullptr)) return a.callback != nullptr;
    if (a.firstCode != b.firstCode) return a.firstCode < b.firstCode;
    return a.lastCode < b.lastCode;
  });
}

std::int32_t FrameworkThread::CallHandler(std::int32_t code, const void* data, std::uint32_t size) {
  Handler found{};
  LockObject();
  for (std::int32_t i = 0; i < handlerCapacity_ && handlers_[i].callback; ++i) {
    if (handlers_[i].firstCode <= code && code <= handlers_[i].lastCode) {
      found = handlers_[i];
      break;
    }
  }
  UnlockObject();
  return found.callback ? found.callback(found.user, code, data, size) : 0;
}

ErrorCode FrameworkThread::AddHandler(void* user, ThreadMessageCallback callback, std::int32_t firstCode,
                                      std::int32_t lastCode) {
  if (!callback) return RecordError(err::kInvalidArg);
  LockObject();
  std::int32_t slot = 0;
  while (slot < handlerCapacity_ && handlers_[slot].callback) ++slot;
  if (slot == handlerCapacity_) {
    const std::int32_t capacity = handlerCapacity_ ? handlerCapacity_ * 2 : 16;
    void* grown = capacity <= 0x100000 ? storage::Grow(handlers_, sizeof(Handler) * std::size_t(handlerCapacity_),
                                                        sizeof(Handler) * std::size_t(capacity))
                                       : nullptr;
    if (!grown) {
      UnlockObject();
      return RecordError(err::kOutOfMemory);
    }
    handlers_ = static_cast<Handler*>(grown);
    handlerCapacity_ = capacity;
  }
  handlers_[slot] = Handler{firstCode, lastCode, callback, user};
  SortHandlers();
  UnlockObject();
  return err::kOk;
}

ErrorCode FrameworkThread::RemoveHandler(void* user, ThreadMessageCallback callback) {
  if (!callback) return RecordError(err::kInvalidArg);
  ErrorCode r = err::kFileNotFound;
  LockObject();
  for (std::int32_t i = 0; i < handlerCapacity_; ++i) {
    if (handlers_[i].callback == callback && handlers_[i].user == user) {
      handlers_[i].callback = nullptr;
      r = err::kOk;
      break;
    }
  }
  if (r == err::kOk) SortHandlers();
  UnlockObject();
  return r;
}

}  // namespace qv
