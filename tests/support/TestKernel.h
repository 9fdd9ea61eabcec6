// Starting a kernel inside a test program.
#pragma once

#include "Core/interfaces/IQvServer.h"
#include "Core/kernel/QvKernel.h"

namespace qv::test {

// What any kernel needs, started once per program: the heaps, the thread
// table and the charset and string services.
void StartKernelServices();

// Links `server` into `kernel` as a server of the program file itself.
ErrorCode RegisterLinked(QvKernel& kernel, IQvServer* server, const char16_t* path = u"/proc/self/exe");

// A new kernel, published in Services(), with `server` linked in. With a
// `programDir` (a virtual path) the kernel also keeps the texts of a program
// named "kroma" that runs in that folder.
QvKernel* NewLinkedKernel(IQvServer* server, const char16_t* programDir = nullptr);

}  // namespace qv::test
