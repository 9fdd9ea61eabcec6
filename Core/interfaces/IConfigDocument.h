// A sectioned key-and-value text read and edited in place.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

// Gives the abstract contract for a text made of named sections with values under keys. A caller
// first supplies the text through Create, AttachBuffer, Open or OpenFile, then picks a section and
// reads or changes its values. The value calls take a key and an index but no section name, so the
// section they work on is state kept in the object between calls. Typed getters and setters come
// in pairs over the same keys.
constexpr ClassId kClsConfigDocument = 0x18d08ee269c46cc1ULL;
// Written out separately from the equal class id, so changing one does not change the other.
constexpr ClassId kIidConfigDocument = 0x18d08ee269c46cc1ULL;

// A row of a flag-name table; a table ends with a row whose name is null.
struct FlagNameEntry {
  // Tables carry no row count, so a walk must test this for null before using the row; without the
  // closing row it would run past the array.
  const char16_t* name;
  std::uint32_t mask;
};

// Common C++ ABIs number virtual slots by declaration order, so reordering or inserting methods
// breaks callers that are not rebuilt.
struct IConfigDocument : IQvObject {
  static constexpr ClassId kIid = kIidConfigDocument;
  virtual ErrorCode Create(const char16_t* initialText) = 0;
  // Unlike in Create, the text is not const, and no length or capacity comes with it.
  virtual ErrorCode AttachBuffer(char16_t* text, std::uint32_t mode) = 0;
  virtual ErrorCode Open(ISeekStream* stream, std::uint32_t mode) = 0;
  virtual ErrorCode OpenFile(const char16_t* path, std::uint32_t mode) = 0;
  // The copy is freed by the caller through the internal heap.
  virtual ErrorCode GetText(char16_t** copy, std::int32_t* chars) = 0;
  virtual ErrorCode Save() = 0;
  virtual ErrorCode Close() = 0;
  virtual ErrorCode SelectSection(const char16_t* name, std::uint32_t flags, std::int32_t index) = 0;
  virtual ErrorCode DeleteSection(const char16_t* name, std::int32_t index) = 0;
  virtual ErrorCode AddSection(const char16_t* name) = 0;
  virtual ErrorCode FindSection(const char16_t* name, std::int32_t index) = 0;
  virtual ErrorCode ClearSection() = 0;
  virtual ErrorCode HasSection() = 0;
  virtual ErrorCode ClearValues(const char16_t* key) = 0;
  virtual ErrorCode GetSectionText(char16_t** copy) = 0;
  virtual ErrorCode GetValue(const char16_t* key, char16_t* dst, std::int32_t dstChars, std::int32_t reserved,
                             std::int32_t index) = 0;
  virtual ErrorCode GetPath(const char16_t* key, char16_t* dst, std::int32_t dstChars, std::uint32_t flags,
                            std::int32_t index) = 0;
  // The number comes back through the pointer and the outcome as the ErrorCode, so a stored 0
  // stays distinct from a failure.
  virtual ErrorCode GetInt(const char16_t* key, std::int32_t* value, std::int32_t index) = 0;
  virtual ErrorCode GetFloat(const char16_t* key, double* value, std::int32_t index) = 0;
  virtual ErrorCode GetTime(const char16_t* key, TimeValue* value, std::int32_t index) = 0;
  // The target is a 32-bit integer; the address of a one-byte bool does not fit here.
  virtual ErrorCode GetBool(const char16_t* key, std::int32_t* value, std::int32_t index) = 0;
  virtual ErrorCode GetID(const char16_t* key, ClassId* value, std::int32_t index) = 0;
  // Takes a pointer to a table pointer, so an array of rows cannot be passed directly.
  virtual ErrorCode GetFlags(const char16_t* key, std::uint32_t* bits, const FlagNameEntry** table,
                             std::uint32_t version, std::uint32_t flags, std::int32_t index) = 0;
  virtual ErrorCode SetSectionText(const char16_t* text) = 0;
  virtual ErrorCode SetValue(const char16_t* key, const char16_t* text, std::int32_t reserved,
                             std::int32_t index) = 0;
  // Has the same parameter list as SetValue, so the compiler cannot catch one called in place of
  // the other.
  virtual ErrorCode SetValueText(const char16_t* key, const char16_t* text, std::int32_t reserved,
                                 std::int32_t index) = 0;
  virtual ErrorCode SetInt(const char16_t* key, std::int32_t value, std::int32_t index) = 0;
  virtual ErrorCode SetFloat(const char16_t* key, double value, std::int32_t index) = 0;
  virtual ErrorCode SetTime(const char16_t* key, TimeValue value, std::int32_t index) = 0;
  virtual ErrorCode SetBool(const char16_t* key, std::int32_t value, std::int32_t index) = 0;
  virtual ErrorCode SetID(const char16_t* key, ClassId value, std::int32_t index) = 0;
  // Takes the bits by value, where GetFlags takes a pointer; use the same masks in both directions
  // or the names will not map back to the same bits.
  virtual ErrorCode SetFlags(const char16_t* key, std::uint32_t bits, const FlagNameEntry** table,
                             std::uint32_t version, std::uint32_t flags, std::int32_t index) = 0;
};

}  // namespace qv
