// The config-rules engine. Every run of the application runner makes one and
// releases it again (its descriptor names the application category), so the
// constructor allocates nothing and cannot fail; state is made on first use.
#pragma once

#include "Core/tools/IConfigRules.h"

namespace qv {

class ConfigRulesEngine final : public QvObject<ConfigRulesEngine, Module::Core, IConfigRules> {
 public:
  static constexpr ComponentDescription kDescription{
      kClsConfigRulesEngine,         kCategoryApplication, u"QV Visual connfig services",
      u"Configures / generates QV relations", ComponentDefaults::kToolsCopyright, u""};

  ConfigRulesEngine() = default;

  ErrorCode CheckArgument(std::intptr_t value) override;
  ErrorCode LoadTree(const char16_t* path, std::int32_t recursive) override;
  ErrorCode Parse() override;
  ErrorCode Reserved1() override { return err::kOk; }
  ErrorCode GenerateLocalConfig(char16_t** text) override;
  ErrorCode ReadLocalConfig(const char16_t* text) override;
  std::int32_t PlatformCount(std::int32_t type) override;
  ErrorCode PlatformCname(std::int32_t type, std::int32_t index, const char16_t** cname) override;
  ErrorCode SelectedPlatform(std::int32_t type, const char16_t** cname) override;
  ErrorCode SelectPlatform(std::int32_t type, const char16_t* cname) override;
  ErrorCode PlatformName(std::int32_t type, const char16_t* cname, PlatformNameRecord* record) override;
  std::int32_t CountBlocks(const char16_t* containerFullName) override;
  ErrorCode DirectiveValue(const char16_t* containerFullName, const char16_t* directiveName,
                           std::int32_t blockIndex, const char16_t** value) override;
  ErrorCode GetOption(std::int32_t index, BuildOptionRecord* record) override;
  std::int32_t OptionCount() override;
  ErrorCode AddScheme(const char16_t* name) override;
  std::int32_t SchemeCount() override;
  ErrorCode SaveSchemes(char16_t** text) override;
  ErrorCode LoadSchemes(const char16_t* text) override;
  ErrorCode GenerateSchemesHeader(char16_t** text) override;
  ErrorCode SetSchemeOption(std::int32_t schemeIndex, const char16_t* optionName, const char16_t* value) override;
  ErrorCode GetSchemeOption(std::int32_t schemeIndex, const char16_t* optionName, char16_t* dst,
                            std::int32_t dstChars) override;
  ErrorCode RemoveScheme(std::int32_t index) override;
  ErrorCode SetScheme(std::int32_t index, const BuildSchemeRecord* record) override;
  ErrorCode GetScheme(std::int32_t index, BuildSchemeRecord* record) override;
  ErrorCode Reserved2() override { return err::kOk; }
  ErrorCode Reserved3() override { return err::kOk; }
  ErrorCode Reserved4() override { return err::kOk; }
  ErrorCode Reserved5() override { return err::kOk; }
  ErrorCode Reserved6() override { return err::kOk; }
  ErrorCode Reserved7() override { return err::kOk; }
  ErrorCode Reserved8() override { return err::kOk; }
  ErrorCode GetMessage(std::int32_t index, char16_t* dst, std::int32_t dstChars) override;
  std::int32_t MessageCount() override;
};

}  // namespace qv
