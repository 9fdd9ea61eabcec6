// The text configuration store over one file, walked folder by folder and
// read item by item, then saved; and the configuration cache over two
// stores (the input's two pieces cut by a line "---").
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IConfigCache.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;

namespace {

// The root is depth 0, so nine levels are read and a folder at depth 9 is left at once. This
// bounds the recursion however deep the input nests.
constexpr int kMaxDepth = 8;

void Walk(qv::IConfigDevice* device, int depth) {
  if (depth > kMaxDepth) return;
  // Folder names are copied and visited only after the enumeration, because ChangeDir would change
  // the folder that Enumerate is counting through.
  std::vector<std::u16string> folders;
  // The cap ends the walk even if the store never reports the end of its entries.
  for (std::int32_t i = 0; i < 4096; ++i) {
    qv::ConfigEntryInfo info{};
    info.version = qv::kVersion100;
    if (device->Enumerate(i, &info) != qv::err::kOk) break;
    const char16_t* name = info.name;
    std::int32_t n = 0;
    qv::TimeValue t = 0;
    std::uint64_t id = 0;
    double d = 0;
    char16_t text[512];
    std::uint8_t bytes[256];
    // Set anew for each entry, since the call gets its address and may change it.
    std::int32_t byteCount = sizeof bytes;
    switch (info.type) {
      case qv::configentry::kInt: device->AccessInt(name, 0, &n); break;
      case qv::configentry::kDouble: device->AccessDouble(name, 0, &d); break;
      case qv::configentry::kString: device->AccessString(name, 0, text, 512); break;
      case qv::configentry::kBinary: device->AccessBinary(name, 0, bytes, &byteCount); break;
      case qv::configentry::kDirectory: folders.emplace_back(name); break;
      // Remaining types are read both as a time and as an id.
      default:
        device->AccessTime(name, 0, &t);
        device->AccessId(name, 0, &id);
    }
  }
  for (const std::u16string& folder : folders) {
    // A folder that can't be entered is skipped without the step back up, which would otherwise
    // leave the walk one level too high.
    if (device->ChangeDir(folder.c_str()) != qv::err::kOk) continue;
    Walk(device, depth + 1);
    device->ChangeDir(u"..");
  }
}

// The file goes back to the caller beside the device. An empty result means that the bytes were
// refused as a store.
qv::QvPtr<qv::IConfigDevice> OpenStore(std::string_view bytes, qv::QvPtr<qv::IMemoryFile>* file) {
  *file = Memory(bytes);
  qv::QvPtr<qv::IConfigDevice> device = Create<qv::IConfigDevice>(qv::kClsStreamConfigDevice);
  if (device->Open(file->Get(), 0) != qv::err::kOk) device.Reset();
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = Split(data, size, 2);
  // Declared before the devices, so the files are destroyed after the devices that read them.
  qv::QvPtr<qv::IMemoryFile> fileA, fileB;
  qv::QvPtr<qv::IConfigDevice> a = OpenStore(parts[0], &fileA);
  qv::QvPtr<qv::IConfigDevice> b = OpenStore(parts[1], &fileB);
  if (!a || !b) return 0;
  Walk(a.Get(), 0);
  // Writes from the root, wherever the walk ended.
  a->ChangeDir(u"/");
  std::int32_t n = 5;
  a->AccessInt(u"FuzzWritten", qv::configaccess::kWrite, &n);
  a->Flush();

  // The cache works on the first store as changed above, with the second beside it.
  qv::QvPtr<qv::IConfigCache> cache = Create<qv::IConfigCache>(qv::kClsConfigCache);
  if (cache->Attach(a.Get(), b.Get()) != qv::err::kOk) return 0;
  char16_t text[512];
  for (const char16_t* section : {u"Settings", u"Locales", u"Kernel"}) {
    cache->SetSection(section);
    // Both indexes are tried in each section, with a plain number, a number as attribute A and a
    // text as attribute B.
    for (std::int32_t index = 0; index < 2; ++index) {
      cache->SetIndex(index);
      for (const char16_t* name : {u"LocalesUser", u"Language", u"Flags"}) {
        cache->AccessInt(name, 0, &n);
        cache->AccessInt(name, qv::configaccess::kAttributeA, &n);
        cache->AccessString(name, qv::configaccess::kAttributeB, text, 512);
      }
    }
  }
  // Closed while both stores still exist.
  cache->Close();
  return 0;
}
