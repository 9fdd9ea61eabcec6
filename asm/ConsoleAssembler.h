// The program's application component: reads the command line, prints the
// banner, help and format texts, and drives the assembler and an emit filter
// for one source, printing every message of the assembly.
#pragma once

#include <cstdint>

#include "Core/base/QvObject.h"
#include "Core/interfaces/ICommandLineParser.h"
#include "Core/interfaces/IConsoleWindow.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IStringTable.h"
#include "Core/interfaces/ServicePointers.h"

namespace kroma {

constexpr qv::ClassId kClsConsoleAssembler = 0x7eb6e88400ac6a9aULL;

class ConsoleAssembler final : public qv::QvObject<ConsoleAssembler, qv::Module::App, qv::IQvApplication> {
 public:
  static constexpr qv::ComponentDescription kDescription{
      kClsConsoleAssembler,
      qv::kCategoryApplication,
      u"Console 6510 crossassembler",
      u"Console based 6510 crossassembker compiler, require '6510 crossassembler' component",
      qv::ComponentDefaults::kMakerCopyright,
      u"",
      qv::kVersion100};

  static constexpr std::int32_t kNameChars = 1600;

  ConsoleAssembler();
  ~ConsoleAssembler();

  qv::AppRunFlags GetRunFlags() override;
  // 0 when the run did what was asked, 1 after a runtime error, an assembly
  // error or a declined overwrite.
  std::int32_t Run() override;

  bool SupportsInterface(qv::ClassId iid) const {
    return iid == qv::kIidComponentInfo || iid == qv::kIidApplication;
  }

 private:
  // Runtime-error kinds; the message key is "ErrRuntime_" + the kind's name.
  enum Kind : std::int32_t {
    kSyntax = 1,
    kUnknownOption = 2,
    kUnknownHelpTopic = 3,
    kMissingParameter = 4,
    kCmdLine = 6,
    kInvalidEmitFormat = 7,
    kSourceNotFound = 8,
    kCantCreateDst = 9,
    kNotRegularFile = 10,
    kCantOpenSource = 11,
  };

  void Print(const char16_t* text);
  void RuntimeError(Kind kind, bool footer, const char16_t* argument);
  void RuntimeErrorCode(qv::ErrorCode code);
  // Walks the tokens; true when the walk ended with nothing left to read.
  bool WalkOptions();
  void ListFormats();
  void ShowFormat();
  void ShowHelpTopic();
  bool ChooseEmit();
  // Reads an option's parameter into buf; false (buf empty) when it is missing.
  bool ReadParameter(char16_t* buf, std::int32_t chars, bool* tooLong);
  void Assemble();

  // An object of the class through the kernel; *rc receives the kernel's answer.
  template <class I>
  static qv::QvPtr<I> Make(qv::ClassId classId, qv::ErrorCode* rc = nullptr) {
    qv::QvPtr<I> object;
    qv::IQvKernel* kernel = qv::Services().kernel;
    const qv::ErrorCode result =
        kernel ? kernel->CreateInstance(object.OutVoid(), classId, I::kIid) : qv::err::kCoreObject;
    if (rc) *rc = object ? qv::err::kOk : (result ? result : qv::err::kOutOfMemory);
    return object;
  }

  qv::QvPtr<qv::ICommandLineParser> parser_;
  qv::QvPtr<qv::IStringTable> includeList_;
  qv::QvPtr<qv::IConsoleWindow> console_;
  qv::ClassId emitClass_ = 0xa36b3559dd71b70aULL;
  char16_t sourceName_[kNameChars] = {};
  char16_t outputName_[kNameChars] = {};
  std::uint32_t overwrite_ = 1;
  std::uint32_t dump_ = 0;
  bool failed_ = false;
};

// Create function of the application's class table.
void CreateConsoleAssembler(qv::IComponentInfo** out);

}  // namespace kroma
