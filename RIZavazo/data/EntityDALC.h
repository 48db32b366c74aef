// The entity layer: one record of one table, read and written by its key.
//
//  - CEntityDesc describes an entity: its database columns (of a CDBStruct),
//    its key column and the columns an insert writes.
//  - CRecordsetAdapter holds the current record (column identifier -> value)
//    and carries it between the map and the current row of a recordset.
//  - CEntityDALC, the data access layer component of one description, builds
//    the SELECT, INSERT and DELETE statements and runs them through
//    CSQLHelper on a connection that an IDBConnectionProvider gives it, asked
//    anew for every statement. Every failure is a CDALCException.
//  - IFieldProvider and IFieldConsumer are the two small interfaces through
//    which business entities (BusinessEntity.h) read and fill a component.
//
// Calling order: BeginOperation (forget the current record), SetColumnValue
// for the key (and for List and Delete the other columns to match), then
// Load, Save, Insert, Delete or List; after Load, read with GetColumnValue.
//
// Conditions of List and Delete: every value of the current record is one
// condition "name = ?" ("name IS NULL" for a NULL value), joined with AND.
// List with no value lists every row; Delete with no value is refused, so
// that a whole table is never deleted by accident.
//
// Save is insert-then-update: a key without a row is first inserted with the
// insert columns, then every other column is written through an updatable
// recordset. When the update of a row that Save itself inserted fails, the
// row is deleted again, so a failing Save leaves the table as it was (or, if
// even that delete fails, the failure says so in the log).
//
// Ownership: a description borrows its CDBStruct, a component borrows its
// description (which must outlive it) and its connection provider. Neither
// is thread-safe: one thread at a time per object.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RIZavazo/data/SQLHelper.h"
#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/schema/DBColumnSet.h"
#include "RIZavazo/schema/DBStruct.h"
#include "platform/Export.h"
#include "platform/com/Guid.h"
#include "platform/com/Variant.h"
#include "platform/text/Format.h"

// Gives the stored value of a column. Never returns null for a column it
// knows; what an unknown column gives is up to the implementation.
class RZ_API IFieldProvider {
 public:
  virtual const _variant_t* GetColumnValue(const GUID& column) = 0;

 protected:
  ~IFieldProvider() = default;
};

// Receives the value of a column.
class RZ_API IFieldConsumer {
 public:
  virtual void SetColumnValue(const GUID& column, const _variant_t& value) = 0;

 protected:
  ~IFieldConsumer() = default;
};

// Implemented by the host: an open connection for each statement.
class RZ_API IDBConnectionProvider {
 public:
  virtual ado::ConnectionPtr GetConnection() = 0;
  virtual ~IDBConnectionProvider() = default;
};

class RZ_API CEntityDesc {
 public:
  using GuidSet = std::set<NMarvoCom::CGuid>;

  // `dbStruct` is borrowed and must outlive the description. Empty
  // `insertColumns`: an insert writes the key alone. `unused` is accepted
  // and not kept.
  CEntityDesc(const CDBStruct* dbStruct, const GuidSet& columns, const NMarvoCom::CGuid& idColumn,
              const GuidSet& insertColumns, const NMarvoCom::CGuid& unused = NMarvoCom::CGuid());
  CEntityDesc(const CEntityDesc&) = default;
  CEntityDesc& operator=(const CEntityDesc&) = default;
  virtual ~CEntityDesc();

  const CDBColumnSet& GetColumnSet() const { return m_columnSet; }
  const CDBColumnSet& GetInsertSet() const { return m_insertSet; }
  const GuidSet& GetColumns() const { return m_columns; }
  const GuidSet& GetInsertColumns() const { return m_insertColumns; }
  const CDBStruct* GetDBStruct() const { return m_struct; }
  const NMarvoCom::CGuid& GetIDColumnId() const { return m_idColumn; }

  // The key column, or null when the column set lacks it.
  const CDBColumn* GetIDColumn() const;
  // Field name, full name and SELECT name of a column; "UnknownColumn "
  // followed by the identifier's text for a column not in the set.
  std::wstring GetColumnFieldName(const NMarvoCom::CGuid& id) const;
  std::wstring GetColumnName(const NMarvoCom::CGuid& id) const;
  std::wstring GetColumnSELECTName(const NMarvoCom::CGuid& id) const;
  // The first column (in column-set order) whose field, full or SELECT name
  // equals `name` without regard to case; the null identifier when none does.
  NMarvoCom::CGuid GetColumnIDByName(const std::wstring& name) const;

 private:
  const CDBStruct* m_struct;
  GuidSet m_columns;
  GuidSet m_insertColumns;
  NMarvoCom::CGuid m_idColumn;
  CDBColumnSet m_columnSet;
  CDBColumnSet m_insertSet;
  NMarvoCom::CGuid m_unused;
};

// The current record of a component and its exchange with a recordset row.
class RZ_API CRecordsetAdapter : public IFieldProvider, public IFieldConsumer {
 public:
  using DataMap = std::map<NMarvoCom::CGuid, _variant_t>;

  explicit CRecordsetAdapter(const CEntityDesc* desc) : m_desc(desc) {}
  virtual ~CRecordsetAdapter() = default;

  // The stored value; CDALCException kind 1 (FieldNotFound) when the record
  // holds none for that column.
  const _variant_t* GetColumnValue(const GUID& column) override;
  virtual void DeleteColumnValue(const GUID& column);
  void SetColumnValue(const GUID& column, const _variant_t& value) override;
  void Clear() { m_data.clear(); }
  const DataMap& GetData() const { return m_data; }

  // Clears the record, then reads the current row: by position, every field
  // whose name names a column (others are skipped); by name, the field of
  // every column's SELECT name (CDALCException kind 1 when one is missing).
  void LoadRecord(const ado::RecordsetPtr& recordset, bool byPosition);
  // Writes the record into the current row; the key column never. By name:
  // every value to the field of its column's SELECT name (byte arrays with
  // AppendChunk). By position: every field whose column holds a value.
  // CDALCException kind 6 on a failing write.
  void SaveRecord(const ado::RecordsetPtr& recordset, bool byPosition);

 private:
  const CEntityDesc* m_desc;
  DataMap m_data;
};

class RZ_API CEntityDALC : public IFieldProvider, public IFieldConsumer {
 public:
  enum ExceptionType : int32_t {
    RequiredFieldNotFound = 0,
    FieldNotFound = 1,
    MoreThanOneRecord = 2,
    RowNotAffected = 3,
    SQLError = 4,
    EntityNotFound = 5,
    ADOError = 6,
    UnknownError = 7,
  };

  // Every failure of the entity layer: a kind, a message and, for kind 4,
  // the SQL helper's exception that caused it. what() is ToString() in
  // UTF-8, with the message of kind 4 added in brackets when there is one
  // (ToString() leaves it out).
  class CDALCException : public std::exception {
   public:
    explicit CDALCException(const CSQLHelper::CSQLException& e);
    CDALCException(ExceptionType kind, std::wstring message);
    CDALCException(const CDALCException&) = default;
    CDALCException(CDALCException&&) = default;
    CDALCException& operator=(const CDALCException&) = default;
    CDALCException& operator=(CDALCException&&) = default;

    ExceptionType GetType() const noexcept { return m_kind; }
    const std::wstring& GetMessage() const noexcept { return m_message; }
    const CSQLHelper::CSQLException& GetSQLException() const noexcept { return m_sqlException; }
    // "Data access layer error : " + the kind's text.
    std::wstring ToString() const;
    const char* what() const noexcept override { return m_what->c_str(); }

   private:
    // The text of what(), made once by the constructors.
    std::shared_ptr<const std::string> Reason() const;

    ExceptionType m_kind;
    std::wstring m_message;
    CSQLHelper::CSQLException m_sqlException;
    std::shared_ptr<const std::string> m_what;  // shared between copies
  };

  // Longest text ExecuteSQLf runs, in characters (exclusive).
  static constexpr size_t kMaxSQLfLength = 4096;

  // `desc` must outlive the component; `provider` is borrowed.
  CEntityDALC(const CEntityDesc* desc, IDBConnectionProvider* provider);
  CEntityDALC(const CEntityDALC&) = delete;
  CEntityDALC& operator=(const CEntityDALC&) = delete;

  IDBConnectionProvider* GetConnectionProvider() const { return m_provider; }
  const CEntityDesc* GetDesc() const { return m_desc; }
  const CRecordsetAdapter& GetAdapter() const { return m_adapter; }
  const std::wstring& GetSelectStatement() const { return m_selectStatement; }
  const std::wstring& GetInsertStatement() const { return m_insertStatement; }

  // Forwarded to the adapter.
  const _variant_t* GetColumnValue(const GUID& column) override;
  virtual ~CEntityDALC();
  virtual void DeleteColumnValue(const GUID& column);

  // Forgets the current record.
  virtual void BeginOperation();
  // Inserts a row with the insert columns' current values (kind 1 when one
  // has none).
  virtual void Insert();
  // Reads the row of the current key value: false (and an empty record)
  // when there is none, kind 2 when there are several.
  virtual bool Load();
  // Writes the record to the row of its key, inserting the row first when
  // there is none. Nothing when the description has no key column.
  virtual void Save();
  // Deletes the rows that match the current record; returns their number.
  // 0 when the description has no key column; kind 0 when the record is
  // empty.
  virtual int32_t Delete();
  // The rows that match the current record (every row when it is empty), in
  // a read-only recordset; null when the description has no key column.
  virtual ado::RecordsetPtr List();
  // The distinct non-NULL values of `field` in `table`, as text, each as key
  // and value. The map is cleared first.
  virtual void LoadPickList(std::map<std::wstring, std::wstring>& map, const std::wstring& field,
                            const std::wstring& table);
  // The same over a column of the description; nothing (the map untouched)
  // when the description lacks it.
  virtual void LoadPickList(std::map<std::wstring, std::wstring>& map, const NMarvoCom::CGuid& column);
  virtual ado::RecordsetPtr ExecuteRecordset(const std::wstring& sql, long cacheSize,
                                             const std::vector<_variant_t>* params, bool updatable);
  virtual int32_t ExecuteNonQuery(const std::wstring& sql, const std::vector<_variant_t>* params);

  // printf-style (the library's wide formats), then ExecuteNonQuery; returns
  // the rows affected. A text of kMaxSQLfLength characters or more, or a
  // format that does not match its arguments, is refused with kind 4.
  template <class... Args>
  int32_t ExecuteSQLf(const wchar_t* format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
      return ExecuteSQLfValues(format, nullptr, 0);
    } else {
      const rz::detail::FormatValue values[] = {rz::detail::MakeFormatValue(args)...};
      return ExecuteSQLfValues(format, values, sizeof...(Args));
    }
  }

  void SetColumnValue(const GUID& column, const _variant_t& value) override;

 protected:
  virtual int32_t ExecuteSQLfValues(const wchar_t* format, const rz::detail::FormatValue* values,
                                    size_t count);

 private:
  // The connection for the next statement (null without a provider).
  ado::ConnectionPtr Connection();
  // The WHERE text ("" for no condition, else " WHERE a = ? AND ...") and
  // parameters of the current record.
  std::wstring Conditions(std::vector<_variant_t>& params) const;
  // Save's work; `inserted` tells whether it inserted the row.
  void SaveRow(bool& inserted);
  // Deletes the row of the key after a failed Save that inserted it.
  void UndoInsert();

  const CEntityDesc* m_desc;
  IDBConnectionProvider* m_provider;
  CRecordsetAdapter m_adapter;
  std::wstring m_selectStatement;
  std::wstring m_insertStatement;
  // The same insert with bare field names, for engines that do not run the
  // server's dialect (table-qualified insert columns are the server's own).
  std::wstring m_portableInsertStatement;
  std::vector<_variant_t> m_keyParams;
};
