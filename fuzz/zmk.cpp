// The ZMK library driver over one library file: probe, open, list every
// folder, read every entry, then write one entry back and list again.
#include "Core/base/QvObject.h"
#include "Core/fs/ZmkFileSubsystem.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;

namespace {

// Folders at depth 0 to 8 are read; deeper ones are dropped, which bounds the recursion even if
// the library nests without end.
constexpr int kMaxDepth = 8;

// Here driver and dir are two interfaces of one object, so dir works in whatever folder
// SetCurrentDir last chose. The names are therefore gathered and the files read before any
// descent, because a nested call moves the current folder and does not restore it. Each call sets
// its folder from the full path.
void Walk(qv::IFileSubsystem* driver, qv::IFsDirectory* dir, const std::u16string& path, int depth) {
  if (depth > kMaxDepth || driver->SetCurrentDir(path.c_str()) != qv::err::kOk) return;
  std::vector<std::u16string> files, folders;
  if (dir->BeginEnum() == qv::err::kOk) {
    // One record serves all levels of the recursion. That works because names are copied out and
    // the enumeration is over before the next level starts.
    static qv::EntryInfo info;
    for (int n = 0; n < 4096; ++n) {
      // Cleared for each entry so nothing of the previous one remains, which also wipes the
      // version and makes setting it again necessary.
      info = {};
      info.version = qv::kVersion100;
      if (dir->NextEntry(&info) != qv::err::kOk) break;
      (info.type == 2 ? folders : files).emplace_back(info.name);
    }
    dir->EndEnum();
  }
  for (const std::u16string& name : files) {
    dir->GetInfo(name.c_str(), nullptr);
    qv::QvPtr<qv::IMemoryFile> copy = Memory("");
    dir->CopyToStream(name.c_str(), copy.Get());
  }
  // The root path is empty, so its folder "a" is visited as "/a" and a folder inside that as
  // "/a/b".
  for (const std::u16string& name : folders) Walk(driver, dir, path + u"/" + name, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::QvPtr<qv::IMemoryFile> library = Memory({reinterpret_cast<const char*>(data), size}, u"lib.zmk");
  qv::QvPtr<qv::IFileSubsystem> driver = Create<qv::IFileSubsystem>(qv::kClsidZmkFileSubsystem);
  driver->Attach(qv::access::kFull, nullptr);
  qv::QvPtr<qv::IFsLibrary> lib = qv::QueryAs<qv::IFsLibrary>(driver.Get());
  qv::QvPtr<qv::IFsDirectory> dir = qv::QueryAs<qv::IFsDirectory>(driver.Get());
  qv::QvPtr<qv::IFsFileOps> ops = qv::QueryAs<qv::IFsFileOps>(driver.Get());
  if (lib->Probe(library.Get()) != qv::err::kOk) return 0;
  // Probing may have moved the position, and Open is to start at the beginning.
  library->Seek(0, qv::seek::kStart);
  if (lib->Open(library.Get()) != qv::err::kOk) return 0;
  Walk(driver.Get(), dir.Get(), u"", 0);
  // Walk leaves the last visited folder current; this returns to the root before the new entry is
  // written.
  driver->SetCurrentDir(u"");
  qv::QvPtr<qv::IMemoryFile> entry = Memory("new entry");
  ops->WriteFromStream(u"fuzz.txt", entry.Get(), 1);
  // Flushed and closed before the second driver opens the same memory file, so that it finds the
  // finished library.
  ops->Flush();
  lib->Close();
  // The written library opens again.
  qv::QvPtr<qv::IFileSubsystem> again = Create<qv::IFileSubsystem>(qv::kClsidZmkFileSubsystem);
  again->Attach(qv::access::kRead, nullptr);
  library->Seek(0, qv::seek::kStart);
  if (qv::QueryAs<qv::IFsLibrary>(again.Get())->Open(library.Get()) == qv::err::kOk)
    Walk(again.Get(), qv::QueryAs<qv::IFsDirectory>(again.Get()).Get(), u"", 0);
  return 0;
}
