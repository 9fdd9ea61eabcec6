// A kernel for the parser and console tests: it creates string tables, text
// codecs (over native files), queues and console windows and devices (on
// descriptors the test chooses) and answers the command-line provider;
// everything else answers nothing.
#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ConsoleFakes.h"
#include "Core/base/QvObject.h"
#include "Core/console/ConsoleDevice.h"
#include "Core/console/ConsoleWindow.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ITextCodec.h"
#include "Core/interfaces/ServicePointers.h"

namespace qv::test {

// Freed by its last Release, as objects the kernel hands out are.
template <class T>
struct Owned final : T {
  // Needs an object made with `new`, whose count starts at 1 for the creator. Deleting here, in
  // the final class, destroys the complete type. `this->` is required because `refs` comes from a
  // base that depends on T.
  std::int32_t Release() override {
    // The count is copied first because `refs` is gone once the object is deleted, and the result
    // is still to be returned.
    const std::int32_t n = --this->refs;
    if (n == 0) delete this;
    return n;
  }
};

// Reads a native file ("//local" + path) as ASCII text.
struct FakeCodec : TestObject<ITextCodec> {
  // OpenFile appends to this text, so one codec serves one file. ReadAllUtf16 hands out copies of
  // it.
  std::u16string text;
  ErrorCode OpenFile(std::uint32_t, const char16_t* path, TextFormat, const char16_t*) override {
    std::u16string p(path);
    // The search from position 0 can match only at the start, so this is a prefix test. A path
    // without the prefix is refused before the file system is touched.
    if (p.rfind(u"//local", 0) != 0) return err::kCannotOpen;
    // Skips the seven characters of the prefix: "//local/tmp/a" opens "/tmp/a". Binary mode keeps
    // line ends as they are in the file.
    std::ifstream in(std::string(p.begin() + 7, p.end()), std::ios::binary);
    if (!in) return err::kFileNotFound;
    std::stringstream s;
    s << in.rdbuf();
    // The cast to unsigned char stops sign extension where char is signed: byte 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (char c : s.str()) text.push_back(static_cast<unsigned char>(c));
    return err::kOk;
  }
  ErrorCode Attach(ISeekStream*, TextFormat, const char16_t*) override { return err::kNotImplemented; }
  void Close() override {}
  ErrorCode GetFormat(TextFormat*, char16_t*, std::int32_t) override { return err::kNotImplemented; }
  ErrorCode SetTargetFormat(TextFormat, const char16_t*) override { return err::kNotImplemented; }
  // The buffer is a fresh copy that passes to the caller and comes from AllocObjectMemory, so it
  // must be freed by the matching call and not by `delete`. Five characters take six units, the
  // last being the terminator.
  ErrorCode ReadAllUtf16(char16_t** out, std::int32_t* chars) override {
    auto* buf = static_cast<char16_t*>(AllocObjectMemory(Module::Core, (text.size() + 1) * sizeof(char16_t)));
    std::copy(text.begin(), text.end(), buf);
    buf[text.size()] = 0;
    *out = buf;
    // The count leaves the terminator out, and a caller that does not want it may pass null.
    if (chars) *chars = static_cast<std::int32_t>(text.size());
    return err::kOk;
  }
  ErrorCode ReadInto(IDataStream*, TextFormat, const char16_t*) override { return err::kNotImplemented; }
  ErrorCode ConvertTo(IWriteStream*, TextFormat, const char16_t*) override { return err::kNotImplemented; }
  ErrorCode WriteText(const char16_t*, std::int32_t) override { return err::kNotImplemented; }
  ErrorCode WriteFrom(IDataStream*, TextFormat, const char16_t*) override { return err::kNotImplemented; }
  ErrorCode WriteStream(IReadStream*, TextFormat, const char16_t*) override { return err::kNotImplemented; }
};

struct FakeProvider : TestObject<ICommandLineProvider> {
  // Set by the test before the command line is asked for. GetCommandLine gives out a pointer into
  // this string, so changing it afterwards can leave that pointer stale.
  std::u16string line;
  // The same pointer goes out both ways, so `out` must not be null.
  const char16_t* GetCommandLine(const char16_t** out) override { return *out = line.c_str(); }
};

struct FakeKernel : TestObject<IQvKernel> {
  // Part of the kernel, so it lives exactly as long. References handed out are only counted and do
  // not keep it alive.
  FakeProvider provider;
  // Read at the moment a console device is created: set both before that, as later changes do not
  // touch existing devices.
  int consoleIn = 0;  // the descriptors of the console devices made
  int consoleOut = 1;
  // Registers itself in the shared Services(), so code that looks the kernel up there finds this
  // one. Have one at a time: a second would replace the first, and whichever is destroyed clears
  // the entry.
  FakeKernel() { Services().kernel = this; }
  ~FakeKernel() { Services().kernel = nullptr; }
  // The provider is a separate object, so its id is answered here with a reference on the
  // provider, not on the kernel. Other ids go to the base, which knows just IQvKernel and clears
  // `out` for the rest.
  ErrorCode QueryInterface(ClassId iid, void** out) override {
    if (iid == kIidCommandLineProvider) {
      provider.AddRef();
      *out = static_cast<ICommandLineProvider*>(&provider);
      return err::kOk;
    }
    return TestObject<IQvKernel>::QueryInterface(iid, out);
  }
  // The new object carries one reference, which the caller has to release. The last argument, an
  // interface id in other kernels, is ignored: each class comes back as one fixed interface.
  ErrorCode CreateInstance(void** out, ClassId classId, ClassId) override {
    *out = nullptr;
    // The cast to the interface comes before the pointer is stored as void*. The caller reads it
    // back as that interface, and a void* cannot be adjusted afterwards.
    if (classId == kClsStringTable) *out = static_cast<IStringTable*>(new Owned<FakeStringTable>);
    if (classId == kClsTextCodec) *out = static_cast<ITextCodec*>(new Owned<FakeCodec>);
    if (classId == kClsQueue) *out = static_cast<IQueue*>(new Owned<FakeQueue>);
    if (classId == kClsConsoleDevice) *out = static_cast<IConsoleDevice*>(NewObject<ConsoleDevice>(consoleIn, consoleOut));
    // Made without a queue, whereas the window tests pass their own to the constructor.
    if (classId == kClsConsoleWindow) *out = static_cast<IConsoleWindow*>(NewObject<ConsoleWindow>());
    // A class id not listed above leaves the pointer null, and that alone decides the result.
    return *out ? err::kOk : err::kNotFound;
  }
  ErrorCode GetCurrentDir(char16_t* buf, std::int32_t chars, bool) override {
    char cwd[1024];
    if (!getcwd(cwd, sizeof cwd)) return err::kSystem;
    // Adds the prefix that FakeCodec::OpenFile takes off again: in "/tmp" the result is
    // "//local/tmp", so a path built on it opens the native file.
    std::u16string dir = u"//local";
    for (const char* p = cwd; *p; ++p) dir.push_back(static_cast<unsigned char>(*p));
    return BoundedCopy(buf, chars, dir.c_str());
  }
  // Gives the same text for every error code, so tests can expect "failed" whatever went wrong.
  ErrorCode GetError(char16_t* buf, std::int32_t chars, std::int32_t) override { return BoundedCopy(buf, chars, u"failed"); }
  // From here on most methods return the zero value of their type and leave their out parameters
  // untouched. A caller that reads a buffer or pointer after such a call sees what it put there
  // itself.
  std::uint32_t GetState() override { return {}; }
  ClassId GetPlatformId(std::int32_t*) override { return {}; }
  std::uint32_t GetPlatformFlags() override { return {}; }
  ErrorCode GetOsName(char16_t*, std::int32_t) override { return {}; }
  ErrorCode GetOsId(char16_t*, std::int32_t) override { return {}; }
  ClassId GetCpuInfo(std::int32_t*) override { return {}; }
  std::uint32_t GetEndianFlags() override { return {}; }
  ErrorCode GetCpuName(char16_t*, std::int32_t) override { return {}; }
  ErrorCode GetCpuId(char16_t*, std::int32_t) override { return {}; }
  ErrorCode SubscribeClass(std::int32_t, ClassId, std::uintptr_t, EventCallback) override { return {}; }
  ErrorCode SubscribeObject(std::int32_t, IComponentInfo*, std::uintptr_t, EventCallback) override { return {}; }
  ErrorCode Unsubscribe(IComponentInfo*, std::uintptr_t, EventCallback) override { return {}; }
  void RaiseEvent(std::int32_t, IComponentInfo*, ClassId) override { }
  ErrorCode GetAppDir(char16_t*, std::int32_t, bool) override { return {}; }
  ErrorCode GetDocumentsDir(char16_t*, std::int32_t, bool) override { return {}; }
  ErrorCode GetAppDataDir(char16_t*, std::int32_t, bool) override { return {}; }
  ErrorCode GetTempPath(char16_t*, std::int32_t, bool, bool) override { return {}; }
  ErrorCode GetUserName(char16_t*, std::int32_t) override { return {}; }
  // Returns to the caller instead of ending the process, so the code behind a call to Exit does
  // run under test.
  void Exit(std::int32_t) override { }
  void Reserved() override { }
  // Reports length 0 for every variable and does not write the buffer.
  std::int32_t GetEnv(const char16_t*, char16_t*, std::int32_t) override { return {}; }
  ErrorCode SetEnv(const char16_t*, const char16_t*) override { return {}; }
  // Shows nothing and returns at once, so a test cannot hang on a box raised through the kernel.
  MsgBoxResult MessageBox(const char16_t*, const char16_t*, MsgBoxFlags) override { return {}; }
  MsgBoxResult MessageBoxF(const char16_t*, const char16_t*, MsgBoxFlags, ...) override { return {}; }
  MsgBoxResult DebugMessageV(const char16_t*, std::int32_t, const char16_t*, char16_t, const char16_t*, va_list) override { return {}; }
  MsgBoxResult DebugMessage(const char16_t*, std::int32_t, const char16_t*, char16_t, const char16_t*, ...) override { return {}; }
  std::int32_t TraceV(const char16_t*, std::int32_t, const char16_t*, char16_t, const char16_t*, va_list) override { return {}; }
  std::int32_t Trace(const char16_t*, std::int32_t, const char16_t*, char16_t, const char16_t*, ...) override { return {}; }
  ErrorCode SetErrorF(ErrorCode, ...) override { return {}; }
  // Gives back the size of the code without its sign, so -5 and 5 both return 5. Code that returns
  // this result passes the error on, whereas SetErrorF above yields 0 for any code.
  ErrorCode SetErrorV(ErrorCode code, va_list) override { return code < 0 ? -code : code; }
  ErrorCode FormatErrorF(char16_t*, std::int32_t, ErrorCode, ...) override { return {}; }
  ErrorCode FormatErrorV(char16_t*, std::int32_t, ErrorCode, va_list) override { return {}; }
  std::int32_t SuspendErrors() override { return {}; }
  std::int32_t ResumeErrors() override { return {}; }
  ErrorCode DumpObject(IQvObject*, std::int32_t, std::int32_t, IDumpLog*, const char16_t*, std::int32_t, const char16_t*) override { return {}; }
  ErrorCode DumpServer(ClassId, std::int32_t, IDumpLog*, const char16_t*, std::int32_t, const char16_t*) override { return {}; }
  ErrorCode GetConfig(ClassId, IConfigCache**) override { return {}; }
  // Returns at once without looking at the condition, so nothing can be assumed to have happened
  // during the wait.
  ErrorCode WaitLoop(IQvLoopCondition*) override { return {}; }
  ErrorCode OpenClassResources(ClassId, IFileSystem**) override { return {}; }
  ErrorCode OpenAppDirLib(std::int32_t, IFileSystem**) override { return {}; }
  ErrorCode OpenDocumentsLib(std::int32_t, IFileSystem**) override { return {}; }
  ErrorCode OpenAppDataLib(std::int32_t, IFileSystem**) override { return {}; }
  // Gives the same zero id for every index.
  ClassId EnumClasses(ClassId, std::int32_t) override { return {}; }
  ClassId GetClassCategory(ClassId) override { return {}; }
  std::uint32_t GetClassVersion(ClassId) override { return {}; }
  ErrorCode GetClassName(ClassId, char16_t*, std::int32_t) override { return {}; }
  ErrorCode GetClassInfo(ClassId, char16_t*, std::int32_t) override { return {}; }
  ErrorCode GetClassCopyright(ClassId, char16_t*, std::int32_t) override { return {}; }
  std::int32_t GetClassExtra1(ClassId) override { return {}; }
  std::int32_t GetClassExtra2(ClassId) override { return {}; }
  ErrorCode GetClassProperty(ClassId, std::int32_t, const char16_t*, char16_t*, std::int32_t, char16_t*, std::int32_t) override { return {}; }
  // Unlike CreateInstance, this does not clear the out pointer, so the caller must set it to null
  // beforehand if it tests it.
  ErrorCode CreateByCategory(void**, ClassId, std::int32_t, ClassId) override { return {}; }
  ErrorCode CreateDescriptor(IComponentInfo**, ClassId) override { return {}; }
  ErrorCode GetServerPath(ClassId, char16_t*, std::int32_t, bool) override { return {}; }
  ErrorCode GetServerDir(ClassId, char16_t*, std::int32_t, bool) override { return {}; }
  ErrorCode GetServerResourceFile(ClassId, char16_t*, std::int32_t, bool) override { return {}; }
};

}  // namespace qv::test
