// Directories, user, environment, process exit and the message loop.
#include "Core/interfaces/IMathService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/kernel/KernelFormat.h"
#include "Core/kernel/QvKernel.h"
#include "Core/platform/BoundedCopy.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/threads/FrameworkThread.h"

namespace qv {

namespace {

constexpr std::int32_t kPathChars = 1024;
// Unique temporary names: ten tries in 0..998, then the range grows tenfold
// once; the search gives up after this many names that already exist.
constexpr std::int32_t kTempTriesBeforeGrowth = 10;
constexpr std::int32_t kTempTries = 100;

}  // namespace

// Turns a native path into the form the caller asked for. Native output is copied directly;
// framework output is converted in a local buffer first, and a failed conversion leaves the
// caller's buffer as an empty string.
ErrorCode QvKernel::CopyPath(const char16_t* nativePath, char16_t* buf, std::int32_t chars, bool native) {
  if (!buf || chars < 1) return RecordError(err::kInvalidArg);
  if (native) return RecordError(BoundedCopy(buf, chars, nativePath));
  char16_t framework[kPathChars];
  const ErrorCode rc = PlatformLayer::NativeToFrameworkPath(framework, kPathChars, nativePath);
  if (rc) {
    buf[0] = 0;
    return RecordError(rc);
  }
  return RecordError(BoundedCopy(buf, chars, framework));
}

ErrorCode QvKernel::GetAppDir(char16_t* buf, std::int32_t chars, bool native) {
  // Both forms are kept ready in texts_, so nothing is converted here, unlike in the folder
  // queries below.
  const char16_t* dir = Text(native ? texts_.appDirNative : texts_.appDirFramework);
  return RecordError(BoundedCopy(buf, chars, dir));
}

ErrorCode QvKernel::GetCurrentDir(char16_t* buf, std::int32_t chars, bool native) {
  const char16_t* dir = native ? platform_.currentDir : Text(texts_.currentDirFramework);
  return RecordError(BoundedCopy(buf, chars, dir));
}

ErrorCode QvKernel::GetDocumentsDir(char16_t* buf, std::int32_t chars, bool native) {
  char16_t dir[kPathChars];
  const ErrorCode rc = PlatformLayer::GetDocumentsFolder(dir, kPathChars);
  if (rc) return RecordError(rc);
  return CopyPath(dir, buf, chars, native);
}

ErrorCode QvKernel::GetAppDataDir(char16_t* buf, std::int32_t chars, bool native) {
  char16_t dir[kPathChars];
  const ErrorCode rc = PlatformLayer::GetAppDataFolder(dir, kPathChars, Text(texts_.appName));
  if (rc) return RecordError(rc);
  return CopyPath(dir, buf, chars, native);
}

// Without unique the answer is the temporary directory itself. With it, the answer is the
// directory, the application name and a random number of at least three digits, so 7 becomes 007.
ErrorCode QvKernel::GetTempPath(char16_t* buf, std::int32_t chars, bool unique, bool native) {
  if (!buf || chars < 1) return RecordError(err::kInvalidArg);
  if (!unique) return CopyPath(platform_.tempDir, buf, chars, native);
  IMathService* math = Services().math;
  if (!math) return RecordError(err::kCoreObject);
  const std::u16string base = std::u16string(platform_.tempDir) + u"/" + Text(texts_.appName);
  std::int32_t range = 999;
  for (std::int32_t tries = 0; tries < kTempTries; ++tries) {
    // Tries 0 to 9 use the range 999 and the remaining 90 use 9990, which makes a free name
    // likelier when many are taken.
    if (tries == kTempTriesBeforeGrowth) range *= 10;
    char16_t name[kPathChars];
    KernelFormat(name, kPathChars, u"%s%03d", base.c_str(), math->Random(range));
    // A file time of 0 is taken to mean that no such file exists. The file is not created here;
    // the caller gets only its name.
    if (PlatformLayer::GetFileTime(name) == 0) return CopyPath(name, buf, chars, native);
  }
  buf[0] = 0;
  return RecordError(err::kAlreadyExists);
}

ErrorCode QvKernel::GetUserName(char16_t* buf, std::int32_t chars) {
  if (!buf || chars < 0) return err::kInvalidArg;
  return RecordError(PlatformLayer::GetUserName(buf, chars));
}

void QvKernel::Exit(std::int32_t code) { PlatformLayer::Exit(code); }

void QvKernel::Reserved() {}

// The result has two meanings: with a null buffer it is the length the platform reports, otherwise
// an error code.
std::int32_t QvKernel::GetEnv(const char16_t* name, char16_t* buf, std::int32_t chars) {
  if (!name) return RecordError(err::kInvalidArg);
  if (!buf) {
    // A length is not an error code: the query itself succeeded.
    RecordError(err::kOk);
    return PlatformLayer::GetEnv(name, nullptr, 0);
  }
  return RecordError(PlatformLayer::GetEnv(name, buf, chars));
}

ErrorCode QvKernel::SetEnv(const char16_t* name, const char16_t* value) {
  if (!name || !value) return RecordError(err::kInvalidArg);
  return RecordError(PlatformLayer::SetEnv(name, value));
}

// Without a condition, handles the messages until a dispatch no longer succeeds, then returns
// without waiting. With one, keeps running for as long as Check answers 1.
ErrorCode QvKernel::WaitLoop(IQvLoopCondition* condition) {
  FrameworkThread* thread = FrameworkThread::Current();
  if (!condition) {
    if (thread)
      while (thread->DispatchMessage() == err::kOk) {
      }
    return RecordError(err::kOk);
  }
  // Holds a reference for the length of the loop, because a message handled inside it may release
  // the caller's.
  condition->AddRef();
  while (condition->Check(0) == 1) {
    // A thread the framework does not know has no messages to wait for.
    if (!thread) break;
    // Waits only when no message was dispatched, and asks the condition again first. It may have
    // changed since the loop test, and the thread would then sleep although there is nothing left
    // to wait for.
    if (thread->DispatchMessage() != err::kOk && condition->Check(0) == 1) thread->WaitMessage();
  }
  condition->Release();
  return RecordError(err::kOk);
}

}  // namespace qv
