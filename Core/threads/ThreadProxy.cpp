/*
 * Puts a rights mask between a caller and a framework thread. A checked call tests its right and
 * then either forwards its arguments unchanged to the target or returns err::kAccessDenied,
 * leaving the target and the output parameters untouched. The mask is fixed at construction, and
 * several proxies with different masks can stand for one thread: ThreadManager gives full rights
 * to a thread's creator and for the current thread, and the requested mask to a caller of
 * OpenThread.
 */
#include "Core/threads/ThreadProxy.h"
#include "Core/base/QvObject.h"

#include "Core/threads/FrameworkThread.h"

namespace qv {

// The target must not be null. Its reference is returned in the destructor, so the thread object
// outlives its removal from the manager's table for as long as a proxy exists.
ThreadProxy::ThreadProxy(FrameworkThread* target, std::uint32_t rights) : rights_(rights), target_(target) {
  target_->AddRef();
}

ThreadProxy::~ThreadProxy() { target_->Release(); }

// On failure the result is set to null and no reference on the target has been taken, because the
// constructor never ran.
ErrorCode ThreadProxy::Make(FrameworkThread* target, std::uint32_t rights, IThread** out) {
  ThreadProxy* proxy = NewObject<ThreadProxy>(target, rights);
  *out = proxy;
  return proxy ? err::kOk : err::kOutOfMemory;
}

// Success adds a reference that the caller must release. A refusal leaves the result null.
ErrorCode ThreadProxy::QueryInterface(ClassId iid, void** out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  void* found = nullptr;
  if (iid == kIidObject || iid == kIidComponentInfo) {
    found = static_cast<IComponentInfo*>(this);
  } else if (iid == kIidThreadProxy) {
    found = static_cast<IThread*>(this);
  } else if (iid == kIidThread) {
    // Compares thread objects, so a proxy obtained through OpenThread also passes when the target
    // itself is asking. Other threads can still ask for kIidThreadProxy and get the same pointer.
    if (FrameworkThread::Current() != target_) return RecordError(err::kWrongThread);
    found = static_cast<IThread*>(this);
  }
  if (!found) return RecordError(err::kNoInterface);
  AddRef();
  *out = found;
  return RecordError(err::kOk);
}

// A refusal comes back through the same integer as the wait result, so callers have to tell
// err::kAccessDenied from a wait code.
std::int32_t ThreadProxy::WaitForEnd(std::int32_t timeoutMs) {
  return Allows(rights::kState) ? target_->WaitForEnd(timeoutMs) : err::kAccessDenied;
}

ErrorCode ThreadProxy::GetTimes(TimeValue* start, TimeValue* end, std::int64_t* kernel, std::int64_t* user) {
  return Allows(rights::kInformation) ? target_->GetTimes(start, end, kernel, user) : err::kAccessDenied;
}

ErrorCode ThreadProxy::Terminate(std::int32_t exitCode) {
  return Allows(rights::kControl) ? target_->Terminate(exitCode) : err::kAccessDenied;
}

ErrorCode ThreadProxy::GetExitCode(std::int32_t* out) {
  return Allows(rights::kState) ? target_->GetExitCode(out) : err::kAccessDenied;
}

// Changing a thread takes kControl, while reading its state takes kState: a proxy with kState
// alone can call GetPriority but not SetPriority or Suspend.
ErrorCode ThreadProxy::Suspend(std::int32_t* count) {
  return Allows(rights::kControl) ? target_->Suspend(count) : err::kAccessDenied;
}

ErrorCode ThreadProxy::Resume(std::int32_t* count) {
  return Allows(rights::kControl) ? target_->Resume(count) : err::kAccessDenied;
}

// A wake is not a hand-over. SyncCore::Block looks for its grant and, without one, goes on waiting
// until its time is up.
ErrorCode ThreadProxy::Wake(void* target) {
  return Allows(rights::kControl) ? target_->Wake(target) : err::kAccessDenied;
}

ErrorCode ThreadProxy::SetPriority(std::int32_t priority) {
  return Allows(rights::kControl) ? target_->SetPriority(priority) : err::kAccessDenied;
}

// The error code shares the return value with real priorities; there is no separate success flag.
std::int32_t ThreadProxy::GetPriority() {
  return Allows(rights::kState) ? target_->GetPriority() : err::kAccessDenied;
}

std::uint32_t ThreadProxy::GetState() {
  // The cast keeps the error's bit pattern in the unsigned result, so compare against the same
  // cast before reading state bits.
  return Allows(rights::kState) ? target_->GetState() : static_cast<std::uint32_t>(err::kAccessDenied);
}

// One right covers both sending and posting, with or without data.
ErrorCode ThreadProxy::SendMessage(std::int32_t code, std::int32_t* result, const void* data, std::uint32_t size,
                                   std::int32_t timeoutMs) {
  return Allows(rights::kMessages) ? target_->SendMessage(code, result, data, size, timeoutMs)
                                   : err::kAccessDenied;
}

ErrorCode ThreadProxy::SendMessageShort(std::int32_t code, std::int32_t* result, std::int32_t timeoutMs) {
  return Allows(rights::kMessages) ? target_->SendMessageShort(code, result, timeoutMs) : err::kAccessDenied;
}

ErrorCode ThreadProxy::PostMessage(std::int32_t code, const void* data, std::uint32_t size) {
  return Allows(rights::kMessages) ? target_->PostMessage(code, data, size) : err::kAccessDenied;
}

ErrorCode ThreadProxy::PostMessageShort(std::int32_t code) {
  return Allows(rights::kMessages) ? target_->PostMessageShort(code) : err::kAccessDenied;
}

ErrorCode ThreadProxy::GetName(char16_t* buf, std::int32_t chars) {
  return Allows(rights::kInformation) ? target_->GetName(buf, chars) : err::kAccessDenied;
}

// These calls go straight to the target without a look at rights_, so even a proxy with an empty
// mask reaches them.
std::int32_t ThreadProxy::HasMessages() { return target_->HasMessages(); }
ErrorCode ThreadProxy::DispatchMessage() { return target_->DispatchMessage(); }
ErrorCode ThreadProxy::WaitMessage() { return target_->WaitMessage(); }

ErrorCode ThreadProxy::AddHandler(void* user, ThreadMessageCallback callback, std::int32_t firstCode,
                                  std::int32_t lastCode) {
  return target_->AddHandler(user, callback, firstCode, lastCode);
}

ErrorCode ThreadProxy::RemoveHandler(void* user, ThreadMessageCallback callback) {
  return target_->RemoveHandler(user, callback);
}

// Asks for kControl even when a thread sleeps through its own proxy. SyncCore::Block calls the
// thread object directly and does not pass this check.
ErrorCode ThreadProxy::Sleep(std::int32_t timeoutMs, std::uint32_t flags, void* target) {
  return Allows(rights::kControl) ? target_->Sleep(timeoutMs, flags, target) : err::kAccessDenied;
}

}  // namespace qv
