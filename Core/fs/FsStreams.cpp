/*
 * Builds native file and memory streams as reference-counted objects and passes their reference to
 * the caller; copying goes straight to CopyStream.
 */
#include "Core/fs/FsStreams.h"
#include "Core/base/QvObject.h"

#include "Core/storage/LocalFile.h"
#include "Core/storage/MemoryFile.h"
#include "Core/storage/StreamUtility.h"

namespace qv::fsstreams {

ErrorCode OpenNative(AccessMode mode, const std::u16string& path, std::int32_t flags, ILocalFile** out) {
  *out = nullptr;
  LocalFile* file = NewObject<LocalFile>();
  if (!file) return err::kOutOfMemory;
  ErrorCode e = file->Open(mode, path.c_str(), flags | openflags::kNative);
  if (e != err::kOk) {
    // The object exists before it is opened, so a failed open must release it; *out stays null.
    file->Release();
    return e;
  }
  *out = file;
  return err::kOk;
}

ErrorCode NewMemoryFile(IMemoryFile** out) {
  *out = NewObject<MemoryFile>();
  return *out ? err::kOk : err::kOutOfMemory;
}

ErrorCode Copy(IWriteStream* dst, IReadStream* src, std::int32_t count) { return CopyStream(dst, src, count); }

}  // namespace qv::fsstreams
