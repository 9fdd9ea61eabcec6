#include "Core/base/KernelHooks.h"

#include <cstdarg>

namespace qv {

// Without a kernel there is nowhere to record: the code is only returned.
ErrorCode RecordError(ErrorCode code) { return code < 0 ? -code : code; }

ErrorCode RecordErrorF(ErrorCode code, ...) { return code < 0 ? -code : code; }

std::uint32_t GetKernelState() { return 0; }

void RaiseObjectEvent(std::int32_t, IComponentInfo*, ClassId) {}

}  // namespace qv
