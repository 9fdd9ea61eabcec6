// Starting and stopping the framework: the program's entry fills a
// QvStartupInfo, calls QvStartup once, and at the end calls the shutdown
// function the record hands back.
#pragma once

#include "Core/interfaces/IQvKernel.h"

namespace qv {

// 0 on success (the record's outputs are filled); err::kInvalidArg for a null
// or incomplete record, err::kAlreadyStarted when the kernel is up.
ErrorCode QvStartup(QvStartupInfo* info);

// Shuts the kernel down when it is started. Flags bit 1 (2) shows a box for
// each server that cannot be unloaded; the entry passes 3.
void QvShutdown(std::uint32_t flags);

constexpr std::uint32_t kShutdownBoxes = 2;

}  // namespace qv
