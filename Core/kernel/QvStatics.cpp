// The framework's own static objects, constructed in this order before the
// entry runs and destroyed in the reverse order after it returns. Each lives
// for the whole process with reference count 1.
#include "Core/base/CoreServer.h"
#include "Core/kernel/QvKernel.h"

namespace qv {

namespace {

QvKernel g_kernel;
CoreServer g_coreServer;

}  // namespace

QvKernel& QvKernel::Instance() { return g_kernel; }

CoreServer& CoreServer::Instance() { return g_coreServer; }

}  // namespace qv
