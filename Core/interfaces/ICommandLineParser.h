// The command-line parser: tokens split at blanks with quotes and option
// files, walked as options, option clusters and plain arguments.
#pragma once

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kClsCommandLineParser = 0x8149177b8f5085f7ULL;
constexpr ClassId kIidCommandLineParser = 0x8149177b8f5085f7ULL;

// PeekKind answers.
namespace tokenkind {
constexpr std::int32_t kNone = 0;
constexpr std::int32_t kOption = 1;
constexpr std::int32_t kPlain = 2;
constexpr std::int32_t kCluster = 3;
}  // namespace tokenkind

// Error bits of GetErrorBits (every one has 0x8000000 set).
namespace cmderr {
constexpr std::uint32_t kMask = 0x8f00000;
constexpr std::uint32_t kFileAccess = 0x8000000;
constexpr std::uint32_t kFileNotFound = 0x8100000;
constexpr std::uint32_t kRecursion = 0x8200000;
constexpr std::uint32_t kUnknownOption = 0x8300000;
constexpr std::uint32_t kSyntax = 0x8400000;
constexpr std::uint32_t kMissingParameter = 0x8500000;
constexpr std::uint32_t kBadUsage = 0x8600000;
}  // namespace cmderr

// GetParameter type and flags.
constexpr std::uint32_t kParamPath = 5;
constexpr std::uint32_t kParamKeepRelative = 0x20000;  // path: do not replace the text by the absolute path
constexpr std::uint32_t kParamNoExistCheck = 0x10000;  // path: do not prove that it exists

// OptionDescriptor flags.
namespace optflag {
constexpr std::uint32_t kOptional = 0x01;
constexpr std::uint32_t kPlainArguments = 0x04;
constexpr std::uint32_t kCollect = 0x08;
constexpr std::uint32_t kKeepOutput = 0x10;
}  // namespace optflag

// One row of the table given to Parse.
struct OptionDescriptor {
  std::uint32_t shortName;    // a character, 0 = none
  const char16_t* longName;   // or null
  std::uint32_t parameterType;  // 0 no parameter; kParamPath a path
  std::uint32_t flags;        // optflag, plus kParamKeepRelative/kParamNoExistCheck
  char16_t* output;           // or null
  std::int32_t outputChars;   // receives the needed length when output is null
  IQvObject* list;            // answers IStringTable, for optflag::kCollect
  std::uint32_t found;        // bit 0: the parameter was given
  std::int32_t used;          // 1 once the descriptor matched
  std::uint32_t result;       // result of the parameter read
};

struct ICommandLineParser : IQvObject {
  static constexpr ClassId kIid = kIidCommandLineParser;
  virtual ErrorCode SetCommandLine(const char16_t* text) = 0;
  virtual ErrorCode UseProcessCommandLine() = 0;
  virtual void Clear() = 0;
  virtual void Rewind() = 0;
  virtual std::int32_t TokenCount() = 0;
  virtual std::int32_t LongestToken() = 0;
  virtual void SetFlags(std::uint32_t value) = 0;
  virtual std::uint32_t GetErrorBits() = 0;
  virtual ErrorCode GetErrorText(char16_t* buf, std::int32_t chars) = 0;
  virtual std::int32_t Position() = 0;
  virtual ErrorCode Seek(std::int32_t index) = 0;
  virtual std::int32_t PeekKind() = 0;
  // Result: an ErrorCode, or the text's length when buf is null.
  virtual std::int32_t GetParameter(char16_t* buf, std::int32_t chars, std::uint32_t type, std::uint32_t flags) = 0;
  virtual ErrorCode GetOptionName(char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode FindOption(const char16_t* name) = 0;
  virtual ErrorCode Skip() = 0;
  virtual ErrorCode Parse(OptionDescriptor* descriptors, std::int32_t count, std::uint32_t version) = 0;
};

}  // namespace qv
