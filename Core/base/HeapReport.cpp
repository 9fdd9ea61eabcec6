// The damage report: what the heap knows about the damage, shown in a box
// whose answer No ends the process.
#include "Core/base/HeapArena.h"
#include "Core/base/HeapObject.h"
#include "Core/base/HeapText.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

using namespace heap;

namespace {

constexpr std::uint32_t kReportBoxFlags = 0x224;  // Yes and No, error icon, No by default
constexpr std::int32_t kAnswerNo = 4;

// A code without a case of its own, such as err::kOutOfMemory, gets the default line.
const char16_t* CodeMessage(ErrorCode code) {
  switch (code) {
    case err::kInvalidArg: return u"Given chunk is not allocated by this heap.";
    case err::kInternal: return u"Internall error at chunk.";
    case err::kDamaged: return u"Chunk at heap is damaged.";
    case err::kBadHeader: return u"End sign were overwriten.";
    default: return u"Unknown error.";
  }
}

// The tracking record of a chunk's data (16 or 32 bytes after its header).
bool ChunkTrack(ChunkHeader* h, HeapTrackRecord* out) {
  auto* p = reinterpret_cast<unsigned char*>(h);
  // The second offset is tried only when the first has no record. AddChunk reads the result only
  // if one of the two matched.
  return FindTrack(p + 16, out) || FindTrack(p + 32, out);
}

// Mem is the first byte after the 16-byte header, so a chunk at 0x1000 shows 0x1010. Only
// addresses are printed from the chunk itself, because h may be the damaged one.
template <std::int32_t N>
void AddChunk(HeapText<N>& text, const char16_t* title, ChunkHeader* h) {
  HeapTrackRecord track;
  if (ChunkTrack(h, &track)) {
    text.Add(u"\n").Add(title).Add(u"\n  Base:\t").Ptr(h).Add(u"\n  Mem:\t").Ptr(h + 1);
    text.Add(u"\n  File:\t").Add(track.file).Add(u"\n  Line:\t").Dec(track.line).Add(u"\n");
  } else {
    text.Add(u"\n").Add(title).Add(u" (not fully known)\n  Base:\t").Ptr(h).Add(u"\n  Mem:\t").Ptr(h + 1).Add(u"\n");
  }
}

}  // namespace

void QvHeap::ReportCode(ErrorCode code, HeapPool* pool, const void* block, ChunkHeader* damaged) {
  Report(CodeMessage(code), pool, block, damaged);
}

// The text is built in a buffer on the stack, so reporting damage asks nothing of the damaged
// heap. It holds 2047 characters, and whatever comes after that is dropped. The pool, block and
// damaged chunk may each be null; their section then says so, and without a pool the walk is left
// out.
void QvHeap::Report(const char16_t* message, HeapPool* pool, const void* block, ChunkHeader* damaged) {
  HeapText<2048> text;
  text.Add(message).Add(u"\n");
  if (pool) {
    text.Add(u"\nHeap\n  Name:\t").Add(pool->name).Add(u"\n  Base:\t").Ptr(pool->dataStart);
    text.Add(u"\n  Size:\t").Hex(pool->dataSize).Add(u"\n");
  } else {
    text.Add(u"\nHeap info unknown.\n");
  }
  if (block) {
    text.Add(u"\nBlock\n  Base:\t").Ptr(block).Add(u"\n");
  } else {
    text.Add(u"\nBlock unknown.\n");
  }
  if (callerFile_) {
    text.Add(u"\nCaller\n  File:\t").Add(callerFile_).Add(u"\n  Line:\t").Dec(callerLine_).Add(u"\n");
  } else {
    text.Add(u"\nCaller info unknown.\n");
  }
  if (damaged) {
    AddChunk(text, u"Chunk", damaged);
  } else {
    text.Add(u"\nChunk unknown.\n");
  }
  if (pool) {
    // The last chunk that still looks sound, walking from the start.
    ChunkHeader* lastValid = nullptr;
    const char16_t* reason = u"unknown";
    // WalkableChunk has to come first: it proves the header readable and the size at least 16 and
    // inside the data, so NextChunk moves forward and stays within reach.
    for (ChunkHeader* h = FirstChunk(pool);; h = NextChunk(h)) {
      if (!WalkableChunk(pool, h)) {
        reason = u"next chunk damaged header";
        break;
      }
      const bool inUse = !(h->flags & (kFree | kFence));
      // The sum is taken in 64 bits, since a damaged userSize near 0xffffffff would wrap to a
      // small number and pass. The end mark is looked at only once the user size is known to fit.
      if (inUse && (std::uint64_t(h->userSize) + kHeader + kEndMark > h->size || !EndMarkValid(h))) {
        reason = u"chunk overflows memory";
        break;
      }
      lastValid = h;
      // The first two chunks are fences as well, so only a later fence ends the walk. Reaching it
      // means no damage was met, and the reason stays "unknown".
      if ((h->flags & kFence) && h != FirstChunk(pool) && h != FirstChunk(pool) + 1) break;
    }
    if (lastValid) {
      AddChunk(text, u"Last valid chunk", lastValid);
    } else {
      text.Add(u"\nLast valid chunk unknown.\n");
    }
    text.Add(u"  Reason: \t").Add(reason).Add(u"\n");
  }
  text.Add(u"\nDo you want to ignore allocation ?");

  IQvKernel* kernel = Services().kernel;
  const std::int32_t answer = kernel ? kernel->MessageBox(text.Text(), u"Memory heap error", kReportBoxFlags)
                                     : PlatformLayer::Win32MessageBox(text.Text(), u"Memory heap error",
                                                                      kReportBoxFlags);
  // With any other answer Report returns and the heap carries on. The platform exit ends the
  // process when there is no kernel, or when the kernel's Exit comes back.
  if (answer == kAnswerNo) {
    if (kernel) kernel->Exit(-1);
    PlatformLayer::Exit(-1);
  }
}

}  // namespace qv
