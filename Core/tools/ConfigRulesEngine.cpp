#include "Core/tools/ConfigRulesEngine.h"

namespace qv {

// The rules reader and the generators are not built yet: everything that
// needs parsed rules or schemes answers kNotImplemented, and every count is 0.

ErrorCode ConfigRulesEngine::CheckArgument(std::intptr_t value) { return value ? err::kOk : err::kInvalidArg; }
ErrorCode ConfigRulesEngine::LoadTree(const char16_t* path, std::int32_t) {
  return path ? err::kNotImplemented : err::kInvalidArg;
}
ErrorCode ConfigRulesEngine::Parse() { return err::kOk; }
ErrorCode ConfigRulesEngine::GenerateLocalConfig(char16_t** text) {
  return text ? err::kNotImplemented : err::kInvalidArg;
}
ErrorCode ConfigRulesEngine::ReadLocalConfig(const char16_t*) { return err::kOk; }
std::int32_t ConfigRulesEngine::PlatformCount(std::int32_t) { return 0; }
ErrorCode ConfigRulesEngine::PlatformCname(std::int32_t, std::int32_t, const char16_t** cname) {
  if (!cname) return err::kInvalidArg;
  *cname = nullptr;
  return err::kFileNotFound;
}
ErrorCode ConfigRulesEngine::SelectedPlatform(std::int32_t, const char16_t** cname) {
  if (!cname) return err::kInvalidArg;
  *cname = nullptr;
  return err::kOk;
}
ErrorCode ConfigRulesEngine::SelectPlatform(std::int32_t, const char16_t* cname) {
  return cname ? err::kFileNotFound : err::kInvalidArg;
}
ErrorCode ConfigRulesEngine::PlatformName(std::int32_t, const char16_t* cname, PlatformNameRecord* record) {
  return cname && record ? err::kFileNotFound : err::kInvalidArg;
}
std::int32_t ConfigRulesEngine::CountBlocks(const char16_t*) { return 0; }
ErrorCode ConfigRulesEngine::DirectiveValue(const char16_t* c, const char16_t* d, std::int32_t, const char16_t** v) {
  return c && d && v ? err::kFileNotFound : err::kInvalidArg;
}
ErrorCode ConfigRulesEngine::GetOption(std::int32_t, BuildOptionRecord* record) {
  return record ? err::kFileNotFound : err::kInvalidArg;
}
std::int32_t ConfigRulesEngine::OptionCount() { return 0; }
ErrorCode ConfigRulesEngine::AddScheme(const char16_t* name) { return name ? err::kNotImplemented : err::kInvalidArg; }
std::int32_t ConfigRulesEngine::SchemeCount() { return 0; }
ErrorCode ConfigRulesEngine::SaveSchemes(char16_t** text) { return text ? err::kNotImplemented : err::kInvalidArg; }
ErrorCode ConfigRulesEngine::LoadSchemes(const char16_t* text) { return text ? err::kNotImplemented : err::kInvalidArg; }
ErrorCode ConfigRulesEngine::GenerateSchemesHeader(char16_t** text) {
  return text ? err::kNotImplemented : err::kInvalidArg;
}
ErrorCode ConfigRulesEngine::SetSchemeOption(std::int32_t, const char16_t* optionName, const char16_t*) {
  return optionName ? err::kFileNotFound : err::kInvalidArg;
}
ErrorCode ConfigRulesEngine::GetSchemeOption(std::int32_t, const char16_t* optionName, char16_t*, std::int32_t) {
  return optionName ? err::kFileNotFound : err::kInvalidArg;
}
ErrorCode ConfigRulesEngine::RemoveScheme(std::int32_t) { return err::kFileNotFound; }
ErrorCode ConfigRulesEngine::SetScheme(std::int32_t, const BuildSchemeRecord*) { return err::kFileNotFound; }
ErrorCode ConfigRulesEngine::GetScheme(std::int32_t, BuildSchemeRecord*) { return err::kFileNotFound; }
ErrorCode ConfigRulesEngine::GetMessage(std::int32_t, char16_t* dst, std::int32_t dstChars) {
  return BoundedCopy(dst, dstChars, u"") == err::kOk ? err::kNotFound : err::kInvalidArg;
}
std::int32_t ConfigRulesEngine::MessageCount() { return 0; }

void CreateConfigRulesEngine(IComponentInfo** out) { *out = NewObject<ConfigRulesEngine>(); }

}  // namespace qv
