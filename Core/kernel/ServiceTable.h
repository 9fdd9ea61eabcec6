// The eleven core services the kernel starts and stops, and direct creation
// through the core server, which works before the class registry exists.
#pragma once

#include <span>

#include "Core/interfaces/QvTypes.h"

namespace qv {

// Start order; they stop in the reverse order.
std::span<const ClassId> CoreServiceTable();

// Creates `classId` through the core server and asks the new object for
// `iid` (the class id itself when 0). err::kCoreObject when it cannot be made.
ErrorCode CreateThroughCoreServer(ClassId classId, ClassId iid, void** out);

// Starts (first to last) or stops (last to first) every service that can be
// made, in the given phase; their answers are not examined.
void NotifyServices(std::int32_t phase, bool start);

// Told of every Start and Stop made, after the call; tests install one.
using ServiceCallWatcher = void (*)(ClassId service, std::int32_t phase, bool start);
void WatchServiceCalls(ServiceCallWatcher watcher);

}  // namespace qv
