// The command-line parser: splits a command line into tokens (blanks,
// quotation marks, option files named by a leading "@") and lets its client
// walk them as options, option clusters and plain arguments.
#pragma once

#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/ICommandLineParser.h"
#include "Core/interfaces/IStringTable.h"

namespace qv {

class CommandLineParser final : public QvObject<CommandLineParser, Module::Core, ICommandLineParser> {
 public:
  static constexpr ComponentDescription kDescription{kClsCommandLineParser, 0};
  static void CreateFn(IComponentInfo** out);

  // Option files may nest this deep, and this many are read in all.
  static constexpr std::int32_t kMaxFileDepth = 16;
  static constexpr std::int32_t kMaxFiles = 256;
  static constexpr std::int32_t kErrorTextChars = 1856;

  // The token table is made through the kernel; tests may hand one in.
  CommandLineParser();
  explicit CommandLineParser(IStringTable* tokens);
  ~CommandLineParser();

  ErrorCode SetCommandLine(const char16_t* text) override;
  ErrorCode UseProcessCommandLine() override;
  void Clear() override;
  void Rewind() override;
  std::int32_t TokenCount() override;
  std::int32_t LongestToken() override;
  void SetFlags(std::uint32_t value) override;
  std::uint32_t GetErrorBits() override;
  ErrorCode GetErrorText(char16_t* buf, std::int32_t chars) override;
  std::int32_t Position() override;
  ErrorCode Seek(std::int32_t index) override;
  std::int32_t PeekKind() override;
  std::int32_t GetParameter(char16_t* buf, std::int32_t chars, std::uint32_t type, std::uint32_t flags) override;
  ErrorCode GetOptionName(char16_t* buf, std::int32_t chars) override;
  ErrorCode FindOption(const char16_t* name) override;
  ErrorCode Skip() override;
  ErrorCode Parse(OptionDescriptor* descriptors, std::int32_t count, std::uint32_t version) override;

 private:
  static constexpr std::uint32_t kConsumed = 1;
  static constexpr std::uint32_t kQuoted = 2;

  const char16_t* Token(std::int32_t index);
  void Append(const char16_t* text, std::int32_t length, bool quoted);
  void Tokenize(const char16_t* text, std::vector<std::u16string>& chain);
  void ReadOptionFile(const std::u16string& name, std::vector<std::u16string>& chain);
  void RecordParseError(std::uint32_t bit, const char16_t* argument);
  void RecordCodeError(ErrorCode code);
  std::int32_t ReadParameterFor(OptionDescriptor& d);

  QvPtr<IStringTable> tokens_;
  std::uint32_t* tokenFlags_ = nullptr;
  std::int32_t capacity_ = 0;
  std::int32_t count_ = 0;
  std::int32_t position_ = 0;
  std::uint32_t statusWord_ = 0;
  std::uint32_t inCluster_ = 0;
  bool held_ = false;  // a command line was set; another needs Clear first
  std::int32_t filesRead_ = 0;  // option files opened for this command line
  char16_t errorText_[kErrorTextChars] = {};
};

}  // namespace qv
