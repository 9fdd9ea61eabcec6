// A typed record set: columns of one type each, rows of cells, and a current
// row through which every cell access goes.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

// Contract for an in-memory table whose columns are described at run time. Create or
// CreateOnProvider sets the table up, AddColumn defines typed columns, and AddRow and SetRow lead
// to the row that the typed getters and setters work on. Cell calls name only a column, so the row
// position is state shared by all users of the object: code that moves it affects the next access
// by others. With a provider, row insertion and deletion are delegated to another object.
constexpr ClassId kIidDataTable = 0x6f9e87843282182eULL;
// Unlike some component identifiers, this one differs from the interface identifier, so the two
// cannot be interchanged when creating or querying.
constexpr ClassId kClsDataTable = 0x9061787bcd7de7dbULL;

namespace coltype {
// These numbers select the accessor pair for a column: a kPair column goes with GetPair and
// SetPair, a kBlob column with the blob calls.
constexpr std::int32_t kInt32 = 0;
constexpr std::int32_t kString = 1;
constexpr std::int32_t kPair = 2;
constexpr std::int32_t kObject = 3;
constexpr std::int32_t kBlob = 4;
constexpr std::int32_t kInt64 = 5;
constexpr std::int32_t kDouble = 6;
}  // namespace coltype

namespace tableflags {
constexpr std::uint32_t kEditing = 0x1;
constexpr std::uint32_t kCreated = 0x2;
}  // namespace tableflags

// An object that performs row insertion and deletion for a bound table.
// Only its third and fourth operations are called.
struct IDataTableProvider : IQvObject {
  // Keeps its slot, as does ProviderOp2, so that InsertRow and DeleteRow remain the third and
  // fourth operations; dropping either would make the table's calls land on the wrong method.
  virtual ErrorCode ProviderOp1() = 0;
  virtual ErrorCode ProviderOp2() = 0;
  virtual ErrorCode InsertRow() = 0;
  // The row is passed explicitly here, whereas IDataTable::DeleteRow has no argument and relies on
  // the current row.
  virtual ErrorCode DeleteRow(std::int32_t row) = 0;
};

struct IDataTable : IQvObject {
  static constexpr ClassId kIid = kIidDataTable;
  virtual std::uint32_t GetFlags() = 0;
  virtual std::int32_t GetUser() = 0;
  virtual ErrorCode BeginEdit() = 0;
  virtual ErrorCode EndEdit() = 0;
  virtual ErrorCode Reserved1() = 0;
  virtual ErrorCode Reserved2() = 0;
  virtual std::int32_t GetRow() = 0;
  virtual ErrorCode SetRow(std::int32_t row) = 0;
  virtual std::int32_t GetRowCount() = 0;
  virtual ErrorCode FindColumnById(std::int32_t* index, ClassId id, std::int32_t n) = 0;
  virtual ErrorCode FindColumnByType(std::int32_t* index, std::int32_t type, std::int32_t n) = 0;
  virtual ErrorCode AddColumn(std::int32_t type, ClassId id, std::int32_t user,
                              const char16_t* name) = 0;
  virtual ErrorCode RemoveColumn(std::int32_t index) = 0;
  virtual std::int32_t GetColumnCount() = 0;
  virtual ErrorCode GetColumnName(std::int32_t index, char16_t* buffer, std::int32_t chars) = 0;
  virtual ErrorCode GetColumnType(std::int32_t index, std::int32_t* type) = 0;
  virtual ErrorCode GetColumnId(std::int32_t index, ClassId* id) = 0;
  virtual std::int32_t GetColumnUser(std::int32_t index) = 0;
  virtual ErrorCode SetColumnName(std::int32_t index, const char16_t* name) = 0;
  virtual ErrorCode SetColumnUser(std::int32_t index, std::int32_t value) = 0;
  virtual ErrorCode AddRow() = 0;
  virtual ErrorCode DeleteRow() = 0;
  // Returns the cell directly, as do GetInt64 and GetDouble, so a zero alone does not tell a
  // stored zero from a failure. GetString, GetPair and GetObject return an ErrorCode and deliver
  // the data through pointers.
  virtual std::int32_t GetInt32(std::int32_t column) = 0;
  virtual ErrorCode SetInt32(std::int32_t column, std::int32_t value) = 0;
  virtual std::int64_t GetInt64(std::int32_t column) = 0;
  virtual ErrorCode SetInt64(std::int32_t column, std::int64_t value) = 0;
  virtual double GetDouble(std::int32_t column) = 0;
  virtual ErrorCode SetDouble(std::int32_t column, double value) = 0;
  virtual ErrorCode GetString(std::int32_t column, char16_t* buffer, std::int32_t chars) = 0;
  virtual ErrorCode SetString(std::int32_t column, const char16_t* text) = 0;
  virtual ErrorCode GetPair(std::int32_t column, std::int32_t* a, std::int32_t* b) = 0;
  virtual ErrorCode SetPair(std::int32_t column, std::int32_t a, std::int32_t b) = 0;
  virtual ErrorCode GetObject(std::int32_t column, void** out, ClassId iid) = 0;
  virtual ErrorCode SetObject(std::int32_t column, IQvObject* object) = 0;
  // A null buffer returns the blob's size.
  virtual std::int32_t GetBlob(std::int32_t column, void* buffer, std::int32_t size) = 0;
  virtual ErrorCode SetBlob(std::int32_t column, const void* data, std::int32_t size) = 0;
  // Yields an address and a size instead of filling a caller's buffer as GetBlob does, so no size
  // query is needed beforehand.
  virtual ErrorCode GetBlobPtr(std::int32_t column, void** block, std::int32_t* size) = 0;
  virtual ErrorCode SetBlobPtr(std::int32_t column, void* block, std::int32_t size) = 0;
  virtual ErrorCode Create(std::int32_t value) = 0;
  virtual ErrorCode CreateOnProvider(IDataTableProvider* provider) = 0;
  virtual void Clear() = 0;
  virtual std::int32_t GetUserValue() = 0;
  virtual void SetUserValue(std::int32_t value) = 0;
};

}  // namespace qv
