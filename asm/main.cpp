// The program's entry: describes the application to the framework, starts
// it, registers the application server, runs the application and shuts down.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Core/kernel/Startup.h"
#include "Core/kernel/StartupEntry.h"
#include "Core/platform/NativeText.h"
#include "asm/AppServer.h"

namespace {

constexpr int kPathBytes = 1600;

// A descriptor 0, 1 or 2 that the caller closed would be taken by the next
// file opened, and console text would go into it: each is opened on
// /dev/null before anything else.
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // The lowest free descriptor is this one, as those below it are open.
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  static char programFile[kPathBytes];
  static char appDir[kPathBytes];
  const ssize_t length = readlink("/proc/self/exe", programFile, kPathBytes - 1);
  if (length <= 0) qv::FatalStartupBox(qv::err::kInvalidArg);
  programFile[length] = 0;
  std::memcpy(appDir, programFile, static_cast<std::size_t>(length) + 1);
  // The first character is never taken as the separator, so "/kroma" lives in "/".
  char* cut = std::strrchr(appDir + 1, '/');
  if (cut) *cut = 0;
  else appDir[1] = 0;

  const std::string tail = qv::RebuildCommandTail(argc, argv);
  qv::QvStartupInfo info{};
  info.version = qv::kVersion100;
  info.appName = u"Vh_Asm";
  info.appDescription = u"Vh_Asm the poor eddition";
  info.commandLineA = tail.c_str();
  info.appDirA = appDir;
  info.programFileA = programFile;
  const qv::ErrorCode rc = qv::QvStartup(&info);
  if (rc) qv::FatalStartupBox(rc);

  char16_t programPath[kPathBytes];
  qv::NativeText::FromUtf8(programPath, kPathBytes, programFile);
  qv::LinkedServerRecord record{qv::kVersion100, &kroma::AppServer::Instance(), programPath, 0};
  info.control->RegisterLinkedServer(&record);
  info.control->LoadServersByMask(u"./*.qv");
  const std::int32_t exitCode = info.control->RunApplication();
  info.shutdown(3);
  return exitCode;
}
