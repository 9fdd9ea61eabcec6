/*
 * Writes an indented text log to a newly numbered file. Open must succeed before anything reaches
 * the file: Write and WriteRaw drop text while there is no stream, though the calls still move the
 * indentation. Print, Enter and BeginLine format their text first and pass it to Write, which
 * decides on indentation and line feed from the Place and from whether a line is open. Enter and
 * Leave pair up through a table of section words, BeginLine and EndLine through lineOpen_.
 */
#include "Core/base/DumpLog.h"
#include "Core/base/QvObject.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Core/interfaces/IDataStream.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/IStringTable.h"
#include "Core/interfaces/ITimeService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/NativeText.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

namespace {

constexpr std::int32_t kShortChars = 256;
constexpr std::int32_t kPrintChars = 2048;
constexpr std::int32_t kIndentPiece = 32;
constexpr std::int32_t kPathChars = 1024;
constexpr std::int32_t kMaxNumber = 100000;  // far more logs than any folder holds
constexpr std::uint32_t kTextMode = 0x18;    // read/write, 8-bit strings

template <class I>
I* Create(ClassId classId) {
  I* object = nullptr;
  if (IQvKernel* kernel = Services().kernel) kernel->CreateInstance(reinterpret_cast<void**>(&object), classId, I::kIid);
  return object;
}

template <class I>
void Drop(I*& object) {
  if (!object) return;
  I* held = object;
  // Cleared before Release, so code that runs during the release already finds the pointer null.
  object = nullptr;
  held->Release();
}

TimeValue LocalNow() {
  const TimeValue offset = Services().time ? Services().time->GetZoneOffset() : 0;
  return PlatformLayer::SystemTime() + offset;
}

}  // namespace

void CreateDumpLog(IComponentInfo** out) { *out = NewObject<DumpLog>(); }

DumpLog::DumpLog() {
  // While Registering() holds, the constructor makes no table and the destructor returns at once,
  // so neither touches other objects.
  if (!Registering()) sections_ = Create<IStringTable>(kClsStringTable);
}

DumpLog::~DumpLog() {
  if (Registering()) return;
  Close();
  Drop(sections_);
}

ErrorCode DumpLog::Open() {
  if (data_) return RecordError(err::kInUse);
  IQvKernel* kernel = Services().kernel;
  if (!kernel || !Services().strings) return RecordError(err::kCoreObject);
  ErrorCode rc = kernel->OpenAppDirLib(access::kRead | access::kWrite, &fs_);
  if (rc != err::kOk) return RecordError(rc);
  char16_t dir[kPathChars] = {};
  rc = fs_->GetNativePath(dir, kPathChars);
  if (rc != err::kOk) {
    Drop(fs_);
    return RecordError(rc);
  }
  // Each number is claimed by creating its file exclusively, so a log that
  // appears meanwhile is never overwritten.
  std::u16string path;
  // Takes the first free number from 0: with dump_000.log and dump_001.log present, the third try
  // creates dump_002.log.
  for (std::int32_t n = 0;; ++n) {
    if (n == kMaxNumber) {
      Drop(fs_);
      return RecordError(err::kAlreadyExists);
    }
    char16_t name[32];
    Services().strings->Format(name, 32, u"dump_%03d.log", n);
    path = dir;
    if (path.empty() || path.back() != u'/') path += u'/';
    path += name;
    char utf8[kPathChars * 3];
    if (NativeText::ToUtf8(utf8, sizeof utf8, path.c_str()) != err::kOk) {
      Drop(fs_);
      return RecordError(err::kBufferTooSmall);
    }
    const int fd = ::open(utf8, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    // Only an existing file leads to the next number; another failure, such as a missing right to
    // write, would just repeat for each number, so it ends the search.
    if (errno != EEXIST) {
      Drop(fs_);
      return RecordError(PlatformLayer::MapWin32Error(-1, err::kCannotOpen));
    }
  }
  ILocalFile* file = Create<ILocalFile>(kClsLocalFile);
  data_ = Create<IDataStream>(kClsDataStream);
  // A missing object counts as out of memory, and each later step runs only while rc is kOk, so
  // one cleanup below serves every failure.
  rc = (file && data_) ? file->Open(access::kRead | access::kWrite, path.c_str(), openflags::kNative) : err::kOutOfMemory;
  if (rc == err::kOk) rc = data_->Attach(file, 0);
  if (rc == err::kOk) rc = data_->SetMode(kTextMode);
  Drop(file);
  if (rc != err::kOk) {
    Drop(data_);
    Drop(fs_);
    return RecordError(rc);
  }
  // Reset before the stamp, since Enter, Indent and BeginLine change these even while no log is
  // open.
  indent_ = 0;
  lineOpen_ = false;
  WriteStamp(u"!Dump log started %t");
  return RecordError(err::kOk);
}

void DumpLog::Close() {
  if (data_) {
    // The closing stamp, like the opening one, is not indented.
    lineOpen_ = false;
    indent_ = 0;
    WriteStamp(u"!Dump log eof %t");
    data_->Flush();
    data_->Detach();
    Drop(data_);
  }
  Drop(fs_);
  if (sections_) sections_->Clear();
  indent_ = 0;
}

void DumpLog::WriteStamp(const char16_t* format) {
  char16_t text[kShortChars];
  Services().strings->Format(text, kShortChars, format, LocalNow());
  Write(text, Place::Line);
}

ErrorCode DumpLog::Check(const void* a, const void* b) {
  return RecordError(a && b ? err::kOk : err::kInvalidArg);
}

std::u16string DumpLog::FormatV(std::int32_t chars, const char16_t* format, va_list args) {
  // The string starts out all zero, so without the string service the result is empty. It is then
  // cut at the first zero, which drops the unused rest.
  std::u16string text(static_cast<std::size_t>(chars), u'\0');
  if (IStringService* strings = Services().strings) strings->FormatV(text.data(), chars, format, args);
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

void DumpLog::WriteRaw(const char16_t* text) {
  if (data_ && text[0]) data_->WriteString(text, 0);
}

void DumpLog::WriteIndent() {
  static constexpr char16_t kBlanks[kIndentPiece + 1] = u"                                ";
  // Each piece is the tail of the blanks: an indentation of 40 writes 32 blanks, then 8.
  for (std::int32_t left = indent_; left > 0; left -= kIndentPiece)
    WriteRaw(kBlanks + kIndentPiece - std::min(left, kIndentPiece));
}

void DumpLog::Write(const char16_t* text, Place place) {
  if (!data_) return;
  switch (place) {
    case Place::Line:
    case Place::LineNoFeed:
      // Inside an open line both kinds only append, with no indentation and no line feed; EndLine
      // supplies the feed.
      if (lineOpen_) {
        WriteRaw(text);
        return;
      }
      WriteIndent();
      WriteRaw(text);
      if (place == Place::Line) WriteRaw(u"\n");
      return;
    case Place::Continue:
      WriteRaw(text);
      return;
    case Place::FreshIndent:
      WriteIndent();
      WriteRaw(text);
      return;
  }
}

void DumpLog::BeginLine(std::int32_t mode, const char16_t* format, ...) {
  if (format) {
    va_list args;
    va_start(args, format);
    const std::u16string text = FormatV(kShortChars, format, args);
    va_end(args);
    // Comes before lineOpen_ is set, since Write leaves out the indentation inside an open line.
    if (!text.empty()) Write((u"." + text).c_str(), Place::LineNoFeed);
  }
  lineOpen_ = true;
  lineMode_ = mode;
  ++indent_;
}

void DumpLog::EndLine() {
  if (!lineOpen_) return;
  lineOpen_ = false;
  Write(u"\n", Place::Continue);
  if (indent_ > 0) --indent_;
}

ErrorCode DumpLog::Print(const char16_t* format, ...) {
  if (!format) return RecordError(err::kInvalidArg);
  va_list args;
  va_start(args, format);
  const std::u16string text = FormatV(kPrintChars, format, args);
  va_end(args);
  if (!lineOpen_) {
    Write((u"." + text).c_str(), Place::Line);
  } else if (lineMode_ & dumpline::kWhole) {
    Write(text.c_str(), Place::Continue);
  } else {
    // Each line feed ends a piece; the next one starts at the indentation.
    std::size_t start = 0;
    // With "a\nb", a is appended to the open line, the feed follows, and b starts after fresh
    // indentation. A text ending in a feed leaves an empty last piece, which still writes the
    // indentation for what comes next.
    for (std::size_t feed; (feed = text.find(u'\n', start)) != std::u16string::npos; start = feed + 1) {
      const std::u16string piece = text.substr(start, feed - start);
      Write(piece.c_str(), start == 0 ? Place::Continue : Place::FreshIndent);
      Write(u"\n", Place::Continue);
    }
    Write(text.substr(start).c_str(), start == 0 ? Place::Continue : Place::FreshIndent);
  }
  return RecordError(err::kOk);
}

ErrorCode DumpLog::Enter(const char16_t* format, ...) {
  if (!format) return RecordError(err::kInvalidArg);
  va_list args;
  va_start(args, format);
  const std::u16string text = FormatV(kShortChars, format, args);
  va_end(args);
  Write((u"+" + text).c_str(), Place::Line);
  // Raised after the "+" line, and lowered in Leave before the "-" line, so both stand at the same
  // level.
  ++indent_;
  // The section's word comes from the format, not from the formatted text.
  const std::u16string_view whole(format);
  // For the format "Load %s" the word is "Load"; without a blank, find returns npos and substr
  // takes the whole format.
  const std::u16string word(whole.substr(0, whole.find(u' ')));
  if (sections_) sections_->Push(word.c_str());
  return RecordError(err::kOk);
}

ErrorCode DumpLog::Leave() {
  if (indent_ > 0) --indent_;
  // With no table or no word the line is a bare "-".
  const char16_t* word = sections_ ? sections_->Pop() : nullptr;
  Write((u"-" + std::u16string(word ? word : u"")).c_str(), Place::Line);
  return RecordError(err::kOk);
}

void DumpLog::Indent() { ++indent_; }

void DumpLog::Outdent() {
  if (indent_ > 0) --indent_;
}

}  // namespace qv
