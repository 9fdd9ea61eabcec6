/*
 * Keeps fixed-size elements in one contiguous block and, when asked, a separate index of their
 * positions in key order. Init or Attach sets the layout, a SetSort call picks the key, and Add
 * hands out an element for the caller to fill. As the key is only known after that, Add puts the
 * element at the end of the index and Sort must run before Find or FindInt can count on key order.
 * Elements may carry a used bit, in which case removal frees a slot in place instead of closing
 * the gap. Changes of block, count or capacity are mirrored into variables the caller registered
 * with Publish.
 */
#include "Core/storage/DynamicArray.h"
#include "Core/base/QvObject.h"

#include <algorithm>
#include <cstring>

#include "Core/interfaces/IStringTable.h"
#include "Core/storage/SortService.h"
#include "Core/storage/StorageSupport.h"

namespace qv {

namespace {

// Elements added by the first growth after Reset.
constexpr std::int32_t kInitialGrowth = 32;
// Doubling of the growth step stops here, so a large array grows by 8192 elements at a time.
constexpr std::int32_t kGrowthLimit = 8192;
// Up to this many new entries are inserted one by one in Sort; from 4 on the whole index is
// sorted.
constexpr std::int32_t kMergeLimit = 3;

// Unit by unit as unsigned values, up to the first difference or the end of
// either text (a limit of -1 means none).
std::int32_t CompareUnits(const char16_t* a, std::int32_t limitA, const char16_t* b, std::int32_t limitB) {
  for (std::int32_t i = 0;; ++i) {
    // Past its limit a text reads as 0, so one without a terminator ends there. "ab" with limit 2
    // against "abc" gives 0 against 'c' at i = 2, hence -1.
    const char16_t x = (limitA >= 0 && i >= limitA) ? 0 : a[i];
    const char16_t y = (limitB >= 0 && i >= limitB) ? 0 : b[i];
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

}  // namespace

// Uses ReleaseStorage and not Reset, so nothing is written to the caller's published variables,
// which may be gone by now.
DynamicArray::~DynamicArray() {
  ReleaseStorage();
  if (keyTable_) keyTable_->Release();
}

// --- helpers -------------------------------------------------------------------

bool DynamicArray::Used(std::int32_t i) const {
  std::uint32_t word;
  // Copied bytewise because flagOffset_ need not be a multiple of 4. Bit 0 alone tells used from
  // free.
  std::memcpy(&word, Element(i) + flagOffset_, 4);
  return (word & 1) != 0;
}

void DynamicArray::SetUsedWord(std::int32_t i, std::uint32_t word) {
  std::memcpy(Element(i) + flagOffset_, &word, 4);
}

// Turns an element address into its storage position and refuses one inside an element: with
// 12-byte elements offset 36 gives 3, offset 40 fails. The position may be negative or past the
// end, so callers check the range.
bool DynamicArray::PositionOf(const void* p, std::int32_t* position) const {
  if (!elemSize_) return false;
  const std::intptr_t offset = reinterpret_cast<std::intptr_t>(p) - reinterpret_cast<std::intptr_t>(data_);
  if (offset % elemSize_) return false;
  const std::intptr_t at = offset / elemSize_;
  if (at < INT32_MIN || at > INT32_MAX) return false;
  *position = static_cast<std::int32_t>(at);
  return true;
}

// Has to follow each change of data_, count_ or capacity_, or callers would go on with a stale
// block address. Each of the three targets is optional.
void DynamicArray::PublishValues() {
  if (publishedData_) *publishedData_ = data_;
  if (publishedCount_) *publishedCount_ = count_;
  if (publishedCapacity_) *publishedCapacity_ = capacity_;
}

void DynamicArray::ReleaseStorage() {
  // An external block belongs to the caller and is only forgotten; the index is always the array's
  // own.
  if (!(flags_ & arrayflags::kExternal)) storage::Free(data_);
  data_ = nullptr;
  storage::Free(index_);
  index_ = nullptr;
  count_ = capacity_ = 0;
}

// An index naming the elements in storage order (the used ones only), the
// remaining positions empty.
void DynamicArray::BuildIndex() {
  storage::Free(index_);
  // Sized by the capacity, not the count, so that Add can append without reallocating. If this
  // fails index_ stays null, and Sort and the searches treat the array as having no index.
  index_ = static_cast<std::int32_t*>(storage::Alloc(static_cast<std::size_t>(capacity_) * 4));
  if (!index_) return;
  std::fill(index_, index_ + capacity_, -1);
  std::int32_t n = 0;
  // With capacity 4 and elements 0 and 2 used out of 3, the index becomes 0, 2, -1, -1.
  for (std::int32_t i = 0; i < count_; ++i)
    if (!(flags_ & arrayflags::kUsedFlags) || Used(i)) index_[n++] = i;
}

// Entries are packed at the front, so the first -1 is the end of the list. If there is none,
// nothing is added.
void DynamicArray::AppendToIndex(std::int32_t element) {
  for (std::int32_t p = 0; p < capacity_; ++p) {
    if (index_[p] == -1) {
      index_[p] = element;
      return;
    }
  }
}

// Never shrinks. The block may move, which makes element addresses held by callers invalid.
bool DynamicArray::Grow(std::int32_t capacity) {
  if (capacity <= capacity_) return true;
  const std::int64_t bytes = static_cast<std::int64_t>(capacity) * elemSize_;
  // Worked out in 64 bits, since capacity times element size can exceed 32 bits; more than
  // 0x7fffffff bytes is refused.
  if (bytes > 0x7fffffff) return false;
  const std::int32_t old = capacity_;
  // The index first: it must never be shorter than the capacity.
  if (index_) {
    void* index = storage::Grow(index_, static_cast<std::size_t>(old) * 4, static_cast<std::size_t>(capacity) * 4);
    if (!index) return false;
    index_ = static_cast<std::int32_t*>(index);
    std::fill(index_ + old, index_ + capacity, -1);
  }
  // If this step fails the index is longer than the capacity, which does no harm because capacity_
  // bounds its use.
  void* grown = storage::Grow(data_, static_cast<std::size_t>(old) * elemSize_, static_cast<std::size_t>(bytes));
  if (!grown) return false;
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
  // A key chosen on an empty array gets its index here. capacity_ must be updated first, as
  // BuildIndex takes the length from it, and Add raises the count only afterwards, so the new
  // element isn't entered twice.
  if (!index_ && (flags_ & arrayflags::kIndex) && sortActive_) BuildIndex();
  PublishValues();
  return true;
}

// --- keys ----------------------------------------------------------------------

const char16_t* DynamicArray::KeyText(const std::uint8_t* e, std::int32_t* limit) const {
  *limit = -1;
  const std::uint8_t* field = e + keyOffset_;
  const bool viaPointer = (keyFlags_ & kKeyIsPointer) != 0;
  if (sortMode_ == sortmode::kString) {
    // With 40-byte elements and the key at offset 8, at most (40 - 8) / 2 = 16 units are read.
    if (!viaPointer) {
      // Inline text ends with the element at the latest.
      *limit = (elemSize_ - keyOffset_) / 2;
      return reinterpret_cast<const char16_t*>(field);
    }
    const char16_t* text;
    std::memcpy(&text, field, sizeof text);
    return text ? text : u"";
  }
  // In pooled mode the field holds an entry number of keyTable_, or points to one; a null pointer
  // counts as entry 0.
  std::int32_t entry = 0;
  if (viaPointer) {
    const std::int32_t* p;
    std::memcpy(&p, field, sizeof p);
    if (p) entry = *p;
  } else {
    std::memcpy(&entry, field, 4);
  }
  const char16_t* text = keyTable_ ? keyTable_->Get(entry) : nullptr;
  return text ? text : u"";
}

// The integer lies in the element or behind a pointer stored there. A null pointer counts as key
// 0.
std::int32_t DynamicArray::KeyInt(const std::uint8_t* e) const {
  const std::uint8_t* field = e + keyOffset_;
  std::int32_t v = 0;
  if (keyFlags_ & kKeyIsPointer) {
    const std::int32_t* p;
    std::memcpy(&p, field, sizeof p);
    if (p) v = *p;
  } else {
    std::memcpy(&v, field, 4);
  }
  return v;
}

// Static so that it fits the sort service's callback; self is the array, which supplies the key's
// place and kind.
std::int32_t DynamicArray::CompareTexts(void* self, const void* a, const void* b) {
  const auto* array = static_cast<const DynamicArray*>(self);
  std::int32_t la, lb;
  const char16_t* ta = array->KeyText(static_cast<const std::uint8_t*>(a), &la);
  const char16_t* tb = array->KeyText(static_cast<const std::uint8_t*>(b), &lb);
  return CompareUnits(ta, la, tb, lb);
}

std::int32_t DynamicArray::CompareInts(void* self, const void* a, const void* b) {
  const auto* array = static_cast<const DynamicArray*>(self);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(array->KeyInt(static_cast<const std::uint8_t*>(a))) -
                                   static_cast<std::uint32_t>(array->KeyInt(static_cast<const std::uint8_t*>(b))));
}

std::int32_t DynamicArray::CompareUser(void* self, const void* a, const void* b) {
  const auto* array = static_cast<const DynamicArray*>(self);
  return array->userFn_(array->user_, a, b);
}

// Called with the search key first and an element second. It must order texts just as CompareTexts
// does, or a search would disagree with the sorted index.
std::int32_t DynamicArray::FindText(void* self, const void* key, const void* e) {
  const auto* array = static_cast<const DynamicArray*>(self);
  std::int32_t limit;
  const char16_t* text = array->KeyText(static_cast<const std::uint8_t*>(e), &limit);
  return CompareUnits(static_cast<const char16_t*>(key), -1, text, limit);
}

// The key is the address of FindInt's own argument, read as a 32-bit value.
std::int32_t DynamicArray::FindNumber(void* self, const void* key, const void* e) {
  const auto* array = static_cast<const DynamicArray*>(self);
  return static_cast<std::int32_t>(*static_cast<const std::uint32_t*>(key) -
                                   static_cast<std::uint32_t>(array->KeyInt(static_cast<const std::uint8_t*>(e))));
}

// Text and pooled keys share one comparator because KeyText hides the difference between them.
CompareFn DynamicArray::ElementComparator() const {
  switch (sortMode_) {
    case sortmode::kString:
    case sortmode::kPooled: return CompareTexts;
    case sortmode::kInt: return CompareInts;
    default: return CompareUser;
  }
}

// --- IDynamicArray -------------------------------------------------------------

ErrorCode DynamicArray::Attach(std::int32_t elemSize, std::uint32_t flags, void* data, std::int32_t count,
                               std::int32_t flagOffset) {
  // An empty array may come without a block, but a positive count needs one.
  if (elemSize <= 0 || count < 0 || (count > 0 && !data)) return RecordError(err::kInvalidArg);
  if (data_) return RecordError(err::kInUse);
  // Used flags would be written into the block, and an external one isn't altered by the array.
  if ((flags & arrayflags::kUsedFlags) && (flags & arrayflags::kExternal)) return RecordError(err::kAccessDenied);
  // The 4-byte flag word must fit inside the element: with 16 bytes the highest offset is 12.
  if ((flags & arrayflags::kUsedFlags) && (flagOffset < 0 || flagOffset > elemSize - 4))
    return RecordError(err::kInvalidArg);
  // Must come before the fields are filled, since it clears the block, count and capacity.
  Reset();
  elemSize_ = elemSize;
  flags_ = flags;
  flagOffset_ = flagOffset;
  data_ = static_cast<std::uint8_t*>(data);
  // The block is taken as exactly full, so the next Add has to grow it. Unless it is external, it
  // is freed through storage::Free later and must come from that allocator.
  count_ = capacity_ = count;
  if ((flags & arrayflags::kIndex) && count > 0) BuildIndex();
  PublishValues();
  return RecordError(err::kOk);
}

// Only sets the layout; memory is allocated by the first Add, InsertAt or Reserve that needs it.
ErrorCode DynamicArray::Init(std::int32_t elemSize, std::uint32_t flags, std::int32_t flagOffset) {
  if (elemSize <= 0) return RecordError(err::kInvalidArg);
  if (data_) return RecordError(err::kInUse);
  if (flags & arrayflags::kExternal) return RecordError(err::kAccessDenied);
  if ((flags & arrayflags::kUsedFlags) && (flagOffset < 0 || flagOffset > elemSize - 4))
    return RecordError(err::kInvalidArg);
  elemSize_ = elemSize;
  flags_ = flags;
  flagOffset_ = flagOffset;
  Reset();
  return RecordError(err::kOk);
}

// Drops the sort key and the published targets as well as the elements. Element size and flags
// stay, so an array that isn't external can be filled again without another Init.
ErrorCode DynamicArray::Free() {
  ReleaseStorage();
  userFn_ = nullptr;
  user_ = nullptr;
  sortActive_ = false;
  if (keyTable_) keyTable_->Release();
  keyTable_ = nullptr;
  Publish(nullptr, nullptr, nullptr);
  return err::kOk;
}

// Empties the array but keeps the sort key and the published targets. An active key gets a new
// index when the array next grows.
void DynamicArray::Reset() {
  ReleaseStorage();
  growth_ = kInitialGrowth;
  pending_ = 0;
  PublishValues();
}

void* DynamicArray::At(std::int32_t index) {
  if (index < 0 || index >= count_) return RecordError(err::kOutOfRange), nullptr;
  // Normally the number is a storage position; with kIndexedAt it is a position in key order.
  if (!(flags_ & arrayflags::kIndexedAt)) return Element(index);
  // Free slots are counted in count_ but have no entry: with 5 slots and 3 used ones, positions 3
  // and 4 are refused.
  if (!index_ || index >= capacity_ || index_[index] < 0) return RecordError(err::kOutOfRange), nullptr;
  return Element(index_[index]);
}

// Answers the storage position, even with kIndexedAt. An address inside an element gives that
// element: offset 30 with 12-byte elements gives 2. As 0 is also the answer on failure, check the
// recorded error.
std::int32_t DynamicArray::IndexOf(const void* element) {
  const auto* p = static_cast<const std::uint8_t*>(element);
  if (!p || !data_ || p < data_ || p > data_ + static_cast<std::ptrdiff_t>(capacity_) * elemSize_)
    return RecordError(err::kInvalidArg), 0;
  RecordError(err::kOk);
  return static_cast<std::int32_t>((p - data_) / elemSize_);
}

void* DynamicArray::Add() {
  if (flags_ & arrayflags::kExternal) return RecordError(err::kAccessDenied), nullptr;
  if (!elemSize_) return RecordError(err::kNotOpen), nullptr;
  const bool usedFlags = (flags_ & arrayflags::kUsedFlags) != 0;
  std::int32_t slot = -1;
  if (usedFlags) {
    // The first free slot is reused before the array grows. The search runs to the capacity, so it
    // also takes slots beyond count_.
    for (std::int32_t i = 0; i < capacity_ && slot < 0; ++i)
      if (!Used(i)) slot = i;
    if (slot >= 0) {
      if (!(flags_ & arrayflags::kNoZeroing)) std::memset(Element(slot), 0, static_cast<std::size_t>(elemSize_));
      SetUsedWord(slot, 1);
      // count_ covers the highest used slot, which lets CountUsed and BuildIndex stop there.
      if (slot >= count_) count_ = slot + 1;
    }
  }
  if (slot < 0) {
    if (count_ == capacity_) {
      // Capacities run 32, 96, 224, as the step doubles from 32 to 64 to 128; kFixedGrowth keeps
      // the step as it is.
      if (!Grow(capacity_ + growth_)) return nullptr;
      if (growth_ < kGrowthLimit && !(flags_ & arrayflags::kFixedGrowth)) growth_ *= 2;
    }
    slot = count_++;
    if (usedFlags) {
      std::uint32_t word;
      std::memcpy(&word, Element(slot) + flagOffset_, 4);
      SetUsedWord(slot, word | 1);
    }
  }
  // A reused slot is indexed like a new one, so the index never names a free element.
  if (sortActive_ && index_) AppendToIndex(slot);
  // Counts additions since the last Sort. A negative value is left alone: it marks that a removal
  // has made the count useless for the quick path.
  if (pending_ >= 0) ++pending_;
  PublishValues();
  RecordError(err::kOk);
  return Element(slot);
}

void* DynamicArray::InsertAt(void* at, std::int32_t n) {
  // Opening a gap shifts the storage positions behind it, which neither index entries nor fixed
  // slots could survive.
  if ((flags_ & arrayflags::kUsedFlags) || sortActive_) return RecordError(err::kWrongType), nullptr;
  if (flags_ & arrayflags::kExternal) return RecordError(err::kAccessDenied), nullptr;
  std::int32_t p = 0;
  // The address becomes a position before Grow can move the block. On an empty array it is ignored
  // and p stays 0; p == count_ appends.
  if (!elemSize_ || (data_ && !PositionOf(at, &p)) || p < 0 || p > count_) return RecordError(err::kOutOfRange), nullptr;
  if (n < 0 || static_cast<std::int64_t>(count_) + n > 0x7fffffff) return RecordError(err::kInvalidArg), nullptr;
  std::int32_t capacity = capacity_;
  while (capacity < count_ + n) capacity += growth_;
  // Capacity 32 with 30 elements, 10 to insert and a step of 64 gives 96. The step itself isn't
  // doubled here, unlike in Add.
  if (!Grow(capacity)) return nullptr;
  std::memmove(Element(p + n), Element(p), static_cast<std::size_t>(count_ - p) * elemSize_);
  // The gap is zeroed whatever kNoZeroing says, as it still holds bytes of the elements moved
  // away.
  std::memset(Element(p), 0, static_cast<std::size_t>(n) * elemSize_);
  count_ += n;
  PublishValues();
  RecordError(err::kOk);
  return Element(p);
}

ErrorCode DynamicArray::Remove(void* at, std::int32_t n) {
  if (flags_ & arrayflags::kExternal) return RecordError(err::kAccessDenied);
  if (n == 0) return RecordError(err::kOk);
  std::int32_t p = 0;
  if (n < 0 || !data_ || !PositionOf(at, &p) || p < 0 || p >= count_ || static_cast<std::int64_t>(p) + n > count_)
    return RecordError(err::kOutOfRange);
  // The index update below handles a single position only.
  if (sortActive_ && n > 1) return RecordError(err::kWrongType);
  // The newest entries may no longer be the last pending_ ones, so the next Sort must take the
  // long way.
  pending_ = -1;
  if (!(flags_ & arrayflags::kNoZeroing)) std::memset(Element(p), 0, static_cast<std::size_t>(n) * elemSize_);
  const bool usedFlags = (flags_ & arrayflags::kUsedFlags) != 0;
  if (!usedFlags) {
    // Elements behind the gap move down, so their addresses and positions change.
    std::memmove(Element(p), Element(p + n), static_cast<std::size_t>(count_ - p - n) * elemSize_);
    count_ -= n;
  } else {
    for (std::int32_t i = p; i < p + n; ++i) {
      std::uint32_t word;
      std::memcpy(&word, Element(i) + flagOffset_, 4);
      // The slot stays in place and only its bit 0 is cleared, so other elements keep their
      // addresses and Add can reuse it.
      SetUsedWord(i, word & ~1u);
    }
    // The count drops only when the range reaches the end: of 5 slots, removing slot 4 leaves 4,
    // removing slot 1 leaves 5.
    if (p + n == count_) count_ -= n;
  }
  if (sortActive_ && index_) {
    // Takes out the entry and closes the gap, then renumbers if the elements themselves moved.
    // Removing element 0 turns 2, 0, 1, -1 into 2, 1, -1, -1 and then into 1, 0, -1, -1.
    std::int32_t* entry = std::find(index_, index_ + capacity_, p);
    if (entry != index_ + capacity_) {
      std::move(entry + 1, index_ + capacity_, entry);
      index_[capacity_ - 1] = -1;
    }
    if (!usedFlags)
      for (std::int32_t i = 0; i < capacity_; ++i)
        if (index_[i] > p) --index_[i];
  }
  PublishValues();
  return RecordError(err::kOk);
}

ErrorCode DynamicArray::Noop() { return RecordError(err::kOk); }

void* DynamicArray::Find(const char16_t* key) {
  if (!key) return RecordError(err::kInvalidArg), nullptr;
  if (sortMode_ != sortmode::kString && sortMode_ != sortmode::kPooled) return RecordError(err::kWrongType), nullptr;
  // Recorded before the search, so a null result with kOk means that the key isn't there.
  RecordError(err::kOk);
  if (sortActive_ && index_) {
    // Only the packed front part of the index is searched. The result is an index position, which
    // index_ turns into a storage position; without an index it is the storage position itself.
    const std::int32_t at = sorting::Search(data_, key, CountUsed(), elemSize_, this, FindText, index_);
    return at < 0 ? nullptr : Element(index_[at]);
  }
  if (!data_) return nullptr;
  const std::int32_t at = sorting::Search(data_, key, count_, elemSize_, this, FindText, nullptr);
  return at < 0 ? nullptr : Element(at);
}

void* DynamicArray::FindInt(std::int32_t key) {
  // The mode alone decides, not whether sorting is active; the search then goes as in Find.
  if (sortMode_ != sortmode::kInt) return RecordError(err::kWrongType), nullptr;
  RecordError(err::kOk);
  if (sortActive_ && index_) {
    const std::int32_t at = sorting::Search(data_, &key, CountUsed(), elemSize_, this, FindNumber, index_);
    return at < 0 ? nullptr : Element(index_[at]);
  }
  if (!data_) return nullptr;
  const std::int32_t at = sorting::Search(data_, &key, count_, elemSize_, this, FindNumber, nullptr);
  return at < 0 ? nullptr : Element(at);
}

std::int32_t DynamicArray::Count() {
  RecordError(err::kOk);
  // With used flags this is the number of slots including free ones; CountUsed gives the number of
  // elements.
  return (flags_ & arrayflags::kUsedFlags) ? capacity_ : count_;
}

// Raises the capacity to exactly n and leaves the count and the growth step alone. A smaller n
// does nothing.
ErrorCode DynamicArray::Reserve(std::int32_t n) {
  if (flags_ & arrayflags::kExternal) return RecordError(err::kAccessDenied);
  if (!elemSize_) return RecordError(err::kNotOpen);
  if (n > capacity_ && !Grow(n)) return RecordError(err::kOutOfMemory);
  return RecordError(err::kOk);
}

std::int32_t DynamicArray::CountUsed() {
  RecordError(err::kOk);
  if (!(flags_ & arrayflags::kUsedFlags)) return count_;
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < count_; ++i)
    if (Used(i)) ++n;
  return n;
}

// Brings the index into key order. It does nothing until a key is active and an index exists. A
// non-zero full rules out the quick path and, with used flags, also rebuilds the index before
// sorting.
void DynamicArray::Sort(std::int32_t full) {
  if (!sortActive_ || !index_) return;
  const CompareFn fn = ElementComparator();
  const bool usedFlags = (flags_ & arrayflags::kUsedFlags) != 0;
  // The quick path needs the last pending_ entries to be the new ones and the rest to be sorted,
  // which holds only without removals and without slot reuse.
  if (!full && !usedFlags && pending_ >= 0 && pending_ <= kMergeLimit) {
    // Binary insertion of the few newest entries into the sorted ones.
    for (std::int32_t q = count_ - pending_; q < count_; ++q) {
      if (count_ <= 1 || q <= 0) continue;
      const std::int32_t entry = index_[q];
      // With 10 elements and 2 pending, q is 8 and then 9; each entry is placed among the q sorted
      // ones before it. For q = 8 and at = 3, entries 3 to 7 move up to 4 to 8.
      const std::int32_t at = sorting::LowerBound(data_, Element(entry), q, elemSize_, this, fn, index_);
      std::move_backward(index_ + at, index_ + q, index_ + q + 1);
      index_[at] = entry;
    }
    pending_ = 0;
    return;
  }
  std::int32_t m = count_;
  if (usedFlags && !full) {
    // count_ includes free slots, so the entries to sort are counted by their used bit.
    m = CountUsed();
  } else if (usedFlags) {
    // Rebuild: first entry of each used element in order, then the used
    // elements that had none.
    std::int32_t kept = 0;
    // Packs in place, which works because kept never passes p. Empty, free and repeated entries
    // drop out.
    for (std::int32_t p = 0; p < capacity_; ++p) {
      const std::int32_t e = index_[p];
      if (e < 0 || e >= count_ || !Used(e) || std::find(index_, index_ + kept, e) != index_ + kept) continue;
      index_[kept++] = e;
    }
    // With elements 1, 2 and 3 used, an index of 3, 1, 3, -1 is packed to 3, 1 and completed here
    // to 3, 1, 2.
    for (std::int32_t e = 0; e < count_; ++e)
      if (Used(e) && std::find(index_, index_ + kept, e) == index_ + kept) index_[kept++] = e;
    std::fill(index_ + kept, index_ + capacity_, -1);
    m = kept;
  }
  // Only entries that name an element take part.
  std::int32_t valid = 0;
  while (valid < m && valid < capacity_ && index_[valid] >= 0 && index_[valid] < capacity_) ++valid;
  sorting::SortIndexed(data_, valid, elemSize_, this, fn, index_);
  pending_ = 0;
}

ErrorCode DynamicArray::SetSortKey(std::int32_t mode, std::int32_t keyOffset, std::uint32_t keyFlags) {
  if (!(flags_ & arrayflags::kIndex)) return RecordError(err::kWrongType);
  // The bytes the key needs at the least: a pointer, one text unit or a 32-bit number.
  const std::int32_t width = (keyFlags & kKeyIsPointer) ? static_cast<std::int32_t>(sizeof(void*))
                             : mode == sortmode::kString ? 2 : 4;
  // With 16-byte elements a number key may start at offset 12 at the latest. Before Init or Attach
  // the element size is 0, so each offset is refused.
  if (keyOffset < 0 || keyOffset > elemSize_ - width) return RecordError(err::kInvalidArg);
  sortMode_ = mode;
  keyOffset_ = keyOffset;
  keyFlags_ = keyFlags;
  sortActive_ = true;
  // A key set after elements were added gets an index of them at once.
  if (!index_ && capacity_ > 0) BuildIndex();
  // The old order followed another key, so the quick path can't be used. On an empty array this
  // returns at once.
  Sort(1);
  return RecordError(err::kOk);
}

ErrorCode DynamicArray::SetSortUser(void* user, CompareFn fn) {
  if (!(flags_ & arrayflags::kIndex)) return RecordError(err::kWrongType);
  sortMode_ = sortmode::kUser;
  userFn_ = fn;
  user_ = user;
  // A null function switches sorting off, so CompareUser isn't reached without one.
  sortActive_ = fn != nullptr;
  if (sortActive_) {
    if (!index_ && capacity_ > 0) BuildIndex();
    Sort(1);
  }
  return RecordError(err::kOk);
}

ErrorCode DynamicArray::SetSortInt(std::int32_t keyOffset, std::uint32_t keyFlags) {
  return SetSortKey(sortmode::kInt, keyOffset, keyFlags);
}

ErrorCode DynamicArray::SetSortString(std::int32_t keyOffset, std::uint32_t keyFlags) {
  return SetSortKey(sortmode::kString, keyOffset, keyFlags);
}

ErrorCode DynamicArray::SetSortPooled(IStringTable* table, std::int32_t keyOffset, std::uint32_t keyFlags) {
  if (!table) return RecordError(err::kInvalidArg);
  if (!(flags_ & arrayflags::kIndex)) return RecordError(err::kWrongType);
  // Referenced before the old table is released, so setting the same table again can't destroy it.
  // The array holds it until Free, a replacement or its own end.
  table->AddRef();
  if (keyTable_) keyTable_->Release();
  keyTable_ = table;
  return SetSortKey(sortmode::kPooled, keyOffset, keyFlags);
}

// The variables must outlive the registration, since the array writes to them on later changes;
// passing nulls ends it. The current values are written at once.
void DynamicArray::Publish(void** data, std::int32_t* count, std::int32_t* capacity) {
  publishedData_ = data;
  publishedCount_ = count;
  publishedCapacity_ = capacity;
  PublishValues();
}

ErrorCode DynamicArray::Dump(const void*) { return RecordError(err::kNoFrameworkForm); }

void CreateDynamicArray(IComponentInfo** out) { *out = NewObject<DynamicArray>(); }

}  // namespace qv
