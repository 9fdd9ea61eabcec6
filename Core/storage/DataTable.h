// A typed record set stored column by column, with a current row.
#pragma once

#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDataTable.h"

namespace qv {

struct IStringTable;

// Carries out IDataTable over the columns_ vector. Getters and setters take a column index and act
// on row_, so callers choose a row first and then address its cells.
class DataTable : public QvObject<DataTable, Module::Core, IDataTable> {
 public:
  static constexpr ComponentDescription kDescription{kClsDataTable};

  DataTable() = default;
  ~DataTable();

  // The class id also answers IDataTable.
  void* FindInterface(ClassId iid);
  bool SupportsInterface(ClassId iid) const;

  std::uint32_t GetFlags() override;
  std::int32_t GetUser() override;
  ErrorCode BeginEdit() override;
  ErrorCode EndEdit() override;
  ErrorCode Reserved1() override;
  ErrorCode Reserved2() override;
  std::int32_t GetRow() override;
  ErrorCode SetRow(std::int32_t row) override;
  std::int32_t GetRowCount() override;
  ErrorCode FindColumnById(std::int32_t* index, ClassId id, std::int32_t n) override;
  ErrorCode FindColumnByType(std::int32_t* index, std::int32_t type, std::int32_t n) override;
  ErrorCode AddColumn(std::int32_t type, ClassId id, std::int32_t user, const char16_t* name) override;
  ErrorCode RemoveColumn(std::int32_t index) override;
  std::int32_t GetColumnCount() override;
  ErrorCode GetColumnName(std::int32_t index, char16_t* buffer, std::int32_t chars) override;
  ErrorCode GetColumnType(std::int32_t index, std::int32_t* type) override;
  ErrorCode GetColumnId(std::int32_t index, ClassId* id) override;
  std::int32_t GetColumnUser(std::int32_t index) override;
  ErrorCode SetColumnName(std::int32_t index, const char16_t* name) override;
  ErrorCode SetColumnUser(std::int32_t index, std::int32_t value) override;
  ErrorCode AddRow() override;
  ErrorCode DeleteRow() override;
  std::int32_t GetInt32(std::int32_t column) override;
  ErrorCode SetInt32(std::int32_t column, std::int32_t value) override;
  std::int64_t GetInt64(std::int32_t column) override;
  ErrorCode SetInt64(std::int32_t column, std::int64_t value) override;
  double GetDouble(std::int32_t column) override;
  ErrorCode SetDouble(std::int32_t column, double value) override;
  ErrorCode GetString(std::int32_t column, char16_t* buffer, std::int32_t chars) override;
  ErrorCode SetString(std::int32_t column, const char16_t* text) override;
  ErrorCode GetPair(std::int32_t column, std::int32_t* a, std::int32_t* b) override;
  ErrorCode SetPair(std::int32_t column, std::int32_t a, std::int32_t b) override;
  ErrorCode GetObject(std::int32_t column, void** out, ClassId iid) override;
  ErrorCode SetObject(std::int32_t column, IQvObject* object) override;
  std::int32_t GetBlob(std::int32_t column, void* buffer, std::int32_t size) override;
  ErrorCode SetBlob(std::int32_t column, const void* data, std::int32_t size) override;
  ErrorCode GetBlobPtr(std::int32_t column, void** block, std::int32_t* size) override;
  ErrorCode SetBlobPtr(std::int32_t column, void* block, std::int32_t size) override;
  ErrorCode Create(std::int32_t value) override;
  ErrorCode CreateOnProvider(IDataTableProvider* provider) override;
  void Clear() override;
  std::int32_t GetUserValue() override;
  void SetUserValue(std::int32_t value) override;

 private:
  // Describes one column and points to its block. Copies of this struct share the block, which is
  // freed by hand in RemoveColumn and FreeColumns, not by a destructor.
  struct Column {
    std::int32_t type;
    // Need not be unique: FindColumnById takes a running number to pick among columns with the
    // same id.
    ClassId id;
    std::int32_t name;  // entry of the names table, 0 for none
    std::int32_t user;
    // Room for capacity_ cells of CellSize(type) bytes; null while the capacity is 0.
    std::uint8_t* cells;
  };
  // Stored bytewise in a blob cell. All zero is the empty blob; a non-null block counts as one
  // reference held by the table.
  struct BlobCell {
    std::int32_t size;
    void* block;
  };

  // Fixed for each type, whatever the content, so that a row's place is a plain multiplication.
  static std::int32_t CellSize(std::int32_t type);
  // The current row's cell of `column` when it has `type`; records the refusal otherwise.
  std::uint8_t* Cell(std::int32_t column, std::int32_t type, bool setter, ErrorCode* error);
  // Releases what a cell holds (object reference, blob block, text).
  void ReleaseCell(const Column& c, std::int32_t row);
  // Empties and frees each column but leaves the counters to the caller.
  void FreeColumns();

  // Set by the caller and handed back unread; Clear doesn't reset it.
  std::int32_t user_ = 0;
  std::int32_t value_ = 0;
  // Bits of tableflags: kCreated blocks a second creation, kEditing permits setters and blocks
  // adding or deleting rows.
  std::uint32_t flags_ = 0;
  std::vector<Column> columns_;
  // The current row; -1 after DeleteRow has removed the last remaining one.
  std::int32_t row_ = 0;
  // Never above capacity_; cells from here on are kept empty.
  std::int32_t rowCount_ = 0;
  // Column names only. Made by Create and kept, though emptied, by Clear.
  IStringTable* names_ = nullptr;
  // Rows that each column's block has room for, shared by all columns.
  std::int32_t capacity_ = 0;
  // Texts of the string cells, kept apart from the column names so that Clear can drop them as a
  // whole.
  IStringTable* cellStrings_ = nullptr;
  // A counted reference, null for a table that manages its own rows.
  IDataTableProvider* provider_ = nullptr;
};

void CreateDataTable(IComponentInfo** out);

}  // namespace qv
