// The config-rules engine: rules carried by source files in config blocks,
// queries over platforms, build options and schemes, and the generated headers.
#pragma once

#include "Core/interfaces/IQvObject.h"

namespace qv {

// Abstract contract through which callers feed source trees and config texts to the rules engine
// and then ask about platforms, build options and schemes. Data enters through LoadTree,
// ReadLocalConfig and LoadSchemes, and leaves as whole generated texts, as small caller-supplied
// records or as single values. Lists are addressed by a 32-bit index beside a matching count call,
// and platforms also by type number and cname. One object holds the platform selection and the
// schemes, so callers sharing it share that state.
constexpr ClassId kClsConfigRulesEngine = 0xe7160f0cb91d804dULL;
// The interface reuses the class identifier, so changing the one value changes both, and with them
// IConfigRules::kIid.
constexpr ClassId kIidConfigRules = kClsConfigRulesEngine;

// Platform types of the platform queries.
namespace platformtype {
constexpr std::int32_t kCpu = 0;
constexpr std::int32_t kCompiler = 1;
constexpr std::int32_t kOs = 2;
}  // namespace platformtype

// Caller records; texts handed out point into the engine's pool and live as long as it.
struct PlatformNameRecord {
  std::uint32_t version;
  const char16_t* name;
};
struct BuildOptionRecord {
  std::uint32_t version;
  const char16_t* name;
  const char16_t* macro;
};
struct BuildSchemeRecord {
  std::uint32_t version;
  const char16_t* name;
  const char16_t* macro;
  std::int32_t isDefault;
};

// Generated texts are blocks of the internal heap; the caller frees them.
struct IConfigRules : IQvObject {
  static constexpr ClassId kIid = kIidConfigRules;
  virtual ErrorCode CheckArgument(std::intptr_t value) = 0;
  virtual ErrorCode LoadTree(const char16_t* path, std::int32_t recursive) = 0;
  virtual ErrorCode Parse() = 0;
  // Holds a place in the virtual table: removing it would move each later method up one slot and
  // break callers built separately.
  virtual ErrorCode Reserved1() = 0;
  virtual ErrorCode GenerateLocalConfig(char16_t** text) = 0;
  virtual ErrorCode ReadLocalConfig(const char16_t* text) = 0;
  virtual std::int32_t PlatformCount(std::int32_t type) = 0;
  virtual ErrorCode PlatformCname(std::int32_t type, std::int32_t index, const char16_t** cname) = 0;
  virtual ErrorCode SelectedPlatform(std::int32_t type, const char16_t** cname) = 0;
  virtual ErrorCode SelectPlatform(std::int32_t type, const char16_t* cname) = 0;
  virtual ErrorCode PlatformName(std::int32_t type, const char16_t* cname, PlatformNameRecord* record) = 0;
  virtual std::int32_t CountBlocks(const char16_t* containerFullName) = 0;
  // The pointer comes back as const text, unlike the char16_t** results of the generators, which
  // the caller owns and frees.
  virtual ErrorCode DirectiveValue(const char16_t* containerFullName, const char16_t* directiveName,
                                   std::int32_t blockIndex, const char16_t** value) = 0;
  virtual ErrorCode GetOption(std::int32_t index, BuildOptionRecord* record) = 0;
  virtual std::int32_t OptionCount() = 0;
  virtual ErrorCode AddScheme(const char16_t* name) = 0;
  virtual std::int32_t SchemeCount() = 0;
  virtual ErrorCode SaveSchemes(char16_t** text) = 0;
  virtual ErrorCode LoadSchemes(const char16_t* text) = 0;
  virtual ErrorCode GenerateSchemesHeader(char16_t** text) = 0;
  virtual ErrorCode SetSchemeOption(std::int32_t schemeIndex, const char16_t* optionName, const char16_t* value) = 0;
  // dstChars counts UTF-16 units, not bytes: for char16_t dst[64] pass 64, where sizeof would give
  // 128.
  virtual ErrorCode GetSchemeOption(std::int32_t schemeIndex, const char16_t* optionName, char16_t* dst,
                                    std::int32_t dstChars) = 0;
  virtual ErrorCode RemoveScheme(std::int32_t index) = 0;
  virtual ErrorCode SetScheme(std::int32_t index, const BuildSchemeRecord* record) = 0;
  virtual ErrorCode GetScheme(std::int32_t index, BuildSchemeRecord* record) = 0;
  virtual ErrorCode Reserved2() = 0;
  virtual ErrorCode Reserved3() = 0;
  virtual ErrorCode Reserved4() = 0;
  virtual ErrorCode Reserved5() = 0;
  virtual ErrorCode Reserved6() = 0;
  virtual ErrorCode Reserved7() = 0;
  virtual ErrorCode Reserved8() = 0;
  virtual ErrorCode GetMessage(std::int32_t index, char16_t* dst, std::int32_t dstChars) = 0;
  virtual std::int32_t MessageCount() = 0;
};

// There is no return code, so the outcome can be seen only through out, which receives an
// IComponentInfo and not an IConfigRules.
void CreateConfigRulesEngine(IComponentInfo** out);

}  // namespace qv
