// Start-up happens once per process, so every case that starts the framework
// runs in a child process with HOME and the XDG folders in a temporary folder.
// The child reports failed checks on its standard error and exits with 1.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/kernel/Startup.h"
#include "Core/platform/PlatformLayer.h"
#include "support/TempDir.h"

namespace qvtest {

using namespace qv;

#define CHILD_CHECK(cond)                                                       \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
      std::fflush(stderr);                                                      \
      _exit(1);                                                                 \
    }                                                                           \
  } while (0)

struct ChildResult {
  int exitCode = -1;
  std::string output;  // the child's standard error
};

// Runs `body` in a child process; the child exits 0 when body returns.
inline ChildResult RunInChild(const std::function<void()>& body) {
  // The child ends with _exit, so only this process removes the folder.
  const test::TempDir home;
  int fds[2];
  ChildResult result;
  if (home.Native().empty() || pipe(fds) != 0) return result;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    setenv("HOME", home.Native().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.Path(".config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", home.Path("Documents").c_str(), 1);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  char chunk[512];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) result.output.append(chunk, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

#define EXPECT_CHILD_OK(r) EXPECT_EQ((r).exitCode, 0) << (r).output

// The program's own path and folder, as the entry passes them.
struct ProgramPaths {
  char file[1600] = {};
  char dir[1600] = {};
  ProgramPaths() {
    const ssize_t n = readlink("/proc/self/exe", file, sizeof file - 1);
    if (n > 0) file[n] = 0;
    std::strcpy(dir, file);
    if (char* cut = std::strrchr(dir + 1, '/')) *cut = 0;
  }
};

// A record as the entry fills it, 8-bit fields only.
inline QvStartupInfo EntryRecord(const ProgramPaths& paths, const char* commandLine = "") {
  QvStartupInfo info{};
  info.version = kVersion100;
  info.appName = u"Vh_Asm";
  info.appDescription = u"Vh_Asm the poor eddition";
  info.commandLineA = commandLine;
  info.appDirA = paths.dir;
  info.programFileA = paths.file;
  return info;
}

// Boxes and trace lines the framework shows in the child.
struct Shown {
  std::vector<std::u16string> boxes;     // caption + "|" + text
  std::vector<std::u16string> traces;

  void Install() {
    PlatformLayer::SetMessageBoxSink(
        [](void* user, const char16_t* text, const char16_t* caption, std::uint32_t) -> std::int32_t {
          static_cast<Shown*>(user)->boxes.push_back(std::u16string(caption) + u"|" + text);
          return 1;
        },
        this);
    PlatformLayer::SetTraceSink(
        [](void* user, const char16_t* text) -> std::int32_t {
          static_cast<Shown*>(user)->traces.push_back(text);
          return 1;
        },
        this);
  }
  static bool Has(const std::vector<std::u16string>& lines, std::u16string_view part) {
    for (const std::u16string& line : lines)
      if (line.find(part) != std::u16string::npos) return true;
    return false;
  }
};

}  // namespace qvtest
