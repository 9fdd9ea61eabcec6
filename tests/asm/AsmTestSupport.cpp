#include "AsmTestSupport.h"

#include <cstdio>

namespace kroma::test {

std::u16string U16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = cp << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string U8(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

AsmRun Assemble(const std::string& source, const char* fileName) {
  AsmEngine engine;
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
    out.push_back(at == std::string::npos ? m : m.substr(at));
  }
  return out;
}

long long DumpValue(const AsmRun& run, const std::string& name) {
  std::size_t at = 0;
  while ((at = run.dump.find('\n' + name, at)) != std::string::npos) {
    const std::size_t eq = run.dump.find("= $", at);
    const std::string head = run.dump.substr(at + 1, eq - at - 1);
    if (head.find_first_not_of(' ', name.size()) == std::string::npos)
      return std::stoll(run.dump.substr(eq + 3, 8), nullptr, 16);
    ++at;
  }
  return -1;
}

}  // namespace kroma::test
