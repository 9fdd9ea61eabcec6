/*
 * Copies bytes from a read stream to a write stream through one temporary buffer. CopyStream does
 * the work and only returns its result; the static service object wraps it and records the result
 * as well.
 */
#include "Core/storage/StreamUtility.h"

#include <algorithm>

#include "Core/interfaces/ServicePointers.h"
#include "Core/storage/StorageSupport.h"

namespace qv {

namespace {
constexpr std::int32_t kCopyPiece = 0x20000;
}

ErrorCode CopyStream(IWriteStream* dst, IReadStream* src, std::int32_t count) {
  if (!dst || !src || count < 0) return err::kInvalidArg;
  // A count of 0 asks for everything left in the source; if nothing is left, the copy succeeds
  // without a buffer.
  if (count == 0) count = src->GetRemaining();
  if (count <= 0) return err::kOk;
  void* buffer = storage::Alloc(static_cast<std::size_t>(std::min(count, kCopyPiece)));
  if (!buffer) return err::kOutOfMemory;
  ErrorCode result = err::kOk;
  // 300000 bytes go as 131072, 131072 and 37856 when reads are full. Shorter reads just take more
  // rounds. After a failure, the pieces already written stay in the destination.
  while (count > 0) {
    std::int32_t got = 0;
    if (src->Read(buffer, std::min(count, kCopyPiece), &got) != err::kOk || got <= 0) {
      // A source that runs dry before `count` is a short read, not success.
      result = err::kReadFailed;
      break;
    }
    // Only the bytes actually read are written.
    if (dst->Write(buffer, got, nullptr) != err::kOk) {
      result = err::kWriteFailed;
      break;
    }
    count -= got;
  }
  storage::Free(buffer);
  return result;
}

namespace {
StreamUtility g_streamUtility;
}  // namespace

StreamUtility& TheStreamUtility() { return g_streamUtility; }

void CreateStreamUtility(IComponentInfo** out) {
  g_streamUtility.AddRef();
  *out = g_streamUtility.Descriptor();
}

StreamUtility::StreamUtility() { Services().streams = this; }

StreamUtility::~StreamUtility() {
  if (Services().streams == this) Services().streams = nullptr;
}

ErrorCode StreamUtility::Copy(IWriteStream* dst, IReadStream* src, std::int32_t count) {
  return RecordError(CopyStream(dst, src, count));
}

}  // namespace qv
