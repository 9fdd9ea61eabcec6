/*
 * Keeps the table of framework threads and hands out proxies instead of the thread objects
 * themselves. The table owns one reference on each entry, which Remove or the destructor gives
 * back, while each proxy holds its own. Creating a thread goes through table, proxy and start in
 * that order, and a failure undoes the earlier steps. Table access is serialised by a SyncMutex,
 * whose wait needs a thread object for the caller, so the first thread is attached before it is
 * added.
 */
#include "Core/threads/ThreadManager.h"
#include "Core/base/QvObject.h"

#include "Core/base/ModuleBook.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/storage/StorageSupport.h"
#include "Core/threads/FrameworkThread.h"
#include "Core/threads/SyncObjects.h"
#include "Core/threads/ThreadProxy.h"

namespace qv {

namespace {
ThreadManager* g_manager = nullptr;
}  // namespace

ThreadManager* ThreadManager::Instance() { return g_manager; }

ThreadManager::ThreadManager() {
  // An object made during class registration stays bare: no mutex, no table and no thread
  // attached.
  if (Registering()) return;
  mutex_ = NewObject<SyncMutex>();
  if (mutex_ && mutex_->Create(0, nullptr) != err::kOk) {
    mutex_->Release();
    mutex_ = nullptr;
  }
  // The calling thread (the main thread at start-up) gets its thread object.
  std::int32_t id = 0;
  ThreadRecord* record = PlatformLayer::CurrentThreadRecord();
  // A record that already has an owner belongs to a thread with its own object; a second one must
  // not be attached to it.
  if (!record || PlatformLayer::FindOwnId(&id) != err::kOk || record->ownerThread) return;
  FrameworkThread* main = NewObject<FrameworkThread>();
  if (!main) return;
  if (!main->Ready()) {
    main->Release();
    return;
  }
  // Attached first: taking the table mutex needs the caller's thread object.
  main->AttachCaller(id, record);
  if (!Add(main)) main->Release();
}

ThreadManager::~ThreadManager() {
  // Threads that end from here on no longer look for the table.
  if (g_manager == this) g_manager = nullptr;
  for (std::int32_t i = 0; i < capacity_; ++i) {
    if (table_[i]) table_[i]->Release();
  }
  storage::Free(table_);
  if (mutex_) mutex_->Release();
}

// Without a mutex this succeeds at once. With one it fails when the wait fails, for example
// because the calling thread has no thread object, and callers must then leave the table alone.
bool ThreadManager::LockTable() { return !mutex_ || mutex_->Wait(kNoTimeLimit) == kWaitAcquired; }

void ThreadManager::UnlockTable() {
  if (mutex_) mutex_->ReleaseLock();
}

// On success the table owns the caller's reference; on false the caller still has to release it.
// Slots emptied by Remove are reused before the table grows.
bool ThreadManager::Add(FrameworkThread* thread) {
  if (!LockTable()) return false;
  std::int32_t slot = 0;
  while (slot < capacity_ && table_[slot]) ++slot;
  if (slot == capacity_) {
    // Capacity runs 4, 8, 16 and so on up to 0x100000 slots. After growing, slot still equals the
    // old capacity, which is the first new entry. The code counts on added slots being null, as
    // each scan takes a non-null slot for a thread.
    const std::int32_t capacity = capacity_ ? capacity_ * 2 : 4;
    void* grown = capacity <= 0x100000 ? storage::Grow(table_, sizeof(FrameworkThread*) * std::size_t(capacity_),
                                                        sizeof(FrameworkThread*) * std::size_t(capacity))
                                       : nullptr;
    if (!grown) {
      UnlockTable();
      return false;
    }
    table_ = static_cast<FrameworkThread**>(grown);
    capacity_ = capacity;
  }
  table_[slot] = thread;
  UnlockTable();
  return true;
}

// A thread not found in the table is left alone, so the table's reference is not released twice.
void ThreadManager::Remove(FrameworkThread* thread) {
  FrameworkThread* found = nullptr;
  if (LockTable()) {
    for (std::int32_t i = 0; i < capacity_; ++i) {
      if (table_[i] == thread) {
        found = thread;
        table_[i] = nullptr;
        break;
      }
    }
    UnlockTable();
  }
  // Outside the table lock: the release may destroy the object.
  if (found) found->Release();
}

ErrorCode ThreadManager::CreateThread(IThread** out, void* first, ThreadProcedure procedure, std::uint32_t flags,
                                      void* second, const char16_t* name) {
  if (!out || !procedure || !first) return RecordError(err::kInvalidArg);
  *out = nullptr;
  FrameworkThread* thread = NewObject<FrameworkThread>();
  if (!thread) return RecordError(err::kOutOfMemory);
  // Add comes last in the test: when either half fails, the reference is still held here and is
  // released directly. Once Add has succeeded, the later failure paths go through Remove instead.
  if (!thread->Ready() || !Add(thread)) {
    thread->Release();
    return RecordError(err::kOutOfMemory);
  }
  // The proxy is made before the thread runs, so a failure leaves nothing running.
  IThread* proxy = nullptr;
  if (const ErrorCode r = ThreadProxy::Make(thread, rights::kAll, &proxy)) {
    Remove(thread);
    return RecordError(r);
  }
  // Releasing the proxy drops its own reference on the thread, and Remove then drops the table's.
  // The result pointer stays null, since it is set only after a successful start.
  if (const ErrorCode r = thread->Start(this, first, procedure, flags, second, name)) {
    proxy->Release();
    Remove(thread);
    return RecordError(r);
  }
  *out = proxy;
  return RecordError(err::kOk);
}

ErrorCode ThreadManager::OpenThread(std::int32_t id, std::uint32_t rightsMask, IThread** out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  // A table that cannot be locked gives the same answer as an unknown id.
  if (id == 0 || !LockTable()) return err::kFileNotFound;
  FrameworkThread* found = nullptr;
  for (std::int32_t i = 0; i < capacity_ && !found; ++i) {
    if (table_[i] && table_[i]->Id() == id) found = table_[i];
  }
  ErrorCode r = err::kFileNotFound;
  // Made while the table is still locked. The proxy takes its own reference before Remove can drop
  // the table's, which might be the last one.
  if (found) r = ThreadProxy::Make(found, rightsMask, out);
  UnlockTable();
  return r;
}

ErrorCode ThreadManager::GetCurrentThread(IThread** out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  FrameworkThread* current = FrameworkThread::Current();
  // Happens on a thread the framework has no object for; the table is not searched.
  if (!current) return err::kInternal;
  return ThreadProxy::Make(current, rights::kAll, out);
}

void CreateThreadManager(IComponentInfo** out) {
  *out = nullptr;
  // Later calls share the one manager, each with a reference of its own.
  if (g_manager) {
    g_manager->AddRef();
    *out = g_manager->Descriptor();
    return;
  }
  // While classes are being registered the object only describes itself.
  if (GetKernelState() & kStateRegistering) {
    ThreadManager* described = NewObject<ThreadManager>();
    if (described) *out = described->Descriptor();
    return;
  }
  Book(Module::Core).BeginStaticObject();
  ThreadManager* manager = NewObject<ThreadManager>();
  if (!manager) return;
  Book(Module::Core).AddStaticObject(manager->Descriptor());
  // Set only after the constructor has finished, so Instance() still returns null while the main
  // thread is being attached and added.
  g_manager = manager;
  *out = manager->Descriptor();
}

}  // namespace qv
