// One framework thread: its own OS thread (or the wrapped main thread), an
// interruptible sleep with a wake-up that is never lost, suspend and resume,
// and a message system of posted and sent messages dispatched to handlers.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IThreads.h"
#include "Core/threads/SyncShared.h"

namespace qv {

struct IQueue;
class ThreadManager;
class WaitQueue;
class SyncEvent;
class SyncMutex;

class FrameworkThread : public SharedCounted<FrameworkThread, IThread> {
 public:
  static constexpr ComponentDescription kDescription{kClsFrameworkThread};

  FrameworkThread();
  ~FrameworkThread();

  // The calling thread's object; null for a thread the framework did not make.
  static FrameworkThread* Current();

  // False when a sub-object could not be made.
  bool Ready() const;
  std::int32_t Id() const { return id_; }
  // Wraps the calling thread, which has framework id `id`.
  void AttachCaller(std::int32_t id, ThreadRecord* record);
  // Starts the OS thread, suspended at its start gate unless `flags` say
  // otherwise. On failure nothing is left running.
  ErrorCode Start(ThreadManager* manager, void* first, ThreadProcedure procedure, std::uint32_t flags,
                  void* second, const char16_t* name);

  // A synchronisation object's hand-over to this waiting thread: set and read
  // only under that object's lock record.
  std::uint32_t waitGrant = 0;
  // Drops a wake that a grant has made redundant, so no later sleep takes it.
  void ConsumeWake();

  std::int32_t WaitForEnd(std::int32_t timeoutMs) override;
  ErrorCode GetTimes(TimeValue* start, TimeValue* end, std::int64_t* kernel, std::int64_t* user) override;
  ErrorCode Terminate(std::int32_t exitCode) override;
  ErrorCode GetExitCode(std::int32_t* out) override;
  ErrorCode Suspend(std::int32_t* count) override;
  ErrorCode Resume(std::int32_t* count) override;
  ErrorCode Wake(void* target) override;
  ErrorCode SetPriority(std::int32_t priority) override;
  std::int32_t GetPriority() override;
  std::uint32_t GetState() override;
  ErrorCode SendMessage(std::int32_t code, std::int32_t* result, const void* data, std::uint32_t size,
                        std::int32_t timeoutMs) override;
  ErrorCode SendMessageShort(std::int32_t code, std::int32_t* result, std::int32_t timeoutMs) override;
  ErrorCode PostMessage(std::int32_t code, const void* data, std::uint32_t size) override;
  ErrorCode PostMessageShort(std::int32_t code) override;
  // Answers for the descriptor as well: both slots give the thread's name.
  ErrorCode GetName(char16_t* buf, std::int32_t chars) override;
  std::int32_t HasMessages() override;
  ErrorCode DispatchMessage() override;
  ErrorCode WaitMessage() override;
  ErrorCode AddHandler(void* user, ThreadMessageCallback callback, std::int32_t firstCode,
                       std::int32_t lastCode) override;
  ErrorCode RemoveHandler(void* user, ThreadMessageCallback callback) override;
  ErrorCode Sleep(std::int32_t timeoutMs, std::uint32_t flags, void* target) override;

 private:
  struct Handler {
    std::int32_t firstCode;
    std::int32_t lastCode;
    ThreadMessageCallback callback;
    void* user;
  };
  struct Message {
    std::int32_t code;
    std::uint32_t size;
    std::uint8_t data[kMaxMessageData];
  };
  // Sending flags.
  static constexpr std::uint32_t kSendTaken = 1;
  static constexpr std::uint32_t kSendDone = 2;
  static constexpr std::uint32_t kSendPending = 4;

  static std::int32_t Run(void* self);
  void SortHandlers();
  std::int32_t CallHandler(std::int32_t code, const void* data, std::uint32_t size);
  bool HandlePendingSend();
  void LeaveTable();
  void LockObject();
  void UnlockObject();

  ThreadManager* manager_ = nullptr;
  std::int32_t id_ = 0;
  std::int32_t exitCode_ = 0;
  std::uint32_t state_ = 0;
  std::int32_t priority_ = 0;
  std::uint32_t started_ = 0;
  SyncEvent* endEvent_ = nullptr;
  SyncMutex* objectMutex_ = nullptr;
  TimeValue endTime_ = 0;
  TimeValue startTime_ = 0;
  ThreadProcedure procedure_ = nullptr;
  void* first_ = nullptr;
  void* second_ = nullptr;
  ThreadRecord* record_ = nullptr;
  void* sleepTarget_ = nullptr;
  std::uint32_t wakePending_ = 0;
  std::uint32_t gateA_ = 0;
  std::uint32_t gateB_ = 0;
  std::uint32_t suspendGate_ = 0;
  std::int32_t suspendCount_ = 0;
  Handler* handlers_ = nullptr;
  std::int32_t handlerCapacity_ = 0;
  IQueue* messages_ = nullptr;
  std::uint32_t sendFlags_ = 0;
  SyncEvent* completion_ = nullptr;
  std::int32_t sendResult_ = 0;
  const Message* sending_ = nullptr;
  // The thread the pending send is meant for: a dispatcher that popped an
  // earlier send of this thread must not take a later one sent elsewhere.
  const FrameworkThread* sendTarget_ = nullptr;
  WaitQueue* senders_ = nullptr;
  // Set by a post or a sender's arrival; WaitMessage waits on it.
  SyncEvent* arrival_ = nullptr;
  char16_t name_[32] = {};
};

}  // namespace qv
