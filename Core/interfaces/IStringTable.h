// Index-addressed text table with a saved form, and the arena pool of small
// texts. Both are created by class id through the kernel.
#pragma once

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

struct ISeekStream;

constexpr ClassId kClsStringTable = 0xf63e600cfa3bf297ULL;
constexpr ClassId kIidStringTable = 0xf63e600cfa3bf297ULL;
constexpr ClassId kIidStringTablePersist = 0xa36b3559a06b97c1ULL;
constexpr ClassId kClsStringPool = 0xa6bcbca14fbc8ac1ULL;
constexpr ClassId kIidStringPool = 0xa6bcbca14fbc8ac1ULL;

// Entry 0 is never handed out and reads as "". Pointers from Get and Pop stay
// valid until the next operation that adds or sets text, compacts, clears or loads.
struct IStringTable : IQvObject {
  static constexpr ClassId kIid = kIidStringTable;
  // A null str reserves n + 1 units starting as "". Returns the entry (>= 1).
  virtual std::int32_t AddN(const char16_t* str, std::int32_t n) = 0;
  virtual std::int32_t Add(const char16_t* str) = 0;
  virtual ErrorCode GetText(std::int32_t index, char16_t* dst, std::int32_t dstChars) = 0;
  virtual const char16_t* Get(std::int32_t index) = 0;
  virtual ErrorCode Set(std::int32_t index, const char16_t* str) = 0;
  virtual ErrorCode Remove(std::int32_t index) = 0;
  // The first used entry holding exactly str, or 0.
  virtual std::int32_t Find(const char16_t* str) = 0;
  virtual void Compact() = 0;
  // Entries allocated, free ones and entry 0 included.
  virtual std::int32_t Count() = 0;
  // flag 0: how many entries hold text; otherwise the highest such index.
  virtual std::int32_t CountUsed(std::int32_t flag) = 0;
  virtual void Clear() = 0;
  // Entry index, or err::kSystem when the new entry would not follow the stack top.
  virtual std::int32_t PushN(const char16_t* str, std::int32_t n) = 0;
  virtual std::int32_t Push(const char16_t* str) = 0;
  virtual const char16_t* Pop() = 0;
};

// Saves and loads the table's serialised form at the stream's position.
struct IStringTablePersist : IQvObject {
  static constexpr ClassId kIid = kIidStringTablePersist;
  virtual ErrorCode Save(ISeekStream* stream) = 0;
  virtual ErrorCode Load(ISeekStream* stream) = 0;
};

// Stable, terminated copies that are freed only all at once.
struct IStringPool : IQvObject {
  static constexpr ClassId kIid = kIidStringPool;
  virtual void Clear() = 0;
  // n -1: the whole text; n 0: the shared empty text. Null when nothing can hold it.
  virtual const char16_t* AddN(const char16_t* str, std::int32_t n) = 0;
  virtual const char16_t* Add(const char16_t* str) = 0;
};

// Create function of the class table.
void CreateStringTable(IComponentInfo** out);

}  // namespace qv
