// The kernel's static object, constructed before the entry runs and
// destroyed after it returns; it lives for the whole process with reference
// count 1. The core server is made on first use (CoreServer.cpp) and the
// heaps and services by their own files, so that the build's tools can link
// the services without the kernel.
#include "Core/kernel/QvKernel.h"

namespace qv {

namespace {

QvKernel g_kernel;

}  // namespace

QvKernel& QvKernel::Instance() { return g_kernel; }

}  // namespace qv
