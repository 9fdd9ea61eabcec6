// Helpers shared by the assembler tests: run a source through the engine and
// read its bytes and messages back as plain strings.
#pragma once

#include <string>
#include <vector>

#include "asm/AsmEngine.h"
#include "support/Text.h"

namespace kroma::test {

using qv::test::U16;
using qv::test::U8;

struct AsmRun {
  int result = 0;
  std::vector<std::string> messages;
  std::string bytes;  // the bytes of all blocks as "a9 00 ...", blocks joined by " | "
  std::vector<std::pair<std::uint32_t, std::string>> blocks;
  std::string dump;
};

// Assembles `source` as file "t.s", with the engine's work limit or a lower one.
AsmRun Assemble(const std::string& source, const char* fileName = "t.s", std::int64_t workLimit = kMaxPassWork);

// The messages with the file name cut off: "(3) : Error I5101: syntax error".
std::vector<std::string> Lines(const AsmRun& run);

// The value the symbol dump shows for `name`, or -1 when it is not listed.
long long DumpValue(const AsmRun& run, const std::string& name);

}  // namespace kroma::test
