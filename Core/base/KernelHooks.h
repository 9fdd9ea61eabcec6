// The few kernel calls every component makes: recording the thread's last error,
// asking the kernel's state and announcing object life events.
#pragma once

#include "Core/base/QvTypes.h"

namespace qv {

struct IComponentInfo;
struct IQvKernel;

// Object life events raised through the kernel.
constexpr std::int32_t kEventCreated = 1;
constexpr std::int32_t kEventDestroying = 2;
constexpr std::int32_t kEventDestroyed = 3;

// Kernel state bit: a server's classes are being registered, so objects are
// made only to be described (no sub-objects, no clean-up).
constexpr std::uint32_t kStateRegistering = 1;

// Records `code` as the calling thread's last error and returns it (0 records success).
ErrorCode RecordError(ErrorCode code);
// Same with message arguments: the code is passed negated to the kernel so the
// arguments are formatted into the error text; the positive code is returned.
ErrorCode RecordErrorF(ErrorCode code, ...);

// How `kernel` records success on the calling thread, exactly as its
// SetErrorV(0) would: while that kernel is the service kernel, RecordError(0)
// calls it directly and skips the argument list and the interface call.
using SuccessRecorder = void (*)();
void SetSuccessRecorder(const IQvKernel* kernel, SuccessRecorder record);

std::uint32_t GetKernelState();
void RaiseObjectEvent(std::int32_t kind, IComponentInfo* object, ClassId classId);

}  // namespace qv
