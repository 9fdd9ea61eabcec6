// Packs files into a ZMK library with the project's own library driver.
// Usage: mkzmk output.zmk source-root relative/path...
// Every entry gets the same fixed times, so equal inputs give equal bytes.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Core/base/QvHeap.h"
#include "Core/base/QvObject.h"
#include "Core/fs/PathService.h"
#include "Core/fs/ZmkFileSubsystem.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/CharsetService.h"
#include "Core/text/StringService.h"

using namespace qv;

namespace {

// 2004-01-01 00:00 UTC in microseconds.
constexpr TimeValue kEntryTime = 1072915200LL * 1000000;

// Each byte becomes one UTF-16 unit without decoding, which suits ASCII paths.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool ReadBytes(const std::string& path, std::vector<char>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Stream buffer iterators copy raw bytes, white space included. An empty file is a success with
  // an empty vector.
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int Fail(const std::string& what, ErrorCode e) {
  // The cast prints a negative code as its eight hex digits. The result 1 lets main return this
  // call directly as its exit status.
  std::fprintf(stderr, "mkzmk: %s (error %08x)\n", what.c_str(), static_cast<unsigned>(e));
  return 1;
}

// Enters each directory of `dir` ("a/b"), making the missing ones.
ErrorCode EnterDirs(ZmkFileSubsystem* zmk, const std::string& dir) {
  // The previous entry leaves its own directory current, so each walk begins by resetting it.
  ErrorCode e = zmk->SetCurrentDir(u"");
  std::string walked;
  std::size_t start = 0;
  while (e == err::kOk && start < dir.size()) {
    std::size_t end = dir.find('/', start);
    if (end == std::string::npos) end = dir.size();
    const std::string part = dir.substr(start, end - start);
    walked += (walked.empty() ? "" : "/") + part;
    // For "a/b" the walk tries "a", then "a/b". A failed try is taken as a missing directory:
    // MakeDir gets just the last part, which relies on the parent still being current, and the
    // full path is then entered.
    if (zmk->SetCurrentDir(Widen(walked).c_str()) != err::kOk) {
      e = zmk->MakeDir(Widen(part).c_str());
      if (e == err::kOk) e = zmk->SetCurrentDir(Widen(walked).c_str());
    }
    // After the last part this is one past the size, which ends the loop. An empty dir never
    // enters it.
    start = end + 1;
  }
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  // The file list may be empty, which packs an empty library. Wrong usage exits with 2, a failure
  // with 1.
  if (argc < 3) {
    std::fprintf(stderr, "usage: mkzmk output.zmk source-root relative/path...\n");
    return 2;
  }
  StartHeaps();
  PlatformLayer::InitThreads();
  TheCharsetService().Start(1);
  TheStringService().Start(1);
  ThePathService();

  // The library is built in memory, and the output file is opened only once it is complete. A
  // failure before that leaves an existing output untouched.
  QvPtr<MemoryFile> library = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  QvPtr<ZmkFileSubsystem> zmk = QvPtr<ZmkFileSubsystem>::Adopt(NewObject<ZmkFileSubsystem>());
  library->Create();
  zmk->Attach(access::kFull, nullptr);
  ErrorCode e = zmk->Create(library.Get(), nullptr);
  if (e == err::kOk) e = zmk->Open(library.Get());
  if (e != err::kOk) return Fail("cannot create the library", e);

  const std::string root = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string relative = argv[i];
    // "a/b/c.txt" splits into "a/b" and "c.txt"; without a slash the directory stays empty.
    const std::size_t slash = relative.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    std::vector<char> bytes;
    if (!ReadBytes(root + "/" + relative, &bytes)) return Fail("cannot read " + relative, err::kCannotOpen);
    QvPtr<MemoryFile> source = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
    source->Create();
    // An empty file skips the write but still becomes an entry.
    if (!bytes.empty()) source->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()), nullptr);
    // The write left the position at the end, and the copy has to start at the first byte.
    source->Seek(0, seek::kStart);
    source->SetCreationTime(kEntryTime);
    source->SetAccessTime(kEntryTime);
    source->SetWriteTime(kEntryTime);
    e = EnterDirs(zmk.Get(), dir);
    if (e == err::kOk) e = zmk->WriteFromStream(Widen(name).c_str(), source.Get(), 0);
    if (e != err::kOk) return Fail("cannot add " + relative, e);
  }
  // Both steps must succeed before the bytes are taken, so that nothing is still waiting to be
  // written to the library.
  e = zmk->Flush();
  if (e == err::kOk) e = zmk->Close();
  if (e != err::kOk) return Fail("cannot write the library", e);

  void* data = nullptr;
  std::int32_t size = 0;
  library->LockContents(&data, &size);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), size);
  // The pointer is used only while locked, so this follows the write.
  library->UnlockContents(nullptr, 0);
  // Closing flushes the buffered bytes, so a full disk may show only now. The single test after it
  // also catches a failed open or write.
  out.close();
  if (!out) return Fail(std::string("cannot write ") + argv[1], err::kWriteFailed);
  return 0;
}
