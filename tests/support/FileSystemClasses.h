// The classes a file system creates while it works: its drivers for native
// folders, the tables, codecs and streams they use.
#pragma once

#include <span>

#include "Core/interfaces/IQvServer.h"

namespace qv::test {

std::span<const ServerClassRow> FileSystemClasses();

}  // namespace qv::test
