// One child (or the calling) process, held by a pidfd. A child is reaped
// when its exit code is read, and otherwise after this object is gone.
#pragma once

#include <sys/types.h>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IProcess.h"

namespace qv {

class Process final : public QvObject<Process, Module::Core, IProcess> {
 public:
  static constexpr ComponentDescription kDescription{kClsProcess};

  Process() = default;
  ~Process();

  // Takes over the pidfd; `state` is kProcessAttached plus kProcessStarted
  // for a child.
  void Attach(int pidfd, pid_t pid, std::uint32_t state);

  ErrorCode Terminate(std::int32_t exitCode) override;
  ErrorCode GetTimes(std::int64_t* creation, std::int64_t* exit, std::int64_t* kernel, std::int64_t* user) override;
  ErrorCode GetExitCode(std::int32_t* out) override;
  ErrorCode SetPriority(std::int32_t value) override;
  std::int32_t GetPriority() override;
  std::uint32_t GetState() override;

 private:
  // *ended when the child has ended (its code is in exitCode_); the error of the query.
  ErrorCode Poll(bool wait, bool* ended);

  int pidfd_ = -1;
  pid_t pid_ = 0;
  std::uint32_t state_ = 0;
  std::uint32_t rights_ = 3;
  bool child_ = false;
  bool reaped_ = false;
  std::int32_t exitCode_ = 0;
  std::int32_t terminateCode_ = 0;
};

// The exit code of a wait status: the exit status, or 128 plus the signal.
std::int32_t ExitCodeOf(int status, int code);
// Waits for the child behind `pidfd` and closes it, on a thread of its own,
// so that no child stays a zombie.
void ReapInBackground(int pidfd);
// pidfd_open; -1 with errno set on failure.
int OpenPidfd(pid_t pid);
// Waits for the end of the child (or polls with `wait` false): 1 ended with
// *code set, 0 still running, -1 with errno set.
int WaitPidfd(int pidfd, bool wait, std::int32_t* code);

}  // namespace qv
