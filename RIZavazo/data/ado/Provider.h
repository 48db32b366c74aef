// The provider side of the data-access seam.
//
// A provider (SQLite, ODBC, ...) implements these four small interfaces; the
// ADO-like objects of Ado.h are written once on top of them. A provider never
// keeps a position: the seam's Recordset asks its cursor for blocks of rows by
// absolute row number, and the cursor reads rows from its source only when a
// block first needs them.
//
// Providers register themselves with RegisterProvider from a static object in
// their own source; Connection::Open gives the connection string to the first
// registered provider that accepts it. Library code never names a provider.
//
// Every failure is thrown as _com_error with an HRESULT and a description
// that names what failed (the provider's own message included). A cancelled
// call (IConnection::Cancel) fails with a code of its own that every
// provider uses alike: DB_E_CANCELED (see errors below).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Export.h"
#include "platform/com/Variant.h"

namespace ado {

enum DataTypeEnum : int { adEmpty = 0, adSmallInt = 2, adInteger = 3, adBSTR = 8, adDBTimeStamp = 135 };

namespace provider {

// What a provider can do; code asks these flags, never the provider's name.
struct RZ_API Capabilities {
  bool scrollable = true;        // rows at any absolute position without re-reading from the start
  bool updatable = true;         // optimistic recordsets whose Update reaches the base table
  bool batches = true;           // several statements in one command text
  bool sqlServerDialect = true;  // runs the library's SQL Server statements with their meaning
  bool stableSnapshot = true;    // an open result never shows later writes of other connections
  bool transactions = false;     // BeginTransaction/CommitTransaction/RollbackTransaction work
  // Results that carry a unique key of a base table remember each passed
  // row's key: going back is a read by key, never a re-run of the statement.
  // Results without one (aggregates, temporary tables) re-read from the start.
  bool keysetCursors = false;
  // Statements run between IConnection::BeginSnapshot and EndSnapshot, and
  // the results they return for as long as those stay open, all read one
  // snapshot of the database: counts and data of one listing agree. (SQL
  // Server gives this only under SNAPSHOT isolation, which a database must
  // allow; under its default READ COMMITTED every statement reads its own
  // moment, so the ODBC provider does not claim it.)
  bool snapshotScopes = false;
  // A connection can carry several active results at once. Where it cannot
  // (SQL Server without MARS, FreeTDS), the seam has every result read
  // whole into its cursor (ICursor::ReadAll) before the call that opened it
  // returns, so that no result is left active between calls.
  bool multipleActiveResults = true;
  // IConnection::Cancel stops a call that runs on another thread.
  bool cancel = false;
};

// One column of a result.
struct RZ_API ColumnInfo {
  std::wstring name;                // the result column's name (its alias when it has one)
  std::wstring baseTable;           // the table it was read from; empty for expressions
  std::wstring baseColumn;          // the column in that table; empty for expressions
  VARTYPE declaredType = VT_EMPTY;  // from the declared column type; VT_EMPTY when unknown
  bool isKey = false;               // part of the base table's primary key
};

// A parameter value with the type and size the command declared for it. The
// seam converts the value to that type once, before a provider sees it:
// adBSTR VT_BSTR, adSmallInt VT_I2, adInteger VT_I4, adDBTimeStamp VT_DATE;
// NULL and empty stay VT_NULL.
struct RZ_API ParamBinding {
  DataTypeEnum type = adBSTR;
  long size = 0;
  _variant_t value;
};

// A static result: a stable snapshot of rows addressed by absolute row number.
class RZ_API ICursor {
 public:
  virtual ~ICursor() = default;

  virtual size_t ColumnCount() const = 0;
  virtual const ColumnInfo& Column(size_t index) const = 0;

  // Appends to `out` the values of up to `count` rows from row `first` (from
  // 0), row after row, ColumnCount() values each; returns the number of rows
  // appended, fewer than `count` at the end of the result. Reads from the
  // source only what it has not read yet.
  virtual size_t Fetch(size_t first, size_t count, std::vector<_variant_t>& out) = 0;

  // The number of rows in the result.
  virtual size_t RowCount() = 0;

  // Writes the changed values (column index, new value) of one row to its base
  // table, found by the table's key; later fetches of that row show them.
  virtual void Update(size_t row, const std::vector<std::pair<size_t, _variant_t>>& changes) = 0;

  // Reads every row not read yet into the cursor and ends the result on the
  // connection; later fetches are served from memory. See
  // Capabilities::multipleActiveResults.
  virtual void ReadAll() {
    std::vector<_variant_t> rows;
    Fetch(0, static_cast<size_t>(-1), rows);
  }

  // Looks for the first row from `from` whose `column` equals `value` as
  // Recordset::Find compares (a GUID by its digits, a number by its value),
  // from what the cursor knows of its rows' keys, without fetching and
  // keeping the rows it passes. kUnsupported: the caller searches by Fetch.
  enum class FindStatus { kUnsupported, kFound, kNotFound };
  virtual FindStatus FindEqual(size_t /*column*/, const _variant_t& /*value*/, size_t /*from*/,
                               size_t* /*row*/) {
    return FindStatus::kUnsupported;
  }
};

// A prepared statement of one connection. It may be executed again while a
// cursor of an earlier execution is still open; both stay valid.
class RZ_API IStatement {
 public:
  virtual ~IStatement() = default;

  // Runs the statement (or batch) with the parameters bound by position.
  // Returns the cursor of the last result that has columns, or null when
  // the statement returns none; *rowsAffected (when not null) receives the
  // rows changed by the statement, -1 when unknown.
  virtual std::unique_ptr<ICursor> Execute(const std::vector<ParamBinding>& params, bool updatable,
                                           long* rowsAffected) = 0;
};

class RZ_API IConnection {
 public:
  virtual ~IConnection() = default;

  virtual std::unique_ptr<IStatement> Prepare(const std::wstring& sql) = 0;
  virtual const Capabilities& GetCapabilities() const = 0;

  // One explicit transaction at a time: every statement of the connection
  // until the commit or rollback belongs to it. Providers without
  // Capabilities::transactions keep these defaults, which fail with
  // adErrFeatureNotAvailable.
  virtual void BeginTransaction();
  virtual void CommitTransaction();
  virtual void RollbackTransaction();
  // See Capabilities::snapshotScopes; no-ops where it is false. Scopes do not
  // nest: a BeginSnapshot inside one keeps the outer snapshot.
  virtual void BeginSnapshot() {}
  virtual void EndSnapshot() {}

  // Thread-safe, unlike everything else here: stops the statement or fetch
  // of this connection that runs on another thread right now, which then
  // fails with errors::Cancelled. Returns at once; does nothing when no call
  // runs, and where Capabilities::cancel is false.
  virtual void Cancel() {}
};

class RZ_API IProvider {
 public:
  virtual ~IProvider() = default;

  virtual std::wstring Name() const = 0;
  // True when this provider serves the connection string.
  virtual bool Accepts(const std::wstring& connectionString) const = 0;
  virtual std::unique_ptr<IConnection> Open(const std::wstring& connectionString, const std::wstring& user,
                                            const std::wstring& password) = 0;
};

// ADO's own failures, with ADO's texts, so that the seam and every provider
// report the same condition the same way.
namespace errors {
[[noreturn]] RZ_API void NoCurrentRecord();  // adErrNoCurrentRecord: at BOF or EOF
[[noreturn]] RZ_API void NotUpdatable();     // adErrFeatureNotAvailable: read-only recordset
[[noreturn]] RZ_API void NotATableColumn(
    const std::wstring& field);             // adErrFeatureNotAvailable: an expression
[[noreturn]] RZ_API void RowNotFound();     // E_FAIL: the row changed or went since it was read
[[noreturn]] RZ_API void TooManyRows();     // E_FAIL: the key does not single out one row
[[noreturn]] RZ_API void NoTransactions();  // adErrFeatureNotAvailable: no explicit transactions
// DB_E_CANCELED: `what` was stopped by IConnection::Cancel.
[[noreturn]] RZ_API void Cancelled(const std::wstring& what);
}  // namespace errors

// Adds a provider; later registrations are asked after earlier ones.
RZ_API void RegisterProvider(std::shared_ptr<IProvider> provider);

// Tells the statement listener (Ado.h) that the provider sends `sql`, run as
// `providerSql` after any translation. Providers call it once per execution.
RZ_API void NotifyStatement(const std::wstring& sql, const std::wstring& providerSql);

}  // namespace provider
}  // namespace ado
