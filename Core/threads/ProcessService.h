// Starts child processes with posix_spawn from an argument vector (never a
// shell), optionally capturing their output, and hands out Process objects.
#pragma once

#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IProcess.h"

namespace qv {

class ProcessService final : public QvObject<ProcessService, Module::Core, IProcessService> {
 public:
  static constexpr ComponentDescription kDescription{kClsProcessService};

  ErrorCode GetCurrentProcess(IProcess** out) override;
  ErrorCode CreateProcess(ProcessStartInfo* info) override;
};

// The command line of a start: the program (quoted when it is empty or holds
// a blank, tab or quote, a quote doubled), a blank and the arguments; the
// arguments alone without a program.
std::u16string BuildCommandLine(const char16_t* program, const char16_t* arguments);
// Splits a command line back into words: blanks and tabs separate, quotes
// group, and "" inside quotes is one quote.
std::vector<std::u16string> SplitCommandLine(const std::u16string& line);

}  // namespace qv
