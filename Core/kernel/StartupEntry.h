// What the program's entry needs around QvStartup: the command-line tail
// rebuilt from argv, and the box that ends a process whose framework could
// not start.
#pragma once

#include <string>

#include "Core/interfaces/QvTypes.h"

namespace qv {

// The arguments after the program's name, each preceded by one blank; an
// argument is quoted (an embedded '"' doubled) only when it is empty or holds
// a blank, tab or quote, so the command-line parser splits it back unchanged.
std::string RebuildCommandTail(int argc, const char* const* argv);

// "Can't initialize QV system", the code when not 0, and the advice.
std::string StartupFailureText(ErrorCode code);

// Shows the start-up failure (standard error without a terminal) and ends the
// process with exit status -1 (255).
[[noreturn]] void FatalStartupBox(ErrorCode code);

}  // namespace qv
