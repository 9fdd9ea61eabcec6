// A growable array of fixed-size records, each with a pointer-sized tag,
// walked by a cursor.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IContainers.h"

namespace qv {

// Owns the slot block and frees it in Reset and the destructor. Nothing here locks, so callers
// sharing a list must serialise their calls.
class RecordList : public QvObject<RecordList, Module::Core, IRecordList> {
 public:
  static constexpr ComponentDescription kDescription{kClsRecordList};

  RecordList() = default;
  ~RecordList();

  ErrorCode Init(std::int32_t recordSize, std::int32_t growth) override;
  ErrorCode Append(const void* source, std::uintptr_t tag) override;
  ErrorCode Seek(std::int32_t offset, std::int32_t whence) override;
  ErrorCode FindTag(std::uintptr_t tag) override;
  ErrorCode RemoveAtCursor() override;
  std::int32_t GetCount() override;
  ErrorCode GetAtCursor(void* destination) override;
  ErrorCode GetPtrAtCursor(void** out) override;
  ErrorCode Next() override;
  ErrorCode Prev() override;
  void Reset() override;

 private:
  bool OnRecord() const { return cursor_ >= 0 && cursor_ < count_; }
  // Does no range check, so the caller vouches for i. The offset is widened before it is
  // multiplied.
  std::uint8_t* Slot(std::int32_t i) const { return slots_ + static_cast<std::ptrdiff_t>(i) * slotSize_; }
  std::uintptr_t TagOf(std::int32_t i) const;

  std::uint8_t* slots_ = nullptr;
  std::int32_t count_ = 0;
  // Counted in slots, not bytes.
  std::int32_t capacity_ = 0;
  // Slots added at a time; zero until Init has run, which is how Init and Append tell.
  std::int32_t growth_ = 0;
  std::int32_t slotSize_ = 0;
  std::int32_t recordSize_ = 0;
  // Zero in an empty list too, so only OnRecord tells whether a record is there.
  std::int32_t cursor_ = 0;
};

void CreateRecordList(IComponentInfo** out);

}  // namespace qv
