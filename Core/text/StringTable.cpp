/*
 * Keeps texts under integer indexes. offsets_ maps an index to a position in one shared buffer,
 * text_, and -1 marks a free entry. Adding takes a free entry and appends a copy at the buffer's
 * end; replacing or removing a text leaves its old units in place until Compact rebuilds both
 * arrays. Save compacts first and writes offsets and texts, and Load checks a saved form before it
 * swaps it in. Pointers from Get and Pop lead into the buffer, so they last until a call that
 * grows, rebuilds or frees it.
 */
#include "Core/text/StringTable.h"
#include "Core/base/QvObject.h"

#include <cstring>

#include "Core/interfaces/IDataStream.h"
#include "Core/storage/DataStream.h"

namespace qv {

namespace {

constexpr char16_t kEmpty[1] = {0};
constexpr std::int32_t kFirstEntries = 32;
constexpr std::int32_t kFirstTextUnits = 1024;
// Texts and offsets are addressed by signed 32-bit counts of units.
constexpr std::int64_t kMaxUnits = 0x3FFFFFFF;
constexpr const char16_t* kLayout = u"#.~.3I";

// The 32-byte head of the saved form: a stream header, then N, T and 1.
struct SavedHead {
  StreamHeaderFields header;
  std::int32_t entries;
  std::int32_t textUnits;
  std::int32_t one;
};

template <class T>
T* AllocArray(std::int64_t count) {
  // A count of zero gives null just as a lack of memory does, so callers that may have nothing to
  // store must ask for at least one element or skip the call.
  if (count <= 0 || count > kMaxUnits) return nullptr;
  return static_cast<T*>(AllocObjectMemory(Module::Core, static_cast<std::size_t>(count) * sizeof(T)));
}

void FreeBlock(void* block) {
  if (block) FreeObjectMemory(Module::Core, block);
}

}  // namespace

void CreateStringTable(IComponentInfo** out) { *out = NewObject<StringTable>(); }

StringTable::~StringTable() {
  if (!Registering()) Clear();
}

// Doubles the capacity until the request and 4 spare units fit. With 1020 of 1024 units used, 10
// more come to 1034, so the buffer grows to 2048. The old buffer stays untouched when the
// allocation fails.
bool StringTable::ReserveText(std::int64_t extra) {
  std::int64_t capacity = textCapacity_;
  while (extra + textUsed_ + 4 >= capacity) {
    capacity = capacity ? capacity * 2 : kFirstTextUnits;
    if (capacity > kMaxUnits) return false;
  }
  if (capacity == textCapacity_) return true;
  char16_t* grown = AllocArray<char16_t>(capacity);
  if (!grown) return false;
  if (text_) std::memcpy(grown, text_, static_cast<std::size_t>(textUsed_) * sizeof(char16_t));
  FreeBlock(text_);
  text_ = grown;
  textCapacity_ = static_cast<std::int32_t>(capacity);
  // The first buffer gets its shared empty unit here, so offset 0 can never belong to an added
  // text.
  if (textUsed_ == 0) {
    text_[0] = 0;
    textUsed_ = 1;
  }
  return true;
}

std::int32_t StringTable::AppendText(const char16_t* str, std::int32_t n) {
  if (!ReserveText(n)) return -1;
  char16_t* copy = text_ + textUsed_;
  std::int32_t i = 0;
  if (str) {
    for (; i < n && str[i]; ++i) copy[i] = str[i];
    for (; i < n; ++i) copy[i] = 0;
  }
  // With a null str just the first unit is written, yet n + 1 units are taken: the entry reads as
  // empty and keeps its room.
  copy[str ? n : 0] = 0;
  const std::int32_t offset = textUsed_;
  textUsed_ += n + 1;
  return offset;
}

std::int32_t StringTable::TakeEntry() {
  if (count_ != 0) {
    // searchStart_ is the entry last taken or freed, so a run of adds does not rescan the full
    // front. Free entries below it are passed over.
    for (std::int32_t i = searchStart_ > 0 ? searchStart_ : 1; i < count_; ++i) {
      if (offsets_[i] == kFree) return i;
    }
  }
  // A full table of 32 grows to 64 and gives out index 32. A new table gets 32 entries and gives
  // out 1, because 0 is the failure result and the index of the empty text.
  const std::int64_t grown = count_ ? static_cast<std::int64_t>(count_) * 2 : kFirstEntries;
  std::int32_t* entries = AllocArray<std::int32_t>(grown);
  if (!entries) return 0;
  if (offsets_) std::memcpy(entries, offsets_, static_cast<std::size_t>(count_) * sizeof(std::int32_t));
  for (std::int64_t i = count_; i < grown; ++i) entries[i] = kFree;
  FreeBlock(offsets_);
  offsets_ = entries;
  const std::int32_t first = count_ ? count_ : 1;
  count_ = static_cast<std::int32_t>(grown);
  return first;
}

std::int32_t StringTable::AddN(const char16_t* str, std::int32_t n) {
  if (n < 0) n = str ? TextLength(str) : 0;
  const std::int32_t index = TakeEntry();
  if (index == 0) return RecordError(err::kOutOfMemory), 0;
  searchStart_ = index;
  // Outside stack mode empty texts take no buffer space and share offset 0. The entry is filled
  // only after the copy succeeded, so a failed append leaves it free.
  if (n != 0 || stackMode_) {
    const std::int32_t offset = AppendText(str, n);
    if (offset < 0) return RecordError(err::kOutOfMemory), 0;
    offsets_[index] = offset;
  } else {
    offsets_[index] = 0;
  }
  RecordError(err::kOk);
  return index;
}

std::int32_t StringTable::Add(const char16_t* str) { return AddN(str, TextLength(str)); }

const char16_t* StringTable::TextAt(std::int32_t index) const {
  const std::int32_t offset = offsets_[index];
  // kEmpty serves offset 0 because text_ may still be null when nothing but empty texts were
  // added.
  return offset == 0 ? kEmpty : text_ + offset;
}

const char16_t* StringTable::Get(std::int32_t index) {
  // In a table without entries even index 0 is out of range and gives null; otherwise index 0
  // reads as the empty text.
  if (index < 0 || index >= count_) return RecordError(err::kOutOfRange), nullptr;
  if (index == 0) return kEmpty;
  if (offsets_[index] == kFree) return RecordError(err::kInvalidArg), nullptr;
  return TextAt(index);
}

ErrorCode StringTable::GetText(std::int32_t index, char16_t* dst, std::int32_t dstChars) {
  const char16_t* text = Get(index);
  if (!dst) return RecordError(err::kInvalidArg);
  // A free or bad index ends as kFileNotFound here, replacing the code that Get recorded.
  if (!text) return RecordError(err::kFileNotFound);
  return BoundedCopy(dst, dstChars, text);
}

ErrorCode StringTable::Set(std::int32_t index, const char16_t* str) {
  if (index < 0 || index >= count_) return RecordError(err::kOutOfRange);
  if (!str) return RecordError(err::kInvalidArg);
  // The new text is appended rather than written over the old one, which may be shorter. The old
  // units stay unused until Compact.
  const std::int32_t offset = AppendText(str, TextLength(str));
  if (offset < 0) return RecordError(err::kOutOfMemory);
  offsets_[index] = offset;
  return RecordError(err::kOk);
}

ErrorCode StringTable::Remove(std::int32_t index) {
  if (index <= 0 || index >= count_) return RecordError(err::kOutOfRange);
  offsets_[index] = kFree;
  // The next add starts its search here and so gets this index back.
  searchStart_ = index;
  return RecordError(err::kOk);
}

std::int32_t StringTable::Find(const char16_t* str) {
  if (!str) return RecordError(err::kInvalidArg), 0;
  for (std::int32_t i = 0; i < count_; ++i) {
    if (offsets_[i] == kFree) continue;
    const char16_t* text = TextAt(i);
    std::int32_t k = 0;
    while (text[k] && text[k] == str[k]) ++k;
    // Both texts must end at the same k, so "ab" does not match "abc". A miss returns 0, and the
    // recorded error tells it from a hit.
    if (text[k] == str[k]) return RecordError(err::kOk), i;
  }
  return RecordError(err::kFileNotFound), 0;
}

void StringTable::Compact() {
  std::int32_t last = -1;
  // Starts at 1 for the shared empty unit. With "ab" at 1, 2 free and "c" at 3, units is 1 + 3 + 2
  // = 6, the offsets become -1, 1, -1, 4, and the count drops to 4. Kept indexes do not change.
  std::int64_t units = 1;
  for (std::int32_t i = 0; i < count_; ++i) {
    if (offsets_[i] == kFree) continue;
    last = i;
    units += TextLength(TextAt(i)) + 1;
  }
  if (last < 0) {
    Clear();
    return;
  }
  // Every kept text, an empty one included, gets a copy of its own, in index order.
  char16_t* text = AllocArray<char16_t>(units);
  std::int32_t* entries = AllocArray<std::int32_t>(last + 1);
  // Without memory for both arrays the table stays as it was, uncompacted but usable.
  if (!text || !entries) {
    FreeBlock(text);
    FreeBlock(entries);
    return;
  }
  text[0] = 0;
  std::int32_t used = 1;
  for (std::int32_t i = 0; i <= last; ++i) {
    if (offsets_[i] == kFree) {
      entries[i] = kFree;
      continue;
    }
    const char16_t* src = TextAt(i);
    const std::int32_t len = TextLength(src);
    std::memcpy(text + used, src, static_cast<std::size_t>(len + 1) * sizeof(char16_t));
    entries[i] = used;
    used += len + 1;
  }
  FreeBlock(text_);
  FreeBlock(offsets_);
  text_ = text;
  offsets_ = entries;
  textUsed_ = textCapacity_ = used;
  count_ = last + 1;
}

std::int32_t StringTable::Count() {
  RecordError(err::kOk);
  return count_;
}

std::int32_t StringTable::CountUsed(std::int32_t flag) {
  std::int32_t used = 0;
  std::int32_t highest = 0;
  for (std::int32_t i = 0; i < count_; ++i) {
    if (offsets_[i] == kFree) continue;
    ++used;
    highest = i;
  }
  RecordError(err::kOk);
  return flag ? highest : used;
}

void StringTable::Clear() {
  FreeBlock(text_);
  FreeBlock(offsets_);
  text_ = nullptr;
  offsets_ = nullptr;
  count_ = textUsed_ = textCapacity_ = 0;
}

std::int32_t StringTable::PushN(const char16_t* str, std::int32_t n) {
  stackMode_ = true;
  const std::int32_t index = AddN(str, n);
  if (index == 0) return 0;
  // Pushed entries must be neighbours, since Pop steps down by one. With the top at 3 and entry 4
  // taken by a plain add, the push lands on 5 and is undone. The first push may land anywhere.
  if (stackTop_ != 0 && index != stackTop_ + 1) {
    offsets_[index] = kFree;
    searchStart_ = index;
    return RecordError(err::kSystem);
  }
  stackTop_ = index;
  return index;
}

std::int32_t StringTable::Push(const char16_t* str) { return PushN(str, TextLength(str)); }

const char16_t* StringTable::Pop() {
  stackMode_ = true;
  const char16_t* text = Get(stackTop_);
  if (stackTop_ != 0) {
    // Remove just marks the entry free, so the text fetched above stays readable. It also moves
    // the search start here, and the next push gets this index again.
    Remove(stackTop_);
    --stackTop_;
  }
  return text;
}

ErrorCode StringTable::Save(ISeekStream* stream) {
  if (!stream) return RecordError(err::kInvalidArg);
  Compact();
  // The saved offsets count from the first kept text, which follows the
  // shared empty unit of the buffer.
  const std::int32_t entries = count_;
  const std::int32_t units = textUsed_ > 0 ? textUsed_ - 1 : 0;
  std::int32_t none = 0;
  // AllocArray refuses a count of zero, so an empty table points at a local instead and is not
  // taken for a lack of memory.
  std::int32_t* saved = entries > 0 ? AllocArray<std::int32_t>(entries) : &none;
  if (!saved) return RecordError(err::kOutOfMemory);
  // Offsets written by Compact are at least 1, so subtracting 1 cannot turn a used entry into
  // kFree. Offsets -1, 1, -1, 4 are saved as -1, 0, -1, 3.
  for (std::int32_t i = 0; i < entries; ++i) saved[i] = offsets_[i] == kFree ? kFree : offsets_[i] - 1;

  DataStream* data = NewObject<DataStream>();
  ErrorCode result = data ? data->Attach(stream, 0) : err::kOutOfMemory;
  if (result == err::kOk) {
    data->SetMode(dsmode::kWrite);
    SavedHead head{};
    head.header.version = kVersion100;
    head.header.value = 40 + data->PackedIntArraySize(saved, entries) + 2 * units;
    head.header.type = kClsStringTable;
    head.entries = entries;
    head.textUnits = units;
    head.one = 1;
    data->WriteStruct(&head, kLayout);
    data->WritePackedIntArray(saved, entries, nullptr);
    if (units > 0) data->WriteU16ArrayAlias(text_ + 1, units, nullptr);
    result = data->GetStatusError();
    data->Detach();
  }
  if (data) data->Release();
  if (saved != &none) FreeBlock(saved);
  return result;
}

ErrorCode StringTable::Load(ISeekStream* stream) {
  if (!stream) return RecordError(err::kInvalidArg);
  DataStream* data = NewObject<DataStream>();
  if (!data) return RecordError(err::kOutOfMemory);
  ErrorCode result = data->Attach(stream, 0);
  std::int32_t* entries = nullptr;
  char16_t* text = nullptr;
  SavedHead head{};
  if (result == err::kOk) {
    ClassId id = kClsStringTable;
    std::int32_t version = kVersion100;
    // The header is verified without moving the position, because ReadStruct reads it again as
    // part of SavedHead.
    result = data->ReadStreamHeader(headerflags::kKeepPosition | headerflags::kVerify, &id, &version, nullptr,
                                    nullptr);
  }
  if (result == err::kOk) {
    head.header.version = kVersion100;
    result = data->ReadStruct(&head, kLayout);
    if (result == err::kOk) result = data->GetStatusError();
  }
  if (result == err::kOk) {
    // Nothing outside is trusted: both counts must fit in what the stream
    // still holds, and the stored array must hold exactly N offsets.
    const std::int64_t left = static_cast<std::int64_t>(data->GetSize()) - data->Tell();
    const std::int64_t n = head.entries;
    const std::int64_t t = head.textUnits;
    // The sum is formed in 64 bits, so large counts cannot wrap. Four entries and five units need
    // 8 + 8 + 10 = 26 bytes.
    if (n < 0 || t < 0 || 8 + 2 * n + 2 * t > left || data->PeekPackedArrayHeader(0) != head.entries) {
      result = err::kDamaged;
    }
  }
  if (result == err::kOk) {
    // One spare entry makes N = 0 a valid request. The text gets two spare units: the shared empty
    // one in front and a terminator behind.
    entries = AllocArray<std::int32_t>(head.entries + 1);
    text = AllocArray<char16_t>(static_cast<std::int64_t>(head.textUnits) + 2);
    if (!entries || !text) result = err::kOutOfMemory;
  }
  if (result == err::kOk) {
    data->ReadPackedIntArray(entries, head.entries, nullptr);
    if (head.textUnits > 0) data->ReadU16ArrayAlias(text + 1, head.textUnits, nullptr);
    result = data->GetStatusError();
  }
  if (result == err::kOk) {
    const std::int32_t t = head.textUnits;
    // The stored units sit at 1 to t, so text[t] is the last one. With a zero there, a text
    // started at an accepted offset ends inside the buffer.
    if (t > 0 && text[t] != 0) result = err::kDamaged;
    for (std::int32_t i = 0; result == err::kOk && i < head.entries; ++i) {
      // A valid offset lies between -1 and t - 1. Used ones move up by 1 to make way for the
      // shared unit.
      if (entries[i] < kFree || entries[i] >= t) result = err::kDamaged;
      else if (entries[i] != kFree) ++entries[i];
    }
  }
  data->Detach();
  data->Release();
  if (result != err::kOk) {
    FreeBlock(entries);
    FreeBlock(text);
    return RecordError(result);
  }
  text[0] = 0;
  text[head.textUnits + 1] = 0;
  entries[head.entries] = kFree;
  // The old arrays are freed only now, so a failed load leaves the table's contents as they were.
  FreeBlock(text_);
  FreeBlock(offsets_);
  text_ = text;
  offsets_ = entries;
  count_ = head.entries;
  textUsed_ = head.textUnits + 1;
  textCapacity_ = head.textUnits + 2;
  return RecordError(err::kOk);
}

}  // namespace qv
