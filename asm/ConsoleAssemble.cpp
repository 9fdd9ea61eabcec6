// The assembly run of the console front end: paths, streams, include
// directories, the assembler and the emit filter.
#include "Core/base/QvObject.h"
#include "Core/fs/LocalFileSubsystem.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/IStringService.h"
#include "asm/ConsoleAssembler.h"
#include "asm/IAssembler.h"
#include "asm/IEmitFilter.h"

namespace kroma {

namespace {

namespace err = qv::err;

constexpr std::int32_t kChars = ConsoleAssembler::kNameChars;
constexpr std::int32_t kEnvChars = 1024;

// A name as typed (native, relative or virtual) as an absolute virtual path;
// relative names are taken against the current directory.
qv::ErrorCode Resolve(const char16_t* name, char16_t* out) {
  qv::IPathService* paths = qv::Services().paths;
  char16_t vfs[kChars];
  qv::ErrorCode rc = paths->ToVfsPathIfNative(vfs, kChars, name);
  if (rc == err::kOk) rc = paths->MakeAbsolute(out, kChars, vfs, nullptr);
  return rc;
}

// Appends text to buf; a cut is reported (kBufferTooSmall) and the name refused.
qv::ErrorCode Append(char16_t* buf, const char16_t* text) { return qv::Services().strings->Cat(buf, kChars, text); }

// Whether an entry is there; *directory tells whether it is one.
bool Found(qv::IFileSystem* fs, const char16_t* path, bool* directory) {
  qv::EntryInfo info{};
  info.version = qv::kVersion100;
  const bool found = fs->GetInfo(path, &info) == err::kOk;
  *directory = found && (info.type & qv::entrytype::kDirectory);
  return found;
}

// Creates every missing directory on the way to `path`'s directory. A
// failure here shows when the output is opened.
void MakeParents(qv::IFileSystem* fs, const char16_t* path) {
  char16_t directory[kChars];
  if (qv::Services().paths->Split(path, nullptr, 0, directory, kChars) != err::kOk) return;
  char16_t prefix[kChars];
  std::int32_t n = 0;
  for (std::int32_t i = 0;; ++i) {
    const char16_t c = directory[i];
    // The "//" that starts a protocol is no directory boundary.
    const bool boundary = (c == u'/' || c == u'\\') && i > 1;
    if (boundary || !c) {
      prefix[n] = 0;
      if (n > 0 && fs->GetInfo(prefix, nullptr) != err::kOk) fs->MakeDir(prefix);
    }
    if (!c) return;
    prefix[n++] = c;
  }
}

// Whether two absolute virtual paths name one file: the same spelling (a file
// still to be made), or the same device and inode (links, other spellings).
bool SameFile(const char16_t* a, const char16_t* b) {
  return qv::Services().paths->Compare(a, b, 1) == 0 || qv::SameLocalFile(a, b);
}

// The name with its extension replaced by "." + extension.
qv::ErrorCode ReplaceExtension(char16_t* out, const char16_t* name, const char16_t* extension) {
  qv::ErrorCode rc = qv::Services().paths->StripExtension(out, kChars, name);
  if (rc == err::kOk) rc = Append(out, u".");
  if (rc == err::kOk) rc = Append(out, extension);
  return rc;
}

// A file the run writes: its absolute virtual path and its name as shown.
struct OutputFile {
  const char16_t* path;
  const char16_t* shown;
};

// Why an output was not written: the file that could not be created or
// written (shown as such), or another failure's code.
struct Unwritten {
  qv::ErrorCode code = err::kOk;
  const char16_t* name = nullptr;
};

// A write that failed is the file's failure; other codes are the writer's own.
Unwritten WriteFailure(qv::ErrorCode code, const OutputFile& file) {
  return {code, code == err::kWriteFailed ? file.shown : nullptr};
}

// Creates (or empties) a file and writes it. Streams write back when flushed,
// so a failure there is a lost file too.
template <class Write>
Unwritten WriteFile(qv::IFileSystem* fs, const OutputFile& file, Write write) {
  qv::QvPtr<qv::IFile> stream;
  const qv::ErrorCode opened = fs->OpenStream(qv::access::kRead | qv::access::kWrite, file.path, stream.Out(),
                                              qv::fsstream::kOverwrite | qv::fsstream::kCreate);
  if (opened != err::kOk) return {opened, file.shown};
  qv::ErrorCode rc = write(stream.Get());
  const qv::ErrorCode flushed = stream->Flush();
  if (rc == err::kOk) rc = flushed;
  return WriteFailure(rc, file);
}

// The output, then the dump when one is asked for: a dump that cannot be
// written leaves the output of this run complete.
Unwritten WriteOutputs(qv::IFileSystem* fs, IAssembler* assembler, qv::IFile* source, IEmitFilter* filter,
                       const OutputFile& output, const OutputFile* dump) {
  Unwritten result = WriteFile(fs, output, [&](qv::IFile* stream) {
    assembler->SetStreams(source, stream, nullptr);
    return assembler->Emit(filter);
  });
  if (result.code || !dump) return result;
  return WriteFile(fs, *dump, [&](qv::IFile* stream) { return assembler->DumpSymbols(stream); });
}

}  // namespace

void ConsoleAssembler::Assemble() {
  qv::IPathService* paths = qv::Services().paths;
  qv::IQvKernel* kernel = qv::Services().kernel;

  qv::ErrorCode rc = err::kOk;
  qv::QvPtr<IEmitFilter> filter = Make<IEmitFilter>(emitClass_, &rc);
  EmitFilterInfo info{};
  info.version = qv::kVersion100;
  if (filter) filter->GetInfo(&info);
  qv::QvPtr<IAssembler> assembler;
  if (rc == err::kOk) assembler = Make<IAssembler>(kClsAssembler6510, &rc);
  qv::QvPtr<qv::IFileSystem> fs;
  if (rc == err::kOk) fs = Make<qv::IFileSystem>(qv::kClsidFileSystem, &rc);
  if (rc == err::kOk) rc = fs->Open(qv::access::kRead | qv::access::kWrite, u"", qv::fsopen::kViaRoot);
  if (rc != err::kOk) {
    RuntimeErrorCode(rc);
    return;
  }
  const char16_t* extension = info.defaultExtension ? info.defaultExtension : u"";

  // Names as the user typed them (shown) and as absolute virtual paths (used).
  char16_t source[kChars];
  rc = Resolve(sourceName_, source);
  if (rc != err::kOk) {
    RuntimeErrorCode(rc);
    return;
  }
  // The open tells that the source is there; only a failed one asks why.
  qv::QvPtr<qv::IFile> sourceStream;
  const qv::ErrorCode sourceOpened = fs->OpenStream(qv::access::kRead, source, sourceStream.Out(), 0);
  if (sourceOpened != err::kOk) {
    // A FIFO, device or directory is refused unread: reading it would wait or
    // assemble something else than a file.
    if (fs->GetInfo(source, nullptr) != err::kOk) RuntimeError(kSourceNotFound, false, sourceName_);
    else if (sourceOpened == err::kWrongKind) RuntimeError(kNotRegularFile, false, sourceName_);
    else RuntimeError(kCantOpenSource, false, sourceName_);
    return;
  }

  char16_t output[kChars] = {};
  char16_t outputPath[kChars];
  bool makeParents = false;
  if (outputName_[0]) {
    rc = qv::BoundedCopy(output, kChars, outputName_);
    if (rc == err::kOk) rc = Resolve(output, outputPath);
    const bool slash = paths->EndsWithSlash(output) == err::kOk;
    // An entry found there proves its folder: nothing is to be made.
    bool directory = false;
    const bool placed = rc == err::kOk && !slash && Found(fs.Get(), outputPath, &directory);
    if (rc == err::kOk && (slash || directory)) {
      char16_t name[kChars];
      rc = paths->Split(sourceName_, name, kChars, nullptr, 0);
      // Append reuses a separator the directory already ends with.
      if (rc == err::kOk) rc = paths->StripExtension(name, kChars, name);
      if (rc == err::kOk) rc = paths->Append(output, kChars, name);
      if (rc == err::kOk) rc = Append(output, u".");
      if (rc == err::kOk) rc = Append(output, extension);
      if (rc == err::kOk) rc = Resolve(output, outputPath);
    }
    makeParents = rc == err::kOk && !placed;
  } else {
    rc = ReplaceExtension(output, sourceName_, extension);
    if (rc == err::kOk) rc = Resolve(output, outputPath);
  }
  char16_t dumpName[kChars];
  char16_t dumpPath[kChars];
  if (rc == err::kOk) rc = ReplaceExtension(dumpName, output, u"sym");
  if (rc == err::kOk) rc = Resolve(dumpName, dumpPath);
  if (rc != err::kOk) {
    RuntimeErrorCode(rc);
    return;
  }
  // Opening for writing empties the file, and the dump may be deleted: neither
  // may ever be the source, nor may the two be one file. Nothing is written
  // (no folder made) before this is settled.
  if (SameFile(outputPath, source)) {
    RuntimeError(kCantCreateDst, false, output);
    return;
  }
  if (SameFile(dumpPath, source) || SameFile(dumpPath, outputPath)) {
    RuntimeError(kCantCreateDst, false, dumpName);
    return;
  }

  if (!overwrite_ && fs->GetInfo(outputPath, nullptr) == err::kOk) {
    console_->PrintMessage(u"%@OverwriteDst", u"%s", output);
    char16_t answer[9] = {};
    console_->ReadLine(answer, 9);
    Print(u"\n");
    if (!(answer[0] == u'y' && answer[1] == 0)) {
      console_->Printf(u"%@OverwriteDstFail\n");
      failed_ = true;
      return;
    }
  }

  // The assembler's messages name the source as the user typed it.
  sourceStream->SetName(sourceName_, qv::namekind::kNative);

  // Cut at commas when the rest holds one, else at semicolons.
  const std::int32_t envChars = kernel->GetEnv(u"V64_ASM_INC", nullptr, 0);
  if (envChars > kEnvChars) {
    RuntimeErrorCode(err::kBufferTooSmall);
    return;
  }
  if (envChars > 0) {
    char16_t value[kEnvChars] = {};
    kernel->GetEnv(u"V64_ASM_INC", value, kEnvChars);
    const char16_t* rest = value;
    while (*rest) {
      bool comma = false;
      for (const char16_t* p = rest; *p; ++p) comma = comma || *p == u',';
      const char16_t cut = comma ? u',' : u';';
      char16_t item[kEnvChars];
      std::int32_t n = 0;
      while (*rest && *rest != cut) item[n++] = *rest++;
      item[n] = 0;
      if (*rest) ++rest;
      char16_t directory[kChars];
      rc = Resolve(item, directory);
      if (rc != err::kOk) {
        RuntimeErrorCode(rc);
        return;
      }
      assembler->AddIncludePath(directory);
    }
  }
  // Entry 0 of a string table is its reserved empty text.
  if (includeList_) {
    const std::int32_t count = includeList_->Count();
    for (std::int32_t i = 1; i < count; ++i)
      if (const char16_t* directory = includeList_->Get(i)) assembler->AddIncludePath(directory);
  }

  // The output and the dump are opened only once the assembly has succeeded:
  // a failed or interrupted run leaves the files of the last good run as they
  // were, and nothing looks newer than the source it failed on.
  assembler->SetStreams(sourceStream.Get(), nullptr, fs.Get());
  const qv::ErrorCode assembled = assembler->Assemble();
  Unwritten unwritten;
  if (assembled == err::kOk) {
    if (makeParents) MakeParents(fs.Get(), outputPath);
    const OutputFile outputFile{outputPath, output};
    const OutputFile dumpFile{dumpPath, dumpName};
    unwritten = WriteOutputs(fs.Get(), assembler.Get(), sourceStream.Get(), filter.Get(), outputFile,
                             dump_ ? &dumpFile : nullptr);
    if (!dump_ && !unwritten.code && fs->GetInfo(dumpPath, nullptr) == err::kOk) fs->DeleteFile(dumpPath);
  }

  qv::QvPtr<qv::IStringTable> messages;
  assembler->GetMessages(messages.Out());
  if (messages) {
    const std::int32_t count = messages->Count();
    for (std::int32_t i = 1; i < count; ++i) {
      const char16_t* line = messages->Get(i);
      if (!line) continue;
      Print(line);
      Print(u"\n");
    }
  }
  if (unwritten.name) RuntimeError(kCantCreateDst, false, unwritten.name);
  else if (unwritten.code) RuntimeErrorCode(unwritten.code);
  if (assembled != err::kOk) failed_ = true;

  messages.Reset();
  sourceStream.Reset();
  assembler->FreeResults();
  assembler.Reset();
  filter.Reset();
  fs->Close();
}

}  // namespace kroma
