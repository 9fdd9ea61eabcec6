// Runs the built kroma program as a child process in a scratch folder of its
// own (HOME and XDG_CONFIG_HOME inside it) and collects what it printed.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace e2e {

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// What execve takes for one run: the program with its arguments, and the
// run's environment. The pointers lead into `environment` and the arguments.
struct ExecLine {
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

class KromaProcess : public ::testing::Test {
 protected:
  void SetUp() override;

  // The program's command line for args, in an environment of the scratch
  // folder's own (home, configuration, temporary folder, LANG=C) plus extra.
  ExecLine MakeExecLine(const std::vector<std::string>& args, const std::vector<std::string>& extra = {});

  // Runs kroma with args in the work folder (or in dir). stdinText null:
  // standard input is /dev/null; otherwise a file holding that text. A run
  // that takes more than half a minute is ended (status -1): nothing may wait.
  RunResult Run(const std::vector<std::string>& args, const char* stdinText = nullptr,
                const std::vector<std::pair<std::string, std::string>>& env = {}, const std::string& dir = "");

  // Files relative to the work folder.
  void WriteFile(const std::string& name, const std::string& bytes);
  std::string ReadFile(const std::string& name);
  bool Exists(const std::string& name);
  void MakeDir(const std::string& name);

  std::string binary_;
  qv::test::TempDir temp_;  // the scratch folder, removed with the fixture
  std::string root_;
  std::string work_;
};

}  // namespace e2e
