// Child processes: the process service starts programs (never through a
// shell) and hands out process objects that wait for, query and end them.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"

namespace qv {

struct IThread;
struct IWriteStream;
struct IConsoleWindow;

constexpr ClassId kClsProcessService = 0xd41c422ed90e809bULL;
constexpr ClassId kClsProcess = 0xd41c422ed90e809aULL;
constexpr ClassId kIidProcessService = kClsProcessService;
constexpr ClassId kIidProcess = kClsProcess;

// ProcessStartInfo flags.
namespace procflags {
constexpr std::uint32_t kHandOutThread = 0x01;
constexpr std::uint32_t kHandOutProcess = 0x02;
constexpr std::uint32_t kNewConsole = 0x04;
constexpr std::uint32_t kSuspended = 0x08;  // refused: nothing could resume the child
constexpr std::uint32_t kPipeOutput = 0x10;
constexpr std::uint32_t kEchoOutput = 0x20;
constexpr std::uint32_t kWait = 0x40;
}  // namespace procflags

// IProcess::GetState flags.
constexpr std::uint32_t kProcessAttached = 0x01;
constexpr std::uint32_t kProcessTerminated = 0x04;
constexpr std::uint32_t kProcessStarted = 0x10;

// Framework priority classes.
namespace procpriority {
constexpr std::int32_t kIdle = 16;
constexpr std::int32_t kNormal = 256;
constexpr std::int32_t kAboveNormal = 512;
constexpr std::int32_t kBelowNormal = 3840;
constexpr std::int32_t kHigh = 4096;
constexpr std::int32_t kRealtime = 0x10000;
}  // namespace procpriority

struct IProcess : IQvObject {
  static constexpr ClassId kIid = kIidProcess;
  virtual ErrorCode Terminate(std::int32_t exitCode) = 0;
  virtual ErrorCode GetTimes(std::int64_t* creation, std::int64_t* exit, std::int64_t* kernel,
                             std::int64_t* user) = 0;
  virtual ErrorCode GetExitCode(std::int32_t* out) = 0;
  virtual ErrorCode SetPriority(std::int32_t value) = 0;
  virtual std::int32_t GetPriority() = 0;
  virtual std::uint32_t GetState() = 0;
};

// The caller zeroes the record and sets the version word.
struct ProcessStartInfo {
  std::uint32_t version;
  const char16_t* program;      // may be null: the first word of the arguments
  const char16_t* arguments;    // command-line form, may be null
  const char16_t* environment;  // terminated strings ended by an empty one; null inherits
  const char16_t* workingDir;   // may be null
  std::uint32_t flags;
  std::int32_t exitCode;        // out, with procflags::kWait
  IProcess* process;            // out, with procflags::kHandOutProcess
  IThread* thread;              // out; stays null (a child's thread is no framework thread)
  IWriteStream* output;         // in, with procflags::kPipeOutput
  IConsoleWindow* echo;         // in, with procflags::kEchoOutput
};

struct IProcessService : IQvObject {
  static constexpr ClassId kIid = kIidProcessService;
  virtual ErrorCode GetCurrentProcess(IProcess** out) = 0;
  virtual ErrorCode CreateProcess(ProcessStartInfo* info) = 0;
};

void CreateProcessService(IComponentInfo** out);

}  // namespace qv
