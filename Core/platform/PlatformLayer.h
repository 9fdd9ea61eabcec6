// The platform layer: the free functions through which the kernel and a few
// services touch the operating system (POSIX). Texts above this layer are
// UTF-16; file names and the environment cross the OS boundary as UTF-8.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "Core/interfaces/QvTypes.h"
#include "Core/platform/ErrorRing.h"

namespace qv {

struct IThread;
struct PlatformEvent;

constexpr ClassId kPlatformId = 0x3af2acc045f83e84ULL;
constexpr ClassId kMachineIdX86 = 0x5c94caa6239e5890ULL;
constexpr std::int32_t kOsKindLinux = 32;

// Platform flags.
constexpr std::uint32_t kPlatformHasStdin = 1;
constexpr std::uint32_t kPlatformNoStdin = 2;
constexpr std::uint32_t kPlatformAlways = 12;

// The kernel's platform record, filled once at start-up.
struct PlatformInfo {
  std::uint32_t version;
  std::uint32_t reserved0;
  ClassId platformId;
  std::int32_t osKind;
  std::uint32_t platformFlags;
  char16_t osName[256];
  char16_t osId[128];
  ClassId machineId;
  std::uint32_t cpuCaps;  // bits 0-7 processor level, bit 8 MMX
  std::uint32_t endianFlags;  // 1 little endian, 2 big endian
  char16_t cpuName[256];
  char16_t cpuId[128];
  char16_t tempDir[1024];
  char16_t currentDir[1024];
  std::uint32_t reserved[2];
};

// Procedure of a thread made by CreateThread; its result is the exit code.
using ThreadProc = std::int32_t (*)(void* argument);

// One framework thread. Records never move once made; a record whose
// `inUse` is 0 is free. The framework id of a record is its index + 1.
struct ThreadRecord {
  IThread* messageThread;  // the framework thread object (set by the thread manager)
  IThread* ownerThread;    // the same object, to check the calling thread
  std::uint32_t randomSeed;
  ErrorRing errors;
  PlatformEvent* waitEvent;     // auto-reset: interruptible sleep and wake-up
  PlatformEvent* signalEvent;   // auto-reset: resumes a thread that suspended itself
  PlatformEvent* startGate;     // a new thread waits on it before running its procedure
  PlatformEvent* startedEvent;  // set when a new thread passes the gate
  std::int32_t resumeCount;     // raised when the gate is opened
  std::int32_t suspendCount;    // above 0 while the thread has suspended itself
  std::uint32_t inUse;
  std::uint32_t threadId;  // the OS thread id
  pthread_t handle;
  std::int32_t priority;   // the level kept for Get/SetThreadPriority
};

namespace PlatformLayer {

// --- start-up, process ---------------------------------------------------
// Creates the thread table, then fills directories, OS and processor ids.
void FillPlatformInfo(PlatformInfo* info);
// Processor identification from the CPUID answers, so it can be fed signatures.
struct CpuidValues {
  bool available;            // the processor has the CPUID instruction
  std::uint32_t signature;   // leaf 1 EAX
  std::uint32_t features;    // leaf 1 EDX
};
void CpuDetect(PlatformInfo* info, const CpuidValues& values);
void CpuDetect(PlatformInfo* info);
// Text to standard error, then the process ends with status 255 at once
// (no static destructors).
[[noreturn]] void FatalBox(const char16_t* text);
// Ends the process with `code` (low 8 bits), without static destructors.
[[noreturn]] void Exit(std::int32_t code);
void DebugBreak();

// --- message box, trace, errors -----------------------------------------
// The platform's box: with no sink installed the text and caption go to
// standard error and the answer is the default button (MsgBoxFlags/Result).
std::int32_t Win32MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t flags);
using MessageBoxSink = std::int32_t (*)(void* user, const char16_t* text, const char16_t* caption,
                                        std::uint32_t flags);
// Installs a sink that answers every platform box (null restores the default).
void SetMessageBoxSink(MessageBoxSink sink, void* user);
// The answer a box with these flags gives when nobody can answer it.
std::int32_t DefaultBoxAnswer(std::uint32_t flags);
// There is no monitor window: 0 unless a test installed a trace sink.
std::int32_t SendTrace(const char16_t* text);
using TraceSink = std::int32_t (*)(void* user, const char16_t* text);
void SetTraceSink(TraceSink sink, void* user);
// Maps an errno value (-1: the current errno) to an ErrorCode.
ErrorCode MapWin32Error(int error, ErrorCode fallback);

// --- environment, folders, user -------------------------------------------
// buf given: 0 when the value fits, err::kFileNotFound when not set,
// err::kBufferTooSmall when it does not fit (or chars is 0). buf null: the
// value's length with its terminator, 0 when not set.
std::int32_t GetEnv(const char16_t* name, char16_t* buf, std::int32_t chars);
ErrorCode SetEnv(const char16_t* name, const char16_t* value);
// Documents folder: $XDG_DOCUMENTS_DIR, else ~/Documents; created when missing.
ErrorCode GetDocumentsFolder(char16_t* buf, std::int32_t chars);
// $XDG_CONFIG_HOME (default ~/.config) + "/" + name; created when missing.
ErrorCode GetAppDataFolder(char16_t* buf, std::int32_t chars, const char16_t* name);
// "" when the user cannot be found.
ErrorCode GetUserName(char16_t* buf, std::int32_t chars);
// Program file (/proc/self/exe) and its folder.
ErrorCode GetProgramFile(char16_t* buf, std::int32_t chars);
ErrorCode GetProgramFolder(char16_t* buf, std::int32_t chars);
// Temporary folder: $TMPDIR, else /tmp.
ErrorCode GetTempFolder(char16_t* buf, std::int32_t chars);
ErrorCode GetCurrentFolder(char16_t* buf, std::int32_t chars);

// --- paths ----------------------------------------------------------------
// "\" becomes the native "/"; at most chars - 1 units, terminated.
ErrorCode ToNativeSeparators(char16_t* dst, std::int32_t chars, const char16_t* src);
// "/a/b" becomes "//local/a/b"; a relative path gives err::kNoFrameworkForm
// and an empty out; a path over 1024 units or one that does not fit out
// gives err::kBufferTooSmall.
ErrorCode NativeToFrameworkPath(char16_t* out, std::int32_t chars, const char16_t* path);
// "//local/a/b" becomes "/a/b" ("//local" alone is "/"); other paths give
// err::kNoFrameworkForm.
ErrorCode FrameworkToNativePath(char16_t* out, std::int32_t chars, const char16_t* path);

// --- time, text, locale ---------------------------------------------------
// The last-write time of a native path; 0 when it cannot be read.
TimeValue GetFileTime(const char16_t* path);
// Win32 FILETIME (100 ns since 1601) to TimeValue.
TimeValue FileTimeToTimeValue(std::uint64_t fileTime);
TimeValue SystemTime();
// Milliseconds of a monotonic clock, times 1000.
std::int64_t TickMicroseconds();
// The default TextFormat word: 8-bit, little-endian, LF.
std::uint32_t DefaultTextFormat();
// "CP_1252" into 1600 units.
ErrorCode GetAnsiCodePageName(char16_t* buf);
// International dialling code of the user's and the system's territory; 1 when unknown.
void GetCountryCodes(std::int32_t* user, std::int32_t* system);

// --- threads --------------------------------------------------------------
// The table exists from FillPlatformInfo (or InitThreads) to TeardownThreads.
void InitThreads();
void TeardownThreads();
// The calling thread's record: null before the table exists and after
// teardown. A thread not made here gets a record of its own when first seen.
ThreadRecord* CurrentThreadRecord();
// The record of a framework id; null for a bad id or a free record.
ThreadRecord* ThreadRecordOf(std::int32_t id);
// The calling thread's framework id (index + 1); err::kSystem when not in the table.
ErrorCode FindOwnId(std::int32_t* id);
// Starts a thread that waits at its start gate until ResumeThread.
ErrorCode CreateThread(ThreadProc procedure, void* argument, std::int32_t* id,
                       ThreadRecord** record);
// A thread may suspend and terminate itself; another running thread cannot
// be suspended or terminated here (err::kNotSupported). Resume opens the
// start gate of a new thread; otherwise it wakes a thread that suspended
// itself, or is kept for that thread's next self-suspension.
ErrorCode SuspendThread(std::int32_t id);
ErrorCode ResumeThread(std::int32_t id);
ErrorCode TerminateThread(std::int32_t id, std::int32_t exitCode);
// err::kNotSupported with all outputs 0.
ErrorCode GetThreadTimes(std::int32_t id, std::int64_t* creation, std::int64_t* exit,
                         std::int64_t* kernel, std::int64_t* user);
// Framework priority values: 0x100 idle, 0x104 lowest, 0x108 below normal,
// 0 normal, 0x10000 above normal, 0x10004 highest, 0x1000f time critical.
ErrorCode GetThreadPriority(std::int32_t id, std::int32_t* priority);
ErrorCode SetThreadPriority(std::int32_t id, std::int32_t priority);
// Yields the time slice.
void SleepMs();
ErrorCode Sleep(std::uint32_t milliseconds);
// Resets the caller's wait event, gives `spin` back (1 to 0) and waits on the
// event: err::kWaitInterrupted when woken, 0 when the time ran out.
// milliseconds 0xffffffff waits without limit.
ErrorCode InterruptibleSleep(std::uint32_t milliseconds, std::uint32_t* spin);
// Signals that thread's wait event; err::kInvalidArg for a bad id or a free record.
ErrorCode WakeThread(std::int32_t id);

}  // namespace PlatformLayer
}  // namespace qv
