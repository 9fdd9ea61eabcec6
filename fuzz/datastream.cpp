// The data stream reading records from bytes: a layout text (the first
// piece, cut by a line "---") read from the bytes that follow, in both byte
// orders, then a stream header, a packed integer array and a string as the
// system's own formats read them.
#include <algorithm>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDataStream.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = Split(data, size, 2);
  if (parts[0].size() > 64) return 0;
  std::u16string layout = Text(parts[0]);
  if (!layout.empty() && layout.back() == u'\n') layout.pop_back();
  qv::QvPtr<qv::IMemoryFile> file = Memory(parts[1]);
  qv::QvPtr<qv::IDataStream> ds = Create<qv::IDataStream>(qv::kClsDataStream);
  if (ds->Attach(file.Get(), 0) != qv::err::kOk) return 0;
  if (size & 1) ds->SetMode(qv::dsmode::kBigEndian);

  const std::int32_t bytes = ds->LayoutSize(layout.c_str(), 0);
  ds->LayoutSize(layout.c_str(), 1);
  if (bytes > 0 && bytes <= 1 << 16) {
    // Room for two records of the array, each padded to its alignment.
    const std::int32_t stride = ds->LayoutSize(layout.c_str(), 2);
    std::vector<std::uint64_t> record((static_cast<std::size_t>(std::max(bytes, stride)) * 2 + 15) / 8);
    ds->ReadStruct(record.data(), layout.c_str());
    ds->ReadStructArray(record.data(), 2, layout.c_str(), 0);
    qv::QvPtr<qv::IMemoryFile> out = Memory("");
    qv::QvPtr<qv::IDataStream> writer = Create<qv::IDataStream>(qv::kClsDataStream);
    writer->Attach(out.Get(), 0);
    writer->WriteStruct(record.data(), layout.c_str());
  }

  ds->Seek(0, qv::seek::kStart);
  ds->ClearStatus();
  qv::ClassId id = 0;
  std::int32_t version = 0, value = 0;
  std::uint32_t format = 0;
  ds->ReadStreamHeader(qv::headerflags::kVerify, &id, &version, &value, &format);
  const std::int32_t count = ds->PeekPackedArrayHeader(0);
  if (count > 0 && count <= 1 << 16) {
    std::vector<std::int32_t> values(static_cast<std::size_t>(count));
    std::int32_t done = 0;
    ds->ReadPackedIntArray(values.data(), count, &done);
  }
  char16_t text[256];
  ds->ReadString(text, 256, -1);
  ds->GetStatus();
  ds->Detach();
  return 0;
}
