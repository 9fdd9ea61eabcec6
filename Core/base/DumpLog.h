// The dump log component: writes "dump_NNN.log" files in the application
// folder, one per Open, as 8-bit text.
#pragma once

#include <cstdarg>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDumpLog.h"

namespace qv {

struct IDataStream;
struct IFileSystem;
struct IStringTable;

class DumpLog : public QvObject<DumpLog, Module::Core, IDumpLog, IDumpOutput> {
 public:
  static constexpr ComponentDescription kDescription{.classId = kClsDumpLog, .name = u"DumpLog"};

  DumpLog();
  ~DumpLog();

  // --- IDumpLog and IDumpOutput
  ErrorCode Open() override;
  void Close() override;
  ErrorCode Check(const void* a, const void* b) override;
  void BeginLine(std::int32_t mode, const char16_t* format, ...) override;
  void EndLine() override;
  ErrorCode Print(const char16_t* format, ...) override;
  ErrorCode Enter(const char16_t* format, ...) override;
  ErrorCode Leave() override;
  void Indent() override;
  void Outdent() override;

 private:
  // Line is indentation, text and feed; LineNoFeed is the same without the feed; Continue is the
  // text alone; FreshIndent is indentation and text even inside an open line.
  enum class Place { Line, LineNoFeed, Continue, FreshIndent };

  void Write(const char16_t* text, Place place);
  void WriteRaw(const char16_t* text);
  void WriteIndent();
  void WriteStamp(const char16_t* format);
  std::u16string FormatV(std::int32_t chars, const char16_t* format, va_list args);

  IFileSystem* fs_ = nullptr;
  // Null while no log is open; Open refuses to run when it is set, and Write does nothing without
  // it.
  IDataStream* data_ = nullptr;
  // Words pushed by Enter and popped by Leave; Close only clears the table, and the destructor
  // drops it.
  IStringTable* sections_ = nullptr;
  std::int32_t indent_ = 0;
  bool lineOpen_ = false;
  // Set by BeginLine and read by Print only while a line is open.
  std::int32_t lineMode_ = 0;
};

void CreateDumpLog(IComponentInfo** out);

}  // namespace qv
