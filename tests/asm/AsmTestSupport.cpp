/*
 * Runs a source through a new engine and turns its messages, output blocks and symbol dump into
 * plain strings. Assemble fills an AsmRun, which Lines and DumpValue then search without touching
 * the engine again.
 */
#include "AsmTestSupport.h"

#include <cstdio>

namespace kroma::test {

AsmRun Assemble(const std::string& source, const char* fileName, std::int64_t workLimit) {
  AsmEngine engine;
  engine.workLimit_ = workLimit;
  AsmRun run;
  run.result = engine.Assemble(U16(source), U16(fileName));
  for (const auto& m : engine.Messages()) run.messages.push_back(U8(m));
  for (const OutputBlock& b : engine.Blocks()) {
    std::string hex;
    for (std::uint8_t v : b.data) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02x", v);
      if (!hex.empty()) hex += ' ';
      hex += buf;
    }
    run.blocks.emplace_back(b.address, hex);
    // An empty block stays listed in blocks but adds no separator to bytes.
    if (hex.empty()) continue;
    if (!run.bytes.empty()) run.bytes += " | ";
    run.bytes += hex;
  }
  run.dump = U8(engine.SymbolDump());
  return run;
}

std::vector<std::string> Lines(const AsmRun& run) {
  std::vector<std::string> out;
  for (const std::string& m : run.messages) {
    const std::size_t at = m.find('(');
    // "t.s(3) : Error" becomes "(3) : Error"; a message without a parenthesis is kept whole.
    out.push_back(at == std::string::npos ? m : m.substr(at));
  }
  return out;
}

long long DumpValue(const AsmRun& run, const std::string& name) {
  std::size_t at = 0;
  while ((at = run.dump.find('\n' + name, at)) != std::string::npos) {
    const std::size_t eq = run.dump.find("= $", at);
    const std::string head = run.dump.substr(at + 1, eq - at - 1);
    // Only spaces may stand between the name and the "= $", so a search for "foo" passes over the
    // line of "foobar" and goes on.
    if (head.find_first_not_of(' ', name.size()) == std::string::npos)
      return std::stoll(run.dump.substr(eq + 3, 8), nullptr, 16);
    ++at;
  }
  return -1;
}

}  // namespace kroma::test
