#include "support/Streams.h"

namespace qv::test {

MemoryFile* NewMemoryWith(std::string_view bytes, const char16_t* name) {
  MemoryFile* file = NewObject<MemoryFile>();
  file->Create();
  if (!bytes.empty()) file->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()), nullptr);
  file->Seek(0, seek::kStart);
  if (name) file->SetName(name, namekind::kFramework);
  return file;
}

std::string StreamBytes(ISeekStream* stream) {
  std::string data(static_cast<std::size_t>(stream->GetSize()), '\0');
  stream->Seek(0, seek::kStart);
  std::int32_t got = 0;
  if (!data.empty()) stream->Read(data.data(), static_cast<std::int32_t>(data.size()), &got);
  data.resize(static_cast<std::size_t>(got));
  return data;
}

}  // namespace qv::test
