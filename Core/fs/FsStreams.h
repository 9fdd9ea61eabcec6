// Stream objects the file-system code makes for itself.
#pragma once

#include <string>

#include "Core/interfaces/IStreams.h"

namespace qv::fsstreams {

// A LocalFile opened on a native path (openflags as for ILocalFile::Open,
// the native flag is added).
ErrorCode OpenNative(AccessMode mode, const std::u16string& path, std::int32_t flags, ILocalFile** out);
// A fresh, closed MemoryFile.
ErrorCode NewMemoryFile(IMemoryFile** out);
// Copies count bytes (0: the rest of the source).
ErrorCode Copy(IWriteStream* dst, IReadStream* src, std::int32_t count);

}  // namespace qv::fsstreams
