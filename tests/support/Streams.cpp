/*
 * Builds memory files with given content and reads streams back, either by copying through Read or
 * by locking the memory. Failed checks are recorded without stopping the helper.
 */
#include "support/Streams.h"

#include <gtest/gtest.h>

namespace qv::test {

MemoryFile* NewMemoryWith(const void* data, std::size_t size, const char16_t* name) {
  MemoryFile* file = NewObject<MemoryFile>();
  EXPECT_EQ(file->Create(), err::kOk);
  if (size) {
    EXPECT_EQ(file->Write(data, static_cast<std::int32_t>(size), nullptr), err::kOk);
  }
  // Writing moves the position to the end, so without this seek a reader would start behind the
  // data.
  EXPECT_EQ(file->Seek(0, seek::kStart), err::kOk);
  if (name) file->SetName(name, namekind::kFramework);
  return file;
}

std::string StreamBytes(ISeekStream* stream) {
  std::string data(static_cast<std::size_t>(stream->GetSize()), '\0');
  stream->Seek(0, seek::kStart);
  std::int32_t got = 0;
  if (!data.empty()) stream->Read(data.data(), static_cast<std::int32_t>(data.size()), &got);
  // A short read trims the result to the bytes that arrived.
  data.resize(static_cast<std::size_t>(got));
  return data;
}

std::vector<std::uint8_t> LockedBytes(ISeekStream* stream) {
  void* data = nullptr;
  std::int32_t size = 0;
  EXPECT_EQ(stream->LockContents(&data, &size), err::kOk);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // A null or empty lock gives an empty vector.
  std::vector<std::uint8_t> out(bytes, bytes + (data && size > 0 ? size : 0));
  stream->UnlockContents(nullptr, 0);
  return out;
}

}  // namespace qv::test
