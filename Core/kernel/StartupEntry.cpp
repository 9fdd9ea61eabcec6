/*
 * Turns the entry's arguments back into one command-line string and reports a framework that could
 * not start. The failure path needs only the platform layer, not the kernel or its services, which
 * may not exist at that point.
 */
#include "Core/kernel/StartupEntry.h"

#include <cstdio>

#include "Core/platform/PlatformLayer.h"

namespace qv {

std::string RebuildCommandTail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc && argv[i]; ++i) {
    const std::string_view arg = argv[i];
    tail += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) {
      tail += arg;
      continue;
    }
    // The argument a "b becomes "a ""b" with its blank in front, and an empty argument becomes "".
    tail += '"';
    for (char c : arg) {
      if (c == '"') tail += '"';
      tail += c;
    }
    tail += '"';
  }
  return tail;
}

std::string StartupFailureText(ErrorCode code) {
  std::string text = "Can't initialize QV system";
  if (code != 0) {
    // The suffix has a fixed width: code 5 gives " [CODE 0x00000005]", 18 characters, well within
    // the buffer.
    char hex[32];
    std::snprintf(hex, sizeof hex, " [CODE 0x%08X]", static_cast<unsigned>(code));
    text += hex;
  }
  text += "\n\nTry reinstall or contact technical support for more informations about this fatal error.";
  return text;
}

void FatalStartupBox(ErrorCode code) {
  // The text is plain ASCII, so it widens unit by unit.
  const std::string narrow = StartupFailureText(code);
  const std::u16string text(narrow.begin(), narrow.end());
  PlatformLayer::Win32MessageBox(text.c_str(), u"Error while initializing Quarvel system", 0x20);
  PlatformLayer::Exit(-1);
}

}  // namespace qv
