// The dump log: a numbered text file in the application folder that holds
// an indented tree of diagnostic sections and lines.
#pragma once

#include "Core/interfaces/IQvObject.h"

namespace qv {

constexpr ClassId kClsDumpLog = 0xd5264675f3206361ULL;
constexpr ClassId kIidDumpLog = 0xd5264675f3206361ULL;
constexpr ClassId kIidDumpOutput = 0xd5264675f3206363ULL;

// Line modes of BeginLine.
namespace dumpline {
constexpr std::int32_t kWhole = 1;  // Print appends its text as one piece, line feeds included
}  // namespace dumpline

// The writing operations, handed to the objects being dumped.
struct IDumpOutput : IQvObject {
  static constexpr ClassId kIid = kIidDumpOutput;
  virtual ErrorCode Check(const void* a, const void* b) = 0;
  virtual void BeginLine(std::int32_t mode, const char16_t* format, ...) = 0;
  virtual void EndLine() = 0;
  virtual ErrorCode Print(const char16_t* format, ...) = 0;
  virtual ErrorCode Enter(const char16_t* format, ...) = 0;
  virtual ErrorCode Leave() = 0;
};

// The owner's interface.
struct IDumpLog : IQvObject {
  static constexpr ClassId kIid = kIidDumpLog;
  virtual ErrorCode Open() = 0;
  virtual void Close() = 0;
  virtual void BeginLine(std::int32_t mode, const char16_t* format, ...) = 0;
  virtual void EndLine() = 0;
  virtual ErrorCode Print(const char16_t* format, ...) = 0;
  virtual ErrorCode Enter(const char16_t* format, ...) = 0;
  virtual ErrorCode Leave() = 0;
  virtual void Indent() = 0;
  virtual void Outdent() = 0;
};

// What the kernel hands to an object's dump operation.
struct DumpRequest {
  std::uint32_t version;
  IDumpOutput* output;
  std::int32_t a;
  std::int32_t b;
};

}  // namespace qv
