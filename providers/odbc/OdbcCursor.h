// The cursor of one ODBC result (internal to the provider).
//
// Scrollable mode: the statement holds a static cursor; rows are fetched in
// blocks of OdbcOptions::blockRows into column-wise bound buffers, and only
// the last block fetched is kept. A text or binary value longer than its
// buffer widens that column and the block is fetched again.
// Forward mode: rows are read with SQLFetch/SQLGetData when first asked for
// and kept, so that earlier rows can be served again.
//
// Updates (updatable results only) are UPDATE statements on the same
// connection, one transaction per Update call where the driver keeps open
// cursors across transactions; elsewhere the matching rows are counted first
// and the UPDATE runs in autocommit. Updated values are kept per
// row and shown over what the driver returns, since a static cursor does not
// see the cursor's own UPDATE statements.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Provider.h"
#include "RIZavazo/data/ado/UpdatePlan.h"
#include "providers/odbc/OdbcHandles.h"

namespace odbc_provider {

// What a connection knows about its driver, shared with its cursors.
struct ConnectionInfo {
  ado::provider::Capabilities capabilities;
  std::wstring dbmsName;
  std::wstring identifierQuote;  // empty when the driver does not quote
  // Open cursors survive a commit and a rollback (SQL_CB_PRESERVE), so that
  // an update can run in a transaction of its own.
  bool cursorsSurviveTransactions = false;
  size_t blockRows = 64;
};

class OdbcCursor : public ado::provider::ICursor {
 public:
  // Takes the executed statement; `scrollable` when it holds a static cursor.
  OdbcCursor(std::unique_ptr<StatementHandle> statement, std::shared_ptr<ConnectionHandle> connection,
             std::shared_ptr<const ConnectionInfo> info, bool scrollable, bool updatable);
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
    // Scrollable mode: the column's bound cells, `width` bytes each.
    size_t width = 0;
    std::vector<uint64_t> cells;
    std::vector<SQLLEN> indicators;
  };

  void Describe();
  void FindKeys();
  // Scrollable mode.
  void BindColumns();
  void BindColumn(size_t index);
  // Fetches the block that starts at 0-based `row`; false past the end.
  bool FetchBlock(size_t row);
  // Fetches the last block and learns the row count from it.
  void FetchLastBlock();
  bool WidenTruncated();
  _variant_t BoundValue(size_t column, size_t rowInBlock) const;
  // Forward mode.
  bool ReadForward();
  _variant_t GetData(size_t column);
  _variant_t Converted(const ResultColumn& column, const void* data, SQLLEN indicator) const;
  _variant_t WithChanges(size_t row, size_t column, _variant_t value) const;
  void RunUpdate(const ado::provider::UpdateSql& statement, bool countFirst);

  std::unique_ptr<StatementHandle> m_stmt;
  std::shared_ptr<ConnectionHandle> m_connection;
  std::shared_ptr<const ConnectionInfo> m_info;
  bool m_scrollable;
  bool m_updatable;
  bool m_keysKnown = false;
  std::vector<ResultColumn> m_columns;

  // Scrollable mode: the block in the buffers.
  bool m_bound = false;
  size_t m_blockCapacity = 0;
  size_t m_blockFirst = 0;
  SQLULEN m_blockRows = 0;
  std::vector<SQLUSMALLINT> m_rowStatus;

  // Forward mode: rows read so far, row after row.
  std::vector<_variant_t> m_rows;
  size_t m_rowsRead = 0;
  bool m_atEnd = false;

  bool m_resultOpen = true;  // the statement's cursor is open on the connection
  bool m_countKnown = false;
  size_t m_count = 0;
  std::map<size_t, std::map<size_t, _variant_t>> m_changes;
};

}  // namespace odbc_provider
