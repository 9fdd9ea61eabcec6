// The few kernel calls every component makes: recording the thread's last error,
// asking the kernel's state and announcing object life events.
#pragma once

#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

struct IComponentInfo;
struct IQvKernel;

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
