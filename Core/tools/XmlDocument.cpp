/*
 * Loads an XML file into a content tree and collects the errors met on the way. Load decodes the
 * first bytes to check the declaration and settle the encoding, rewinds, decodes the whole file to
 * UTF-16 through a codec, and lets a parser made for that one text fill the tree. The parser
 * reports back through ReportError, which turns a position in the text into line and column. Load
 * does not empty the document first, so the errors of several loads add up until Clear.
 */
#include "Core/tools/XmlDocument.h"
#include "Core/base/QvObject.h"

#include <cstdarg>

#include "Core/fs/FileSystem.h"
#include "Core/fs/PathService.h"
#include "Core/storage/DynamicArray.h"
#include "Core/text/StringService.h"
#include "Core/text/TextCodec.h"
#include "Core/tools/XmlTree.h"

namespace qv {

namespace {

constexpr ErrorCode kXmlErrorInternal = kXmlErrorBase + 4;

// The message argument format of each error number (index = number).
constexpr const char16_t* kArgFormats[21] = {u"",   u"",   u"%c", u"%c", u"", u"", u"", u"",   u"", u"",  u"",
                                             u"",   u"%c", u"",   u"",   u"%s", u"", u"", u"%s", u"", u""};

// The creator's reference is released once the query has added its own, so the caller owns exactly
// one reference and must release it. Null means that creation or the query failed.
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

bool IsXmlBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Reads the value of attribute `name` in the declaration `decl` (declLen units).
// 0 when absent, 1 when read, -1 when present but unreadable or too long.
int DeclarationValue(const char16_t* decl, std::int32_t declLen, const char16_t* name, char16_t* out,
                     std::int32_t outChars) {
  const char16_t* end = decl + declLen;
  // The search can run past the declaration into the elements, so a hit at or after its end counts
  // as absent.
  const char16_t* p = TheStringService().FindString(decl, name);
  if (!p || p >= end) return 0;
  p += TheStringService().Length(name);
  while (p < end && IsXmlBlank(*p)) ++p;
  if (p >= end || *p != u'=') return -1;
  ++p;
  while (p < end && IsXmlBlank(*p)) ++p;
  if (p >= end || (*p != u'"' && *p != u'\'')) return -1;
  const char16_t quote = *p++;
  std::int32_t n = 0;
  while (p < end && *p != quote) {
    // One unit stays free for the closing zero: a buffer of 15 holds a value of 14 units at most.
    if (n >= outChars - 1) return -1;
    out[n++] = *p++;
  }
  out[n] = 0;
  return p < end ? 1 : -1;
}

// The byte order that a UTF-16 byte-order mark at the start of the file gives, or 0.
TextFormat Utf16Mark(const std::uint8_t* head, std::int32_t bytes) {
  if (bytes >= 2 && head[0] == 0xFE && head[1] == 0xFF) return textformat::kBigEndian;
  if (bytes >= 2 && head[0] == 0xFF && head[1] == 0xFE) return textformat::kLittleEndian;
  return 0;
}

// A UTF-16 mark settles width and byte order, as the text can be read no
// other way; otherwise the encoding name does, little-endian unless it says BE.
TextFormat FormatFor(const char16_t* name, TextFormat mark) {
  StringService& s = TheStringService();
  if (mark) return textformat::k16Bit | mark | textformat::kLf;
  // 32 is looked for before 16, and a name with neither, such as UTF-8, is read as 8-bit text.
  // UTF-16BE gives 16 bits and big-endian.
  const TextFormat width = s.FindString(name, u"32") ? textformat::k32Bit
                           : s.FindString(name, u"16") ? textformat::k16Bit
                                                       : textformat::k8Bit;
  const bool big = width == textformat::k16Bit && s.FindString(name, u"BE");
  return width | (big ? textformat::kBigEndian : textformat::kLittleEndian) | textformat::kLf;
}

}  // namespace

// The encoding is set to UTF-8 first, so the caller finds a name there even without a declaration.
// The closing mark must lie within `head`: Load passes what at most 127 bytes decode to, and a
// declaration that runs on beyond them counts as none.
ErrorCode CheckXmlDeclaration(const char16_t* head, std::uint32_t flags, char16_t* encoding, std::int32_t chars) {
  StringService& s = TheStringService();
  BoundedCopy(encoding, chars, u"UTF-8");
  const char16_t* close = s.FindString(head, u"?>");
  if (s.CompareN(head, u"<?xm", 4) != 0 || !close) return (flags & kXmlRequireDeclaration) ? err::kNotThisFormat : 0;
  const std::int32_t declLen = static_cast<std::int32_t>(close + 2 - head);
  char16_t value[31];
  // An absent or unreadable version passes; only one that was read and is not 1.0 is refused.
  if (DeclarationValue(head, declLen, u"version", value, 31) == 1 && s.Compare(value, u"1.0") != 0)
    return err::kUnsupportedData;
  char16_t name[15];
  const int found = DeclarationValue(head, declLen, u"encoding", name, 15);
  if (found == 0) return err::kOk;
  if (found < 0) return err::kUnknownCodePage;
  // The string service reads an unknown source name as its default page, so
  // the name is tried as a target, where an unknown one is refused.
  char16_t converted[8];
  if (s.ConvertText(converted, sizeof converted, 0, name, u"a", 2, textformat::kUtf16Le, nullptr, nullptr) !=
      err::kOk)
    return err::kUnknownCodePage;
  return BoundedCopy(encoding, chars, name) == err::kOk ? err::kOk : err::kUnknownCodePage;
}

// Nothing is made while registering, and the destructor makes the same test. A part that could not
// be created stays null, which the methods below check before use.
XmlDataStream::XmlDataStream() {
  if (Registering()) return;
  tree_ = MakeAs<IXmlContentsStream>(CreateXmlContentsStream);
  dtd_ = MakeAs<IXmlDtdStream>(CreateXmlDtdStream);
  errors_ = MakeAs<IDynamicArray>(CreateDynamicArray);
  if (errors_) errors_->Init(sizeof(XmlError), 0, 0);
}

XmlDataStream::~XmlDataStream() {
  if (Registering()) return;
  Clear();
  if (errors_) errors_->Release();
  if (tree_) tree_->Release();
  if (dtd_) dtd_->Release();
}

ErrorCode XmlDataStream::Clear() {
  if (tree_) tree_->Clear();
  if (dtd_) dtd_->Clear();
  if (errors_) errors_->Reset();
  return err::kOk;
}

// The caller gets a reference of its own and must release it; when the tree could not be created,
// it gets null together with kOk.
ErrorCode XmlDataStream::GetContents(IXmlContentsStream** out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = tree_;
  if (tree_) tree_->AddRef();
  return err::kOk;
}

ErrorCode XmlDataStream::GetDtd(IXmlDtdStream** out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = dtd_;
  if (dtd_) dtd_->AddRef();
  return err::kOk;
}

// The arguments after `position` must fit the format that kArgFormats holds for the error's
// number. The normalized code is returned even when no record could be added.
ErrorCode XmlDataStream::ReportError(ErrorCode code, const char16_t* file, const char16_t* textStart,
                                     const char16_t* position, ...) {
  if (code < 0) code = -code;  // a warning counts as its code
  // Keeps the number within 1 to 20, so that it can index the 21 formats: a warning of
  // -(kXmlErrorBase + 12) gives 12 and the format %c.
  if (code <= kXmlErrorBase || code > kXmlErrorBase + 20) code = kXmlErrorInternal;
  const std::int32_t number = code - kXmlErrorBase;

  std::int32_t line = 1, column = 1;
  if (textStart && position && position > textStart) {
    for (const char16_t* p = textStart; p < position && *p; ++p) {
      if (*p == u'\n') {
        ++line;
        column = 1;
      } else if (*p != u'\r') {
        ++column;
      }
    }
  }

  StringService& s = TheStringService();
  char16_t key[32];
  s.Format(key, 32, u"%%@QV_Xml_Err_%04x", number);
  char16_t message[512];
  va_list args;
  va_start(args, position);
  s.FormatMessageV(message, 512, key, kArgFormats[number], args);
  va_end(args);

  auto* record = errors_ ? static_cast<XmlError*>(errors_->Add()) : nullptr;
  if (!record) return code;
  BoundedCopy(record->file, 1600, file ? file : fileName_);
  BoundedCopy(record->message, 512, message);
  record->line = line;
  record->column = column;
  return code;
}

ErrorCode XmlDataStream::GetError(std::int32_t index, char16_t* message, std::int32_t messageChars, char16_t* file,
                                  std::int32_t fileChars, std::int32_t* line, std::int32_t* column) {
  if (!line || !column) return RecordError(err::kInvalidArg);
  // Emptied before the index is checked, so kNotFound leaves empty strings; line and column are
  // then untouched.
  if (message && messageChars > 0) message[0] = 0;
  if (file && fileChars > 0) file[0] = 0;
  if (index < 0 || index >= GetErrorCount()) return err::kNotFound;
  auto* record = static_cast<XmlError*>(errors_->At(index));
  if (message) TheStringService().Copy(message, messageChars, record->message);
  if (file) TheStringService().Copy(file, fileChars, record->file);
  *line = record->line;
  *column = record->column;
  return err::kOk;
}

std::int32_t XmlDataStream::GetErrorCount() { return errors_ ? errors_->Count() : 0; }

// kOk says only that the parser ran: malformed text shows up in GetErrorCount, not here. Reset
// gives back the references that Attach took on this document and its tree.
ErrorCode XmlDataStream::ParseText(const char16_t* text) {
  IXmlParser* parser = MakeAs<IXmlParser>(CreateXmlParser);
  if (!parser) return RecordError(err::kOutOfMemory);
  parser->Attach(this);
  parser->Parse(text);
  parser->Reset();
  parser->Release();
  return err::kOk;
}

ErrorCode XmlDataStream::Load(const char16_t* path, std::uint32_t flags) {
  if (!path) return RecordError(err::kInvalidArg);
  IFileSystem* fs = MakeAs<IFileSystem>(CreateFileSystem);
  if (!fs) return RecordError(err::kOutOfMemory);
  // Flag 0x40: relative paths are taken from the kernel's current directory.
  ErrorCode e = fs->Open(access::kRead, u"//", 0x40);
  if (e != err::kOk) {
    fs->Release();
    return e;
  }
  // Set before parsing, because ReportError falls back on this file name.
  BoundedCopy(path_, 1600, path);
  ThePathService().Split(path_, fileName_, 512, nullptr, 0);

  IFile* file = nullptr;
  ITextCodec* codec = nullptr;
  e = fs->OpenStream(access::kRead, path_, &file, 0);
  if (e == err::kOk && file) {
    std::uint8_t raw[128] = {};
    std::int32_t got = 0;
    file->Read(raw, 127, &got);
    if (got < 0 || got > 127) got = 0;
    // The codec has to see the file from its first byte, not from where the sample ended.
    file->Seek(0, seek::kStart);
    char16_t head[129] = {};
    e = TheStringService().DetectAndToUtf16(head, 128 * 2, raw, got);
    char16_t encoding[16];
    if (e == err::kOk) e = CheckXmlDeclaration(head, flags, encoding, 16);
    if (e == err::kOk) {
      const TextFormat mark = Utf16Mark(raw, got);
      codec = MakeAs<ITextCodec>(CreateTextCodec);
      e = codec ? codec->Attach(file, FormatFor(encoding, mark), mark ? u"UTF-16" : encoding) : err::kOutOfMemory;
    }
    char16_t* text = nullptr;
    std::int32_t chars = 0;
    if (e == err::kOk) e = codec->ReadAllUtf16(&text, &chars);
    if (e == err::kOk && text) e = ParseText(text);
    // The decoded text belongs to this method and is freed however parsing ended.
    if (text) FreeObjectMemory(Module::Core, text);
  }
  if (codec) codec->Release();
  if (file) file->Release();
  fs->Close();
  fs->Release();
  return e;
}

void CreateXmlDataStream(IComponentInfo** out) { *out = NewObject<XmlDataStream>(); }

}  // namespace qv
