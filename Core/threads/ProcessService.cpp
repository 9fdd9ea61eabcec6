/*
 * Starts child processes from a ProcessStartInfo and wraps the calling process in a Process
 * object. CreateProcess checks the flags, converts the UTF-16 input into a Launch, spawns the
 * child and opens a pidfd for it. The flags then decide who collects the child: this call waits
 * for it, a Process object takes the pidfd, or a background thread does. Piped output is drained
 * before the wait. BuildCommandLine and SplitCommandLine share one quoting rule, so a program path
 * with spaces comes back as a single word.
 */
#include "Core/threads/ProcessService.h"
#include "Core/base/QvObject.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "Core/interfaces/IConsoleWindow.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/NativeText.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/threads/Process.h"

extern char** environ;

namespace qv {

namespace {

constexpr std::size_t kMaxProgramChars = 1600;
constexpr std::size_t kMaxDirectoryChars = 1024;
// An environment block longer than this is taken for a missing end mark.
constexpr std::size_t kMaxEnvironmentUnits = 1 << 20;
// Console flags applied while the child's output is echoed.
constexpr std::uint32_t kEchoFlags = 0x1e0;

// Reads at most limit + 1 units and returns limit + 1 when no end mark is among them, so callers
// test for a result above the limit.
std::size_t Length(const char16_t* s, std::size_t limit) {
  std::size_t n = 0;
  while (n <= limit && s[n]) ++n;
  return n;
}

std::string Utf8(const std::u16string& text) {
  // One UTF-16 unit needs at most 3 bytes of UTF-8, and a surrogate pair needs 4 for its two
  // units; the extra byte holds the terminator.
  std::string out(text.size() * 3 + 1, '\0');
  NativeText::ToUtf8(out.data(), static_cast<std::int32_t>(out.size()), text.c_str());
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

bool NeedsQuotes(const std::u16string& word) {
  return word.empty() || word.find_first_of(u" \t\"") != std::u16string::npos;
}

// One byte of the child's output as a UTF-16 unit of the 8-bit code page.
char16_t Widen(std::uint8_t byte) {
  if (IStringService* strings = Services().strings) {
    char16_t unit[2] = {};
    std::int32_t n = 0;
    const char c = static_cast<char>(byte);
    if (strings->MultiByteToWideN(unit, 2, &c, 1, &n) == err::kOk && n == 1) return unit[0];
  }
  return static_cast<char16_t>(byte);
}

// Reads the pipe to its end, writing every byte as one unit to the stream
// and, when given, to the console window.
ErrorCode Drain(int fd, IWriteStream* output, IConsoleWindow* echo) {
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // End of file comes when the last write end is closed, so a grandchild that inherited the
    // output keeps this loop waiting after the child itself has ended.
    if (got == 0) return err::kOk;
    if (got < 0) {
      if (errno == EINTR) continue;
      return PlatformLayer::MapWin32Error(-1, err::kSystem);
    }
    for (ssize_t i = 0; i < got; ++i) {
      const char16_t unit = Widen(buffer[i]);
      std::int32_t put = 0;
      output->Write(&unit, 2, &put);
      if (echo) echo->Write(&unit, 1);
    }
  }
}

// The argument vector, environment and spawn settings of one start.
struct Launch {
  std::vector<std::string> words;
  std::vector<std::string> environment;
  std::string program;
  std::string directory;
  bool inheritEnvironment = true;

  // The pointers refer into the strings of `list`, so it must stay alive and unchanged until the
  // spawn call returns. The closing null is the end mark that argv and envp require.
  static std::vector<char*> Pointers(std::vector<std::string>& list) {
    std::vector<char*> p;
    for (std::string& s : list) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  }
};

ErrorCode Prepare(const ProcessStartInfo& info, Launch* launch) {
  const bool hasProgram = info.program && info.program[0];
  if (hasProgram && Length(info.program, kMaxProgramChars) > kMaxProgramChars) return err::kBufferTooSmall;
  if (info.workingDir && Length(info.workingDir, kMaxDirectoryChars) > kMaxDirectoryChars)
    return err::kBufferTooSmall;
  std::vector<std::u16string> words;
  // Joining and splitting again makes the program the first word: /opt/my app with the arguments a
  // "b c" becomes three words, /opt/my app, a and b c. Without arguments the path is taken whole
  // and is not split.
  if (info.arguments) words = SplitCommandLine(BuildCommandLine(info.program, info.arguments));
  else if (hasProgram) words.emplace_back(info.program);
  if (words.empty()) return err::kInvalidArg;
  for (const std::u16string& w : words) launch->words.push_back(Utf8(w));
  // Without a program the first word names it and is looked up on PATH.
  launch->program = hasProgram ? Utf8(info.program) : std::string();
  if (info.workingDir && info.workingDir[0]) launch->directory = Utf8(info.workingDir);
  if (info.environment) {
    // A given block replaces the inherited environment completely, so an empty block starts the
    // child with no variables.
    launch->inheritEnvironment = false;
    std::size_t at = 0;
    // The block is a run of terminated strings closed by an empty one. For A=1, B=2 the entries
    // start at 0 and 4, and the zero at 8 ends the loop.
    while (info.environment[at]) {
      const std::size_t n = Length(info.environment + at, kMaxEnvironmentUnits);
      if (at + n > kMaxEnvironmentUnits) return err::kInvalidArg;
      launch->environment.push_back(Utf8(std::u16string(info.environment + at, n)));
      at += n + 1;
    }
  }
  return err::kOk;
}

ErrorCode CheckFlags(const ProcessStartInfo& info) {
  const std::uint32_t f = info.flags;
  using namespace procflags;
  if (f & kPipeOutput) {
    if (!info.output) return err::kInvalidArg;
    // The pipe is drained inside CreateProcess, so the call lasts as long as the output does and
    // cannot return early.
    if (!(f & kWait)) return err::kSyntax;
  }
  if ((f & kSuspended) && !(f & kHandOutThread)) return err::kSyntax;
  // A waiting start collects the child and closes its pidfd before returning, which leaves nothing
  // to hand out.
  if ((f & kWait) && (f & (kHandOutThread | kHandOutProcess))) return err::kSyntax;
  if ((f & kEchoOutput) && !(f & kPipeOutput)) return err::kSyntax;
  if ((f & kEchoOutput) && !info.echo) return err::kInvalidArg;
  // A suspended child could never be resumed: its thread is no framework thread.
  if (f & kSuspended) return err::kNotSupported;
  return err::kOk;
}

}  // namespace

std::u16string BuildCommandLine(const char16_t* program, const char16_t* arguments) {
  std::u16string line;
  if (program && program[0]) {
    const std::u16string path(program);
    if (NeedsQuotes(path)) {
      line += u'"';
      for (char16_t c : path) {
        // A quote inside the quoted path is doubled, which SplitCommandLine turns back into one:
        // a"b is written as "a""b".
        if (c == u'"') line += u'"';
        line += c;
      }
      line += u'"';
    } else {
      line = path;
    }
    line += u' ';
  }
  // Arguments are appended as they are, so the caller must already have quoted them by the rules
  // of SplitCommandLine.
  if (arguments) line += arguments;
  return line;
}

// Splits at spaces and tabs outside quotes. Quotes can open and close within a word, so a"b c"d
// gives ab cd; a backslash is an ordinary character, and an unclosed quote runs to the end of the
// line.
std::vector<std::u16string> SplitCommandLine(const std::u16string& line) {
  std::vector<std::u16string> words;
  std::u16string word;
  // Tracked apart from the word's length, so that "" yields an empty argument while repeated
  // blanks yield none.
  bool inWord = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char16_t c = line[i];
    if (!quoted && (c == u' ' || c == u'\t')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == u'"') {
      inWord = true;
      if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
        word += u'"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

ErrorCode ProcessService::GetCurrentProcess(IProcess** out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  const int pidfd = OpenPidfd(getpid());
  if (pidfd < 0) return RecordError(PlatformLayer::MapWin32Error(-1, err::kSystem));
  Process* process = NewObject<Process>();
  if (!process) {
    close(pidfd);
    return RecordError(err::kOutOfMemory);
  }
  // Without kProcessStarted the object does not count as a child, so it will not try to wait for
  // its own process.
  process->Attach(pidfd, getpid(), kProcessAttached);
  *out = process;
  return RecordError(err::kOk);
}

ErrorCode ProcessService::CreateProcess(ProcessStartInfo* info) {
  if (!info) return RecordError(err::kInvalidArg);
  if (!VersionSupported(info->version)) return RecordError(err::kBadVersion);
  // Cleared before the checks, so a start refused further down leaves no stale results in the
  // caller's structure.
  info->exitCode = 0;
  info->process = nullptr;
  info->thread = nullptr;
  if (const ErrorCode r = CheckFlags(*info)) return RecordError(r);
  Launch launch;
  if (const ErrorCode r = Prepare(*info, &launch)) return RecordError(r);
  const bool piped = (info->flags & procflags::kPipeOutput) != 0;

  int pipeEnds[2] = {-1, -1};
  if (piped) {
    // pipe2 takes the lowest free descriptors, so with standard input closed the read end would
    // become descriptor 0.
    if (fcntl(0, F_GETFD) == -1) return RecordError(err::kPipeFailed);
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return RecordError(PlatformLayer::MapWin32Error(-1, err::kSystem));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (piped) {
    // The copies on 1 and 2 do not carry close-on-exec, so they survive into the new program while
    // both original pipe ends close there.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  }
  // The directory change happens in the child before the program is executed, so a relative
  // program path is resolved against the new directory.
  if (!launch.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.directory.c_str());
  std::vector<char*> argv = Launch::Pointers(launch.words);
  std::vector<char*> envp = Launch::Pointers(launch.environment);
  char** env = launch.inheritEnvironment ? environ : envp.data();
  pid_t pid = 0;
  const int rc = launch.program.empty() ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env)
                                        : posix_spawn(&pid, launch.program.c_str(), &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go before Drain runs, or its read would wait forever for an end of
  // file.
  if (piped) close(pipeEnds[1]);
  if (rc != 0) {
    if (piped) close(pipeEnds[0]);
    // The spawn functions return their error number instead of setting errno, so rc is passed on
    // here.
    return RecordError(PlatformLayer::MapWin32Error(rc, err::kSystem));
  }
  // A child that has already exited still holds its pid until it is collected, so this works even
  // for a very short run, provided SIGCHLD is not ignored and no other code waits for it.
  const int pidfd = OpenPidfd(pid);

  ErrorCode result = err::kOk;
  if (piped) {
    // Read while the child runs: a child that fills the pipe would
    // otherwise never end.
    IConsoleWindow* echo = (info->flags & procflags::kEchoOutput) ? info->echo : nullptr;
    std::uint32_t saved = 0;
    if (echo) {
      saved = echo->GetFlags();
      echo->SetFlags(kEchoFlags, kEchoFlags);
    }
    result = Drain(pipeEnds[0], info->output, echo);
    if (echo) echo->SetFlags(saved, 0);
    // Closed before the wait: if Drain stopped on an error, further writes by the child fail
    // instead of blocking on a full pipe.
    close(pipeEnds[0]);
  }

  if (info->flags & procflags::kWait) {
    std::int32_t code = 0;
    // A failed Drain does not skip this wait; the child is still collected and its exit code
    // stored, while the read error is what the call returns.
    if (pidfd >= 0 && WaitPidfd(pidfd, true, &code) == 1) info->exitCode = code;
    if (pidfd >= 0) close(pidfd);
  } else if (info->flags & procflags::kHandOutProcess) {
    Process* process = pidfd >= 0 ? NewObject<Process>() : nullptr;
    if (process) {
      process->Attach(pidfd, pid, kProcessAttached | kProcessStarted);
      info->process = process;
    } else {
      // No object took over the pidfd, so the background reaper becomes its owner.
      if (pidfd >= 0) ReapInBackground(pidfd);
      result = pidfd >= 0 ? err::kOutOfMemory : PlatformLayer::MapWin32Error(-1, err::kSystem);
    }
  } else if (pidfd >= 0) {
    ReapInBackground(pidfd);
  }
  return RecordError(result);
}

void CreateProcessService(IComponentInfo** out) {
  ProcessService* s = NewObject<ProcessService>();
  *out = s ? s->Descriptor() : nullptr;
}

}  // namespace qv
