#include "Core/base/KernelHooks.h"

#include <cstdarg>

#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ServicePointers.h"

namespace qv {

namespace {

const IQvKernel* g_successKernel = nullptr;
SuccessRecorder g_recordSuccess = nullptr;

ErrorCode Record(IQvKernel* kernel, ErrorCode code, ...) {
  va_list args;
  va_start(args, code);
  const ErrorCode result = kernel->SetErrorV(code, args);
  va_end(args);
  return result;
}

}  // namespace

// Without a kernel there is nowhere to record: the code is only returned.
ErrorCode RecordError(ErrorCode code) {
  IQvKernel* kernel = Services().kernel;
  // A negated code would make the kernel read arguments that were not passed.
  if (code < 0) code = -code;
  if (!kernel) return code;
  if (code == err::kOk && kernel == g_successKernel) {
    g_recordSuccess();
    return code;
  }
  return Record(kernel, code);
}

void SetSuccessRecorder(const IQvKernel* kernel, SuccessRecorder record) {
  g_successKernel = record ? kernel : nullptr;
  g_recordSuccess = record;
}

ErrorCode RecordErrorF(ErrorCode code, ...) {
  IQvKernel* kernel = Services().kernel;
  if (!kernel) return code < 0 ? -code : code;
  // The negated form tells the kernel that arguments follow.
  va_list args;
  va_start(args, code);
  const ErrorCode result = kernel->SetErrorV(code > 0 ? -code : code, args);
  va_end(args);
  return result;
}

std::uint32_t GetKernelState() {
  IQvKernel* kernel = Services().kernel;
  return kernel ? kernel->GetState() : 0;
}

void RaiseObjectEvent(std::int32_t kind, IComponentInfo* object, ClassId classId) {
  if (IQvKernel* kernel = Services().kernel) kernel->RaiseEvent(kind, object, classId);
}

}  // namespace qv
