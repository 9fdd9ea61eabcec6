// The thread table: records in chunks that never move (16 records, then
// doubling), one mutex, and a thread-local index per thread.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "Core/interfaces/IQvHeap.h"
#include "Core/platform/Atomics.h"
#include "Core/platform/PlatformEvent.h"
#include "Core/platform/PlatformLayer.h"

namespace qv::PlatformLayer {

namespace {

constexpr std::int32_t kFirstChunk = 16;
constexpr std::int32_t kMaxChunks = 20;  // 16 << 19 records

struct ThreadTable {
  pthread_mutex_t mutex;
  ThreadRecord* chunks[kMaxChunks];
  std::int32_t chunkCount;
  std::int32_t capacity;
  std::int32_t taken;  // records from here on were never taken, so never written
  std::uint32_t generation;
};

ThreadTable g_storage;
std::atomic<ThreadTable*> g_table{nullptr};
std::uint32_t g_generation = 0;

// Which record the calling thread owns, valid for one table generation.
struct ThreadSlot {
  std::uint32_t generation = 0;
  std::int32_t index = -1;
  ThreadRecord* record = nullptr;  // records never move, so it can be kept
  bool assigning = false;
  bool foreign = false;
  ~ThreadSlot();
};
thread_local ThreadSlot t_slot;

std::uint32_t OsThreadId() { return std::uint32_t(syscall(SYS_gettid)); }

std::uint32_t TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint32_t(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Records before chunk k: 0 for k 0, else 16 << (k - 1).
std::int32_t ChunkStart(std::int32_t k) { return k == 0 ? 0 : kFirstChunk << (k - 1); }
std::int32_t ChunkSize(std::int32_t k) { return k == 0 ? kFirstChunk : kFirstChunk << (k - 1); }

ThreadRecord* At(ThreadTable* table, std::int32_t index) {
  if (index < 0 || index >= table->capacity) return nullptr;
  std::int32_t k = 0;
  while (index >= ChunkStart(k) + ChunkSize(k)) ++k;
  return &table->chunks[k][index - ChunkStart(k)];
}

// Adds a chunk; caller holds the mutex.
bool Grow(ThreadTable* table) {
  if (table->chunkCount == kMaxChunks) return false;
  const std::int32_t k = table->chunkCount;
  // Zero-filled, so every record reads as free; the heap clears only memory
  // that was written before, so the first chunk's pages (80 KB at every
  // start) are not touched until records are taken.
  void* block = InternalHeap()->Alloc(std::uint32_t(sizeof(ThreadRecord)) * ChunkSize(k),
                                      kAllocReallocatable | kAllocZero);
  if (!block) return false;
  table->chunks[k] = static_cast<ThreadRecord*>(block);
  table->chunkCount += 1;
  table->capacity += ChunkSize(k);
  return true;
}

// First free record, growing the table when every one is taken; -1 when
// there is no room. Caller holds the mutex.
std::int32_t TakeFreeIndex(ThreadTable* table) {
  for (std::int32_t i = 0;; ++i) {
    if (i == table->capacity && !Grow(table)) return -1;
    ThreadRecord* r = At(table, i);
    if (!r->inUse) {
      std::memset(static_cast<void*>(r), 0, sizeof(*r));
      r->inUse = 1;
      table->taken = std::max(table->taken, i + 1);
      return i;
    }
  }
}

// Closes a record's events and frees it. Caller holds the mutex.
void FreeRecord(ThreadRecord* r) {
  PlatformEvents::Close(r->waitEvent);
  PlatformEvents::Close(r->signalEvent);
  PlatformEvents::Close(r->startGate);
  PlatformEvents::Close(r->startedEvent);
  std::memset(static_cast<void*>(r), 0, sizeof(*r));
}

// The table of the current generation and a record's index, or null.
ThreadTable* LiveTable() { return g_table.load(std::memory_order_acquire); }

ThreadSlot::~ThreadSlot() {
  // A thread the framework did not make gives its record back when it ends.
  ThreadTable* table = LiveTable();
  if (!foreign || !table || table->generation != generation) return;
  pthread_mutex_lock(&table->mutex);
  if (ThreadRecord* r = At(table, index)) FreeRecord(r);
  pthread_mutex_unlock(&table->mutex);
}

bool MakeEvents(ThreadRecord* r, bool gates) {
  r->waitEvent = PlatformEvents::Create(false, false);
  r->signalEvent = PlatformEvents::Create(false, false);
  if (gates) {
    r->startGate = PlatformEvents::Create(false, false);
    r->startedEvent = PlatformEvents::Create(false, false);
  }
  return r->waitEvent && r->signalEvent && (!gates || (r->startGate && r->startedEvent));
}

struct StartArgs {
  ThreadProc procedure;
  void* argument;
  ThreadRecord* record;
  std::int32_t index;
  std::uint32_t generation;
  PlatformEvent* ready;
};

void* StartRoutine(void* raw) {
  auto* args = static_cast<StartArgs*>(raw);
  t_slot.generation = args->generation;
  t_slot.index = args->index;
  t_slot.record = args->record;
  ThreadRecord* record = args->record;
  record->threadId = OsThreadId();
  const ThreadProc procedure = args->procedure;
  void* argument = args->argument;
  PlatformEvent* gate = record->startGate;
  PlatformEvent* started = record->startedEvent;
  PlatformEvents::Set(args->ready);  // args is gone from here on
  PlatformEvents::Wait(gate, PlatformEvents::kInfinite);
  PlatformEvents::Set(started);
  const std::int32_t result = procedure(argument);
  if (ThreadTable* table = LiveTable()) {
    pthread_mutex_lock(&table->mutex);
    FreeRecord(record);
    pthread_mutex_unlock(&table->mutex);
  }
  t_slot.index = -1;
  t_slot.record = nullptr;
  return reinterpret_cast<void*>(std::intptr_t(result));
}

// The record of a framework id, or null.
ThreadRecord* Lookup(std::int32_t id) {
  ThreadTable* table = LiveTable();
  if (!table || id <= 0) return nullptr;
  pthread_mutex_lock(&table->mutex);
  ThreadRecord* r = At(table, id - 1);
  if (r && !r->inUse) r = nullptr;
  pthread_mutex_unlock(&table->mutex);
  return r;
}

bool IsCaller(std::int32_t id) {
  return LiveTable() && t_slot.generation == LiveTable()->generation && t_slot.index == id - 1;
}

}  // namespace

void InitThreads() {
  if (LiveTable()) return;
  ThreadTable* table = &g_storage;
  std::memset(static_cast<void*>(table), 0, sizeof(*table));
  pthread_mutex_init(&table->mutex, nullptr);
  table->generation = ++g_generation;
  if (!Grow(table)) FatalBox(u"Thread table cannot be allocated.");
  ThreadRecord* main = At(table, 0);
  std::memset(static_cast<void*>(main), 0, sizeof(*main));
  main->inUse = 1;
  table->taken = 1;
  main->handle = pthread_self();
  main->threadId = OsThreadId();
  main->randomSeed = 0;
  if (!MakeEvents(main, false)) FatalBox(u"Thread table cannot be allocated.");
  t_slot.generation = table->generation;
  t_slot.index = 0;
  t_slot.record = main;
  t_slot.foreign = false;
  g_table.store(table, std::memory_order_release);
}

void TeardownThreads() {
  ThreadTable* table = LiveTable();
  if (!table) return;
  g_table.store(nullptr, std::memory_order_release);
  pthread_mutex_lock(&table->mutex);
  // Only records once taken are read: the rest would fault their pages in.
  for (std::int32_t i = 0; i < table->taken; ++i) {
    ThreadRecord* r = At(table, i);
    if (r->inUse) FreeRecord(r);
  }
  for (std::int32_t k = 0; k < table->chunkCount; ++k) InternalHeap()->Free(table->chunks[k]);
  table->chunkCount = 0;
  table->capacity = 0;
  table->taken = 0;
  pthread_mutex_unlock(&table->mutex);
  pthread_mutex_destroy(&table->mutex);
}

namespace {

// First seen: a thread not made here gets a record of its own. Kept out of
// line, so that the lookup every recorded error makes stays a few
// instructions.
[[gnu::noinline]] ThreadRecord* AssignRecord(ThreadTable* table) {
  // Heap calls made meanwhile must not come back here.
  t_slot.assigning = true;
  pthread_mutex_lock(&table->mutex);
  const std::int32_t index = TakeFreeIndex(table);
  ThreadRecord* r = index >= 0 ? At(table, index) : nullptr;
  if (r) {
    r->handle = pthread_self();
    r->threadId = OsThreadId();
    r->randomSeed = TickCount();
    if (!MakeEvents(r, false)) {
      FreeRecord(r);
      r = nullptr;
    }
  }
  pthread_mutex_unlock(&table->mutex);
  if (r) {
    t_slot.generation = table->generation;
    t_slot.index = index;
    t_slot.record = r;
    t_slot.foreign = true;
  }
  t_slot.assigning = false;
  return r;
}

}  // namespace

ThreadRecord* CurrentThreadRecord() {
  ThreadTable* table = LiveTable();
  if (!table || t_slot.assigning) return nullptr;
  if (t_slot.generation == table->generation && t_slot.index >= 0) return t_slot.record;
  return AssignRecord(table);
}

ThreadRecord* ThreadRecordOf(std::int32_t id) { return Lookup(id); }

ErrorCode FindOwnId(std::int32_t* id) {
  if (!id) return err::kInvalidArg;
  ThreadTable* table = LiveTable();
  if (!table) return err::kSystem;
  const std::uint32_t self = OsThreadId();
  ErrorCode result = err::kSystem;
  pthread_mutex_lock(&table->mutex);
  for (std::int32_t i = 0; i < table->capacity; ++i) {
    ThreadRecord* r = At(table, i);
    if (r->inUse && r->threadId == self) {
      *id = i + 1;
      result = err::kOk;
      break;
    }
  }
  pthread_mutex_unlock(&table->mutex);
  return result;
}

ErrorCode CreateThread(ThreadProc procedure, void* argument, std::int32_t* id,
                       ThreadRecord** record) {
  if (!procedure) return err::kInvalidArg;
  ThreadTable* table = LiveTable();
  if (!table) return err::kNotOpen;
  pthread_mutex_lock(&table->mutex);
  const std::int32_t index = TakeFreeIndex(table);
  ThreadRecord* r = index >= 0 ? At(table, index) : nullptr;
  PlatformEvent* ready = PlatformEvents::Create(true, false);
  if (!r || !ready || !MakeEvents(r, true)) {
    if (r) FreeRecord(r);
    PlatformEvents::Close(ready);
    pthread_mutex_unlock(&table->mutex);
    return err::kOutOfMemory;
  }
  r->randomSeed = TickCount();
  StartArgs args{procedure, argument, r, index, table->generation, ready};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t handle;
  const int rc = pthread_create(&handle, &attr, StartRoutine, &args);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    FreeRecord(r);
    PlatformEvents::Close(ready);
    pthread_mutex_unlock(&table->mutex);
    return MapWin32Error(rc, err::kSystem);
  }
  r->handle = handle;
  if (id) *id = index + 1;
  if (record) *record = r;
  PlatformEvents::Wait(ready, PlatformEvents::kInfinite);
  PlatformEvents::Close(ready);
  pthread_mutex_unlock(&table->mutex);
  return err::kOk;
}

ErrorCode SuspendThread(std::int32_t id) {
  ThreadRecord* r = Lookup(id);
  if (!r) return err::kInvalidArg;
  if (!IsCaller(id)) return err::kNotSupported;
  // A thread suspends itself until a resume arrives (or has already arrived).
  __atomic_add_fetch(&r->suspendCount, 1, __ATOMIC_SEQ_CST);
  PlatformEvents::Wait(r->signalEvent, PlatformEvents::kInfinite);
  __atomic_sub_fetch(&r->suspendCount, 1, __ATOMIC_SEQ_CST);
  return err::kOk;
}

ErrorCode ResumeThread(std::int32_t id) {
  ThreadTable* table = LiveTable();
  if (!table || id <= 0) return err::kInvalidArg;
  pthread_mutex_lock(&table->mutex);
  ThreadRecord* r = At(table, id - 1);
  if (!r || !r->inUse) {
    pthread_mutex_unlock(&table->mutex);
    return err::kInvalidArg;
  }
  // A new thread that has not run yet: its gate events leave the record
  // before the gate opens, since the record is free again once the thread ends.
  PlatformEvent* gate = r->startGate;
  PlatformEvent* started = r->startedEvent;
  if (gate) {
    r->startGate = nullptr;
    r->startedEvent = nullptr;
    r->resumeCount += 1;
  } else {
    // Kept for a self-suspension that has not begun yet, so a suspend and
    // its resume may arrive in either order.
    PlatformEvents::Set(r->signalEvent);
  }
  pthread_mutex_unlock(&table->mutex);
  if (gate) {
    PlatformEvents::Set(gate);
    PlatformEvents::Wait(started, PlatformEvents::kInfinite);
    PlatformEvents::Close(gate);
    PlatformEvents::Close(started);
  }
  return err::kOk;
}

ErrorCode TerminateThread(std::int32_t id, std::int32_t exitCode) {
  ThreadRecord* r = Lookup(id);
  if (!r) return err::kInvalidArg;
  // Only a thread itself can stop here; the main thread keeps record 0 for the whole run.
  if (!IsCaller(id) || id == 1) return err::kNotSupported;
  if (ThreadTable* table = LiveTable()) {
    pthread_mutex_lock(&table->mutex);
    FreeRecord(r);
    pthread_mutex_unlock(&table->mutex);
  }
  t_slot.index = -1;
  t_slot.record = nullptr;
  pthread_exit(reinterpret_cast<void*>(std::intptr_t(exitCode)));
}

ErrorCode GetThreadTimes(std::int32_t, std::int64_t* creation, std::int64_t* exit,
                         std::int64_t* kernel, std::int64_t* user) {
  for (std::int64_t* p : {creation, exit, kernel, user}) {
    if (p) *p = 0;
  }
  return err::kNotSupported;
}

namespace {

// Level (-15, -2, -1, 0, 1, 2, 15) to the framework's priority value.
std::int32_t LevelToPriority(std::int32_t level) {
  switch (level) {
    case -15: return 0x100;
    case -2: return 0x104;
    case -1: return 0x108;
    case 0: return 0;
    case 1: return 0x10000;
    case 2: return 0x10004;
    default: return 0x1000f;
  }
}

// The framework's value to a level; values between the named ones take the
// level below them.
std::int32_t PriorityToLevel(std::int32_t priority) {
  if (priority == 0) return 0;
  if (priority < 0x104) return -15;
  if (priority < 0x108) return -2;
  if (priority == 0x108) return -1;
  if (priority < 0x10000) return 0;
  if (priority < 0x10004) return 1;
  if (priority < 0x1000f) return 2;
  return 15;
}

}  // namespace

ErrorCode GetThreadPriority(std::int32_t id, std::int32_t* priority) {
  ThreadRecord* r = Lookup(id);
  if (!r || !priority) return err::kInvalidArg;
  *priority = LevelToPriority(r->priority);
  return err::kOk;
}

// Raising a thread above normal needs privileges on this platform, so the
// level is kept in the record for the synchronisation objects' ordering.
ErrorCode SetThreadPriority(std::int32_t id, std::int32_t priority) {
  ThreadRecord* r = Lookup(id);
  if (!r) return err::kInvalidArg;
  r->priority = PriorityToLevel(priority);
  return err::kOk;
}

void SleepMs() { sched_yield(); }

ErrorCode Sleep(std::uint32_t milliseconds) {
  timespec ts{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return err::kOk;
}

ErrorCode InterruptibleSleep(std::uint32_t milliseconds, std::uint32_t* spin) {
  ThreadRecord* r = CurrentThreadRecord();
  if (!r || !r->waitEvent) return err::kInvalidArg;
  // Reset before giving the word back, so a wake sent after the release is kept.
  PlatformEvents::Reset(r->waitEvent);
  if (spin) AtomicCompareAndSwap(spin, 0, 1);
  return PlatformEvents::Wait(r->waitEvent, milliseconds) ? err::kWaitInterrupted : err::kOk;
}

ErrorCode WakeThread(std::int32_t id) {
  ThreadRecord* r = Lookup(id);
  if (!r || !r->waitEvent) return err::kInvalidArg;
  PlatformEvents::Set(r->waitEvent);
  return err::kOk;
}

}  // namespace qv::PlatformLayer
