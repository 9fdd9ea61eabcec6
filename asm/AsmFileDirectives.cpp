// .include, .insert and .load: source files read through the file system
// and binary files turned into output blocks by the input filters.
#include <cstring>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/fs/PathService.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/ITextCodec.h"
#include "Core/interfaces/ServicePointers.h"
#include "asm/AsmEngine.h"
#include "asm/IInputFilter.h"

namespace kroma {

namespace {

qv::IPathService* Paths() { return qv::Services().paths ? qv::Services().paths : &qv::ThePathService(); }

std::u16string_view View(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// The directory part of an absolute virtual path.
std::u16string DirectoryOf(const std::u16string& path) {
  char16_t dir[qv::kPathWorkChars] = {};
  Paths()->Split(path.c_str(), nullptr, 0, dir, qv::kPathWorkChars);
  return dir;
}

// Opens `path` for reading; null when it does not open.
qv::QvPtr<qv::IFile> OpenForReading(qv::IFileSystem* fs, const char16_t* path) {
  qv::QvPtr<qv::IFile> file;
  if (fs->OpenStream(qv::access::kRead, path, file.Out(), 0) != qv::err::kOk) file.Reset();
  return file;
}

// The first input filter whose name matches the format word; a filter that
// takes sub-formats matches a word whose part before the first "." is its name.
qv::QvPtr<IInputFilter> FindInputFilter(std::u16string_view word) {
  qv::IQvKernel* kernel = qv::Services().kernel;
  const std::size_t dot = word.find(u'.');
  for (std::int32_t i = 0; kernel; ++i) {
    const qv::ClassId id = kernel->EnumClasses(kCategoryInputFilter, i);
    if (id == 0) break;
    qv::QvPtr<IInputFilter> filter;
    if (kernel->CreateInstance(filter.OutVoid(), id, kIidInputFilter) != qv::err::kOk || !filter) continue;
    InputFilterInfo info{};
    filter->GetInfo(&info);
    const std::u16string_view name = View(info.name);
    if (name.empty()) continue;
    if (word == name) return filter;
    if ((info.flags & kInputFlagSubFormats) && dot != std::u16string_view::npos && word.substr(0, dot) == name)
      return filter;
  }
  return {};
}

// Frees a request's blocks on every way out of the directive.
struct BlockGuard {
  InputRequest& request;
  ~BlockGuard() { FreeInputBlocks(request); }
};

InputBlock* FindBlock(InputRequest& request, std::u16string_view name) {
  for (std::int32_t i = 0; i < request.blockCount; ++i)
    if (View(request.blocks[i].name) == name) return &request.blocks[i];
  return nullptr;
}

// An identifier at the cursor, moved behind it.
std::u16string ReadWord(const char16_t*& p) {
  const char16_t* start = p;
  while (IsIdentChar(*p)) ++p;
  return std::u16string(start, p);
}

std::u16string Trimmed(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return std::u16string(s);
}

}  // namespace

std::u16string AsmEngine::CurrentFilePath(bool mainFile) {
  if (!mainFile && !includeStack_.empty()) return includeStack_.back();
  // The main file's name may be native or relative: make it an absolute virtual path.
  char16_t vfs[qv::kPathWorkChars] = {};
  char16_t absolute[qv::kPathWorkChars] = {};
  Paths()->ToVfsPathIfNative(vfs, qv::kPathWorkChars, mainName_.c_str());
  if (fileSystem_->MakeAbsolute(absolute, qv::kPathWorkChars, vfs) != qv::err::kOk) return vfs;
  return absolute;
}

int AsmEngine::DirInclude(const char16_t*, const char16_t*& cursor, int) {
  char16_t name[kLineChars];
  const int rc = ReadString(cursor, name, kLineChars, true);
  if (rc) return rc;
  if (*SkipBlanks(cursor)) return Report(msg::kUnexpectedChars);
  if (!fileSystem_) return Report(msg::kCannotRead, {name});
  if (!Expand(u"include")) return msg::kSyntaxNear;
  if (includeStack_.size() >= static_cast<std::size_t>(kMaxNesting)) {
    // Too deep, as a file that includes itself gets: the file cannot be
    // read here. Nothing expands from now on, or a file including itself
    // twice would double the work at every level.
    expansionStopped_ = true;
    return Report(msg::kCannotRead, {name});
  }

  // The current file's folder first, then the include directories in the order added.
  char16_t path[qv::kPathWorkChars] = {};
  Paths()->MakeAbsolute(path, qv::kPathWorkChars, name, DirectoryOf(CurrentFilePath(false)).c_str());
  qv::QvPtr<qv::IFile> file = OpenForReading(fileSystem_, path);
  for (std::size_t i = 0; !file && i < includePaths_.size(); ++i) {
    if (qv::BoundedCopy(path, qv::kPathWorkChars, includePaths_[i].c_str()) != qv::err::kOk) continue;
    if (Paths()->Append(path, qv::kPathWorkChars, name) != qv::err::kOk) continue;
    file = OpenForReading(fileSystem_, path);
  }
  if (!file) return Report(msg::kCannotRead, {name});
  char16_t absolute[qv::kPathWorkChars] = {};
  if (fileSystem_->MakeAbsolute(absolute, qv::kPathWorkChars, path) != qv::err::kOk)
    qv::BoundedCopy(absolute, qv::kPathWorkChars, path);

  qv::QvPtr<qv::ITextCodec> codec;
  if (qv::IQvKernel* kernel = qv::Services().kernel)
    kernel->CreateInstance(codec.OutVoid(), qv::kClsTextCodec, qv::kIidTextCodec);
  char16_t* text = nullptr;
  std::int32_t chars = 0;
  qv::ErrorCode read = codec ? codec->Attach(file.Get(), 0, nullptr) : qv::err::kOutOfMemory;
  if (read == qv::err::kOk) read = codec->ReadAllUtf16(&text, &chars);
  if (codec) codec->Close();
  file.Reset();
  if (read != qv::err::kOk || !text || chars < 0) {
    qv::FreeObjectMemory(qv::Module::Core, text);
    return Report(msg::kCannotRead, {name});
  }

  // Messages name the file relative to the file system's current folder, natively.
  char16_t relative[qv::kPathWorkChars] = {};
  char16_t display[qv::kPathWorkChars] = {};
  if (fileSystem_->MakeRelative(relative, qv::kPathWorkChars, absolute) != qv::err::kOk)
    qv::BoundedCopy(relative, qv::kPathWorkChars, absolute);
  Paths()->ToNativeSeparators(display, qv::kPathWorkChars, relative);
  // Macros defined in the file keep its name beyond this call.
  const std::u16string_view displayName = namePool_.Add(display);

  includeStack_.emplace_back(absolute);
  RunText(text, static_cast<std::size_t>(chars), displayName, FileKey(displayName));
  includeStack_.pop_back();
  qv::FreeObjectMemory(qv::Module::Core, text);
  return 0;
}

int AsmEngine::DirInsert(const char16_t*, const char16_t*& cursor, int param) {
  char16_t name[kLineChars];
  int rc = ReadString(cursor, name, kLineChars, true);
  if (rc) return rc;

  // An optional format word; one that names no filter is read again as an option.
  const char16_t* p = SkipBlanks(cursor);
  std::u16string format = u"c64";
  qv::QvPtr<IInputFilter> filter;
  if (IsIdentStart(*p)) {
    const char16_t* end = p;
    while (*end && !IsSpace(*end)) ++end;
    const std::u16string word(p, end);
    filter = FindInputFilter(word);
    if (filter) {
      format = word;
      cursor = end;
    }
  }
  if (!filter) {
    if (qv::IQvKernel* kernel = qv::Services().kernel)
      kernel->CreateInstance(filter.OutVoid(), kClsInputC64, kIidInputFilter);
    if (!filter) return Report(static_cast<int>(qv::err::kNotFound));
  }

  if (!fileSystem_) return Report(msg::kCannotRead, {name});
  // Binary files are found beside the main source file, whichever file includes them.
  char16_t path[qv::kPathWorkChars] = {};
  Paths()->MakeAbsolute(path, qv::kPathWorkChars, name, DirectoryOf(CurrentFilePath(true)).c_str());
  qv::QvPtr<qv::IFile> file = OpenForReading(fileSystem_, path);
  if (!file) return Report(msg::kCannotRead, {name});

  InputRequest request{0, file.Get(), 0, nullptr, format.c_str()};
  BlockGuard guard{request};
  const qv::ErrorCode loaded = filter->Load(&request);
  file.Reset();
  if (loaded != qv::err::kOk) return Report(static_cast<int>(loaded), {name});

  for (;;) {
    p = SkipBlanks(cursor);
    if (!*p) break;
    const std::u16string option = ReadWord(p);
    if (option == u"flg_silent" || option == u"flg_query") {
      // Accepted; they change nothing.
      cursor = p;
      continue;
    }
    if ((option != u"get" && option != u"set") || *p != u'.') return Report(msg::kSyntax);
    ++p;
    const std::u16string field = ReadWord(p);
    std::u16string blockName = u"base";
    if (*p == u'.') {
      ++p;
      blockName = ReadWord(p);
    }
    if (field.empty() || blockName.empty()) return Report(msg::kSyntax);
    // The argument: a parenthesised text or the characters up to the next blank.
    p = SkipBlanks(p);
    std::u16string argument;
    if (*p == u'(') {
      const int close = MatchParen(p, 0);
      if (close < 0) return Report(msg::kExpectClose);
      argument = Trimmed(std::u16string_view(p + 1, static_cast<std::size_t>(close - 1)));
      p += close + 1;
    } else {
      const char16_t* start = p;
      while (*p && !IsSpace(*p)) ++p;
      argument.assign(start, p);
    }
    cursor = p;
    if (argument.empty()) return Report(msg::kSyntax);
    InputBlock* block = FindBlock(request, blockName);

    if (option == u"get") {
      if (pass_ == 0) {
        rc = Assign(argument, u"0");
        if (rc) return rc;
      }
      std::int32_t value = 0;
      if (block && field == u"addr") value = block->address;
      else if (block && field == u"size") value = block->size;
      else if (block && field == u"end")  // wraps like every 32-bit value, as "set.addr" may be anything
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(block->address) + static_cast<std::uint32_t>(block->size) - 1u);
      else if (filter->GetValue(field.c_str(), blockName.c_str(), &value) != qv::err::kOk)
        return Report(msg::kSyntaxNear, {field});
      // Found through the scope chain, so a private scope's own symbol gets the value.
      AsmSymbol* sym = LookupSymbol(argument, 0);
      if (!sym) return Report(msg::kUndefined, {argument});
      sym->value = value;  // the zero-page flag stays that of the value 0
      continue;
    }

    const char16_t* expression = argument.c_str();
    std::int32_t value = 0;
    rc = EvaluateExpression(expression, value, nullptr, false, false);
    if (rc) return rc;
    if (*SkipBlanks(expression)) return Report(msg::kSyntax);
    if (!block || (field != u"addr" && field != u"size" && field != u"offs")) return Report(msg::kSyntaxNear, {field});
    if (field == u"addr") {
      block->address = value;
    } else if (field == u"size") {
      // The data cannot grow.
      if (value < 0 || value > block->size) return Report(msg::kRange);
      block->size = value;
    } else {
      if (value < 0) return Report(msg::kRange);
      const std::int32_t drop = value < block->size ? value : block->size;
      if (drop > 0) std::memmove(block->data, block->data + drop, static_cast<std::size_t>(block->size - drop));
      block->size -= drop;
    }
  }

  if (request.blockCount <= 0) return Report(msg::kInvalidFile, {name});
  if (param == 1) request.blocks[0].address = pc_;
  for (std::int32_t i = 0; i < request.blockCount; ++i) {
    const InputBlock& block = request.blocks[i];
    // A block at address 0 cannot be placed; say so rather than drop it unseen.
    if (block.address == 0) {
      Report(msg::kInvalidFile, {name});
      continue;
    }
    if (pc_ != block.address) SetProgramCounter(block.address);
    for (std::int32_t j = 0; j < block.size; ++j) PutByte(block.data[j]);
  }
  return 0;
}

}  // namespace kroma
