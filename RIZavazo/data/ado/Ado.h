// The data-access seam: ADO's Connection, Command, Parameters, Recordset and
// Fields, as the library uses them, over any registered provider.
//
// Objects are shared by reference count (std::shared_ptr), as COM objects
// are. Every failing operation throws _com_error with an HRESULT and the
// provider's description. Recordsets are static: a stable snapshot that can
// be positioned by absolute row, read-only or updatable (optimistic).
//
// Not thread-safe: an object is used by one thread at a time. Different
// connections may be used on different threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "RIZavazo/data/ado/Provider.h"
#include "platform/Export.h"

namespace ado {

enum CursorLocationEnum : int { adUseServer = 2, adUseClient = 3 };
enum CommandTypeEnum : int { adCmdText = 1 };
enum ExecuteOptionEnum : int { adOptionUnspecified = -1, adExecuteNoRecords = 0x80 };
enum ParameterDirectionEnum : int { adParamInput = 1 };
enum CursorTypeEnum : int { adOpenStatic = 3 };
enum LockTypeEnum : int { adLockReadOnly = 1, adLockOptimistic = 3 };
enum ObjectStateEnum : int { adStateClosed = 0, adStateOpen = 1 };
enum SearchDirectionEnum : int { adSearchForward = 1, adSearchBackward = -1 };
enum BookmarkEnum : int { adBookmarkCurrent = 0, adBookmarkFirst = 1, adBookmarkLast = 2 };
enum PositionEnum : long { adPosUnknown = -1, adPosBOF = -2, adPosEOF = -3 };
enum GetRowsOptionEnum : long { adGetRowsRest = -1 };

class Connection;
class Command;
class Parameter;
class Recordset;
class Field;
using ConnectionPtr = std::shared_ptr<Connection>;
using CommandPtr = std::shared_ptr<Command>;
using ParameterPtr = std::shared_ptr<Parameter>;
using RecordsetPtr = std::shared_ptr<Recordset>;

class RZ_API Connection {
 public:
  static ConnectionPtr Create();
  ~Connection();

  void PutCursorLocation(CursorLocationEnum location);
  CursorLocationEnum GetCursorLocation() const;
  // Opens through the first provider that accepts the connection string;
  // adErrProviderNotFound when none does.
  void Open(const std::wstring& connectionString, const std::wstring& user = {},
            const std::wstring& password = {}, long options = adOptionUnspecified);
  // Runs command text directly; returns its recordset (closed when the text
  // returns no rows). *recordsAffected receives the rows changed.
  RecordsetPtr Execute(const std::wstring& commandText, long* recordsAffected = nullptr,
                       long options = adCmdText);
  // An explicit transaction (Capabilities::transactions); adErrFeatureNotAvailable
  // where the provider has none. Not nested.
  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  void Close();
  ObjectStateEnum GetState() const;
  const std::wstring& GetConnectionString() const;
  // What the provider behind the open connection can do.
  const provider::Capabilities& GetCapabilities() const;
  // Statements executed until EndSnapshot, and the recordsets they open for
  // as long as those stay open, read one snapshot of the database where
  // GetCapabilities().snapshotScopes says so; elsewhere these do nothing.
  void BeginSnapshot();
  void EndSnapshot();
  // Stops the statement or fetch that runs on this connection on another
  // thread, which then fails with DB_E_CANCELED (provider::IConnection::Cancel).
  // May be called from any thread while the connection stays open; does
  // nothing where GetCapabilities().cancel is false.
  void Cancel();

  // The provider's connection; adErrObjectClosed when not open.
  provider::IConnection& Native() const;

 private:
  friend class Command;
  Connection();
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

class RZ_API Parameter {
 public:
  const std::wstring& GetName() const { return m_name; }
  DataTypeEnum GetType() const { return m_type; }
  ParameterDirectionEnum GetDirection() const { return m_direction; }
  long GetSize() const { return m_size; }
  void PutSize(long size);
  const _variant_t& GetValue() const { return m_value; }
  void PutValue(const _variant_t& value);

 private:
  friend class Command;
  Parameter(std::wstring name, DataTypeEnum type, ParameterDirectionEnum direction, long size)
      : m_name(std::move(name)), m_type(type), m_direction(direction), m_size(size) {}
  std::wstring m_name;
  DataTypeEnum m_type;
  ParameterDirectionEnum m_direction;
  long m_size;
  _variant_t m_value;
};

class RZ_API Command {
 public:
  static CommandPtr Create();
  ~Command();

  void PutCommandText(const std::wstring& text);
  const std::wstring& GetCommandText() const;
  void PutCommandType(CommandTypeEnum type);
  CommandTypeEnum GetCommandType() const;
  void PutPrepared(bool prepared);
  bool GetPrepared() const;
  // The connection the next execution runs on; a prepared command prepares
  // again when it moves to another connection.
  void PutRefActiveConnection(const ConnectionPtr& connection);
  ConnectionPtr GetActiveConnection() const;

  ParameterPtr CreateParameter(const std::wstring& name, DataTypeEnum type, ParameterDirectionEnum direction,
                               long size, const _variant_t& value = _variant_t());
  // Parameters: appended in order, bound by position.
  void AppendParameter(const ParameterPtr& parameter);
  long GetParameterCount() const;
  // By index from 0; adErrItemNotFound outside the range.
  Parameter& GetParameter(long index);

  // Runs the command; returns its recordset (null with adExecuteNoRecords).
  // *recordsAffected receives the rows changed, -1 when unknown.
  RecordsetPtr Execute(long* recordsAffected = nullptr, long options = adCmdText);

 private:
  friend class Recordset;
  Command();
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

class RZ_API Field {
 public:
  const std::wstring& GetName() const;
  // The field's value in the current row (the value put, once one is);
  // adErrNoCurrentRecord at BOF or EOF. The reference is valid until the
  // recordset moves or closes.
  const _variant_t& GetValue() const;
  // Changes the value in the current row of an updatable recordset; the
  // change reaches the database with Recordset::Update.
  void PutValue(const _variant_t& value);
  // Appends to a text or binary value being put.
  void AppendChunk(const _variant_t& chunk);
  VARTYPE GetDeclaredType() const;

 private:
  friend class Recordset;
  Field(Recordset* owner, size_t index) : m_owner(owner), m_index(index) {}
  Recordset* m_owner;
  size_t m_index;
};

class RZ_API Recordset {
 public:
  static RecordsetPtr Create();
  ~Recordset();

  void PutCacheSize(long rows);
  long GetCacheSize() const;
  // Opens the command's result (the command carries its active connection).
  void Open(const CommandPtr& source, CursorTypeEnum cursorType = adOpenStatic,
            LockTypeEnum lockType = adLockReadOnly, long options = adCmdText);
  ObjectStateEnum GetState() const;
  void Close();

  bool IsEOF() const;
  bool IsBOF() const;
  void MoveFirst();
  void MoveNext();
  // Moves numRecords rows from the start bookmark (adBookmarkCurrent or
  // adBookmarkFirst, as a VT_I4 variant); past either end gives EOF or BOF.
  void Move(long numRecords, const _variant_t& start = _variant_t(static_cast<int32_t>(adBookmarkCurrent)));
  // 1-based position of the current row; adPosBOF, adPosEOF or adPosUnknown.
  long GetAbsolutePosition() const;
  void PutAbsolutePosition(long position);
  long GetRecordCount() const;
  // Reads up to `rows` rows (adGetRowsRest: all) from the start bookmark,
  // moving past them; fields along dimension 1, rows along dimension 2.
  CVariantArray2D GetRows(long rows = adGetRowsRest,
                          const _variant_t& start = _variant_t(static_cast<int32_t>(adBookmarkCurrent)));
  // Finds the next row (from the start bookmark, skipping skipRecords) that
  // meets the criterion "Field=value", "Field<>value", "Field<value", ...; the
  // value is a number, a 'quoted text', a #date#, or a bare word such as a
  // GUID in braces. Text and GUIDs compare without regard to case. Leaves the
  // recordset at EOF (BOF backwards) when no row matches.
  void Find(const std::wstring& criteria, long skipRecords = 0,
            SearchDirectionEnum direction = adSearchForward,
            const _variant_t& start = _variant_t(static_cast<int32_t>(adBookmarkCurrent)));

  long GetFieldCount() const;
  // By index from 0, or by name without regard to case; adErrItemNotFound
  // when there is no such field.
  Field& GetField(long index);
  Field& GetField(const std::wstring& name);

  // Writes the fields put in the current row to the database. Moving off a
  // row with values put writes them too, as ADO does.
  void Update();

 private:
  friend class Field;
  friend class Command;
  Recordset();
  // Takes an executed result (null: the recordset stays closed).
  void Attach(std::unique_ptr<provider::ICursor> cursor, std::shared_ptr<provider::IStatement> statement,
              bool updatable);
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Receives every statement a provider sends, with the text it ran after any
// translation (the same text where none applies). One listener per process;
// an empty function removes it. Used by tools that show the SQL of a listing.
using StatementListener = std::function<void(const std::wstring& sql, const std::wstring& providerSql)>;
RZ_API void SetStatementListener(StatementListener listener);

}  // namespace ado
