// The kernel's interfaces: IQvKernel (every component's door to the registry,
// events, errors, directories and the platform), the entry's IQvKernelControl,
// the class sink servers report their classes to, the command-line provider,
// and the application interface the runner drives.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/IQvServer.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

struct IConfigCache;
struct IFileSystem;
struct IDumpLog;
struct IStringTable;
struct IModuleManager;
struct IQvKernelControl;

// The kernel's class id is also the IID of IQvKernel.
constexpr ClassId kClsKernel = 0x7eb6e88461ad9a00ULL;
constexpr ClassId kIidKernel = 0x7eb6e88461ad9a00ULL;
constexpr ClassId kIidCommandLineProvider = 0xa36b3559ad723715ULL;
constexpr ClassId kIidApplication = kCategoryApplication;

constexpr ClassId kServerIdCore = 0x18d08ee21cd59c6aULL;
constexpr ClassId kServerIdApp = 0xf63e600c88248267ULL;

// Object life events raised through the kernel.
constexpr std::int32_t kEventCreated = 1;
constexpr std::int32_t kEventDestroying = 2;
constexpr std::int32_t kEventDestroyed = 3;

// Kernel state bit: a server's classes are being registered, so objects are
// made only to be described (no sub-objects, no clean-up).
constexpr std::uint32_t kStateRegistering = 1;

// A subscriber's callback; `object` is the descriptor pointer of the object
// concerned (after kEventDestroyed only an identity).
using EventCallback = void (*)(std::uintptr_t user, std::int32_t kind, IComponentInfo* object);

// Message boxes: buttons in bits 0-3, icon in bits 4-7, default button bits.
using MsgBoxFlags = std::uint32_t;
namespace msgbox {
constexpr MsgBoxFlags kOk = 0x0;
constexpr MsgBoxFlags kOkCancel = 0x1;
constexpr MsgBoxFlags kRetryCancel = 0x2;
constexpr MsgBoxFlags kYesNoCancel = 0x3;
constexpr MsgBoxFlags kYesNo = 0x4;
constexpr MsgBoxFlags kAbortRetryIgnore = 0x5;
constexpr MsgBoxFlags kButtonMask = 0xf;
constexpr MsgBoxFlags kIconInformation = 0x00;
constexpr MsgBoxFlags kIconWarning = 0x10;
constexpr MsgBoxFlags kIconError = 0x20;
constexpr MsgBoxFlags kIconErrorFront = 0x30;
constexpr MsgBoxFlags kIconQuestion = 0x40;
constexpr MsgBoxFlags kIconMask = 0xf0;
constexpr MsgBoxFlags kDefaultButton2 = 0x200;
constexpr MsgBoxFlags kDefaultButton3 = 0x400;
}  // namespace msgbox

using MsgBoxResult = std::int32_t;
namespace msgbox {
constexpr MsgBoxResult kNone = 0;
constexpr MsgBoxResult kAnswerOk = 1;
constexpr MsgBoxResult kAnswerCancel = 2;
constexpr MsgBoxResult kAnswerYes = 3;
constexpr MsgBoxResult kAnswerNo = 4;
constexpr MsgBoxResult kAnswerAbort = 5;
constexpr MsgBoxResult kAnswerRetry = 6;
constexpr MsgBoxResult kAnswerIgnore = 7;
}  // namespace msgbox

// Run flags an application reports to the runner.
using AppRunFlags = std::uint32_t;
namespace apprun {
constexpr AppRunFlags kDefault = 1;   // run only when no other application completed the run
constexpr AppRunFlags kRunnable = 2;
constexpr AppRunFlags kContinue = 4;  // the next application runs after this one
constexpr AppRunFlags kSkip = 8;      // released without running
}  // namespace apprun

// Argument of RegisterLinkedServer: a server linked into the program.
struct LinkedServerRecord {
  std::uint32_t version;
  IQvServer* server;
  const char16_t* path;  // the file that contains the server (the program file)
  std::uint32_t reserved;
};

// The record the program's entry hands to start-up.
struct QvStartupInfo {
  std::uint32_t version;
  std::uint32_t startupFlags;
  const char16_t* appName;
  const char16_t* appDescription;
  const char16_t* commandLine;
  const char16_t* appDir;
  const char16_t* programFile;
  const char* commandLineA;
  const char* appDirA;
  const char* programFileA;
  IQvKernel* kernel;                 // out
  IQvKernelControl* control;         // out
  IStringService* strings;           // out: the other eight service pointers
  IMemoryService* memory;
  ISortService* sort;
  IStreamUtility* streams;
  IMathService* math;
  ITimeService* time;
  IPathService* paths;
  ICipherHelper* cipher;
  void (*shutdown)(std::uint32_t flags);  // out
};

// The condition object of WaitLoop: the loop goes on while Check(0) returns 1.
struct IQvLoopCondition : IQvObject {
  virtual std::int32_t Check(std::int32_t value) = 0;
};

struct IQvKernel : IQvObject {
  static constexpr ClassId kIid = kIidKernel;

  // State and platform queries.
  virtual std::uint32_t GetState() = 0;
  virtual ClassId GetPlatformId(std::int32_t* osKind) = 0;
  virtual std::uint32_t GetPlatformFlags() = 0;
  virtual ErrorCode GetOsName(char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode GetOsId(char16_t* buf, std::int32_t chars) = 0;
  virtual ClassId GetCpuInfo(std::int32_t* capabilities) = 0;
  virtual std::uint32_t GetEndianFlags() = 0;
  virtual ErrorCode GetCpuName(char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode GetCpuId(char16_t* buf, std::int32_t chars) = 0;

  // Object life events.
  virtual ErrorCode SubscribeClass(std::int32_t kind, ClassId classId, std::uintptr_t user,
                                   EventCallback callback) = 0;
  virtual ErrorCode SubscribeObject(std::int32_t kind, IComponentInfo* object, std::uintptr_t user,
                                    EventCallback callback) = 0;
  virtual ErrorCode Unsubscribe(IComponentInfo* object, std::uintptr_t user, EventCallback callback) = 0;
  virtual void RaiseEvent(std::int32_t kind, IComponentInfo* object, ClassId classId) = 0;

  // Directories (framework form unless `native`), user and environment.
  virtual ErrorCode GetAppDir(char16_t* buf, std::int32_t chars, bool native) = 0;
  virtual ErrorCode GetCurrentDir(char16_t* buf, std::int32_t chars, bool native) = 0;
  virtual ErrorCode GetDocumentsDir(char16_t* buf, std::int32_t chars, bool native) = 0;
  virtual ErrorCode GetAppDataDir(char16_t* buf, std::int32_t chars, bool native) = 0;
  virtual ErrorCode GetTempPath(char16_t* buf, std::int32_t chars, bool unique, bool native) = 0;
  virtual ErrorCode GetUserName(char16_t* buf, std::int32_t chars) = 0;
  virtual void Exit(std::int32_t code) = 0;
  virtual void Reserved() = 0;
  // With a null buf: the value's length including its terminator (0 when not set).
  virtual std::int32_t GetEnv(const char16_t* name, char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode SetEnv(const char16_t* name, const char16_t* value) = 0;

  // Message boxes, debug messages and trace. `kind` 0 means the default kind.
  virtual MsgBoxResult MessageBox(const char16_t* text, const char16_t* caption, MsgBoxFlags flags) = 0;
  virtual MsgBoxResult MessageBoxF(const char16_t* format, const char16_t* caption, MsgBoxFlags flags, ...) = 0;
  virtual MsgBoxResult DebugMessageV(const char16_t* file, std::int32_t line, const char16_t* date, char16_t kind,
                                     const char16_t* format, va_list args) = 0;
  virtual MsgBoxResult DebugMessage(const char16_t* file, std::int32_t line, const char16_t* date, char16_t kind,
                                    const char16_t* format, ...) = 0;
  virtual std::int32_t TraceV(const char16_t* file, std::int32_t line, const char16_t* date, char16_t kind,
                              const char16_t* format, va_list args) = 0;
  virtual std::int32_t Trace(const char16_t* file, std::int32_t line, const char16_t* date, char16_t kind,
                             const char16_t* format, ...) = 0;

  // The calling thread's errors. A negated code carries message arguments.
  virtual ErrorCode SetErrorF(ErrorCode code, ...) = 0;
  virtual ErrorCode GetError(char16_t* buf, std::int32_t chars, std::int32_t depth) = 0;
  virtual ErrorCode SetErrorV(ErrorCode code, va_list args) = 0;
  virtual ErrorCode FormatErrorF(char16_t* buf, std::int32_t chars, ErrorCode code, ...) = 0;
  virtual ErrorCode FormatErrorV(char16_t* buf, std::int32_t chars, ErrorCode code, va_list args) = 0;
  virtual std::int32_t SuspendErrors() = 0;
  virtual std::int32_t ResumeErrors() = 0;

  // Diagnostic dumps into a dump log (a new one when `log` is null).
  virtual ErrorCode DumpObject(IQvObject* object, std::int32_t a, std::int32_t b, IDumpLog* log,
                               const char16_t* file, std::int32_t line, const char16_t* date) = 0;
  virtual ErrorCode DumpServer(ClassId classId, std::int32_t ignored, IDumpLog* log, const char16_t* file,
                               std::int32_t line, const char16_t* date) = 0;

  virtual ErrorCode GetConfig(ClassId classId, IConfigCache** out) = 0;
  virtual ErrorCode WaitLoop(IQvLoopCondition* condition) = 0;

  // Libraries over class resources and the well-known directories.
  virtual ErrorCode OpenClassResources(ClassId classId, IFileSystem** out) = 0;
  virtual ErrorCode OpenAppDirLib(std::int32_t mode, IFileSystem** out) = 0;
  virtual ErrorCode OpenDocumentsLib(std::int32_t mode, IFileSystem** out) = 0;
  virtual ErrorCode OpenAppDataLib(std::int32_t mode, IFileSystem** out) = 0;

  // Class registry queries; category 0 enumerates all classes.
  virtual ClassId EnumClasses(ClassId category, std::int32_t index) = 0;
  virtual ClassId GetClassCategory(ClassId classId) = 0;
  virtual std::uint32_t GetClassVersion(ClassId classId) = 0;
  virtual ErrorCode GetClassName(ClassId classId, char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode GetClassInfo(ClassId classId, char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode GetClassCopyright(ClassId classId, char16_t* buf, std::int32_t chars) = 0;
  virtual std::int32_t GetClassExtra1(ClassId classId) = 0;
  virtual std::int32_t GetClassExtra2(ClassId classId) = 0;
  virtual ErrorCode GetClassProperty(ClassId classId, std::int32_t index, const char16_t* key, char16_t* value,
                                     std::int32_t valueChars, char16_t* keyBuf, std::int32_t keyChars) = 0;
  virtual ErrorCode CreateByCategory(void** out, ClassId category, std::int32_t index, ClassId iid) = 0;

  // Object creation; an iid of 0 asks for the interface named like the class.
  virtual ErrorCode CreateInstance(void** out, ClassId classId, ClassId iid) = 0;
  virtual ErrorCode CreateDescriptor(IComponentInfo** out, ClassId classId) = 0;

  // Where a class's server lives.
  virtual ErrorCode GetServerPath(ClassId classId, char16_t* buf, std::int32_t chars, bool native) = 0;
  virtual ErrorCode GetServerDir(ClassId classId, char16_t* buf, std::int32_t chars, bool native) = 0;
  virtual ErrorCode GetServerResourceFile(ClassId classId, char16_t* buf, std::int32_t chars, bool native) = 0;
};

// Held only by the program's entry (never answered by QueryInterface).
struct IQvKernelControl : IQvObject {
  virtual std::int32_t RunApplication() = 0;
  virtual ErrorCode CanShutdown() = 0;
  virtual std::int32_t CountBusyServers() = 0;
  virtual ErrorCode LoadServerFile(const char16_t* path) = 0;
  virtual ErrorCode LoadServersByMask(const char16_t* list) = 0;
  virtual ErrorCode RegisterLinkedServer(LinkedServerRecord* record) = 0;
  virtual ErrorCode FlushConfig() = 0;
};

// The sink a server reports its classes to during registration.
struct IQvClassSink : IQvObject {
  virtual void AddClass(IComponentInfo* descriptor) = 0;
};

struct ICommandLineProvider : IQvObject {
  static constexpr ClassId kIid = kIidCommandLineProvider;
  // Sets *out to the command-line tail kept at start-up ("" when none) and returns it.
  virtual const char16_t* GetCommandLine(const char16_t** out) = 0;
};

struct IQvApplication : IQvObject {
  static constexpr ClassId kIid = kIidApplication;
  virtual AppRunFlags GetRunFlags() = 0;
  virtual std::int32_t Run() = 0;
};

}  // namespace qv
