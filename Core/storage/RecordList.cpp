/*
 * Keeps records in one block of equal slots, each holding the record and its tag, and works on
 * them through a cursor. Init fixes the slot layout once, and Append then adds at the end without
 * moving the cursor. Seek, FindTag, Next and Prev place the cursor for the reading and removing
 * calls. The cursor may stand just outside the records, so those calls test it first.
 */
#include "Core/storage/RecordList.h"
#include "Core/base/QvObject.h"

#include <cstring>

#include "Core/storage/StorageSupport.h"

namespace qv {

namespace {
constexpr std::int32_t kTagSize = static_cast<std::int32_t>(sizeof(std::uintptr_t));
}

RecordList::~RecordList() { storage::Free(slots_); }

std::uintptr_t RecordList::TagOf(std::int32_t i) const {
  std::uintptr_t tag;
  std::memcpy(&tag, Slot(i) + slotSize_ - kTagSize, kTagSize);
  return tag;
}

ErrorCode RecordList::Init(std::int32_t recordSize, std::int32_t growth) {
  if (recordSize <= 0 || growth <= 0 || recordSize > 0x100000) return RecordError(err::kInvalidArg);
  if (growth_) return RecordError(err::kAccessDenied);
  // With 8-byte tags, a 12-byte record gives (12 + 8 + 7) / 8 * 8 = 24: the record in bytes 0 to
  // 11, zeros in 12 to 15, the tag in 16 to 23.
  recordSize_ = recordSize;
  // The record, zero bytes, the tag in the slot's last bytes.
  slotSize_ = (recordSize + kTagSize + 7) / 8 * 8;
  growth_ = growth;
  return RecordError(err::kOk);
}

ErrorCode RecordList::Append(const void* source, std::uintptr_t tag) {
  if (!source) return RecordError(err::kInvalidArg);
  if (!growth_) return RecordError(err::kNotOpen);
  // Grows one record early: with a growth of 4, the first append makes 4 slots and the fourth
  // already makes 8. Growing may move the block, so pointers from GetPtrAtCursor do not outlast an
  // Append.
  if (capacity_ <= count_ + 1) {
    const std::int64_t capacity = static_cast<std::int64_t>(capacity_) + growth_;
    // The 64-bit product is checked before the block grows, which also keeps the new capacity
    // within 32 bits.
    if (capacity * slotSize_ > 0x7fffffff) return RecordError(err::kOutOfMemory);
    void* grown = storage::Grow(slots_, static_cast<std::size_t>(capacity_) * slotSize_,
                                static_cast<std::size_t>(capacity) * slotSize_);
    if (!grown) return RecordError(err::kOutOfMemory);
    slots_ = static_cast<std::uint8_t*>(grown);
    capacity_ = static_cast<std::int32_t>(capacity);
  }
  std::uint8_t* slot = Slot(count_++);
  std::memcpy(slot, source, static_cast<std::size_t>(recordSize_));
  std::memcpy(slot + slotSize_ - kTagSize, &tag, kTagSize);
  return RecordError(err::kOk);
}

ErrorCode RecordList::Seek(std::int32_t offset, std::int32_t whence) {
  if (count_ == 0) return RecordError(err::kContainerEmpty);
  std::int64_t target;
  switch (whence) {
    case 0: target = offset; break;
    case 1:
    case 2: target = static_cast<std::int64_t>(cursor_) + offset; break;
    default: return RecordError(err::kInvalidArg);
  }
  // Too far stops on the last record: with 5 records, cursor 3 and a relative offset of 4, the
  // target 7 leaves the cursor at 4 and answers kEndOfData. A negative target is accepted and
  // leaves the cursor before the first record.
  if (target >= count_) {
    cursor_ = count_ - 1;
    return RecordError(err::kEndOfData);
  }
  cursor_ = target < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(target);
  return RecordError(err::kOk);
}

ErrorCode RecordList::FindTag(std::uintptr_t tag) {
  // Zero is refused, so a record appended with tag 0 cannot be found this way. Of equal tags the
  // lowest position wins, and a miss leaves the cursor alone.
  if (!tag) return RecordError(err::kInvalidArg);
  for (std::int32_t i = 0; i < count_; ++i) {
    if (TagOf(i) == tag) {
      cursor_ = i;
      return RecordError(err::kOk);
    }
  }
  return RecordError(err::kNotFound);
}

ErrorCode RecordList::RemoveAtCursor() {
  if (!OnRecord()) return RecordError(err::kEndOfData);
  // The following record slides under the cursor, so a loop that removes must not call Next
  // afterwards. Removing the last one moves the cursor back to the new last record.
  std::memmove(Slot(cursor_), Slot(cursor_ + 1), static_cast<std::size_t>(count_ - cursor_ - 1) * slotSize_);
  --count_;
  // Clears the freed slot, so the bytes between record and tag are zero again when Append reuses
  // it.
  std::memset(Slot(count_), 0, static_cast<std::size_t>(slotSize_));
  if (cursor_ >= count_) cursor_ = count_ ? count_ - 1 : 0;
  return RecordError(err::kOk);
}

std::int32_t RecordList::GetCount() { return count_; }

ErrorCode RecordList::GetAtCursor(void* destination) {
  if (!destination) return RecordError(err::kInvalidArg);
  if (!OnRecord()) {
    std::memset(destination, 0, static_cast<std::size_t>(recordSize_));
    return RecordError(err::kEndOfData);
  }
  std::memcpy(destination, Slot(cursor_), static_cast<std::size_t>(recordSize_));
  return RecordError(err::kOk);
}

ErrorCode RecordList::GetPtrAtCursor(void** out) {
  if (!out) return RecordError(err::kInvalidArg);
  if (!OnRecord()) {
    *out = nullptr;
    return RecordError(err::kEndOfData);
  }
  *out = Slot(cursor_);
  return RecordError(err::kOk);
}

ErrorCode RecordList::Next() {
  if (count_ == 0 || cursor_ >= count_) return RecordError(err::kEndOfData);
  // The step from the last record to count_ still succeeds; the end shows at the next read or the
  // next call. Prev does the same at -1.
  ++cursor_;
  return RecordError(err::kOk);
}

ErrorCode RecordList::Prev() {
  if (count_ == 0 || cursor_ <= -1) return RecordError(err::kEndOfData);
  --cursor_;
  return RecordError(err::kOk);
}

// The sizes from Init stay, so Append works again at once and a second Init is still refused.
void RecordList::Reset() {
  storage::Free(slots_);
  slots_ = nullptr;
  count_ = capacity_ = cursor_ = 0;
}

void CreateRecordList(IComponentInfo** out) { *out = NewObject<RecordList>(); }

}  // namespace qv
