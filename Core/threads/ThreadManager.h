// The process-wide thread manager: the table of framework thread objects,
// guarded by its mutex. Made once at kernel start-up, where it wraps the
// calling (main) thread in a thread object.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IThreads.h"

namespace qv {

class FrameworkThread;
class SyncMutex;

class ThreadManager : public QvObject<ThreadManager, Module::Core, IThreadManager> {
 public:
  static constexpr ComponentDescription kDescription{kClsThreadManager};

  ThreadManager();
  ~ThreadManager();

  // The singleton, or null before it was made.
  static ThreadManager* Instance();

  ErrorCode CreateThread(IThread** out, void* first, ThreadProcedure procedure, std::uint32_t flags,
                         void* second, const char16_t* name) override;
  ErrorCode OpenThread(std::int32_t id, std::uint32_t rights, IThread** out) override;
  ErrorCode GetCurrentThread(IThread** out) override;

  // Drops the table's reference on `thread`; the object may be destroyed.
  void Remove(FrameworkThread* thread);

 private:
  // Takes over the caller's reference; false when the table cannot grow.
  bool Add(FrameworkThread* thread);
  bool LockTable();
  void UnlockTable();

  FrameworkThread** table_ = nullptr;
  std::int32_t capacity_ = 0;
  SyncMutex* mutex_ = nullptr;
};

}  // namespace qv
