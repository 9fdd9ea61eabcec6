/*
 * Drives the assembler from the command line. Run sets up the parser and console, answers the
 * version option and prints the banner, then WalkOptions takes the tokens in order and stores
 * names and switches in members that Assemble reads afterwards. Help and listing options act as
 * soon as they are met and end the walk, so what follows them is not looked at. Errors are printed
 * through RuntimeError and RuntimeErrorCode, which set failed_; that flag, not the walk's result,
 * decides the exit status.
 */
#include "asm/ConsoleAssembler.h"

#include "Core/base/KernelHooks.h"
#include "Core/base/QvObject.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IStringService.h"
#include "Core/platform/BoundedCopy.h"
#include "asm/IEmitFilter.h"

namespace kroma {

namespace {

namespace err = qv::err;

constexpr const char16_t* kVersionLine = u"6510 family console crossassembler version 1.00.1086\n";
constexpr std::int32_t kArgumentChars = 2048;
constexpr std::int32_t kOptionChars = 512;
constexpr std::int32_t kAliasChars = 256;
// Holds the longest help key: 11 characters of prefix, up to 255 of topic and the terminator make
// 267.
constexpr std::int32_t kKeyChars = 300;

// The message keys of the runtime-error kinds, by kind.
const char16_t* KindKey(std::int32_t kind) {
  // A new kind needs a case here, since RuntimeError prints by the key it gets back; numbers
  // without one, such as 5, give null.
  switch (kind) {
    case 1: return u"%@ErrRuntime_syntax";
    case 2: return u"%@ErrRuntime_unknown_option";
    case 3: return u"%@ErrRuntime_unknown_help_topic";
    case 4: return u"%@ErrRuntime_missing_parameter";
    case 6: return u"%@ErrRuntime_cmd_line";
    case 7: return u"%@ErrRuntime_invalid_emit_format";
    case 8: return u"%@ErrRuntime_source_not_found";
    case 9: return u"%@ErrRuntime_cant_create_dst";
    case 10: return u"%@ErrRuntime_not_regular_file";
    case 11: return u"%@ErrRuntime_cant_open_source";
    default: return nullptr;
  }
}

bool Same(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  // Equal when both texts ended together: "ab" against "abc" stops at the terminator and c, and
  // differs.
  return *a == *b;
}

// The class of the first emit filter whose alias is `alias` (case-sensitive)
// and its description; 0 when none has it.
qv::ClassId FilterByAlias(const char16_t* alias, EmitFilterInfo* info) {
  qv::IQvKernel* kernel = qv::Services().kernel;
  // Indexes run up until the kernel returns no class. When 0 is returned, info may still describe
  // the last filter tried, so callers must test the result first.
  for (std::int32_t index = 0;; ++index) {
    const qv::ClassId classId = kernel->EnumClasses(kCategoryEmitFilter, index);
    if (!classId) return 0;
    qv::QvPtr<IEmitFilter> filter;
    kernel->CreateInstance(filter.OutVoid(), classId, kIidEmitFilter);
    // A class that cannot be created is passed over rather than ending the search.
    if (!filter) continue;
    *info = {};
    // The description is cleared and given its version again for each filter, so nothing left by
    // the previous one can match.
    info->version = qv::kVersion100;
    filter->GetInfo(info);
    // The texts are static: they outlive the filter object.
    if (info->alias && Same(info->alias, alias)) return classId;
  }
}

}  // namespace

ConsoleAssembler::ConsoleAssembler() {
  // No error code is asked for, so the list may be null and its users test it.
  if (!Registering()) includeList_ = Make<qv::IStringTable>(qv::kClsStringTable);
}

ConsoleAssembler::~ConsoleAssembler() {
  // Run drops the console when attaching fails, so one still held here has been attached.
  if (console_) console_->Detach();
}

qv::AppRunFlags ConsoleAssembler::GetRunFlags() {
  qv::RecordError(err::kOk);
  return qv::apprun::kDefault | qv::apprun::kRunnable;
}

void ConsoleAssembler::Print(const char16_t* text) { console_->Write(text, 0); }

// Reports and returns: whether the run goes on is the caller's decision. The argument is passed as
// data for %s, so percent signs in a file name are not taken as formatting.
void ConsoleAssembler::RuntimeError(Kind kind, bool footer, const char16_t* argument) {
  failed_ = true;
  Print(u"kroma: ");
  console_->PrintMessage(KindKey(kind), u"%s", argument ? argument : u"");
  // The footer ends with its own line feed; without it the line is ended here.
  if (footer) console_->Printf(u"\n\n%@Help_CmdLn_ErrorFooter");
  else Print(u"\n");
}

void ConsoleAssembler::RuntimeErrorCode(qv::ErrorCode code) {
  failed_ = true;
  Print(u"kroma: ");
  console_->PrintMessage(u"%@ErrRuntime_code", u"%08X", code);
  Print(u"\n");
}

// The exit status is 0 or 1, whatever error code lay behind a failure.
std::int32_t ConsoleAssembler::Run() {
  qv::ErrorCode rc = err::kOk;
  parser_ = Make<qv::ICommandLineParser>(qv::kClsCommandLineParser, &rc);
  if (parser_) console_ = Make<qv::IConsoleWindow>(qv::kClsConsoleWindow, &rc);
  if (console_) {
    parser_->UseProcessCommandLine();
    rc = console_->Attach(0);
  }
  // Without a console the failure goes to a message box. The services may be missing too, hence
  // the tests; without the string service the box text stays empty.
  if (rc != err::kOk) {
    qv::IQvKernel* kernel = qv::Services().kernel;
    qv::IStringService* strings = qv::Services().strings;
    char16_t text[kKeyChars] = {};
    if (strings) strings->FormatMessage(text, kKeyChars, u"%@ErrInit_text_console", u"%08X", rc);
    if (kernel) kernel->MessageBox(text, u"@ErrInit_caption", qv::msgbox::kIconErrorFront);
    console_.Reset();
    parser_.Reset();
    // The code's low byte, which is all a POSIX exit status keeps, may be 0.
    return 1;
  }

  // Of the parser's error bits this one alone ends the run here, before any option is considered.
  if (parser_->GetErrorBits() & qv::cmderr::kFileAccess) {
    char16_t text[kArgumentChars] = {};
    parser_->GetErrorText(text, kArgumentChars);
    RuntimeError(kCmdLine, true, text);
    return 1;
  }
  // Looked up ahead of the walk, so it wins over other options and over a source name.
  if (parser_->FindOption(u"version") == err::kOk) {
    Print(kVersionLine);
    return 0;
  }
  // Also looked up early, because the banner must come out before anything the walk prints.
  if (parser_->FindOption(u"nologo") != err::kOk) {
    Print(kVersionLine);
    Print(qv::ComponentDefaults::kMakerCopyright);
    Print(u"\n\n");
  }
  // False means the request was answered or refused during the walk. An earlier error that did not
  // stop the walk still lets the source be assembled, but the exit status is then 1.
  if (WalkOptions()) {
    if (sourceName_[0]) Assemble();
    else console_->Printf(u"%@Help_CmdLn_Main\n");
  }
  qv::RecordError(err::kOk);
  return failed_ ? 1 : 0;
}

// False covers both a missing and an overlong parameter; tooLong tells them apart. The buffer is
// emptied either way, so no cut text is used as a name.
bool ConsoleAssembler::ReadParameter(char16_t* buf, std::int32_t chars, bool* tooLong) {
  *tooLong = false;
  const std::int32_t rc = parser_->GetParameter(buf, chars, 0, 0);
  if (rc == err::kOk) return true;
  if (rc == err::kBufferTooSmall) *tooLong = true;
  // A following option is left in place and is not a parameter.
  buf[0] = 0;
  return false;
}

bool ConsoleAssembler::WalkOptions() {
  // Rewinds, so the walk does not depend on where the lookups in Run left the parser.
  parser_->Seek(0);
  for (;;) {
    const std::int32_t kind = parser_->PeekKind();
    if (kind == qv::tokenkind::kNone) return true;
    bool tooLong = false;
    if (kind == qv::tokenkind::kPlain) {
      char16_t argument[kArgumentChars] = {};
      ReadParameter(argument, kArgumentChars, &tooLong);
      if (tooLong) {
        RuntimeErrorCode(err::kBufferTooSmall);
        return false;
      }
      // One source per run: a second plain argument is a syntax error.
      if (sourceName_[0]) {
        RuntimeError(kSyntax, true, argument);
        return false;
      }
      if (qv::BoundedCopy(sourceName_, kNameChars, argument) != err::kOk) {
        // Cleared so that a cut name cannot pass for the source.
        sourceName_[0] = 0;
        RuntimeErrorCode(err::kBufferTooSmall);
        return false;
      }
      continue;
    }

    char16_t name[kOptionChars] = {};
    if (parser_->GetOptionName(name, kOptionChars) != err::kOk) {
      RuntimeErrorCode(err::kBufferTooSmall);
      return false;
    }
    // This and the next three options end the walk without assembling, even if a source was
    // already given. The exit status stays 0 unless something failed.
    if (Same(name, u"formats")) {
      ListFormats();
      return false;
    }
    if (Same(name, u"info")) {
      ShowFormat();
      return false;
    }
    if (Same(name, u"h") || Same(name, u"help")) {
      console_->Printf(u"%@Help_CmdLn_Main\n");
      return false;
    }
    if (Same(name, u"help-detail")) {
      ShowHelpTopic();
      return false;
    }
    if (Same(name, u"e") || Same(name, u"emit")) {
      if (!ChooseEmit()) return false;
    } else if (Same(name, u"o") || Same(name, u"output")) {
      if (!ReadParameter(outputName_, kNameChars, &tooLong)) {
        if (tooLong) {
          RuntimeErrorCode(err::kBufferTooSmall);
          return false;
        }
        // The walk goes on with an empty outputName_, for which Assemble derives the name from the
        // source; failed_ stays set all the same.
        RuntimeError(kMissingParameter, false, u"output file name");
      }
    } else if (Same(name, u"nologo")) {
      // Acted before the walk.
    } else if (Same(name, u"dump")) {
      // Without this option a successful run also deletes an existing symbol file of the same base
      // name.
      dump_ = 1;
    } else if (Same(name, u"i") || Same(name, u"include")) {
      char16_t directory[kNameChars] = {};
      if (!ReadParameter(directory, kNameChars, &tooLong)) {
        if (tooLong) {
          RuntimeErrorCode(err::kBufferTooSmall);
          return false;
        }
        RuntimeError(kMissingParameter, false, u"include path");
      }
      char16_t vfs[kNameChars];
      char16_t absolute[kNameChars];
      qv::IPathService* paths = qv::Services().paths;
      // Resolved here because Assemble hands the list's entries to the assembler as they stand.
      qv::ErrorCode rc = paths->ToVfsPath(vfs, kNameChars, directory);
      if (rc == err::kOk) rc = paths->MakeAbsolute(absolute, kNameChars, vfs, nullptr);
      if (rc != err::kOk) {
        RuntimeErrorCode(rc);
        return false;
      }
      if (includeList_) includeList_->Add(absolute);
    } else if (Same(name, u"safe")) {
      // Makes Assemble ask before it replaces an existing output.
      overwrite_ = 0;
    } else {
      RuntimeError(kUnknownOption, true, name);
      return false;
    }
  }
}

void ConsoleAssembler::ListFormats() {
  qv::IQvKernel* kernel = qv::Services().kernel;
  console_->Printf(u"%@Help_FormatList_Header");
  for (std::int32_t index = 0;; ++index) {
    const qv::ClassId classId = kernel->EnumClasses(kCategoryEmitFilter, index);
    if (!classId) break;
    qv::QvPtr<IEmitFilter> filter = Make<IEmitFilter>(classId);
    if (!filter) continue;
    EmitFilterInfo info{};
    info.version = qv::kVersion100;
    filter->GetInfo(&info);
    // The alias is padded to 8 columns but not cut: one of 3 characters is followed by 6 spaces in
    // all.
    console_->PrintMessage(u"%@Help_FormatList_List\n", u"%-8s %s", info.alias, info.briefTitle);
  }
  console_->Printf(u"%@Help_FormatList_Footer");
}

void ConsoleAssembler::ShowFormat() {
  char16_t alias[kAliasChars] = {};
  bool tooLong = false;
  if (!ReadParameter(alias, kAliasChars, &tooLong)) {
    if (tooLong) RuntimeErrorCode(err::kBufferTooSmall);
    else RuntimeError(kMissingParameter, false, u"format alias");
    return;
  }
  // Printed before the lookup, so the header also stands above the message for an unknown format.
  console_->PrintMessage(u"%@Help_FormatDetails_Header", u"%s", alias);
  EmitFilterInfo info{};
  if (FilterByAlias(alias, &info)) {
    // Word wrap is wanted for the description alone; the saved flags are put back before the line
    // is ended.
    const std::uint32_t flags = console_->GetFlags();
    console_->SetFlags(flags | qv::winflag::kWordWrap, 0xFFFFFFFFu);
    Print(info.description ? info.description : u"");
    console_->SetFlags(flags, 0xFFFFFFFFu);
    Print(u"\n");
    return;
  }
  // A format asked for that no filter has is a failed request.
  failed_ = true;
  console_->PrintMessage(u"%@Help_FormatDetails_Error", u"%s", alias);
  Print(u"\n");
}

void ConsoleAssembler::ShowHelpTopic() {
  char16_t topic[kAliasChars] = {};
  bool tooLong = false;
  if (!ReadParameter(topic, kAliasChars, &tooLong)) {
    if (tooLong) RuntimeErrorCode(err::kBufferTooSmall);
    else RuntimeError(kMissingParameter, false, u"help-detail");
    return;
  }
  // The topic becomes the tail of a message key: "emit" asks for Help_CmdLn_emit.
  char16_t key[kKeyChars] = u"Help_CmdLn_";
  qv::IStringService* strings = qv::Services().strings;
  if (strings->Cat(key, kKeyChars, topic) != err::kOk) {
    RuntimeErrorCode(err::kBufferTooSmall);
    return;
  }
  // A key without a text translates to itself.
  const char16_t* text = strings->Translate(key);
  if (!text || Same(text, key)) {
    RuntimeError(kUnknownHelpTopic, true, topic);
    return;
  }
  Print(text);
}

// The alias is resolved during the walk, so an unknown format is refused before any file is
// opened. emitClass_ changes only on a match, and a later emit option replaces an earlier one.
bool ConsoleAssembler::ChooseEmit() {
  char16_t alias[kAliasChars] = {};
  bool tooLong = false;
  if (!ReadParameter(alias, kAliasChars, &tooLong)) {
    if (tooLong) {
      RuntimeErrorCode(err::kBufferTooSmall);
      return false;
    }
    RuntimeError(kMissingParameter, false, u"emit");
  }
  EmitFilterInfo info{};
  if (const qv::ClassId classId = FilterByAlias(alias, &info)) {
    emitClass_ = classId;
    return true;
  }
  RuntimeError(kInvalidEmitFormat, true, alias);
  return false;
}

void CreateConsoleAssembler(qv::IComponentInfo** out) {
  if (out) *out = qv::NewObject<ConsoleAssembler>();
}

}  // namespace kroma
