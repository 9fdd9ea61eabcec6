// The kernel of the component tests: it serves the assembler, the emit and
// input filters and the classes they use.
#pragma once

#include "Core/kernel/QvKernel.h"
#include "support/Streams.h"

namespace kroma::test {

using qv::test::MemoryWith;
using qv::test::StreamBytes;

// Another test's kernel when one exists, else a new one; made once.
qv::QvKernel& FilterKernel();

}  // namespace kroma::test
