// The reader and writer of every text file: detects a stream's encoding,
// hands its text out as UTF-16 with LF line ends and writes text back in the
// stream's own (or a chosen) encoding and line-end style.
#pragma once

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

struct IReadStream;
struct IWriteStream;
struct ISeekStream;
struct IDataStream;

constexpr ClassId kClsTextCodec = 0x6fa7f99560bcbb71ULL;
constexpr ClassId kIidTextCodec = 0x6fa7f99560bcbb71ULL;

struct ITextCodec : IQvObject {
  static constexpr ClassId kIid = kIidTextCodec;
  // Reads the whole file into a memory file (kept as its backing stream when
  // the mode has write) and attaches it.
  virtual ErrorCode OpenFile(std::uint32_t mode, const char16_t* path, TextFormat format, const char16_t* name) = 0;
  // format 0 detects the encoding from the first 2048 bytes.
  virtual ErrorCode Attach(ISeekStream* stream, TextFormat format, const char16_t* name) = 0;
  // Flushes and releases the stream; the formats and the name stay.
  virtual void Close() = 0;
  virtual ErrorCode GetFormat(TextFormat* out, char16_t* nameDst, std::int32_t nameChars) = 0;
  virtual ErrorCode SetTargetFormat(TextFormat format, const char16_t* name) = 0;
  // The whole text, UTF-16 with LF line ends and no byte-order mark, terminated.
  // It belongs to the caller, who frees it through the internal heap:
  // FreeObjectMemory(Module::Core, text).
  virtual ErrorCode ReadAllUtf16(char16_t** text, std::int32_t* chars) = 0;
  virtual ErrorCode ReadInto(IDataStream* target, TextFormat format, const char16_t* name) = 0;
  // Appends the whole text, converted, at the target's position.
  virtual ErrorCode ConvertTo(IWriteStream* target, TextFormat format, const char16_t* name) = 0;
  // chars -1: up to the terminator.
  virtual ErrorCode WriteText(const char16_t* text, std::int32_t chars) = 0;
  virtual ErrorCode WriteFrom(IDataStream* source, TextFormat format, const char16_t* name) = 0;
  // Replaces the attached stream's whole content with the source's text in the target format.
  virtual ErrorCode WriteStream(IReadStream* source, TextFormat format, const char16_t* name) = 0;
};

}  // namespace qv
