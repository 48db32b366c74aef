// The cursor of one ODBC result (internal to the provider).
//
// Rows are fetched in blocks into column-wise bound buffers, a block as
// large as the caller asks for (the recordset's cache size), up to
// OdbcOptions::blockRows and a memory budget. A block that continues where
// the last one ended is fetched forward (SQL_FETCH_NEXT); only a real jump
// positions absolutely (scrollable results). Scrollable mode keeps only the
// last block; forward mode keeps every row read, so that earlier rows can be
// served again.
//
// What the driver says is checked, never taken on trust:
//  - the end of the rows: SQL_NO_DATA counts as the end only from a live
//    connection (a connection that died mid-read is an error, never a short
//    result), and a short block is no end until the next fetch finds none;
//  - the row count: the driver's last row (SQL_FETCH_LAST) is checked with
//    absolute fetches at the count and one past it, and searched for with
//    absolute fetches where the check fails;
//  - the values: a text cell holds the column's declared length in UTF-16
//    code units twice over (any character of it, surrogate pairs included);
//    a value that still did not fit, by its length indicator or by the row
//    status array, is read whole with SQLGetData in pieces, on its row
//    positioned in the block (SQLSetPos, where the driver can and reads the
//    row it was asked for) or fetched again on its own. A result with long
//    columns (TEXT, varchar(max), ...) is read row by row, nothing bound,
//    every value with SQLGetData in pieces;
//  - a jump that finds no row is asked again from the row before it.
//
// Updates (updatable results only) are UPDATE statements on the same
// connection, one transaction per Update call where the driver keeps open
// cursors across transactions; elsewhere the matching rows are counted first
// and the UPDATE runs in autocommit. A row counts as found when the UPDATE
// matched it, also where the driver counts only rows whose values changed
// (MariaDB and MySQL): an UPDATE that reports no row is checked by counting
// the rows that still have the values it looked for. Updated values are kept
// per row and shown over what the driver returns, since a static cursor does
// not see the cursor's own UPDATE statements.
//
// Every public member runs its driver calls on the session's worker, within
// the Command Timeout (OdbcSession.h).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Provider.h"
#include "RIZavazo/data/ado/UpdatePlan.h"
#include "providers/odbc/OdbcSession.h"

namespace odbc_provider {

// What a connection knows about its driver, shared with its cursors.
struct ConnectionInfo {
  ado::provider::Capabilities capabilities;
  std::wstring dbmsName;
  std::wstring identifierQuote;  // empty when the driver does not quote
  // Open cursors survive a commit and a rollback (SQL_CB_PRESERVE), so that
  // an update can run in a transaction of its own.
  bool cursorsSurviveTransactions = false;
  // SQLGetData works on a row of a block positioned with SQLSetPos
  // (SQL_GD_BLOCK) and on bound columns (SQL_GD_BOUND).
  bool getDataInBlock = false;
  bool getDataBound = false;
  size_t blockRows = 1024;  // the most rows one block fetch asks for
};

class OdbcCursor : public ado::provider::ICursor {
 public:
  // Takes the executed statement; `scrollable` when it holds a static
  // cursor. Made within a call on the session's worker.
  OdbcCursor(std::shared_ptr<StatementHandle> statement, std::shared_ptr<const ConnectionInfo> info,
             bool scrollable, bool updatable);
  ~OdbcCursor() override;

  size_t ColumnCount() const override { return m_columns.size(); }
  const ado::provider::ColumnInfo& Column(size_t index) const override;
  size_t Fetch(size_t first, size_t count, std::vector<_variant_t>& out) override;
  size_t RowCount() override;
  void Update(size_t row, const std::vector<std::pair<size_t, _variant_t>>& changes) override;
  // Reads the rest forward and closes the statement's cursor.
  void ReadAll() override;

 private:
  struct ResultColumn {
    ado::provider::ColumnInfo info;
    std::wstring schema;
    SQLSMALLINT sqlType = SQL_UNKNOWN_TYPE;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT cType = SQL_C_WCHAR;
    bool variable = false;  // text or binary: a value may not fit its cell
    size_t width = 0;       // bytes per cell
  };
  // What the driver writes into: handed to the worker on destruction, since
  // a fetch that was given up may still write it.
  struct Buffers {
    std::vector<std::vector<uint64_t>> cells;  // per column, `capacity` cells of the column's width
    std::vector<std::vector<SQLLEN>> indicators;
    std::vector<SQLUSMALLINT> status;
    SQLULEN fetched = 0;
    size_t capacity = 0;  // rows
  };

  // All of these run on the worker.
  void Describe();
  void FindKeys();
  size_t FetchRows(size_t first, size_t count, std::vector<_variant_t>& out);
  // Reads the block of up to `rows` rows from `row` into the buffers; false
  // at the end of the rows.
  bool ReadBlock(size_t row, size_t rows);
  size_t BlockLimit() const;
  void Reserve(size_t rows);
  void BindColumn(size_t index);
  void SetRowsetSize(size_t rows);
  // Fetches the block from `row`: forward when it follows the last one.
  SQLRETURN FetchAt(size_t row);
  // After SQL_NO_DATA (or an empty block) at `row`.
  void NoRowsAt(size_t row, bool forward);
  // Reads whole the values the block did not hold whole.
  void Complete();
  // SQLGetData in pieces on the current row; false for NULL.
  bool ReadWholeBytes(size_t column, std::vector<unsigned char>& value);
  _variant_t ValueOf(const ResultColumn& column, bool null, std::vector<unsigned char>& value) const;
  _variant_t ReadWhole(size_t column);
  bool RowExists(size_t row);
  size_t CountRows();
  void ReadToEnd();
  _variant_t BoundValue(size_t column, size_t rowInBlock) const;
  // `capacity`: the bytes `data` holds at most.
  _variant_t Converted(const ResultColumn& column, const void* data, SQLLEN indicator, size_t capacity) const;
  _variant_t WithChanges(size_t row, size_t column, _variant_t value) const;
  long long CountMatching(const ado::provider::UpdateSql& statement);
  void RunUpdate(const ado::provider::UpdateSql& statement, const ado::provider::UpdateSql& count);

  std::shared_ptr<StatementHandle> m_stmt;
  std::shared_ptr<Session> m_session;
  std::shared_ptr<const ConnectionInfo> m_info;
  bool m_scrollable;
  bool m_updatable;
  bool m_keysKnown = false;
  std::vector<ResultColumn> m_columns;
  std::shared_ptr<Buffers> m_buffers;
  bool m_bound = false;
  bool m_getDataInBlock = false;
  bool m_rowMode = false;   // one row per fetch, nothing bound, every value read with SQLGetData
  size_t m_rowsetSize = 0;  // SQL_ATTR_ROW_ARRAY_SIZE as last set

  // The block in the buffers: rows [m_blockFirst, m_blockFirst + m_blockRows).
  size_t m_blockFirst = 0;
  size_t m_blockRows = 0;
  // Values of the block read whole with SQLGetData, by (row in block,
  // column); when there are some, every value of the block is here.
  std::map<std::pair<size_t, size_t>, _variant_t> m_whole;
  // The row a forward fetch (SQL_FETCH_NEXT) would start with; kUnknown
  // after an absolute fetch past the end or a count.
  static constexpr size_t kUnknown = static_cast<size_t>(-1);
  size_t m_next = 0;
  size_t m_rowsSeen = 0;  // rows known to exist: every row before this one

  // Forward mode: rows read so far, row after row.
  std::vector<_variant_t> m_rows;
  size_t m_rowsRead = 0;

  bool m_resultOpen = true;  // the statement's cursor is open on the connection
  bool m_countKnown = false;
  size_t m_count = 0;
  size_t m_countAtMost = kUnknown;  // an absolute fetch found no row here
  std::map<size_t, std::map<size_t, _variant_t>> m_changes;
};

}  // namespace odbc_provider
