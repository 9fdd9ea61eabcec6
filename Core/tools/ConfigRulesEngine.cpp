/*
 * Reads configuration rules embedded in source texts between #ifdef qv_config and #endif, and
 * answers queries about platforms, build options and build schemes. Texts come in through
 * AddSource or LoadTree; Parse then runs ScanHeader and ParseRules over the new ones, checks
 * directives against the rules::kDirectives table and rebuilds the option list. Platform and
 * option queries read what Parse has stored, so they find nothing before it. Names and values are
 * pointers into the string pool, which the engine holds until its destructor. Errors in the texts
 * collect as messages and make Parse return kParseErrors.
 */
#include "Core/tools/ConfigRulesEngine.h"
#include "Core/base/QvObject.h"

#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <cstdarg>
#include <cstring>

#include "Core/fs/FileSystem.h"
#include "Core/fs/PathService.h"
#include "Core/platform/NativeText.h"
#include "Core/text/ConfigDocument.h"
#include "Core/text/StringPool.h"
#include "Core/text/StringService.h"
#include "Core/text/StringTable.h"
#include "Core/text/TextCodec.h"

namespace qv {

namespace {

using rules::DirectiveRow;
using Cursor = const char16_t*;

constexpr std::int32_t kIdentifierMax = 127;
constexpr std::int32_t kValueMax = 1023;
constexpr std::int32_t kMaxOptions = 32;
constexpr std::int32_t kTreeDepthMax = 32;
constexpr const char16_t* kPlatformContainers[3] = {u"platform_cpu", u"platform_comp", u"platform_os"};

// Runs a factory and trades the component it makes for interface I. The factory's own reference is
// dropped after the query, so the caller has a single Release to make. Null means that the factory
// made nothing or that the component lacks the interface.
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

// Blanks of the rules language: space and TAB.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsLineEnd(char16_t c) { return c == u'\n' || c == u'\r'; }
bool IsIdent(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool StartsWith(Cursor p, Cursor end, const char16_t* word) {
  for (; *word; ++word, ++p)
    if (p >= end || *p != *word) return false;
  return true;
}

// Steps over one line end; CR LF and LF CR count as one.
Cursor StepLineEnd(Cursor p, Cursor end) {
  if (p < end && IsLineEnd(*p)) {
    const char16_t first = *p++;
    // Two equal characters are two line ends: in CR LF LF the first two count as one and the last
    // LF is an empty line of its own.
    if (p < end && IsLineEnd(*p) && *p != first) ++p;
  }
  return p;
}

Cursor SkipBlanks(Cursor p, Cursor end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

// Moves on by at least one character whenever p is before end, which is what lets the line loops
// below terminate.
Cursor NextLine(Cursor p, Cursor end) {
  while (p < end && !IsLineEnd(*p)) ++p;
  return StepLineEnd(p, end);
}

// A word ends a preprocessor keyword when a blank, a line end, the end, "//" or "/*" follows.
bool KeywordEnds(Cursor p, Cursor end) {
  return p >= end || IsBlank(*p) || IsLineEnd(*p) || !*p || StartsWith(p, end, u"//") || StartsWith(p, end, u"/*");
}

// "#", blanks, `word` and a keyword end; returns past the word or null.
Cursor Directive(Cursor p, Cursor end, const char16_t* word) {
  p = SkipBlanks(p, end);
  if (p >= end || *p != u'#') return nullptr;
  p = SkipBlanks(p + 1, end);
  if (!StartsWith(p, end, word)) return nullptr;
  p += std::char_traits<char16_t>::length(word);
  // Without the check on what follows, "#endifx" would pass for "#endif".
  return KeywordEnds(p, end) ? p : nullptr;
}

// An identifier, blanks and "{{": the line opens a raw block.
bool OpensRawBlock(Cursor p, Cursor end) {
  p = SkipBlanks(p, end);
  if (p >= end || !IsIdent(*p)) return false;
  while (p < end && IsIdent(*p)) ++p;
  p = SkipBlanks(p, end);
  return StartsWith(p, end, u"{{");
}

}  // namespace

ConfigRulesEngine::~ConfigRulesEngine() {
  if (messages_) messages_->Release();
  if (pool_) pool_->Release();
}

// Sub-objects are made on first use: every run makes and drops an engine.
ErrorCode ConfigRulesEngine::Ready() {
  // Each object is tested by itself, so a call after a partial failure makes just the one that is
  // still absent.
  if (!messages_) messages_ = MakeAs<IStringTable>(CreateStringTable);
  if (!pool_) pool_ = MakeAs<IStringPool>(CreateStringPool);
  return messages_ && pool_ ? err::kOk : err::kOutOfMemory;
}

const char16_t* ConfigRulesEngine::Pool(const char16_t* s, std::int32_t n) {
  return s && pool_ ? pool_->AddN(s, n) : nullptr;
}

ErrorCode ConfigRulesEngine::AddMessage(const char16_t* text) {
  if (Ready() != err::kOk) return err::kOutOfMemory;
  const std::int32_t entry = messages_->Add(text);
  // Entry numbers of the string table are positive here; zero or less is handled as a failed
  // addition, and no message is then counted.
  if (entry <= 0) return err::kOutOfMemory;
  messageEntries_.push_back(entry);
  return err::kOk;
}

// Formats an error, prefixes it with the path and, if `at` is given, its row and column, and
// stores it as a message. `message` has numbered places such as %1, and argFormats names the
// argument types in the same order, as in u"%s %d". It returns kParseErrors whatever happens, so
// that callers can write return Report(...). `at` must point into source->text.
ErrorCode ConfigRulesEngine::Report(const RulesSourceFile* source, const char16_t* at, const char16_t* message,
                                    const char16_t* argFormats, ...) {
  StringService& s = TheStringService();
  char16_t text[301];
  va_list args;
  va_start(args, argFormats);
  s.FormatMessageV(text, 301, message, argFormats ? argFormats : u"", args);
  va_end(args);
  char16_t line[401];
  const char16_t* path = source ? source->path.c_str() : u"";
  if (source && at) {
    std::int32_t row = 1, column = 1;
    // Positions are counted from the start of the text on each report. For "ab", CR LF, "cd" and
    // `at` on the d: a and b raise the column to 3, the line end gives row 2 column 1, and c makes
    // it column 2.
    for (Cursor p = source->text.c_str(); p < at && *p;) {
      if (IsLineEnd(*p)) {
        p = StepLineEnd(p, at + 1);
        ++row;
        column = 1;
      } else {
        ++p;
        ++column;
      }
    }
    s.Format(line, 401, u"%s (%d col %d) error %s", path, row, column, text);
  } else {
    s.Format(line, 401, u"%s error %s", path, text);
  }
  AddMessage(line);
  return err::kParseErrors;
}

ErrorCode ConfigRulesEngine::CheckArgument(std::intptr_t value) { return value ? err::kOk : err::kInvalidArg; }

ErrorCode ConfigRulesEngine::AddSource(const char16_t* path, const char16_t* text) {
  if (!path || !text) return err::kInvalidArg;
  if (ErrorCode e = Ready()) return e;
  sources_.push_back(RulesSourceFile{path, text, false, {}, {}});
  return err::kOk;
}

// ---- Loading a tree ----

ErrorCode ConfigRulesEngine::LoadTree(const char16_t* path, std::int32_t recursive) {
  if (!path) return err::kInvalidArg;
  if (ErrorCode e = Ready()) return e;
  IFileSystem* fs = MakeAs<IFileSystem>(CreateFileSystem);
  if (!fs) return err::kOutOfMemory;
  ErrorCode e = fs->Open(access::kRead, path, 8);
  VisitedDirs visited;
  if (e == err::kOk) e = ScanDirectory(fs, path, recursive, 0, visited);
  // Reached after a failed Open or scan as well, so the file system object is given back on every
  // path from here.
  fs->Close();
  fs->Release();
  return e;
}

// Loads the wanted files of the current directory of `fs`, then descends if `recursive` is set.
// dirPath must name that same directory: files are opened relative to `fs`, while dirPath supplies
// the paths shown in messages. One `fs` and one `visited` serve the whole recursion.
ErrorCode ConfigRulesEngine::ScanDirectory(IFileSystem* fs, const std::u16string& dirPath, std::int32_t recursive,
                                           std::int32_t depth, VisitedDirs& visited) {
  // A link can lead back into the tree or name a directory twice: each
  // directory is read once, known by its device and inode where it has them.
  char16_t here[1600] = {};
  char native[4096];
  struct stat st {};
  if (fs->GetNativePath(here, 1600) == err::kOk && NativeText::ToUtf8(native, sizeof native, here) == err::kOk &&
      stat(native, &st) == 0) {
    if (!visited.files.insert({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}).second)
      return err::kOk;
  } else {
    // Where there is no usable inode, the path itself is the key. This still stops a repeat of the
    // same path, but two different paths to one directory count as two.
    fs->GetCurrentPath(here, 1600);
    if (!visited.paths.insert(here).second) return err::kOk;
  }

  StringService& s = TheStringService();
  PathService& paths = ThePathService();
  std::vector<std::u16string> dirs, files;
  // Two listings, the first for directories and the second for files. Both are read to the end
  // before anything else happens, since the recursion later moves the current directory of the
  // shared `fs`.
  for (const std::uint32_t flags : {0x1Au, 0x19u}) {
    IDirListing* list = nullptr;
    if (ErrorCode e = fs->ListSimple(&list, nullptr, flags)) return e;
    char16_t name[512];
    while (list && list->NextName(name, 512, nullptr, 0) == err::kOk) (flags == 0x1Au ? dirs : files).emplace_back(name);
    if (list) list->Release();
  }
  // Listings leave out dot files: the marker is asked for by name.
  if (fs->Exists(u".qvcontents") == err::kOk) {
    const std::u16string f = u".qvcontents";
    IConfigDocument* doc = MakeAs<IConfigDocument>(CreateConfigDocument);
    std::int32_t exclude = 0;
    char16_t full[1600];
    paths.Compose(full, 1600, f.c_str(), dirPath.c_str(), nullptr);
    if (doc && doc->OpenFile(full, 0) == err::kOk && doc->SelectSection(u"MenuCfg", 0, 0) == err::kOk)
      doc->GetBool(u"Exclude", &exclude, 0);
    if (doc) doc->Release();
    // An excluded directory drops out with its whole subtree, and that counts as success: neither
    // its files nor its subdirectories are looked at.
    if (exclude) return err::kOk;
  }
  for (const std::u16string& f : files) {
    char16_t ext[64];
    paths.GetExtension(ext, 64, f.c_str());
    bool wanted = false;
    for (const char16_t* known : {u"c", u"cpp", u"asm", u"h", u"hpp", u"cfg"}) wanted = wanted || s.Compare(ext, known) == 0;
    if (!wanted) continue;
    char16_t full[1600];
    paths.Compose(full, 1600, f.c_str(), dirPath.c_str(), nullptr);
    IFile* file = nullptr;
    if (ErrorCode e = fs->OpenStream(access::kRead, f.c_str(), &file, 0)) return e;
    ITextCodec* codec = MakeAs<ITextCodec>(CreateTextCodec);
    char16_t* text = nullptr;
    std::int32_t chars = 0;
    ErrorCode e = codec ? codec->Attach(file, 0, nullptr) : err::kOutOfMemory;
    if (e == err::kOk) e = codec->ReadAllUtf16(&text, &chars);
    if (codec) codec->Release();
    file->Release();
    // Running out of memory ends the scan, unlike the other read failures, which cost one file
    // each.
    if (e == err::kOutOfMemory) return e;
    // A text that cannot be read is reported, and the scan goes on.
    if (e != err::kOk || !text) {
      AddMessage((std::u16string(full) + u" error Source text cannot be read").c_str());
      if (text) FreeObjectMemory(Module::Core, text);
      continue;
    }
    // The source holds the text in a string of its own, so the codec's buffer can be freed right
    // after.
    sources_.push_back(RulesSourceFile{full, text, false, {}, {}});
    FreeObjectMemory(Module::Core, text);
  }
  if (!recursive) return err::kOk;
  // The start directory has depth 0, so files at depth 32 are still loaded and only the descent
  // below them is refused. The result is kOk, but the message makes a later Parse return
  // kParseErrors.
  if (depth >= kTreeDepthMax) {
    AddMessage((dirPath + u" error Directory tree too deep").c_str());
    return err::kOk;
  }
  for (const std::u16string& d : dirs) {
    if (d == u"." || d == u"..") continue;
    if (ErrorCode e = fs->ChangeDir(d.c_str())) return e;
    const std::u16string sub = dirPath + u"/" + d;
    // A failing subdirectory becomes a message and its siblings are still tried. The scan then
    // steps back up, because the next name in `dirs` is relative to this directory.
    if (ErrorCode e = ScanDirectory(fs, sub, recursive, depth + 1, visited); e != err::kOk) {
      char16_t line[1800];
      s.Format(line, 1800, u"%s error Directory scan failed (%08X)", sub.c_str(), e);
      AddMessage(line);
    }
    if (ErrorCode e = fs->ChangeDir(u"..")) return e;
  }
  return err::kOk;
}

// ---- Parsing ----

ErrorCode ConfigRulesEngine::Parse() {
  // Can be called again after more sources have been added: each source is scanned once, while the
  // options are rebuilt from all of them. The first source with an error ends the run before
  // CollectOptions, so the options stay as they were and later sources wait for the next call.
  if (ErrorCode e = Ready()) return e;
  for (RulesSourceFile& source : sources_) {
    if (source.parsed) continue;
    // Set before the scan, so a source that fails is not scanned again and its blocks are not
    // stored twice.
    source.parsed = true;
    if (ErrorCode e = ScanHeader(source)) {
      // An error without a text of its own is named by its code.
      if (e != err::kParseErrors) {
        char16_t line[64];
        TheStringService().Format(line, 64, u"General error code %08X", e);
        AddMessage(line);
      }
      return e;
    }
  }
  ErrorCode e = CollectOptions();
  // Messages from LoadTree or an earlier run count too, so once there is a message no later call
  // returns kOk.
  if (e == err::kOk && !messageEntries_.empty()) e = err::kParseErrors;
  return e;
}

// Walks the text line by line and hands the inside of each config block to ParseRules. Text
// outside such blocks is skipped unread, and a source without any block is not an error.
ErrorCode ConfigRulesEngine::ScanHeader(RulesSourceFile& source) {
  const Cursor text = source.text.c_str();
  const Cursor end = text + source.text.size();
  for (Cursor line = text; line < end;) {
    Cursor after = Directive(line, end, u"ifdef");
    if (after && IsBlank(*after)) {
      after = SkipBlanks(after, end);
      // 9 is the length of "qv_config"; the keyword check keeps a longer name such as "qv_config2"
      // from opening a block.
      if (StartsWith(after, end, u"qv_config") && KeywordEnds(after + 9, end)) {
        const Cursor ifdefLine = line;
        const Cursor begin = NextLine(line, end);
        Cursor q = begin;
        Cursor close = nullptr;
        while (q < end && !close) {
          if (OpensRawBlock(q, end)) {
            // Raw text cannot end the config block.
            q = NextLine(q, end);
            while (q < end && !StartsWith(SkipBlanks(q, end), end, u"}}")) q = NextLine(q, end);
            q = NextLine(q, end);
            continue;
          }
          // The first #endif outside raw text closes the block; conditionals inside it are not
          // counted. `close` points at the "#", so ParseRules gets a range without the directive.
          if (Directive(q, end, u"endif")) close = SkipBlanks(q, end);
          else q = NextLine(q, end);
        }
        // Reported at the #ifdef, since the end of the text would not show which block was left
        // open.
        if (!close) return Report(&source, SkipBlanks(ifdefLine, end), u"Unexpected EOF: Missing #endif", u"");
        if (ErrorCode e = ParseRules(source, begin, close)) return e;
        line = NextLine(close, end);
        continue;
      }
    }
    line = NextLine(line, end);
  }
  return err::kOk;
}

// Parses one config block into source.blocks and source.raws. `p` is the single read position, and
// the lambdas advance it. `open` is the stack of containers not yet closed; its top decides which
// directives are valid. What was stored before an error stays in the source.
ErrorCode ConfigRulesEngine::ParseRules(RulesSourceFile& source, Cursor p, const Cursor end) {
  struct Open {
    const DirectiveRow* row;
    // An index and not a pointer, because adding a nested block can move the elements of
    // source.blocks.
    std::size_t block;
  };
  std::vector<Open> open;
  auto skipSpace = [&] {
    while (p < end && (IsBlank(*p) || IsLineEnd(*p))) ++p;
  };
  // Needs room for max + 1 characters. An identifier that is too long is still read to its end,
  // with the surplus dropped and tooLong set, so `p` does not stop in the middle of a word.
  auto readIdent = [&](char16_t* out, std::int32_t max, bool* tooLong) {
    std::int32_t n = 0;
    *tooLong = false;
    while (p < end && IsIdent(*p)) {
      if (n < max) out[n++] = *p;
      else *tooLong = true;
      ++p;
    }
    out[n] = 0;
    return n;
  };
  // One value of the given type; the text goes into `value`.
  auto readValue = [&](std::int32_t type, std::u16string& value) -> ErrorCode {
    value.clear();
    const Cursor at = p;
    auto put = [&](char16_t c) {
      // The character is added first and then the length is checked, so a value of 1023 characters
      // passes and the 1024th fails.
      value += c;
      return static_cast<std::int32_t>(value.size()) <= kValueMax;
    };
    if (type == rules::valtype::kText) {
      if (p < end && *p == u'"') {
        for (;;) {
          ++p;  // the opening quotation mark
          while (p < end && *p != u'"') {
            // The backslash is stored and the character after it is taken unseen, so \" does not
            // end the text. Escapes stay in the value undecoded.
            if (*p == u'\\' && p + 1 < end) {
              if (!put(*p++)) return Report(&source, at, u"Text value too long", u"");
            }
            if (!put(*p++)) return Report(&source, at, u"Text value too long", u"");
          }
          if (p >= end) return Report(&source, at, u"Unexpected end of quoted text", u"");
          ++p;
          // "a" "b" on following lines reads as one text.
          Cursor q = p;
          while (q < end && (IsBlank(*q) || IsLineEnd(*q))) ++q;
          if (q < end && *q == u'"') {
            p = q;
            continue;
          }
          return err::kOk;
        }
      }
      while (p < end && !IsBlank(*p) && !IsLineEnd(*p) && *p != u',')
        if (!put(*p++)) return Report(&source, at, u"Text value too long", u"");
      return err::kOk;
    }
    if (type == rules::valtype::kDecimal) {
      if (p >= end || !IsDigit(*p)) return Report(&source, at, u"Expecting decimal number", u"");
      // A dot belongs to the number only if a digit follows: "1.20.3" is read whole, while "12."
      // stops before the dot.
      while (p < end && (IsDigit(*p) || (*p == u'.' && p + 1 < end && IsDigit(p[1]))))
        if (!put(*p++)) return Report(&source, at, u"Identifier too long", u"");
      return err::kOk;
    }
    // A dot with no identifier character after it is a value by itself; otherwise the general rule
    // below applies, which needs an identifier character first.
    if (type == rules::valtype::kDottedOrDot && p < end && *p == u'.' && !(p + 1 < end && IsIdent(p[1]))) {
      ++p;
      value = u".";
      return err::kOk;
    }
    if (p >= end || !IsIdent(*p)) return Report(&source, at, u"Expecting identifier", u"");
    // For the dotted types "a.b.c" is one value; a plain identifier stops before the first dot.
    const bool dotted = type != rules::valtype::kIdentifier;
    while (p < end && (IsIdent(*p) || (dotted && *p == u'.' && p + 1 < end && IsIdent(p[1]))))
      if (!put(*p++)) return Report(&source, at, u"Identifier too long", u"");
    return err::kOk;
  };

  for (;;) {
    skipSpace();
    if (p >= end) break;
    if (StartsWith(p, end, u"//")) {
      while (p < end && !IsLineEnd(*p)) ++p;
      continue;
    }
    if (*p == u'}') {
      if (open.empty()) return Report(&source, p, u"Unexpected block close", u"");
      // Closing braces carry no name, so each one closes the innermost open container.
      open.pop_back();
      ++p;
      continue;
    }
    const Cursor at = p;
    char16_t ident[kIdentifierMax + 1];
    bool tooLong = false;
    if (!readIdent(ident, kIdentifierMax, &tooLong)) return Report(&source, at, u"Expecting identifier", u"");
    if (tooLong) return Report(&source, at, u"Identifier too long", u"");
    skipSpace();
    // Raw blocks are accepted at any depth and their names are not looked up in the directive
    // table.
    if (StartsWith(p, end, u"{{")) {
      p = StepLineEnd(SkipBlanks(p + 2, end), end);
      const Cursor textStart = p;
      Cursor q = p;
      while (q < end && !StartsWith(SkipBlanks(q, end), end, u"}}")) q = NextLine(q, end);
      if (q >= end) return Report(&source, at, u"Unexpected EOF: Missing section end: }}", u"");
      const char16_t* name = Pool(ident);
      // Only a "}}" that comes first on its line ends the text, and the last line end is kept: for
      // "abc" on one line and "}}" on the next, 4 characters are stored.
      const char16_t* text = Pool(textStart, static_cast<std::int32_t>(q - textStart));
      if (!name || !text) return err::kOutOfMemory;
      source.raws.push_back({name, text});
      p = StepLineEnd(SkipBlanks(q, end) + 2, end);
      continue;
    }
    // Root directives have parent 0. The lookup uses name and parent together, so one name can
    // mean different directives in different containers.
    const std::int32_t parent = open.empty() ? 0 : open.back().row->id;
    const DirectiveRow* row = nullptr;
    for (const DirectiveRow& r : std::span(rules::kDirectives, rules::kDirectiveCount))
      if (!row && r.parent == parent && TheStringService().Compare(r.name, ident) == 0) row = &r;
    if (!row)
      return Report(&source, at, u"Config directive '%1' not known at '%2'", u"%s %s", static_cast<const char16_t*>(ident),
                    open.empty() ? u"(root)" : open.back().row->fullName);
    if (row->kind == rules::kind::kContainer) {
      if (p >= end || *p != u'{') return Report(&source, p, u"Expecting block open", u"");
      ++p;
      // Each opening of a container makes a new block, even for a container seen before; this is
      // what block indexes in the queries count. A nested container gets its own entry and not a
      // place inside its parent's.
      source.blocks.push_back({row, {}});
      open.push_back({row, source.blocks.size() - 1});
      continue;
    }
    RulesBlock& block = source.blocks[open.back().block];
    // A directive repeated within a block extends its existing record. The pointer stays valid
    // through the loop below, which adds no records.
    RulesRecord* record = nullptr;
    for (RulesRecord& r : block.records)
      if (r.row == row) record = &r;
    if (!record) {
      block.records.push_back({row, {}, {}});
      record = &block.records.back();
    }
    for (;;) {
      // A group always takes five slots, the unused ones null, so group g starts at values[5 * g]
      // and counts[g] tells how many are set. For "a b, c" the counts are 2 and 1, with c at
      // values[5]. Table rows must therefore not allow more than five values.
      const char16_t* set[5] = {};
      std::int32_t n = 0;
      for (;;) {
        p = SkipBlanks(p, end);
        // Only a line end, a comma or the end of the range finishes a group; anything else, a
        // closing brace or "//" included, is handled as a further value.
        if (p >= end || IsLineEnd(*p) || *p == u',') break;
        if (n == row->maxValues)
          return Report(&source, p, u"Too much subvals, only '%1' value(s) allowed", u"%d", row->maxValues);
        std::u16string value;
        if (ErrorCode e = readValue(row->values[n].type, value)) return e;
        if (!(set[n++] = Pool(value.c_str()))) return err::kOutOfMemory;
      }
      if (n < row->minValues)
        return Report(&source, p, u"Missing subval '%1' at '%2' (%3 value(s) required)", u"%s %s %d",
                      row->values[n].name, row->fullName, row->minValues);
      // Only list directives may have more than one group. The record is shared within the block,
      // so this catches both a comma and a second use of the directive.
      if (!record->counts.empty() && row->kind != rules::kind::kList)
        return Report(&source, at, u"Configuration directive '%1' is not a container", u"%s", row->fullName);
      record->counts.push_back(n);
      record->values.insert(record->values.end(), set, set + 5);
      if (p < end && *p == u',') {
        ++p;
        // Crosses line ends, so a list can go on in the next line after its comma.
        skipSpace();
        continue;
      }
      break;
    }
  }
  if (!open.empty())
    return Report(&source, p, u"Unexpected end of config rules (%1 block openned)", u"%d",
                  static_cast<std::int32_t>(open.size()));
  return err::kOk;
}

ErrorCode ConfigRulesEngine::CollectOptions() {
  // A scheme's flags are by option position: they move with their options.
  const std::vector<BuildSchemeOption> before = std::move(options_);
  options_.clear();
  for (const RulesSourceFile& source : sources_)
    for (const RulesBlock& block : source.blocks) {
      if (TheStringService().Compare(block.row->fullName, u"build_scheme_opt") != 0) continue;
      const char16_t* name = FirstValue(block, u"name");
      const char16_t* macro = FirstValue(block, u"macro");
      // An option needs both to appear in the headers.
      if (!name || !macro) continue;
      // BuildScheme::flags has a place for kMaxOptions options, so surplus ones are reported and
      // left out rather than given a position.
      if (static_cast<std::int32_t>(options_.size()) == kMaxOptions) {
        Report(&source, nullptr, u"Too many build options, only '%1' allowed", u"%d", kMaxOptions);
        continue;
      }
      options_.push_back({name, macro});
    }
  // Must come before the flags are moved, because it settles the final positions. Options with
  // equal names keep their source order.
  std::stable_sort(options_.begin(), options_.end(), [](const BuildSchemeOption& a, const BuildSchemeOption& b) {
    return TheStringService().Compare(a.name, b.name) < 0;
  });
  for (BuildScheme& scheme : schemes_) {
    // Example: the old list is {b} with flag 1, and a new option a sorts before it. The list
    // becomes {a, b} and the flags {0, 1}. New options start at 0, and flags of vanished ones are
    // dropped.
    std::int32_t flags[kMaxOptions] = {};
    for (std::size_t i = 0; i < options_.size(); ++i)
      for (std::size_t j = 0; j < before.size(); ++j)
        if (TheStringService().Compare(options_[i].name, before[j].name) == 0) {
          flags[i] = scheme.flags[j];
          break;
        }
    std::memcpy(scheme.flags, flags, sizeof flags);
  }
  return err::kOk;
}

// ---- Queries ----

const DirectiveRow* ConfigRulesEngine::RowById(std::int32_t id) {
  // The index is built on first use. Id 0 stands for the root in the parent fields and has no row,
  // so it gives null.
  if (!byIdBuilt_) {
    for (const DirectiveRow& r : std::span(rules::kDirectives, rules::kDirectiveCount)) byId_[r.id] = &r;
    byIdBuilt_ = true;
  }
  return id > 0 && id < 64 ? byId_[id] : nullptr;
}

// Finds the index-th block whose records belong to the given container, across all sources in the
// order they were added. Blocks without records are passed over and take no index. *count is
// written only when the search runs to the end.
const ConfigRulesEngine::RulesBlock* ConfigRulesEngine::CountedBlock(const char16_t* containerFullName,
                                                                     std::int32_t index, std::int32_t* count) {
  std::int32_t n = 0;
  for (const RulesSourceFile& source : sources_)
    for (const RulesBlock& block : source.blocks) {
      bool counted = false;
      for (const RulesRecord& r : block.records) {
        const DirectiveRow* parent = RowById(r.row->parent);
        counted = counted || (parent && TheStringService().Compare(parent->fullName, containerFullName) == 0);
      }
      if (!counted) continue;
      if (n++ == index) return &block;
    }
  if (count) *count = n;
  return nullptr;
}

// Gives the first value of the first group. Null covers both an absent directive and one written
// without a value.
const char16_t* ConfigRulesEngine::FirstValue(const RulesBlock& block, const char16_t* directiveName) {
  for (const RulesRecord& r : block.records)
    if (TheStringService().Compare(r.row->name, directiveName) == 0 && !r.values.empty()) return r.values[0];
  return nullptr;
}

std::int32_t ConfigRulesEngine::CountBlocks(const char16_t* containerFullName) {
  if (!containerFullName) return err::kInvalidArg;
  std::int32_t n = 0;
  // Index -1 matches no block, so the search runs through all of them and fills in the count.
  CountedBlock(containerFullName, -1, &n);
  return n;
}

ErrorCode ConfigRulesEngine::DirectiveValue(const char16_t* containerFullName, const char16_t* directiveName,
                                            std::int32_t blockIndex, const char16_t** value) {
  if (!containerFullName || !directiveName || !value) return err::kInvalidArg;
  *value = nullptr;
  const RulesBlock* block = blockIndex >= 0 ? CountedBlock(containerFullName, blockIndex, nullptr) : nullptr;
  if (!block) return err::kFileNotFound;
  *value = FirstValue(*block, directiveName);
  return *value ? err::kOk : err::kFileNotFound;
}

std::int32_t ConfigRulesEngine::PlatformCount(std::int32_t type) {
  if (type < 0 || type > 2) return err::kInvalidArg;
  return CountBlocks(kPlatformContainers[type]);
}

ErrorCode ConfigRulesEngine::PlatformCname(std::int32_t type, std::int32_t index, const char16_t** cname) {
  if (!cname) return err::kInvalidArg;
  *cname = nullptr;
  if (type < 0 || type > 2) return err::kInvalidArg;
  return DirectiveValue(kPlatformContainers[type], u"cname", index, cname);
}

// Gives whatever SelectPlatform stored last for this type. The result is kOk whether or not a
// selection was made.
ErrorCode ConfigRulesEngine::SelectedPlatform(std::int32_t type, const char16_t** cname) {
  if (!cname || type < 0 || type > 2) return err::kInvalidArg;
  *cname = selected_[type];
  return err::kOk;
}

std::int32_t ConfigRulesEngine::FindPlatformBlock(std::int32_t type, const char16_t* cname) {
  const std::int32_t count = PlatformCount(type);
  for (std::int32_t i = 0; i < count; ++i) {
    const char16_t* c = nullptr;
    if (PlatformCname(type, i, &c) == err::kOk && TheStringService().Compare(c, cname) == 0) return i;
  }
  return -1;
}

ErrorCode ConfigRulesEngine::SelectPlatform(std::int32_t type, const char16_t* cname) {
  if (!cname || type < 0 || type > 2) return err::kInvalidArg;
  // Compares names in block order, so if two blocks share a cname the first one is used.
  const std::int32_t i = FindPlatformBlock(type, cname);
  if (i < 0) return err::kFileNotFound;
  // Stores the pooled name from the block and not the caller's pointer, so the selection does not
  // depend on how long the caller keeps its string.
  return PlatformCname(type, i, &selected_[type]);
}

ErrorCode ConfigRulesEngine::PlatformName(std::int32_t type, const char16_t* cname, PlatformNameRecord* record) {
  if (!cname || !record || type < 0 || type > 2) return err::kInvalidArg;
  const std::int32_t i = FindPlatformBlock(type, cname);
  if (i < 0) return err::kFileNotFound;
  return DirectiveValue(kPlatformContainers[type], u"name", i, &record->name);
}

ErrorCode ConfigRulesEngine::GetOption(std::int32_t index, BuildOptionRecord* record) {
  if (!record) return err::kInvalidArg;
  // The caller has to fill in record->version before the call; it is checked before anything is
  // written.
  if (!VersionSupported(record->version)) return err::kBadVersion;
  if (index < 0 || index >= OptionCount()) return err::kFileNotFound;
  record->name = options_[static_cast<std::size_t>(index)].name;
  record->macro = options_[static_cast<std::size_t>(index)].macro;
  return err::kOk;
}

std::int32_t ConfigRulesEngine::OptionCount() { return static_cast<std::int32_t>(options_.size()); }

std::int32_t ConfigRulesEngine::FindOption(const char16_t* name) const {
  for (std::size_t i = 0; i < options_.size(); ++i)
    if (TheStringService().Compare(options_[i].name, name) == 0) return static_cast<std::int32_t>(i);
  return -1;
}

// ---- Schemes ----

void ConfigRulesEngine::SortSchemes() {
  std::stable_sort(schemes_.begin(), schemes_.end(), [](const BuildScheme& a, const BuildScheme& b) {
    return TheStringService().Compare(a.name, b.name) < 0;
  });
}

ErrorCode ConfigRulesEngine::AddScheme(const char16_t* name) {
  if (!name) return err::kInvalidArg;
  if (ErrorCode e = Ready()) return e;
  for (const BuildScheme& s : schemes_)
    if (TheStringService().Compare(s.name, name) == 0) return err::kExists;
  const char16_t* pooled = Pool(name);
  if (!pooled) return err::kOutOfMemory;
  schemes_.push_back(BuildScheme{pooled, nullptr, {}, 0});
  // Sorting can move existing schemes, so indexes obtained before an addition may afterwards mean
  // other schemes.
  SortSchemes();
  return err::kOk;
}

std::int32_t ConfigRulesEngine::SchemeCount() { return static_cast<std::int32_t>(schemes_.size()); }

ErrorCode ConfigRulesEngine::SetSchemeOption(std::int32_t schemeIndex, const char16_t* optionName,
                                             const char16_t* value) {
  if (!optionName) return err::kInvalidArg;
  const std::int32_t option = FindOption(optionName);
  if (schemeIndex < 0 || schemeIndex >= SchemeCount() || option < 0) return err::kFileNotFound;
  // Null and "0" clear the flag; every other text sets it, the empty one included. GetSchemeOption
  // therefore gives back "1" or "0" and not the text passed in.
  schemes_[static_cast<std::size_t>(schemeIndex)].flags[option] =
      value && TheStringService().Compare(value, u"0") != 0 ? 1 : 0;
  return err::kOk;
}

ErrorCode ConfigRulesEngine::GetSchemeOption(std::int32_t schemeIndex, const char16_t* optionName, char16_t* dst,
                                             std::int32_t dstChars) {
  if (!optionName) return err::kInvalidArg;
  const std::int32_t option = FindOption(optionName);
  if (schemeIndex < 0 || schemeIndex >= SchemeCount() || option < 0) return err::kFileNotFound;
  return TheStringService().Copy(dst, dstChars, schemes_[static_cast<std::size_t>(schemeIndex)].flags[option] ? u"1" : u"0");
}

ErrorCode ConfigRulesEngine::RemoveScheme(std::int32_t index) {
  if (index < 0 || index >= SchemeCount()) return err::kFileNotFound;
  // Schemes behind the removed one move down by one index.
  schemes_.erase(schemes_.begin() + index);
  return err::kOk;
}

ErrorCode ConfigRulesEngine::SetScheme(std::int32_t index, const BuildSchemeRecord* record) {
  if (index < 0 || index >= SchemeCount()) return err::kFileNotFound;
  if (!record || !record->name) return err::kInvalidArg;
  // The scheme's own entry is left out of the comparison, so it can be saved again under its
  // present name.
  for (std::int32_t i = 0; i < SchemeCount(); ++i)
    if (i != index && TheStringService().Compare(schemes_[static_cast<std::size_t>(i)].name, record->name) == 0)
      return err::kExists;
  BuildScheme& s = schemes_[static_cast<std::size_t>(index)];
  // Both strings are pooled before the scheme is touched, so running out of memory leaves it
  // unchanged. A null macro is valid and clears the old one.
  const char16_t* name = Pool(record->name);
  const char16_t* macro = record->macro ? Pool(record->macro) : nullptr;
  if (!name || (record->macro && !macro)) return err::kOutOfMemory;
  s.name = name;
  s.macro = macro;
  // Clearing all flags first keeps at most one scheme as the default. Saving the default scheme
  // with isDefault 0 leaves none.
  if (record->isDefault)
    for (BuildScheme& other : schemes_) other.isDefault = 0;
  s.isDefault = record->isDefault ? 1 : 0;
  return err::kOk;
}

ErrorCode ConfigRulesEngine::GetScheme(std::int32_t index, BuildSchemeRecord* record) {
  if (!record) return err::kInvalidArg;
  if (index < 0 || index >= SchemeCount()) return err::kFileNotFound;
  const BuildScheme& s = schemes_[static_cast<std::size_t>(index)];
  record->name = s.name;
  record->macro = s.macro;
  record->isDefault = s.isDefault;
  return err::kOk;
}

ErrorCode ConfigRulesEngine::GetMessage(std::int32_t index, char16_t* dst, std::int32_t dstChars) {
  if (index < 0 || index >= MessageCount()) {
    // The buffer gets an empty text on a bad index, so a caller that ignores the result does not
    // show old contents.
    BoundedCopy(dst, dstChars, u"");
    return err::kFileNotFound;
  }
  return TheStringService().Copy(dst, dstChars, messages_->Get(messageEntries_[static_cast<std::size_t>(index)]));
}

std::int32_t ConfigRulesEngine::MessageCount() { return static_cast<std::int32_t>(messageEntries_.size()); }

void CreateConfigRulesEngine(IComponentInfo** out) { *out = NewObject<ConfigRulesEngine>(); }

}  // namespace qv
