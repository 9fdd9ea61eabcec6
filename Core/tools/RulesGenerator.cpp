// The generators of the config-rules engine: the build-schemes header, the
// local-configuration header, and the schemes text with its reader.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "Core/base/QvObject.h"
#include "Core/fs/PathService.h"
#include "Core/text/ConfigDocument.h"
#include "Core/text/StringService.h"
#include "Core/tools/ConfigRulesEngine.h"
#include "Core/tools/ExpressionEvaluator.h"

namespace qv {

namespace {

constexpr std::int32_t kFirstOutChars = 8192;
constexpr std::int32_t kSubstituteChars = 512;
constexpr std::int32_t kVariableMax = 62;
constexpr std::int32_t kSectionNameMax = 127;
constexpr std::int32_t kCommandMax = 128;
constexpr std::int32_t kParameterMax = 254;
// Raw blocks within raw blocks: how deep, and how many in one header, since
// blocks that each include the next twice would double the work every level.
constexpr std::size_t kRawDepthMax = 32;
constexpr std::int32_t kRawBlocksMax = 10000;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsLineEnd(char16_t c) { return c == u'\n' || c == u'\r'; }
bool IsIdent(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}
std::int32_t Length(const char16_t* s) { return s ? static_cast<std::int32_t>(std::char_traits<char16_t>::length(s)) : 0; }

std::int32_t Weight(const char16_t* where) {
  StringService& s = TheStringService();
  if (!where) return 0;
  if (s.Compare(where, u"host_cpu_all") == 0) return 100;
  if (s.Compare(where, u"host_os_all") == 0) return 90;
  if (s.Compare(where, u"host_cpu") == 0) return 50;
  if (s.Compare(where, u"host_compiler") == 0) return 40;
  if (s.Compare(where, u"host_os") == 0) return 20;
  return 0;
}

template <class I>
I* MakeAs(void (*create)(IComponentInfo**)) {
  IComponentInfo* info = nullptr;
  create(&info);
  if (!info) return nullptr;
  I* result = nullptr;
  info->QueryInterface(I::kIid, reinterpret_cast<void**>(&result));
  info->Release();
  return result;
}

constexpr const char16_t* kGeneratedNote =
    u"    this file is generated, do not edit by hand, use QvConfig configuration tool";

}  // namespace

// ---- Output text ----

ConfigRulesEngine::OutText::~OutText() { FreeObjectMemory(Module::Core, buf_); }

void ConfigRulesEngine::OutText::Clear() {
  count_ = 0;
  failed_ = false;
  if (buf_) buf_[0] = 0;
}

void ConfigRulesEngine::OutText::Append(const char16_t* s, std::int32_t n) {
  if (failed_ || n <= 0) return;
  if (count_ + n + 1 > capacity_) {
    std::int64_t capacity = capacity_ ? capacity_ : kFirstOutChars;
    while (count_ + n + 1 > capacity) capacity *= 2;
    auto* grown = capacity < (1 << 28) ? static_cast<char16_t*>(AllocObjectMemory(
                                             Module::Core, static_cast<std::size_t>(capacity) * sizeof(char16_t)))
                                       : nullptr;
    if (!grown) {
      failed_ = true;
      return;
    }
    if (buf_) std::memcpy(grown, buf_, static_cast<std::size_t>(count_) * sizeof(char16_t));
    FreeObjectMemory(Module::Core, buf_);
    buf_ = grown;
    capacity_ = static_cast<std::int32_t>(capacity);
  }
  std::memcpy(buf_ + count_, s, static_cast<std::size_t>(n) * sizeof(char16_t));
  count_ += n;
  buf_[count_] = 0;
}

ErrorCode ConfigRulesEngine::OutText::HandOut(char16_t** text) {
  if (failed_) return err::kOutOfMemory;
  auto* copy = static_cast<char16_t*>(AllocObjectMemory(Module::Core, static_cast<std::size_t>(count_ + 1) * sizeof(char16_t)));
  if (!copy) return err::kOutOfMemory;
  if (count_) std::memcpy(copy, buf_, static_cast<std::size_t>(count_) * sizeof(char16_t));
  copy[count_] = 0;
  *text = copy;
  return err::kOk;
}

// A '!' before the format keeps the line open.
void ConfigRulesEngine::Line(const char16_t* format, ...) {
  const bool open = format[0] == u'!';
  char16_t line[1024];
  va_list args;
  va_start(args, format);
  TheStringService().FormatV(line, 1024, open ? format + 1 : format, args);
  va_end(args);
  out_.Append(line, Length(line));
  if (!open) out_.Append(u"\n", 1);
}

// ---- Schemes header ----

ErrorCode ConfigRulesEngine::GenerateSchemesHeader(char16_t** text) {
  if (!text) return err::kInvalidArg;
  *text = nullptr;
  if (ErrorCode e = Ready()) return e;
  messages_->Clear();
  messageEntries_.clear();
  StringService& s = TheStringService();
  const BuildScheme* chosen = nullptr;
  for (const BuildScheme& scheme : schemes_) {
    if (!scheme.macro || !scheme.macro[0]) {
      char16_t message[400];
      s.Format(message, 400, u"Build scheme '%s' haven't set macro selection", scheme.name);
      AddMessage(message);
    }
    if (scheme.isDefault && !chosen) chosen = &scheme;
  }
  if (schemes_.empty()) AddMessage(u"No build scheme defined");
  else if (!chosen) AddMessage(u"No default build scheme selected");
  if (!messageEntries_.empty()) return err::kGenerationFailed;

  out_.Clear();
  Line(u"/*");
  Line(u"    QvLocal_Schemes.h - local builds schemes");
  Line(u"");
  Line(kGeneratedNote);
  Line(u"");
  Line(u"available schemes & activation macros:");
  Line(u"");
  for (const BuildScheme& scheme : schemes_) Line(u"  %s : %s", scheme.macro, scheme.name);
  Line(u"");
  Line(u"*/");
  Line(u"");
  Line(u"");
  Line(u"#ifndef __QVLOCALBUILDS_H_INCLUDED");
  Line(u"#define __QVLOCALBUILDS_H_INCLUDED");
  Line(u"");
  Line(u"");
  Line(u"");
  Line(u"// select default build scheme");
  Line(u"!#if ");
  for (std::size_t i = 0; i < schemes_.size(); ++i) Line(i ? u"! && !defined(%s)" : u"!!defined(%s)", schemes_[i].macro);
  Line(u"");
  Line(u"  #define %s", chosen->macro);
  Line(u"#endif");
  for (const BuildScheme& scheme : schemes_) {
    Line(u"");
    Line(u"// build scheme %s", scheme.name);
    Line(u"#if defined(%s)", scheme.macro);
    for (std::size_t i = 0; i < options_.size(); ++i)
      Line(scheme.flags[i] ? u"  #define %s" : u"  #undef %s", options_[i].macro);
    Line(u"#endif");
  }
  Line(u"");
  Line(u"");
  Line(u"#endif");
  Line(u"");
  return out_.HandOut(text);
}

// ---- Local configuration header ----

ErrorCode ConfigRulesEngine::Substitute(const RulesSourceFile& source, const char16_t* text, char16_t* out) {
  static constexpr const char16_t* kVariables[3] = {u"platform_cpu", u"platform_compiler", u"platform_os"};
  std::int32_t n = 0;
  for (const char16_t* p = text; p && *p;) {
    if (*p == u'$' && IsIdent(p[1])) {
      char16_t name[kVariableMax + 1];
      std::int32_t len = 0;
      for (++p; IsIdent(*p); ++p) {
        if (len == kVariableMax) return Report(&source, nullptr, u"Variable too long", u"");
        name[len++] = *p;
      }
      name[len] = 0;
      const char16_t* value = nullptr;
      for (std::int32_t type = 0; type < 3; ++type)
        if (TheStringService().Compare(name, kVariables[type]) == 0) value = selected_[type];
      if (!value) return Report(&source, nullptr, u"Variable '%1' undefined", u"%s", static_cast<const char16_t*>(name));
      for (; *value; ++value) {
        if (n == kSubstituteChars - 1) return Report(&source, nullptr, u"Substitution too long", u"");
        out[n++] = *value;
      }
      continue;
    }
    if (n == kSubstituteChars - 1) return Report(&source, nullptr, u"Substitution too long", u"");
    out[n++] = *p++;
  }
  out[n] = 0;
  return err::kOk;
}

ErrorCode ConfigRulesEngine::WriteRawBlocks(const RulesSourceFile& source, const char16_t* name, bool byPattern,
                                            RawWalk& walk) {
  for (const RulesRawBlock& raw : source.raws) {
    const bool match = byPattern ? ThePathService().Compare(raw.name, name, 1) == 0
                                 : TheStringService().Compare(raw.name, name) == 0;
    if (!match) continue;
    // A block that includes itself, directly or not, would never end.
    if (std::find(walk.open.begin(), walk.open.end(), &raw) != walk.open.end())
      return Report(&source, nullptr, u"Raw block '%1' includes itself", u"%s", raw.name);
    if (walk.open.size() == kRawDepthMax) return Report(&source, nullptr, u"Raw blocks nested too deeply", u"");
    if (walk.written == kRawBlocksMax) return Report(&source, nullptr, u"Raw blocks include too many blocks", u"");
    if (ErrorCode e = out_.Status()) return e;
    ++walk.written;
    if (!byPattern) {
      Line(u"");
      Line(u"/* ----- %s : %s ---- */", raw.name, source.path.c_str());
    }
    walk.open.push_back(&raw);
    const ErrorCode e = WriteRawText(source, raw.text, walk);
    walk.open.pop_back();
    if (e) return e;
    if (!byPattern) Line(u"");
  }
  return err::kOk;
}

ErrorCode ConfigRulesEngine::WriteRawText(const RulesSourceFile& source, const char16_t* text, RawWalk& walk) {
  StringService& s = TheStringService();
  const char16_t* p = text;
  for (;;) {
    const char16_t* q = s.FindString(p, u"{:");
    if (!q) {
      out_.Append(p, Length(p));
      return err::kOk;
    }
    const char16_t* cut = q;
    while (cut > p && IsBlank(cut[-1])) --cut;
    if (cut > p && IsLineEnd(cut[-1])) {
      --cut;
      if (cut > p && IsLineEnd(cut[-1]) && cut[-1] != *cut) --cut;
    }
    out_.Append(p, static_cast<std::int32_t>(cut - p));

    const char16_t* c = q + 2;
    char16_t command[kCommandMax + 1];
    std::int32_t len = 0;
    for (; IsIdent(*c); ++c)
      if (len < kCommandMax) command[len++] = *c;
    command[len] = 0;
    const char16_t* cmd = command;
    char16_t params[2][kParameterMax + 1];
    std::int32_t count = 0;
    for (;;) {
      while (IsBlank(*c) || IsLineEnd(*c)) ++c;
      if (*c == u'}') break;
      if (!*c) return Report(&source, nullptr, u"Unexpected EOF while processing command '%1'", u"%s", cmd);
      if (count == 2) return Report(&source, nullptr, u"Too much params given for command '%1'", u"%s", cmd);
      std::int32_t plen = 0;
      for (; *c && !IsBlank(*c) && !IsLineEnd(*c) && *c != u'}'; ++c) {
        if (plen == kParameterMax)
          return Report(&source, nullptr, u"Parameter '%1' at command '%2' too long", u"%d %s", count + 1, cmd);
        params[count][plen++] = *c;
      }
      params[count++][plen] = 0;
    }
    ++c;
    while (IsBlank(*c)) ++c;
    if (IsLineEnd(*c)) {
      const char16_t first = *c++;
      if (IsLineEnd(*c) && *c != first) ++c;
    }
    if (s.Compare(command, u"include") != 0) return Report(&source, nullptr, u"Command '%1' not known", u"%s", cmd);
    if (count != 2) return Report(&source, nullptr, u"Command 'include' takes 2 parametres", u"");
    // The file is named relative to the directory of the block's source.
    char16_t relative[1600], absolute[1600];
    s.Format(relative, 1600, u"../%s", static_cast<const char16_t*>(params[0]));
    ThePathService().MakeAbsolute(absolute, 1600, relative, source.path.c_str());
    const RulesSourceFile* target = nullptr;
    for (const RulesSourceFile& other : sources_)
      if (!target && ThePathService().Compare(other.path.c_str(), absolute, 1) == 0) target = &other;
    if (!target)
      return Report(&source, nullptr, u"Command 'include': source '%1' not loaded", u"%s", static_cast<const char16_t*>(absolute));
    if (ErrorCode e = WriteRawBlocks(*target, params[1], true, walk)) return e;
    p = c;
  }
}

ErrorCode ConfigRulesEngine::GenerateLocalConfig(char16_t** text) {
  if (!text) return err::kInvalidArg;
  *text = nullptr;
  if (ErrorCode e = Ready()) return e;
  messages_->Clear();
  messageEntries_.clear();
  if (!selected_[platformtype::kCompiler]) AddMessage(u"Platform compiler not known");
  if (!selected_[platformtype::kOs]) AddMessage(u"Platform operating system not known");
  if (!selected_[platformtype::kCpu]) AddMessage(u"Platform CPU not known");
  if (!messageEntries_.empty()) return err::kGenerationFailed;

  out_.Clear();
  Line(u"/*");
  Line(u"    QvLocal_Config.h - local configuration");
  Line(u"");
  Line(kGeneratedNote);
  Line(u"");
  Line(u"current configuration:");
  Line(u"");
  Line(u"   plat_cpu  %s", selected_[platformtype::kCpu]);
  Line(u"   plat_os   %s", selected_[platformtype::kOs]);
  Line(u"   plat_comp %s", selected_[platformtype::kCompiler]);
  Line(u"");
  Line(u"*/");
  Line(u"");
  Line(u"");
  Line(u"#ifndef __QVLOCALCONFIG_H_INCLUDED");
  Line(u"#define __QVLOCALCONFIG_H_INCLUDED");
  Line(u"");
  Line(u"");
  Line(u"");

  StringService& s = TheStringService();
  std::vector<IncludeRule> rules;
  for (const RulesSourceFile& source : sources_)
    for (const RulesBlock& block : source.blocks) {
      const char16_t* kind = FirstValue(block, u"kind");
      if (s.Compare(block.row->fullName, u"generating") != 0 || !kind || s.Compare(kind, u"local_config") != 0)
        continue;
      for (const RulesRecord& r : block.records) {
        if (s.Compare(r.row->name, u"include") != 0) continue;
        for (std::size_t i = 0; i < r.counts.size(); ++i)
          rules.push_back({&source, r.values[i * 5], r.values[i * 5 + 1], r.counts[i] >= 3 ? r.values[i * 5 + 2] : nullptr});
      }
    }
  IExpressionEvaluator* evaluator = nullptr;
  if (!rules.empty()) {
    evaluator = MakeAs<IExpressionEvaluator>(CreateExpressionEvaluator);
    if (!evaluator) return err::kOutOfMemory;
    std::stable_sort(rules.begin(), rules.end(),
                     [](const IncludeRule& a, const IncludeRule& b) { return Weight(a.where) > Weight(b.where); });
  }
  ErrorCode e = err::kOk;
  RawWalk walk;
  for (const IncludeRule& rule : rules) {
    char16_t buffer[kSubstituteChars];
    if (rule.condition && rule.condition[0]) {
      if ((e = Substitute(*rule.source, rule.condition, buffer))) break;
      if (evaluator->Evaluate(buffer) != err::kOk) {
        char16_t why[256];
        evaluator->GetErrorText(why, 256);
        e = Report(rule.source, nullptr, u"Expression: %1", u"%s", static_cast<const char16_t*>(why));
        break;
      }
      std::int32_t value = 0;
      if (evaluator->GetInteger(&value) != err::kOk || value == 0) continue;
    }
    if ((e = Substitute(*rule.source, rule.section, buffer))) break;
    for (const char16_t* p = buffer;;) {
      char16_t name[kSectionNameMax + 1];
      std::int32_t n = 0;
      for (; *p && *p != u','; ++p)
        if (n < kSectionNameMax) name[n++] = *p == u'.' ? u'_' : *p;
      name[n] = 0;
      if ((e = WriteRawBlocks(*rule.source, name, false, walk))) break;
      if (!*p) break;
      ++p;
    }
    if (e) break;
  }
  if (evaluator) evaluator->Release();
  if (e) return e;
  Line(u"#endif");
  Line(u"");
  return out_.HandOut(text);
}

ErrorCode ConfigRulesEngine::ReadLocalConfig(const char16_t* text) {
  if (!text) return err::kInvalidArg;
  StringService& s = TheStringService();
  const char16_t* close = s.FindString(text, u"*/");
  if (!close) return err::kOk;
  const struct {
    const char16_t* key;
    std::int32_t type;
  } keys[] = {{u"plat_cpu ", platformtype::kCpu}, {u"plat_os ", platformtype::kOs}, {u"plat_comp ", platformtype::kCompiler}};
  for (const auto& k : keys) {
    const char16_t* at = s.FindString(text, k.key);
    if (!at || at >= close) continue;
    const char16_t* p = at + Length(k.key);
    while (*p == u' ' || *p == u'\t') ++p;
    char16_t value[128];
    std::int32_t n = 0;
    for (; *p && *p != u'\n' && n < 127; ++p) value[n++] = *p;
    value[n] = 0;
    SelectPlatform(k.type, value);
  }
  return err::kOk;
}

// ---- Schemes text ----

ErrorCode ConfigRulesEngine::SaveSchemes(char16_t** text) {
  if (!text) return err::kInvalidArg;
  *text = nullptr;
  IConfigDocument* doc = MakeAs<IConfigDocument>(CreateConfigDocument);
  if (!doc) return err::kOutOfMemory;
  ErrorCode e = doc->Create(
      u"#\n# schemes - build schemes\n#\n# this file is generated, do not edit by hand, use QvConfig configuration "
      u"tool\n#\n");
  for (std::size_t i = 0; e == err::kOk && i < schemes_.size(); ++i) {
    const BuildScheme& scheme = schemes_[i];
    e = doc->SelectSection(u"scheme", 1, static_cast<std::int32_t>(i));
    if (e == err::kOk) e = doc->SetValue(u"name", scheme.name, 0, 0);
    if (e == err::kOk) e = doc->SetValue(u"default", scheme.isDefault ? u"true" : u"false", 0, 0);
    if (e == err::kOk && scheme.macro && scheme.macro[0]) e = doc->SetValue(u"macro", scheme.macro, 0, 0);
    for (std::size_t j = 0; e == err::kOk && j < options_.size(); ++j)
      e = doc->SetInt(options_[j].macro, scheme.flags[j] ? 1 : 0, 0);
  }
  std::int32_t chars = 0;
  if (e == err::kOk) e = doc->GetText(text, &chars);
  doc->Release();
  return e;
}

ErrorCode ConfigRulesEngine::LoadSchemes(const char16_t* text) {
  if (!text) return err::kInvalidArg;
  if (ErrorCode e = Ready()) return e;
  IConfigDocument* doc = MakeAs<IConfigDocument>(CreateConfigDocument);
  if (!doc) return err::kOutOfMemory;
  // The document works on its own copy of the caller's text.
  ErrorCode e = doc->Create(text);
  bool refused = false;
  for (std::int32_t i = 0; e == err::kOk && doc->SelectSection(u"scheme", 0, i) == err::kOk; ++i) {
    char16_t name[256] = {}, macro[256] = {};
    if (doc->GetValue(u"name", name, 256, 0, 0) != err::kOk || !name[0]) continue;
    bool duplicate = false;
    for (const BuildScheme& s : schemes_) duplicate = duplicate || TheStringService().Compare(s.name, name) == 0;
    if (duplicate) {
      refused = true;
      continue;
    }
    BuildScheme scheme{Pool(name), nullptr, {}, 0};
    if (doc->GetValue(u"macro", macro, 256, 0, 0) == err::kOk && macro[0]) scheme.macro = Pool(macro);
    doc->GetBool(u"default", &scheme.isDefault, 0);
    for (std::size_t j = 0; j < options_.size(); ++j) {
      std::int32_t flag = 0;
      if (doc->GetInt(options_[j].macro, &flag, 0) == err::kOk && flag) scheme.flags[j] = 1;
    }
    if (!scheme.name || (macro[0] && !scheme.macro)) {
      e = err::kOutOfMemory;
      break;
    }
    schemes_.push_back(scheme);
  }
  doc->Release();
  SortSchemes();
  return e == err::kOk && refused ? err::kExists : e;
}

}  // namespace qv
