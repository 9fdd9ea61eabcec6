/*
 * Controls and reaps one process through a pidfd, which keeps naming the same process even if its
 * pid is reused. Attach hands over the descriptor and settles whether the process is a child. Poll
 * and Terminate then share WaitPidfd, and the wait that collects the child sets reaped_ and fixes
 * exitCode_, since a child can be collected just once. A child that was not collected by the time
 * the object dies goes to ReapInBackground, so destruction does not block on it.
 */
#include "Core/threads/Process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "Core/platform/PlatformLayer.h"

#ifndef P_PIDFD
// The C library may declare this name as an enumerator, which #ifndef cannot see; the value on
// Linux is the same, so the macro is harmless there.
#define P_PIDFD 3
#endif

namespace qv {

// exit(3) gives 3, while a child killed by SIGKILL (9) gives 128 + 9 = 137.
std::int32_t ExitCodeOf(int status, int code) {
  if (status == CLD_EXITED) return code;
  return 128 + code;  // killed or dumped by signal `code`
}

int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int WaitPidfd(int pidfd, bool wait, std::int32_t* code) {
  siginfo_t info{};
  int rc;
  do {
    // Without WNOWAIT a successful wait also collects the child, so a second wait for it fails
    // with ECHILD.
    rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | (wait ? 0 : WNOHANG));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return -1;
  // With WNOHANG, waitid also returns 0 when nothing has ended; the zeroed si_pid is what tells
  // the two cases apart.
  if (info.si_pid == 0) return 0;
  *code = ExitCodeOf(info.si_code, info.si_status);
  return 1;
}

namespace {

void* Reap(void* raw) {
  // The descriptor travels inside the pointer value itself, so there is no argument block to free.
  const int pidfd = static_cast<int>(reinterpret_cast<std::intptr_t>(raw));
  std::int32_t code = 0;
  WaitPidfd(pidfd, true, &code);
  close(pidfd);
  return nullptr;
}

}  // namespace

void ReapInBackground(int pidfd) {
  std::int32_t code = 0;
  if (WaitPidfd(pidfd, false, &code) != 0) {  // ended already, or not our child
    close(pidfd);
    return;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // On success the new thread owns the pidfd and closes it; on failure it still belongs here.
  if (pthread_create(&thread, &attr, Reap, reinterpret_cast<void*>(std::intptr_t(pidfd))) != 0) close(pidfd);
  pthread_attr_destroy(&attr);
}

Process::~Process() {
  if (pidfd_ < 0) return;
  if (child_ && !reaped_) ReapInBackground(pidfd_);
  else close(pidfd_);
}

void Process::Attach(int pidfd, pid_t pid, std::uint32_t state) {
  pidfd_ = pidfd;
  pid_ = pid;
  state_ = state;
  // Kept apart from state_, because Terminate clears kProcessStarted while Poll and the destructor
  // must still know that this is a child.
  child_ = (state & kProcessStarted) != 0;
}

ErrorCode Process::Poll(bool wait, bool* ended) {
  *ended = reaped_;
  // The calling process leaves here with *ended false, so GetExitCode reports it as still running.
  if (reaped_ || !child_) return err::kOk;  // the calling process runs
  std::int32_t code = 0;
  const int rc = WaitPidfd(pidfd_, wait, &code);
  if (rc < 0) return PlatformLayer::MapWin32Error(-1, err::kSystem);
  if (rc == 1) {
    reaped_ = true;
    // A child this object ended reports the code it was ended with.
    exitCode_ = (state_ & kProcessTerminated) ? terminateCode_ : code;
    *ended = true;
  }
  return err::kOk;
}

ErrorCode Process::Terminate(std::int32_t exitCode) {
  if (pidfd_ < 0) return RecordError(err::kNotAttached);
  if (!(rights_ & 2)) return RecordError(err::kAccessDenied);
  if (!(state_ & kProcessAttached)) return RecordError(err::kProcessNotStarted);
  if (!child_) PlatformLayer::Exit(exitCode);  // the calling process itself
  if (!reaped_ && syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0)
    return RecordError(PlatformLayer::MapWin32Error(-1, err::kSystem));
  // SIGKILL would read back as 137, so the requested code is remembered: after Terminate(5) the
  // exit code is 5. If the wait below fails, a later Poll that collects the child takes it from
  // terminateCode_. A child collected before this call keeps its earlier exit code.
  terminateCode_ = exitCode;
  state_ = (state_ | kProcessTerminated) & ~kProcessStarted;
  // Reap now, so the code given here is what GetExitCode reports.
  std::int32_t code = 0;
  if (!reaped_ && WaitPidfd(pidfd_, true, &code) == 1) {
    reaped_ = true;
    exitCode_ = exitCode;
  }
  return RecordError(err::kOk);
}

ErrorCode Process::GetTimes(std::int64_t* creation, std::int64_t* exit, std::int64_t* kernel, std::int64_t* user) {
  if (pidfd_ < 0) return RecordError(err::kNotAttached);
  if (!creation || !exit || !kernel || !user) return RecordError(err::kInvalidArg);
  *creation = *exit = *kernel = *user = 0;
  return RecordError(err::kNotSupported);
}

ErrorCode Process::GetExitCode(std::int32_t* out) {
  if (pidfd_ < 0) return RecordError(err::kNotAttached);
  if (!out) return RecordError(err::kInvalidArg);
  bool ended = false;
  if (const ErrorCode r = Poll(false, &ended)) return RecordError(r);
  if (!ended) {
    *out = 0;
    return err::kStillRunning;
  }
  *out = exitCode_;
  return RecordError(err::kOk);
}

namespace {

int NiceOf(std::int32_t value) {
  if (value <= procpriority::kIdle) return 19;
  if (value <= procpriority::kNormal) return 0;
  if (value <= procpriority::kAboveNormal) return -5;
  if (value <= procpriority::kBelowNormal) return 10;
  if (value <= procpriority::kHigh) return -10;
  return -20;
}

// The bands contain each value NiceOf produces, so a class that was set reads back unchanged: -5
// fails the test for above -5 and passes the one for above -10, giving kAboveNormal. Nice values
// set elsewhere fall into the nearest band, such as 7 into kBelowNormal.
std::int32_t ClassOfNice(int nice) {
  if (nice >= 15) return procpriority::kIdle;
  if (nice >= 5) return procpriority::kBelowNormal;
  if (nice > -5) return procpriority::kNormal;
  if (nice > -10) return procpriority::kAboveNormal;
  if (nice > -20) return procpriority::kHigh;
  return procpriority::kRealtime;
}

}  // namespace

ErrorCode Process::SetPriority(std::int32_t value) {
  if (pidfd_ < 0) return RecordError(err::kNotAttached);
  if (!(state_ & kProcessAttached)) return RecordError(err::kAccessDenied);
  if (value < procpriority::kIdle || value > procpriority::kRealtime) return RecordError(err::kInvalidArg);
  // Once reaped, the pid may already name another process.
  if (reaped_) return RecordError(err::kNotAttached);
  // Lowering a nice value needs privilege or a suitable resource limit on Linux, so the classes
  // above normal can fail here for an ordinary user.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), NiceOf(value)) != 0)
    return RecordError(PlatformLayer::MapWin32Error(-1, err::kSystem));
  return RecordError(err::kOk);
}

std::int32_t Process::GetPriority() {
  if (pidfd_ < 0 || reaped_) {
    RecordError(err::kNotAttached);
    return 0;
  }
  // -1 is also a valid nice value, so errno must be cleared first to tell it from a failure.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid_));
  if (nice == -1 && errno != 0) {
    RecordError(PlatformLayer::MapWin32Error(-1, err::kSystem));
    return 0;
  }
  RecordError(err::kOk);
  return ClassOfNice(nice);
}

std::uint32_t Process::GetState() {
  RecordError(pidfd_ < 0 ? err::kNotAttached : err::kOk);
  return state_;
}

}  // namespace qv
