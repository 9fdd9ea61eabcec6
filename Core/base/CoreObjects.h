// Core objects made by class id from inside the core module. The class table
// that answers lives with the kernel that registers it, above every folder
// that makes such objects, so they reach it through this call.
#pragma once

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

// The core server's CreateObject.
ErrorCode CreateCoreObject(ClassId classId, IComponentInfo** out);

}  // namespace qv
