/*
 * Splits a command line into tokens and reads options and parameters from them. SetCommandLine
 * runs the tokenizer, which replaces a token @name by the tokens of that file; the texts sit in a
 * string table, their quoted and consumed marks in a parallel array. The reading methods share a
 * cursor, position_ and inCluster_: PeekKind classifies the current token, GetOptionName and
 * GetParameter consume it, and Parse drives them against an array of descriptors. The first error
 * fixes errorText_ and sets bits in statusWord_. A new line is accepted only after Clear.
 */
#include "Core/console/CommandLineParser.h"
#include "Core/base/QvObject.h"

#include <algorithm>
#include <cstring>

#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ITextCodec.h"
#include "Core/interfaces/ServicePointers.h"

namespace qv {
namespace {

constexpr std::int32_t kPathChars = 1600;
constexpr std::int32_t kOptionNameChars = 1024;
constexpr std::int32_t kCollectChars = 2048;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool SameText(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  // Equal only when both texts end together: "ab" against "abc" compares the terminator with 'c'
  // here.
  return *a == *b;
}

// The texts of the error bits, in bit order from 0x8000000 on.
const char16_t* ErrorTemplate(std::uint32_t bit) {
  switch (bit) {
    case cmderr::kFileAccess: return u"error accessing command file '%s'";
    case cmderr::kFileNotFound: return u"command file '%s' nout found";
    case cmderr::kRecursion: return u"command file recurse detected";
    case cmderr::kUnknownOption: return u"option '%s' unknown";
    case cmderr::kSyntax: return u"synatx error near '%s'";
    case cmderr::kMissingParameter: return u"missing parameter for option '%s'";
    default: return u"Bad component usage (calling program problem)";
  }
}

}  // namespace

void CommandLineParser::CreateFn(IComponentInfo** out) {
  CommandLineParser* p = NewObject<CommandLineParser>();
  *out = p ? p->Descriptor() : nullptr;
}

CommandLineParser::CommandLineParser() {
  if (Registering()) return;
  // Without a kernel tokens_ stays null; Append then ignores every token and count_ stays 0.
  if (IQvKernel* k = Services().kernel) k->CreateInstance(tokens_.OutVoid(), kClsStringTable, kIidStringTable);
}

CommandLineParser::CommandLineParser(IStringTable* tokens) : tokens_(tokens) {}

CommandLineParser::~CommandLineParser() {
  Clear();
  tokens_.Reset();
}

// --- tokens ---------------------------------------------------------------------

const char16_t* CommandLineParser::Token(std::int32_t index) {
  // Token i is entry i + 1 of the table, because Append adds a text and its mark together. A
  // missing text reads as "", which spares the callers a null check.
  const char16_t* t = tokens_ ? tokens_->Get(index + 1) : nullptr;
  return t ? t : u"";
}

void CommandLineParser::Append(const char16_t* text, std::int32_t length, bool quoted) {
  if (!tokens_) return;
  // Grows in steps of 32: the 33rd token moves 32 marks into a block for 64. When memory runs out
  // the token is dropped before the table is touched, so texts and marks stay in step.
  if (count_ == capacity_) {
    const std::int32_t grown = capacity_ + 32;
    auto* flags = static_cast<std::uint32_t*>(AllocObjectMemory(Module::Core, sizeof(std::uint32_t) * grown));
    if (!flags) return;
    if (tokenFlags_) {
      std::memcpy(flags, tokenFlags_, sizeof(std::uint32_t) * capacity_);
      FreeObjectMemory(Module::Core, tokenFlags_);
    }
    tokenFlags_ = flags;
    capacity_ = grown;
  }
  tokens_->AddN(text, length);
  tokenFlags_[count_++] = quoted ? kQuoted : 0;
}

void CommandLineParser::Tokenize(const char16_t* text, std::vector<std::u16string>& chain) {
  const char16_t* p = text;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) return;
    std::u16string token;
    // A quotation mark opens a quoted text only at the start of a token; in a"b c" it is an
    // ordinary character and the tokens are a"b and c". Text right after a closing mark begins a
    // new token, and an unclosed quotation runs to the end of the text.
    const bool quoted = *p == u'"';
    if (quoted) {
      ++p;
      while (*p) {
        if (*p == u'"') {
          // For example, "say ""hi""" yields the token say "hi": the last mark is followed by no
          // other, so it closes the text.
          if (p[1] != u'"') {
            ++p;
            break;
          }
          ++p;  // "" stands for one quotation mark
        }
        token.push_back(*p++);
      }
    } else {
      while (*p && !IsBlank(*p)) token.push_back(*p++);
    }
    if (token.size() >= 1 && token[0] == u'@' && (token.size() == 1 || token[1] != u'@')) {
      // The file's tokens are appended before the scan goes on, so they take the place of the
      // @name token. Quoting allows blanks in the name, as in "@my file", while "@@x" stays an
      // ordinary token with both marks.
      ReadOptionFile(token.substr(1), chain);
    } else if (!token.empty()) {
      Append(token.c_str(), static_cast<std::int32_t>(token.size()), quoted);
    }
  }
}

void CommandLineParser::ReadOptionFile(const std::u16string& name, std::vector<std::u16string>& chain) {
  IQvKernel* k = Services().kernel;
  IPathService* paths = Services().paths;
  char16_t vfs[kPathChars];
  char16_t absolute[kPathChars];
  if (!k || !paths || paths->ToVfsPath(vfs, kPathChars, name.c_str()) != err::kOk ||
      paths->MakeAbsolute(absolute, kPathChars, vfs, nullptr) != err::kOk) {
    RecordParseError(cmderr::kFileNotFound, name.c_str());
    return;
  }
  // The same file is the same resolved path, however it was named. Files
  // that each name the next several times would multiply at every level:
  // the files read in all are bounded too.
  if (static_cast<std::int32_t>(chain.size()) >= kMaxFileDepth || filesRead_ >= kMaxFiles ||
      std::find(chain.begin(), chain.end(), std::u16string(absolute)) != chain.end()) {
    RecordParseError(cmderr::kRecursion, nullptr);
    return;
  }
  // Counts over the whole command line, unlike the chain, which shrinks again after each file;
  // only SetCommandLine sets it back to 0.
  ++filesRead_;
  QvPtr<ITextCodec> codec;
  k->CreateInstance(codec.OutVoid(), kClsTextCodec, kIidTextCodec);
  const ErrorCode opened = codec ? codec->OpenFile(access::kRead, absolute, 0, nullptr) : err::kCoreObject;
  if (opened != err::kOk) {
    // A file that is there but no regular file (a FIFO, a device) is refused unread.
    RecordParseError(opened == err::kWrongKind ? cmderr::kFileAccess : cmderr::kFileNotFound, name.c_str());
    return;
  }
  char16_t* text = nullptr;
  std::int32_t chars = 0;
  if (codec->ReadAllUtf16(&text, &chars) != err::kOk || !text) {
    RecordParseError(cmderr::kFileAccess, name.c_str());
  } else {
    // The file is on the chain just while its own text is tokenized. A line may therefore name the
    // same file twice in a row, but a file that leads back to itself is refused.
    chain.emplace_back(absolute);
    Tokenize(text, chain);
    chain.pop_back();
  }
  // The text is owned here. Tokenize builds each token in a string of its own, so nothing of the
  // scan still points into the block.
  if (text) FreeObjectMemory(Module::Core, text);
  codec->Close();
}

// The first error wins; its bit replaces the client's flags.
void CommandLineParser::RecordParseError(std::uint32_t bit, const char16_t* argument) {
  if (errorText_[0]) return;
  std::u16string text;
  for (const char16_t* t = ErrorTemplate(bit); *t; ++t) {
    // The argument is appended, not scanned, so a "%s" typed by the user inside an option name
    // stays as it is.
    if (t[0] == u'%' && t[1] == u's') {
      text += argument ? argument : u"";
      ++t;
    } else {
      text.push_back(*t);
    }
  }
  BoundedCopy(errorText_, kErrorTextChars, text.c_str());
  statusWord_ = (statusWord_ & cmderr::kMask) | bit;
}

// A failure of another component: its text is the kernel's text of the thread's last error.
void CommandLineParser::RecordCodeError(ErrorCode code) {
  if (errorText_[0]) return;
  if (IQvKernel* k = Services().kernel) k->GetError(errorText_, kErrorTextChars, 0);
  // The text must not stay empty: a non-empty errorText_ is the sign that an error has been
  // recorded, and later ones are ignored because of it.
  if (!errorText_[0]) BoundedCopy(errorText_, kErrorTextChars, u"error");
  // The code's own bits name the error; the access bit makes it one the
  // client tests for, as every error bit carries it.
  statusWord_ = (statusWord_ & cmderr::kMask) | static_cast<std::uint32_t>(code) | cmderr::kFileAccess;
}

// --- the interface ----------------------------------------------------------------

ErrorCode CommandLineParser::SetCommandLine(const char16_t* text) {
  if (!text) return RecordError(err::kInvalidArg);
  // The line in place stays untouched until the client calls Clear.
  if (held_) return RecordError(err::kInUse);
  Clear();
  // Clear leaves the old error text alone, so it goes here; otherwise RecordParseError would
  // return at once and lose both the text and the bit of a new error.
  errorText_[0] = 0;
  filesRead_ = 0;
  held_ = true;
  std::vector<std::u16string> chain;
  Tokenize(text, chain);
  // Trouble with an option file does not show in this result; it waits in statusWord_ for
  // GetErrorBits and Parse.
  return RecordError(err::kOk);
}

ErrorCode CommandLineParser::UseProcessCommandLine() {
  IQvKernel* k = Services().kernel;
  QvPtr<ICommandLineProvider> provider;
  if (k) k->QueryInterface(kIidCommandLineProvider, provider.OutVoid());
  if (!provider) return RecordError(err::kNoInterface);
  const char16_t* line = nullptr;
  provider->GetCommandLine(&line);
  return SetCommandLine(line ? line : u"");
}

void CommandLineParser::Clear() {
  // Rewind goes over count_ marks of tokenFlags_, so it has to run while the two still belong
  // together, before the array is freed.
  Rewind();
  capacity_ = count_ = position_ = 0;
  statusWord_ = inCluster_ = 0;
  held_ = false;
  if (tokens_) tokens_->Clear();
  if (tokenFlags_) FreeObjectMemory(Module::Core, tokenFlags_);
  tokenFlags_ = nullptr;
}

// Quoting is a property of the token and survives: only the consumed marks go.
void CommandLineParser::Rewind() {
  for (std::int32_t i = 0; i < count_; ++i) tokenFlags_[i] &= ~kConsumed;
  position_ = 0;
  inCluster_ = 0;
}

std::int32_t CommandLineParser::TokenCount() {
  RecordError(err::kOk);
  return count_;
}

std::int32_t CommandLineParser::LongestToken() {
  std::int32_t longest = 0;
  for (std::int32_t i = 0; i < count_; ++i) longest = std::max(longest, TextLength(Token(i)));
  RecordError(err::kOk);
  // The terminator is not counted: a buffer for any token needs one character more.
  return longest;
}

void CommandLineParser::SetFlags(std::uint32_t value) {
  // Only the lower 16 bits are replaced: 0x12345 stores 0x2345, and the upper half of the word
  // keeps what it held.
  statusWord_ = (statusWord_ & ~0xFFFFu) | (value & 0xFFFF);
  RecordError(err::kOk);
}

std::uint32_t CommandLineParser::GetErrorBits() {
  RecordError(err::kOk);
  return statusWord_;
}

ErrorCode CommandLineParser::GetErrorText(char16_t* buf, std::int32_t chars) {
  return RecordError(BoundedCopy(buf, chars, errorText_));
}

std::int32_t CommandLineParser::Position() {
  RecordError(err::kOk);
  return position_;
}

ErrorCode CommandLineParser::Seek(std::int32_t index) {
  if (index < 0 || index >= count_) return RecordError(err::kEndOfData);
  position_ = index;
  inCluster_ = 0;
  return RecordError(err::kOk);
}

std::int32_t CommandLineParser::PeekKind() {
  RecordError(err::kOk);
  if (position_ >= count_) return tokenkind::kNone;
  const char16_t* t = Token(position_);
  // A lone "-" names no option: it is an argument (commonly standard input).
  if (inCluster_ || t[0] != u'-' || (tokenFlags_[position_] & kQuoted) || !t[1]) return tokenkind::kPlain;
  // "-v" and "--verbose" are options, "-vx" is a cluster. "--" alone is an option too, with an
  // empty name.
  if (t[1] == u'-' || !t[2]) return tokenkind::kOption;
  return tokenkind::kCluster;
}

ErrorCode CommandLineParser::GetOptionName(char16_t* buf, std::int32_t chars) {
  if (!buf || chars <= 0) return RecordError(err::kInvalidArg);
  if (position_ >= count_) return RecordError(err::kEndOfData);
  buf[0] = 0;
  const std::int32_t kind = PeekKind();
  if (kind != tokenkind::kOption && kind != tokenkind::kCluster) return RecordError(err::kWrongType);
  tokenFlags_[position_] |= kConsumed;
  const char16_t* t = Token(position_);
  if (t[1] == u'-') {
    // The token is passed before the copy, so a buffer that is too small does not leave the same
    // option to be read again.
    ++position_;
    return RecordError(BoundedCopy(buf, chars, t + 2));
  }
  const ErrorCode rc = BoundedCopyN(buf, chars, t + 1, 1);
  // From "-ofile" the name is "o"; the position stays on the token and inCluster_ makes
  // GetParameter read "file" from it. "-o" has nothing left, so the position moves on.
  if (t[2]) {
    inCluster_ = 1;
  } else {
    ++position_;
  }
  return RecordError(rc);
}

std::int32_t CommandLineParser::GetParameter(char16_t* buf, std::int32_t chars, std::uint32_t type,
                                             std::uint32_t flags) {
  // The result is either an error code or, when measuring, a length; callers tell them apart by
  // whether they passed a buffer.
  if (position_ >= count_) return RecordError(err::kEndOfData);
  const char16_t* t = Token(position_);
  const bool fromCluster = inCluster_ != 0;
  const char16_t* text = fromCluster ? t + 2 : t;
  // Measuring leaves the token as it was, so that it can be read afterwards.
  if (!buf) return TextLength(text);
  tokenFlags_[position_] |= kConsumed;
  inCluster_ = 0;
  ErrorCode rc = BoundedCopy(buf, chars, text);
  // A following option is not swallowed as a parameter (a quoted text and a
  // lone "-" are no options), nor is the rest of a cluster that looks like
  // one ("-o-x"). That rest cannot be read as anything else: its token is
  // passed, or it would be taken as the same cluster again.
  if (text[0] == u'-' && text[1] && !(tokenFlags_[position_] & kQuoted)) {
    // A whole token such as "-x" stays current and can be read as an option next. Its text is
    // already in buf by then.
    if (fromCluster) ++position_;
    return RecordError(err::kWrongType);
  }
  if (type == kParamPath && rc == err::kOk) {
    IPathService* paths = Services().paths;
    char16_t vfs[kPathChars];
    char16_t absolute[kPathChars];
    // Each step runs only while rc is 0: convert, make absolute, write back, then open and close
    // the file to see that it can be read. With kParamKeepRelative buf keeps the text as typed,
    // but the check still uses the absolute path.
    rc = paths ? paths->ToVfsPathIfNative(vfs, kPathChars, buf) : err::kCoreObject;
    if (rc == err::kOk) rc = paths->MakeAbsolute(absolute, kPathChars, vfs, nullptr);
    if (rc == err::kOk && !(flags & kParamKeepRelative)) rc = BoundedCopy(buf, chars, absolute);
    if (rc == err::kOk && !(flags & kParamNoExistCheck)) {
      QvPtr<IFileSystem> fs;
      if (IQvKernel* k = Services().kernel) k->CreateInstance(fs.OutVoid(), kClsidFileSystem, kIidFileSystem);
      rc = fs ? fs->Open(access::kRead, absolute, 0) : err::kCoreObject;
      if (fs && rc == err::kOk) fs->Close();
    }
    if (rc != err::kOk) RecordCodeError(rc);
  }
  // A path that failed its checks is passed all the same, so the next read starts at the following
  // token.
  ++position_;
  return RecordError(rc);
}

ErrorCode CommandLineParser::FindOption(const char16_t* name) {
  if (!name) return RecordError(err::kInvalidArg);
  const std::int32_t length = TextLength(name);
  // A trailing star asks for a prefix: "out*" finds "-out" as well as "--output". The name is
  // given without dashes, since one or two are skipped in the token.
  const bool prefix = length > 0 && name[length - 1] == u'*';
  for (std::int32_t i = 0; i < count_; ++i) {
    const char16_t* t = Token(i);
    if (t[0] != u'-' || (tokenFlags_[i] & kQuoted)) continue;
    const char16_t* word = t[1] == u'-' ? t + 2 : t + 1;
    const bool match = prefix ? std::char_traits<char16_t>::compare(word, name, length - 1) == 0 &&
                                    TextLength(word) >= length - 1
                              : SameText(word, name);
    if (match) {
      // The cursor lands on the option itself, for GetOptionName to read next. The search starts
      // at token 0 each time, so a repeated call finds the same token; when nothing matches the
      // cursor does not move.
      position_ = i;
      inCluster_ = 0;
      return RecordError(err::kOk);
    }
  }
  return RecordError(err::kEndOfData);
}

ErrorCode CommandLineParser::Skip() {
  if (position_ >= count_) return RecordError(err::kEndOfData);
  ++position_;
  inCluster_ = 0;
  return RecordError(err::kOk);
}

// Reads the parameter of a matched descriptor from the current token.
std::int32_t CommandLineParser::ReadParameterFor(OptionDescriptor& d) {
  d.found |= 1;
  if (d.flags & optflag::kCollect) {
    // Collecting needs a list that answers as a string table. Without one the descriptor itself is
    // wrong, and -1 makes Parse stop.
    QvPtr<IStringTable> list = QueryAs<IStringTable>(d.list);
    if (!list) {
      RecordParseError(cmderr::kBadUsage, nullptr);
      return -1;
    }
    char16_t buffer[kCollectChars];
    d.result = static_cast<std::uint32_t>(GetParameter(buffer, kCollectChars, d.parameterType, d.flags));
    list->Add(buffer);
    return 0;
  }
  if (d.output) {
    d.result = static_cast<std::uint32_t>(GetParameter(d.output, d.outputChars, d.parameterType, d.flags));
    return 0;
  }
  // Without an output buffer the descriptor reports the size needed: "file" gives 5, terminator
  // included. Measuring consumes nothing, so Skip has to pass the token.
  d.outputChars = GetParameter(nullptr, 0, d.parameterType, d.flags) + 1;
  Skip();
  return 0;
}

ErrorCode CommandLineParser::Parse(OptionDescriptor* descriptors, std::int32_t count, std::uint32_t version) {
  if (version != kVersion100) return RecordError(err::kBadVersion);
  if (!descriptors && count > 0) return RecordError(err::kInvalidArg);
  for (std::int32_t i = 0; i < count; ++i) {
    OptionDescriptor& d = descriptors[i];
    // An option that is absent from the line thus reads as "", unless kKeepOutput preserves a
    // default the caller put there.
    if (d.output && d.outputChars > 0 && !(d.flags & optflag::kKeepOutput)) d.output[0] = 0;
  }
  // An error of the tokenizer (an option file) stays, text and bits: the
  // result reports it.
  if (!(statusWord_ & cmderr::kMask)) errorText_[0] = 0;
  // With no tokens this fails without consequence, as PeekKind then answers kNone at once.
  Seek(0);
  // Each round consumes a token or a part of a cluster, or breaks out; the loop ends because of
  // that.
  for (std::int32_t kind; (kind = PeekKind()) != tokenkind::kNone;) {
    OptionDescriptor* match = nullptr;
    if (kind == tokenkind::kOption || kind == tokenkind::kCluster) {
      char16_t name[kOptionNameChars];
      GetOptionName(name, kOptionNameChars);
      for (std::int32_t i = 0; i < count && !match; ++i) {
        OptionDescriptor& d = descriptors[i];
        // A one-letter name is tried against both the short and the long name, a longer one
        // against the long name only. The first descriptor that fits wins.
        if ((name[0] && !name[1] && d.shortName && static_cast<char16_t>(d.shortName) == name[0]) ||
            (d.longName && SameText(d.longName, name)))
          match = &d;
      }
      if (!match) {
        RecordParseError(cmderr::kUnknownOption, name);
        break;
      }
      if (match->parameterType != 0) {
        // In "-o -v" the token after o is an option, so o lacks its parameter, which is an error
        // unless kOptional is set. In "-ofile" the rest of the cluster counts as plain.
        if (PeekKind() == tokenkind::kPlain) {
          if (ReadParameterFor(*match) != 0) break;
        } else if (!(match->flags & optflag::kOptional)) {
          RecordParseError(cmderr::kMissingParameter, name);
          break;
        }
      }
    } else {
      for (std::int32_t i = 0; i < count && !match; ++i) {
        OptionDescriptor& d = descriptors[i];
        // Plain text goes to the first such descriptor still free, while a collecting one takes
        // any number. With two single ones, a third plain text is a syntax error.
        if ((d.flags & optflag::kPlainArguments) && (!d.used || (d.flags & optflag::kCollect))) match = &d;
      }
      if (!match) {
        RecordParseError(cmderr::kSyntax, Token(position_));
        break;
      }
      if (ReadParameterFor(*match) != 0) break;
    }
    // Parse does not clear this at the start: in an array passed a second time, plain descriptors
    // that do not collect count as taken unless the caller resets it.
    match->used = 1;
  }
  return RecordError((statusWord_ & cmderr::kMask) ? err::kParseErrors : err::kOk);
}

}  // namespace qv
