// An access-checked handle on a framework thread: every operation but the
// five message-loop ones first checks the proxy's rights.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IThreads.h"

namespace qv {

class FrameworkThread;

class ThreadProxy : public QvObject<ThreadProxy, Module::Core, IThread> {
 public:
  static constexpr ComponentDescription kDescription{kClsFrameworkThread};

  // Holds a reference on the target for the proxy's life.
  ThreadProxy(FrameworkThread* target, std::uint32_t rights);
  ~ThreadProxy();

  // A new proxy, or err::kOutOfMemory.
  static ErrorCode Make(FrameworkThread* target, std::uint32_t rights, IThread** out);

  // IThread is handed out only on the target thread itself.
  ErrorCode QueryInterface(ClassId iid, void** out) override;
  bool SupportsInterface(ClassId iid) const { return iid == kIidThreadProxy || iid == kIidThread; }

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
  // Answers for the descriptor as well: the thread's name, with the information right.
  ErrorCode GetName(char16_t* buf, std::int32_t chars) override;
  std::int32_t HasMessages() override;
  ErrorCode DispatchMessage() override;
  ErrorCode WaitMessage() override;
  ErrorCode AddHandler(void* user, ThreadMessageCallback callback, std::int32_t firstCode,
                       std::int32_t lastCode) override;
  ErrorCode RemoveHandler(void* user, ThreadMessageCallback callback) override;
  ErrorCode Sleep(std::int32_t timeoutMs, std::uint32_t flags, void* target) override;

 private:
  bool Allows(std::uint32_t right) const { return (rights_ & right) == right; }

  std::uint32_t rights_;
  FrameworkThread* target_;
};

}  // namespace qv
