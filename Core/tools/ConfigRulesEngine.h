// The config-rules engine. Every run of the application runner makes one and
// releases it again (its descriptor names the application category), so the
// constructor allocates nothing and cannot fail; state is made on first use.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IConfigRules.h"
#include "Core/interfaces/IStringTable.h"
#include "Core/tools/RulesTable.h"

namespace qv {

// Keeps the source texts, the blocks parsed out of them, the build options, the schemes and one
// growing output text together in a single object. The vectors own their elements, but the nested
// records refer to names, values and table rows through bare pointers. None of those records frees
// what it points to, so the characters behind a pointer have to outlive the record that holds it.
class ConfigRulesEngine final : public QvObject<ConfigRulesEngine, Module::Core, IConfigRules> {
 public:
  static constexpr ComponentDescription kDescription{
      kClsConfigRulesEngine,         kCategoryApplication, u"QV Visual connfig services",
      u"Configures / generates QV relations", ComponentDefaults::kMakerCopyright, u""};

  // Defaulted, so the starting state comes entirely from the member initializers at the end of the
  // class; a new pointer, count or flag added there without one would start with an indeterminate
  // value.
  ConfigRulesEngine() = default;
  ~ConfigRulesEngine();

  ErrorCode CheckArgument(std::intptr_t value) override;
  ErrorCode LoadTree(const char16_t* path, std::int32_t recursive) override;
  ErrorCode Parse() override;
  // The reserved operations report success and touch no state, so a caller cannot tell from the
  // result that nothing was done.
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

  // Adds one source with its whole text, as the tree loader does for each file.
  ErrorCode AddSource(const char16_t* path, const char16_t* text);

  // The value list is flat with a stride of five: value v of set s is at values[s * 5 + v]. With
  // counts {2, 1} there are ten entries, the second set starts at index 5, and indexes 2 to 4 and
  // 6 to 9 are null.
  struct RulesRecord {
    const rules::DirectiveRow* row;
    std::vector<std::int32_t> counts;              // values in each set
    std::vector<const char16_t*> values;           // five per set; missing ones null
  };
  struct RulesBlock {
    const rules::DirectiveRow* row;
    std::vector<RulesRecord> records;
  };
  struct RulesRawBlock {
    const char16_t* name;
    const char16_t* text;
  };
  // These live by value in a vector, so adding a source can move the existing ones. A pointer to
  // an element, or into a short string stored inside the element itself, does not survive such a
  // move.
  struct RulesSourceFile {
    std::u16string path;
    std::u16string text;
    bool parsed;
    std::vector<RulesBlock> blocks;
    std::vector<RulesRawBlock> raws;
  };
  struct BuildSchemeOption {
    const char16_t* name;
    const char16_t* macro;
  };
  // An aggregate without initializers: a plain local declaration leaves the flags and the default
  // mark indeterminate, so create it with empty braces. Indexes into flags run from 0 to 31.
  struct BuildScheme {
    const char16_t* name;
    const char16_t* macro;
    std::int32_t flags[32];
    std::int32_t isDefault;
  };
  // Refers to its source by address, so the rule is usable only while that source object stays
  // where it is.
  struct IncludeRule {
    const RulesSourceFile* source;
    const char16_t* where;
    const char16_t* section;
    const char16_t* condition;
  };

 private:
  // A growing output text of the internal heap; a failed growth sticks.
  class OutText {
   public:
    ~OutText();
    void Clear();
    void Append(const char16_t* s, std::int32_t n);
    // Append returns nothing, so a failed growth shows up here; because the failure sticks, a run
    // of appends can be checked once at its end.
    ErrorCode Status() const { return failed_ ? err::kOutOfMemory : err::kOk; }
    ErrorCode HandOut(char16_t** text);

   private:
    char16_t* buf_ = nullptr;
    std::int32_t count_ = 0;
    std::int32_t capacity_ = 0;
    bool failed_ = false;
  };

  ErrorCode Ready();
  const char16_t* Pool(const char16_t* s, std::int32_t n = -1);
  ErrorCode AddMessage(const char16_t* text);
  // The trailing arguments are variadic and unchecked by the language, so their number and types
  // must agree with what argFormats announces.
  ErrorCode Report(const RulesSourceFile* source, const char16_t* at, const char16_t* message,
                   const char16_t* argFormats, ...);
  ErrorCode ScanHeader(RulesSourceFile& source);
  ErrorCode ParseRules(RulesSourceFile& source, const char16_t* begin, const char16_t* end);
  ErrorCode CollectOptions();
  struct VisitedDirs {
    // Device and inode identify a directory itself, so one that is reached by two different paths,
    // for instance through a link, still gives the same pair; comparing path strings would not
    // show that.
    std::set<std::pair<std::uint64_t, std::uint64_t>> files;  // device and inode
    std::set<std::u16string> paths;                          // directories without them
  };
  // The visited record is passed by reference and shared by the whole walk, whereas depth is
  // passed by value and belongs to one level of the recursion.
  ErrorCode ScanDirectory(struct IFileSystem* fs, const std::u16string& dirPath, std::int32_t recursive,
                          std::int32_t depth, VisitedDirs& visited);
  const rules::DirectiveRow* RowById(std::int32_t id);
  const RulesBlock* CountedBlock(const char16_t* containerFullName, std::int32_t index, std::int32_t* count);
  static const char16_t* FirstValue(const RulesBlock& block, const char16_t* directiveName);
  std::int32_t FindPlatformBlock(std::int32_t type, const char16_t* cname);
  std::int32_t FindOption(const char16_t* name) const;
  void SortSchemes();

  void Line(const char16_t* format, ...);
  // No capacity comes with the output pointer, so the caller has to guarantee room for the
  // substituted text.
  ErrorCode Substitute(const RulesSourceFile& source, const char16_t* text, char16_t* out);
  // The raw blocks being written, outermost first, and how many were written in all.
  struct RawWalk {
    // While block B is being written from inside block A, this holds A and then B. Both writing
    // functions take the walk by reference, so the list and the counter cover the nesting as a
    // whole.
    std::vector<const RulesRawBlock*> open;
    std::int32_t written = 0;
  };
  ErrorCode WriteRawBlocks(const RulesSourceFile& source, const char16_t* name, bool byPattern, RawWalk& walk);
  ErrorCode WriteRawText(const RulesSourceFile& source, const char16_t* text, RawWalk& walk);

  IStringTable* messages_ = nullptr;
  std::vector<std::int32_t> messageEntries_;
  IStringPool* pool_ = nullptr;
  std::vector<RulesSourceFile> sources_;
  std::vector<BuildSchemeOption> options_;
  std::vector<BuildScheme> schemes_;
  // Indexes must lie in 0 to 63, and a null entry means that no row is stored there.
  const rules::DirectiveRow* byId_[64] = {};
  // Tells a table that has not been filled yet from a filled one in which some entries are null.
  bool byIdBuilt_ = false;
  OutText out_;
  const char16_t* selected_[3] = {};
};

}  // namespace qv
