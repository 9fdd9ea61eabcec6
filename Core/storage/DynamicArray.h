// The growable record array with its lazily sorted index.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDynamicArray.h"

namespace qv {

namespace storage {
// Identifies IDumpable to interface lookups. The value must stay distinct from the other interface
// ids, or a query could hand back a pointer of the wrong type.
constexpr ClassId kIidDumpable = 0xd5264675f3206362ULL;
// The dump hook of the object dump; arrays do not support it.
struct IDumpable : IQvObject {
  static constexpr ClassId kIid = kIidDumpable;
  virtual ErrorCode Dump(const void* request) = 0;
};
}  // namespace storage

class DynamicArray : public QvObject<DynamicArray, Module::Core, IDynamicArray, storage::IDumpable> {
 public:
  static constexpr ComponentDescription kDescription{kClsDynamicArray};

  // A new array has no storage and an element size of 0, with which Element() would give the same
  // address for every index. Init or Attach is where an element size comes in, so one of them
  // belongs before any element access.
  DynamicArray() = default;
  ~DynamicArray();

  ErrorCode Attach(std::int32_t elemSize, std::uint32_t flags, void* data, std::int32_t count,
                   std::int32_t flagOffset) override;
  ErrorCode Init(std::int32_t elemSize, std::uint32_t flags, std::int32_t flagOffset) override;
  ErrorCode Free() override;
  void Reset() override;
  void* At(std::int32_t index) override;
  std::int32_t IndexOf(const void* element) override;
  void* Add() override;
  void* InsertAt(void* at, std::int32_t n) override;
  ErrorCode Remove(void* at, std::int32_t n) override;
  ErrorCode Noop() override;
  void* Find(const char16_t* key) override;
  void* FindInt(std::int32_t key) override;
  std::int32_t Count() override;
  ErrorCode Reserve(std::int32_t n) override;
  std::int32_t CountUsed() override;
  void Sort(std::int32_t full) override;
  ErrorCode SetSortUser(void* user, CompareFn fn) override;
  ErrorCode SetSortInt(std::int32_t keyOffset, std::uint32_t keyFlags) override;
  ErrorCode SetSortString(std::int32_t keyOffset, std::uint32_t keyFlags) override;
  ErrorCode SetSortPooled(IStringTable* table, std::int32_t keyOffset, std::uint32_t keyFlags) override;
  void Publish(void** data, std::int32_t* count, std::int32_t* capacity) override;

  ErrorCode Dump(const void* request) override;

 private:
  // Does no range check, so the caller must pass a valid index. The index is widened before the
  // multiplication: element 100000 of size 30000 lies at byte 3000000000, which a 32-bit product
  // could not hold. With elements of 24 bytes, index 3 gives data_ + 72.
  std::uint8_t* Element(std::int32_t i) const {
    return data_ + static_cast<std::ptrdiff_t>(i) * elemSize_;
  }
  bool Used(std::int32_t i) const;
  void SetUsedWord(std::int32_t i, std::uint32_t word);
  // Position of `p` in elements; false when it is not an element boundary.
  bool PositionOf(const void* p, std::int32_t* position) const;
  bool Grow(std::int32_t capacity);
  void BuildIndex();
  void AppendToIndex(std::int32_t element);
  void ReleaseStorage();
  void PublishValues();
  ErrorCode SetSortKey(std::int32_t mode, std::int32_t keyOffset, std::uint32_t keyFlags);
  CompareFn ElementComparator() const;
  // Key text or integer of element `e` for sort modes 1-3.
  const char16_t* KeyText(const std::uint8_t* e, std::int32_t* limit) const;
  std::int32_t KeyInt(const std::uint8_t* e) const;
  // These callbacks are static and get the array as `self`, because a plain function pointer
  // cannot carry an object.
  static std::int32_t CompareUser(void* self, const void* a, const void* b);
  static std::int32_t CompareTexts(void* self, const void* a, const void* b);
  static std::int32_t CompareInts(void* self, const void* a, const void* b);
  // The two find callbacks compare a bare key with an element, not two elements, so the argument
  // order matters.
  static std::int32_t FindText(void* self, const void* key, const void* e);
  static std::int32_t FindNumber(void* self, const void* key, const void* e);

  std::uint8_t* data_ = nullptr;
  std::uint32_t flags_ = 0;
  std::int32_t growth_ = 32;
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
  std::int32_t elemSize_ = 0;
  std::int32_t pending_ = 0;
  bool sortActive_ = false;
  std::int32_t sortMode_ = sortmode::kUser;
  // Holds element numbers rather than pointers, which stay meaningful when the element block moves
  // to another address.
  std::int32_t* index_ = nullptr;
  CompareFn userFn_ = nullptr;
  void* user_ = nullptr;
  std::int32_t keyOffset_ = 0;
  std::uint32_t keyFlags_ = 0;
  IStringTable* keyTable_ = nullptr;
  // These three hold addresses of variables outside the array, in the types that Publish takes.
  // The variables must outlive any write through them.
  void** publishedData_ = nullptr;
  std::int32_t* publishedCount_ = nullptr;
  std::int32_t* publishedCapacity_ = nullptr;
  std::int32_t flagOffset_ = 0;
};

void CreateDynamicArray(IComponentInfo** out);

}  // namespace qv
