#include "providers/odbc/OdbcCursor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#include "RIZavazo/data/ado/UpdatePlan.h"
#include "platform/text/WString.h"
#include "providers/odbc/OdbcProvider.h"
#include "providers/odbc/OdbcValues.h"

namespace odbc_provider {

namespace {
std::atomic<int64_t> g_openResults{0};
std::atomic<uint64_t> g_rowsFetched{0};

// Text and binary columns declared up to these lengths get cells that hold
// any of their values; longer or unbounded ones are long columns, read row
// by row with SQLGetData.
constexpr size_t kMaxDeclaredChars = 1000;
constexpr size_t kMaxDeclaredBytes = 4000;
constexpr size_t kLongChars = 255;
constexpr size_t kLongBytes = 512;
// The buffers of one block stay within this, whatever the block size.
constexpr size_t kBlockBytes = size_t{8} << 20;
// Pieces in which long values are read.
constexpr size_t kPieceBytes = 32768;

SQLSMALLINT CTypeOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
      return SQL_C_TYPE_TIMESTAMP;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    default:
      return SQL_C_WCHAR;  // text, GUIDs, and DECIMAL/NUMERIC as exact text
  }
}

size_t RoundUp8(size_t n) { return (n + 7) / 8 * 8; }

size_t Terminator(SQLSMALLINT cType) { return cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 0; }

// Text or binary without a useful bound (TEXT, varchar(max), BLOB, ...).
bool IsLong(SQLSMALLINT sqlType, SQLSMALLINT cType, SQLULEN size) {
  if (cType == SQL_C_BINARY) return size == 0 || size > kMaxDeclaredBytes || IsLongType(sqlType);
  if (cType != SQL_C_WCHAR || sqlType == SQL_GUID || sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC)
    return false;
  return size == 0 || size > kMaxDeclaredChars || IsLongType(sqlType);
}

// The cell width of a column, in bytes.
size_t CellWidth(SQLSMALLINT sqlType, SQLSMALLINT cType, SQLULEN size) {
  switch (cType) {
    case SQL_C_SBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_TYPE_TIMESTAMP:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_BINARY:
      return IsLong(sqlType, cType, size) ? kLongBytes : size;
    default: {
      if (sqlType == SQL_GUID) return (38 + 1) * sizeof(SQLWCHAR);
      if (sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC)
        return (std::clamp<size_t>(size + 3, 40, kMaxDeclaredChars) + 1) * sizeof(SQLWCHAR);
      if (IsLong(sqlType, cType, size)) return (kLongChars + 1) * sizeof(SQLWCHAR);
      // The declared length counts characters (or bytes of the server's
      // encoding): twice as many UTF-16 units hold any of them.
      return (2 * size + 1) * sizeof(SQLWCHAR);
    }
  }
}

[[noreturn]] void Contradiction(const std::wstring& detail) {
  throw _com_error(E_FAIL,
                   L"ODBC: the driver's answers about the rows of a result contradict each other: " + detail);
}
}  // namespace

uint64_t RowsFetchedFromDriver() { return g_rowsFetched.load(); }
int64_t OpenResults() { return g_openResults.load(); }

OdbcCursor::OdbcCursor(std::shared_ptr<StatementHandle> statement, std::shared_ptr<const ConnectionInfo> info,
                       bool scrollable, bool updatable)
    : m_stmt(std::move(statement)),
      m_session(m_stmt->SharedSession()),
      m_info(std::move(info)),
      m_scrollable(scrollable),
      m_updatable(updatable),
      m_buffers(std::make_shared<Buffers>()) {
  m_getDataInBlock = m_info->getDataInBlock;
  ++g_openResults;
  try {
    Describe();
    if (updatable) FindKeys();
  } catch (...) {
    --g_openResults;
    throw;
  }
}

OdbcCursor::~OdbcCursor() {
  if (m_resultOpen) --g_openResults;
  // Closed and freed on the worker, with the buffers the driver writes.
  m_session->Finish(L"closing a result", [stmt = std::move(m_stmt), buffers = std::move(m_buffers),
                                          open = m_resultOpen]() mutable {
    if (open) SQLCloseCursor(stmt->Handle());
    stmt.reset();
    buffers.reset();
  });
}

const ado::provider::ColumnInfo& OdbcCursor::Column(size_t index) const {
  if (index >= m_columns.size()) throw _com_error(adErrItemNotFound, L"ODBC: no such column");
  return m_columns[index].info;
}

void OdbcCursor::Describe() {
  const SQLHSTMT h = m_stmt->Handle();
  SQLSMALLINT count = 0;
  m_stmt->Check(m_stmt->Odbc([&] { return SQLNumResultCols(h, &count); }), L"reading the result's columns");
  auto text = [&](SQLUSMALLINT number, SQLUSMALLINT field) {
    SQLWCHAR buffer[512] = {};
    SQLSMALLINT bytes = 0;
    if (!SQL_SUCCEEDED(m_stmt->Odbc(
            [&] { return SQLColAttributeW(h, number, field, buffer, sizeof(buffer), &bytes, nullptr); })))
      return std::wstring();
    const size_t units = std::min<size_t>(
        static_cast<size_t>(std::max<SQLSMALLINT>(bytes, 0)) / sizeof(SQLWCHAR), std::size(buffer) - 1);
    const std::wstring value = FromSqlText(buffer, units);
    return std::wstring(value.c_str());  // drivers differ on whether the length counts a terminator
  };
  m_columns.resize(static_cast<size_t>(count));
  for (SQLSMALLINT i = 0; i < count; ++i) {
    ResultColumn& column = m_columns[static_cast<size_t>(i)];
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLWCHAR name[512] = {};
    SQLSMALLINT nameLength = 0, nullable = 0;
    m_stmt->Check(m_stmt->Odbc([&] {
      return SQLDescribeColW(h, number, name, static_cast<SQLSMALLINT>(std::size(name)), &nameLength,
                             &column.sqlType, &column.size, &column.digits, &nullable);
    }),
                  L"describing a result column");
    column.info.name = FromSqlText(
        name,
        std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0)), std::size(name) - 1));
    column.info.baseTable = text(number, SQL_DESC_BASE_TABLE_NAME);
    column.info.baseColumn = text(number, SQL_DESC_BASE_COLUMN_NAME);
    column.schema = text(number, SQL_DESC_SCHEMA_NAME);
    column.info.declaredType = VariantTypeOf(column.sqlType);
    column.cType = CTypeOf(column.sqlType);
    column.variable = column.cType == SQL_C_WCHAR || column.cType == SQL_C_BINARY;
    column.width = CellWidth(column.sqlType, column.cType, column.size);
  }
  m_buffers->cells.resize(m_columns.size());
  m_buffers->indicators.resize(m_columns.size());
  // Long columns are never bound: their values are read with SQLGetData, in
  // pieces, row by row (a driver that cuts a long value into a bound cell
  // may fail at it: MariaDB's connector reads past the cell). So is every
  // text or binary column where a forward-only cursor cannot position on a
  // row of a block to read a value whole.
  const bool anyLong = std::any_of(m_columns.begin(), m_columns.end(),
                                   [](const ResultColumn& c) { return IsLong(c.sqlType, c.cType, c.size); });
  const bool anyVariable =
      std::any_of(m_columns.begin(), m_columns.end(), [](const ResultColumn& c) { return c.variable; });
  m_rowMode = anyLong || (!m_scrollable && !m_getDataInBlock && anyVariable);
}

// Marks the result's columns that are the primary key of their base table.
void OdbcCursor::FindKeys() {
  m_keysKnown = true;
  std::set<std::pair<std::wstring, std::wstring>> tables;
  for (const ResultColumn& column : m_columns)
    if (!column.info.baseTable.empty()) tables.emplace(column.schema, column.info.baseTable);
  for (const auto& entry : tables) {
    const std::wstring& schema = entry.first;  // a name, not a binding: the call below captures it
    const std::wstring& table = entry.second;
    StatementHandle keys(m_session);
    const SQLHSTMT k = keys.Handle();
    std::u16string schemaText = ToSqlText(schema), tableText = ToSqlText(table);
    const SQLRETURN rc = keys.Odbc([&] {
      return SQLPrimaryKeysW(k, nullptr, 0, schema.empty() ? nullptr : SqlPtr(schemaText),
                             static_cast<SQLSMALLINT>(schemaText.size()), SqlPtr(tableText),
                             static_cast<SQLSMALLINT>(tableText.size()));
    });
    if (!SQL_SUCCEEDED(rc)) continue;  // no key information: updates of this table will say so
    for (;;) {
      const SQLRETURN fetched = keys.Odbc([&] { return SQLFetch(k); });
      if (fetched == SQL_NO_DATA) break;
      keys.Check(fetched, L"reading a table's key");
      SQLWCHAR name[512] = {};
      SQLLEN bytes = 0;
      if (!SQL_SUCCEEDED(
              keys.Odbc([&] { return SQLGetData(k, 4, SQL_C_WCHAR, name, sizeof(name), &bytes); })) ||
          bytes < 0)
        continue;
      const std::wstring keyColumn =
          FromSqlText(name, std::min<size_t>(static_cast<size_t>(bytes) / 2, std::size(name) - 1));
      for (ResultColumn& column : m_columns)
        if (rz::EqualsNoCase(column.info.baseTable, table) && column.schema == schema &&
            rz::EqualsNoCase(column.info.baseColumn, keyColumn))
          column.info.isKey = true;
    }
  }
}

// ---------------------------------------------------------------------------
// Blocks

size_t OdbcCursor::BlockLimit() const {
  if (m_rowMode) return 1;
  size_t rowBytes = 0;
  for (const ResultColumn& column : m_columns) rowBytes += RoundUp8(column.width) + sizeof(SQLLEN);
  return std::clamp<size_t>(kBlockBytes / std::max<size_t>(rowBytes, 1), 1,
                            std::max<size_t>(m_info->blockRows, 1));
}

void OdbcCursor::BindColumn(size_t index) {
  const ResultColumn& column = m_columns[index];
  Buffers& b = *m_buffers;
  const SQLHSTMT h = m_stmt->Handle();
  m_stmt->Check(m_stmt->Odbc([&] {
    return SQLBindCol(h, static_cast<SQLUSMALLINT>(index + 1), column.cType, b.cells[index].data(),
                      static_cast<SQLLEN>(RoundUp8(column.width)), b.indicators[index].data());
  }),
                L"binding a result column");
}

void OdbcCursor::Reserve(size_t rows) {
  Buffers& b = *m_buffers;
  if (m_bound && rows <= b.capacity) return;
  const SQLHSTMT h = m_stmt->Handle();
  if (!m_bound) {
    m_stmt->Check(m_stmt->Odbc([&] {
      return SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
    }),
                  L"setting column-wise binding");
    m_stmt->Check(m_stmt->Odbc([&] { return SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &b.fetched, 0); }),
                  L"setting the rows-fetched counter");
  }
  // Grows by doubling, so that blocks that grow one by one rebind rarely.
  b.capacity = std::min(std::max(rows, 2 * b.capacity), std::max(rows, BlockLimit()));
  b.status.assign(b.capacity, SQL_ROW_SUCCESS);
  m_stmt->Check(m_stmt->Odbc([&] { return SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, b.status.data(), 0); }),
                L"setting the row status array");
  if (!m_rowMode) {
    for (size_t i = 0; i < m_columns.size(); ++i) {
      b.cells[i].assign(RoundUp8(m_columns[i].width) / 8 * b.capacity, 0);
      b.indicators[i].assign(b.capacity, 0);
      BindColumn(i);
    }
  }
  m_bound = true;
}

void OdbcCursor::SetRowsetSize(size_t rows) {
  if (rows == m_rowsetSize) return;
  const SQLHSTMT h = m_stmt->Handle();
  m_stmt->Check(m_stmt->Odbc([&] {
    return SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
  }),
                L"setting the block size");
  SQLULEN granted = 0;
  if (SQL_SUCCEEDED(
          m_stmt->Odbc([&] { return SQLGetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, &granted, 0, nullptr); })) &&
      granted > 0 && granted < rows)
    rows = granted;
  m_rowsetSize = rows;
}

SQLRETURN OdbcCursor::FetchAt(size_t row) {
  const SQLHSTMT h = m_stmt->Handle();
  auto fetch = [&](SQLSMALLINT orientation, SQLLEN offset) {
    m_buffers->fetched = 0;
    return m_stmt->Odbc([&] { return SQLFetchScroll(h, orientation, offset); });
  };
  if (row == m_next) return fetch(SQL_FETCH_NEXT, 0);
  if (!m_scrollable)
    Contradiction(rz::Format(L"a forward-only result asked for row %d", static_cast<int>(row)));
  if (row == 0) return fetch(SQL_FETCH_FIRST, 0);
  const SQLRETURN rc = fetch(SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(row + 1));
  if (rc != SQL_NO_DATA) return rc;
  // A jump that finds nothing is asked again from the row before it, which
  // a driver that lost its place finds (psqlODBC with UseDeclareFetch, after
  // a SQL_FETCH_LAST it could not answer, finds no row anywhere it has not
  // been yet): the block then follows that row.
  const size_t size = m_rowsetSize;
  SetRowsetSize(1);
  const SQLRETURN before = fetch(SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(row));
  SetRowsetSize(size);
  if (before == SQL_NO_DATA) return SQL_NO_DATA;
  m_stmt->Check(before, L"fetching rows");
  m_rowsSeen = std::max(m_rowsSeen, row);
  return fetch(SQL_FETCH_NEXT, 0);
}

void OdbcCursor::NoRowsAt(size_t row, bool forward) {
  m_session->CheckAlive(m_stmt->Handle(), L"reading rows");
  m_blockRows = 0;
  m_whole.clear();
  m_next = kUnknown;
  if (row < m_rowsSeen)
    Contradiction(rz::Format(L"no row %d, after rows up to %d were read", static_cast<int>(row),
                             static_cast<int>(m_rowsSeen)));
  m_countAtMost = std::min(m_countAtMost, row);
  if (forward || m_countAtMost == m_rowsSeen) {
    m_countKnown = true;
    m_count = m_rowsSeen;
  }
}

bool OdbcCursor::ReadBlock(size_t row, size_t rows) {
  rows = std::clamp<size_t>(rows, 1, BlockLimit());
  Reserve(rows);
  SetRowsetSize(rows);
  Buffers& b = *m_buffers;
  m_blockRows = 0;  // the buffers change from here on
  m_whole.clear();
  const bool forward = row == m_next;
  const SQLRETURN rc = FetchAt(row);
  if (rc == SQL_NO_DATA) {
    NoRowsAt(row, forward);
    return false;
  }
  // A driver may fail the whole fetch for a row it fails (MariaDB's does
  // when that row comes first): the rows are then read whole one by one.
  const bool rowFailed =
      rc == SQL_ERROR && b.fetched > 0 && !m_rowMode &&
      std::any_of(b.status.begin(),
                  b.status.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(b.fetched, m_rowsetSize)),
                  [](SQLUSMALLINT status) { return status == SQL_ROW_ERROR; });
  if (!rowFailed) m_stmt->Check(rc, L"fetching rows");
  const size_t n = std::min<size_t>(b.fetched, m_rowsetSize);
  if (n == 0) {
    NoRowsAt(row, forward);
    return false;
  }
  m_blockFirst = row;
  m_blockRows = n;
  m_next = row + n;
  m_rowsSeen = std::max(m_rowsSeen, row + n);
  if (m_rowsSeen > m_countAtMost)
    Contradiction(rz::Format(L"row %d, where an earlier fetch found none", static_cast<int>(row + n - 1)));
  if (m_rowMode) {
    if (b.status[0] == SQL_ROW_ERROR) m_session->Fail(SQL_HANDLE_STMT, m_stmt->Handle(), L"fetching a row");
    for (size_t c = 0; c < m_columns.size(); ++c) m_whole[{0, c}] = ReadWhole(c);
  } else {
    Complete();
  }
  g_rowsFetched += m_blockRows;
  return true;
}

// Reads whole the values of the block that its cells cut: a length beyond
// the cell, or no length (SQL_NO_TOTAL), or a row the driver marks as
// fetched with a warning or an error (a driver may cut a value without
// saying so in its length, and fail a row whose cut text it cannot convert:
// MariaDB's connector does both).
void OdbcCursor::Complete() {
  Buffers& b = *m_buffers;
  const size_t n = m_blockRows;
  auto cut = [&](size_t c, size_t r) {
    const ResultColumn& column = m_columns[c];
    const SQLLEN length = b.indicators[c][r];
    return length == SQL_NO_TOTAL ||
           (length >= 0 && static_cast<size_t>(length) + Terminator(column.cType) > column.width);
  };
  // The cells to read whole, by row; every cell of a failed row.
  std::vector<std::pair<size_t, std::vector<size_t>>> todo;
  bool failedRows = false;
  for (size_t r = 0; r < n; ++r) {
    const bool failed = b.status[r] == SQL_ROW_ERROR;
    const bool warned = b.status[r] == SQL_ROW_SUCCESS_WITH_INFO;
    failedRows = failedRows || failed;
    std::vector<size_t> columns;
    for (size_t c = 0; c < m_columns.size(); ++c)
      if (failed || (m_columns[c].variable && (warned || cut(c, r)))) columns.push_back(c);
    if (!columns.empty()) todo.emplace_back(r, std::move(columns));
  }
  if (todo.empty()) return;
  const SQLHSTMT h = m_stmt->Handle();
  if (failedRows && !m_scrollable) m_session->Fail(SQL_HANDLE_STMT, h, L"fetching a row");
  // The rest of the block is taken out of the buffers first: positioning on
  // a row may write over them (MariaDB's SQLSetPos does).
  {
    size_t next = 0;
    for (size_t r = 0; r < n; ++r) {
      const std::vector<size_t>* whole =
          next < todo.size() && todo[next].first == r ? &todo[next++].second : nullptr;
      for (size_t c = 0; c < m_columns.size(); ++c)
        if (!whole || std::find(whole->begin(), whole->end(), c) == whole->end())
          m_whole[{r, c}] = BoundValue(c, r);
    }
  }

  if (m_getDataInBlock && !failedRows) {
    // Positioned on each row in the block; a driver that claims it can and
    // then reads another row (its value does not begin as the cell does)
    // is not asked again.
    bool trusted = true;
    for (const auto& [row, columns] : todo) {
      const auto r = row;  // a name, not a binding: the calls below capture it
      trusted = SQL_SUCCEEDED(m_stmt->Odbc(
          [&] { return SQLSetPos(h, static_cast<SQLSETPOSIROW>(r + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE); }));
      for (size_t i = 0; trusted && i < columns.size(); ++i) {
        const size_t c = columns[i];
        const ResultColumn& column = m_columns[c];
        std::vector<unsigned char> value;
        const bool null = !ReadWholeBytes(c, value);
        const SQLLEN length = b.indicators[c][r];
        const size_t shown = std::min(static_cast<size_t>(std::max<SQLLEN>(length, 0)),
                                      column.width - Terminator(column.cType)) /
                             2 * 2;
        const auto* cell =
            reinterpret_cast<const unsigned char*>(b.cells[c].data()) + RoundUp8(column.width) * r;
        trusted = null == (length == SQL_NULL_DATA) &&
                  std::equal(cell, cell + std::min(shown, value.size()), value.begin());
        if (trusted) m_whole[{r, c}] = ValueOf(column, null, value);
      }
      if (!trusted) break;
    }
    if (trusted) return;
    m_getDataInBlock = false;
    for (const auto& [r, columns] : todo)
      for (size_t c : columns) m_whole.erase({r, c});
  }
  if (!m_scrollable)
    throw _com_error(E_FAIL,
                     L"ODBC: a value is longer than its buffer, and the driver can neither read it whole nor "
                     L"fetch its row again");
  // Each row again on its own, nothing bound, its values read whole; then
  // back to the block's last row, so that the next block follows on.
  const size_t size = m_rowsetSize;
  m_stmt->Check(m_stmt->Odbc([&] { return SQLFreeStmt(h, SQL_UNBIND); }), L"reading a long value");
  SetRowsetSize(1);
  auto rowAt = [&](size_t row) {
    m_buffers->fetched = 0;
    const SQLRETURN rc =
        m_stmt->Odbc([&] { return SQLFetchScroll(h, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(row + 1)); });
    if (rc == SQL_NO_DATA || (SQL_SUCCEEDED(rc) && m_buffers->fetched == 0))
      Contradiction(rz::Format(L"row %d went away while its values were read", static_cast<int>(row)));
    m_stmt->Check(rc, L"reading a long value");
  };
  for (const auto& [r, columns] : todo) {
    rowAt(m_blockFirst + r);
    for (size_t c : columns) m_whole[{r, c}] = ReadWhole(c);
  }
  if (todo.back().first != n - 1) rowAt(m_blockFirst + n - 1);
  for (size_t c = 0; c < m_columns.size(); ++c) BindColumn(c);
  SetRowsetSize(size);
  m_next = m_blockFirst + n;
}

bool OdbcCursor::ReadWholeBytes(size_t index, std::vector<unsigned char>& value) {
  const ResultColumn& column = m_columns[index];
  const SQLHSTMT h = m_stmt->Handle();
  const size_t terminator = Terminator(column.cType);
  std::vector<unsigned char> piece(kPieceBytes);
  value.clear();
  for (;;) {
    SQLLEN length = 0;
    const SQLRETURN rc = m_stmt->Odbc([&] {
      return SQLGetData(h, static_cast<SQLUSMALLINT>(index + 1), column.cType, piece.data(),
                        static_cast<SQLLEN>(piece.size()), &length);
    });
    if (rc == SQL_NO_DATA) break;
    m_stmt->Check(rc, L"reading a long value");
    if (length == SQL_NULL_DATA) return false;
    const size_t got = length == SQL_NO_TOTAL || static_cast<size_t>(length) + terminator > piece.size()
                           ? piece.size() - terminator
                           : static_cast<size_t>(length);
    value.insert(value.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    if (rc == SQL_SUCCESS) break;
  }
  return true;
}

_variant_t OdbcCursor::ValueOf(const ResultColumn& column, bool null,
                               std::vector<unsigned char>& value) const {
  if (null) return _variant_t::Null();
  const SQLLEN length = static_cast<SQLLEN>(value.size());
  value.resize(RoundUp8(value.size() + sizeof(SQLWCHAR)), 0);  // an aligned end for the text view
  return Converted(column, value.data(), length, static_cast<size_t>(length));
}

_variant_t OdbcCursor::ReadWhole(size_t index) {
  std::vector<unsigned char> value;
  const bool null = !ReadWholeBytes(index, value);
  return ValueOf(m_columns[index], null, value);
}

// ---------------------------------------------------------------------------
// Counting

bool OdbcCursor::RowExists(size_t row) {
  Reserve(1);
  SetRowsetSize(1);
  m_blockRows = 0;
  m_whole.clear();
  m_next = kUnknown;  // never a forward fetch here
  const SQLRETURN rc = FetchAt(row);
  if (rc != SQL_NO_DATA) m_stmt->Check(rc, L"counting rows");
  if (rc == SQL_NO_DATA || m_buffers->fetched == 0) {
    NoRowsAt(row, false);
    return false;
  }
  m_next = row + 1;
  m_rowsSeen = std::max(m_rowsSeen, row + 1);
  if (m_rowsSeen > m_countAtMost)
    Contradiction(rz::Format(L"row %d, where an earlier fetch found none", static_cast<int>(row)));
  return true;
}

size_t OdbcCursor::CountRows() {
  // The probes overwrite the block in the buffers.
  Reserve(1);
  SetRowsetSize(1);
  m_blockRows = 0;
  m_whole.clear();
  m_next = kUnknown;
  const SQLHSTMT h = m_stmt->Handle();
  // The driver's own last row, checked before it is believed.
  size_t candidate = 0;
  m_buffers->fetched = 0;
  const SQLRETURN rc = m_stmt->Odbc([&] { return SQLFetchScroll(h, SQL_FETCH_LAST, 0); });
  if (rc == SQL_NO_DATA) {
    m_session->CheckAlive(h, L"counting rows");  // and nothing else is believed
  } else if (SQL_SUCCEEDED(rc)) {                // a driver without SQL_FETCH_LAST is searched
    SQLULEN number = 0;
    if (m_buffers->fetched > 0 && SQL_SUCCEEDED(m_stmt->Odbc([&] {
          return SQLGetStmtAttr(h, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr);
        })) &&
        number != static_cast<SQLULEN>(SQL_ROW_NUMBER_UNKNOWN))
      candidate = number;
  }
  if (candidate > 0 && candidate >= m_rowsSeen && candidate <= m_countAtMost && RowExists(candidate - 1) &&
      !RowExists(candidate))
    return m_count;
  // Search: every row before m_rowsSeen exists, none from m_countAtMost on.
  if (m_rowsSeen == 0 && !RowExists(0)) return m_count;
  while (!m_countKnown && m_countAtMost == kUnknown) RowExists(std::max(m_rowsSeen * 2, m_rowsSeen + 64) - 1);
  while (!m_countKnown) RowExists(m_rowsSeen + (m_countAtMost - m_rowsSeen) / 2);
  return m_count;
}

void OdbcCursor::ReadToEnd() {
  std::vector<_variant_t> ignored;
  while (!m_countKnown) {
    const size_t before = m_rowsRead;
    FetchRows(m_rowsRead, BlockLimit(), ignored);
    ignored.clear();
    if (m_rowsRead == before && !m_countKnown) Contradiction(L"no progress reading forward");
  }
}

size_t OdbcCursor::RowCount() {
  if (m_countKnown) return m_count;
  return m_session->Call(L"counting rows", m_stmt, [&] {
    if (!m_countKnown) {
      if (m_scrollable)
        CountRows();
      else
        ReadToEnd();
    }
    return m_count;
  });
}

// ---------------------------------------------------------------------------
// Values

_variant_t OdbcCursor::BoundValue(size_t column, size_t rowInBlock) const {
  if (!m_whole.empty()) {
    auto whole = m_whole.find({rowInBlock, column});
    if (whole != m_whole.end()) return whole->second;
  }
  const ResultColumn& c = m_columns[column];
  const Buffers& b = *m_buffers;
  const auto* cell =
      reinterpret_cast<const unsigned char*>(b.cells[column].data()) + RoundUp8(c.width) * rowInBlock;
  return Converted(c, cell, b.indicators[column][rowInBlock], c.width - Terminator(c.cType));
}

_variant_t OdbcCursor::Converted(const ResultColumn& column, const void* data, SQLLEN indicator,
                                 size_t capacity) const {
  if (indicator == SQL_NULL_DATA) return _variant_t::Null();
  switch (column.cType) {
    case SQL_C_SBIGINT: {
      SQLBIGINT v = 0;
      std::memcpy(&v, data, sizeof v);
      switch (column.sqlType) {
        case SQL_BIT:
          return _variant_t(v != 0);
        case SQL_SMALLINT:
          if (v >= INT16_MIN && v <= INT16_MAX) return _variant_t(static_cast<int16_t>(v));
          break;
        case SQL_TINYINT:
          if (v >= 0 && v <= 255) return _variant_t(static_cast<uint8_t>(v));
          break;
        default:
          break;
      }
      return _variant_t(static_cast<long>(v));  // VT_I4 when it fits, else VT_I8
    }
    case SQL_C_DOUBLE: {
      double v = 0;
      std::memcpy(&v, data, sizeof v);
      return _variant_t(v);
    }
    case SQL_C_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT ts;
      std::memcpy(&ts, data, sizeof ts);
      return _variant_t::Date(FromTimestamp(ts));
    }
    case SQL_C_BINARY: {
      const auto* bytes = static_cast<const unsigned char*>(data);
      const size_t length = std::min<size_t>(static_cast<size_t>(std::max<SQLLEN>(indicator, 0)), capacity);
      return _variant_t(std::vector<uint8_t>(bytes, bytes + length));
    }
    default: {
      // Never beyond the cell: a value that did not fit was read whole.
      const size_t bytes = std::min<size_t>(static_cast<size_t>(std::max<SQLLEN>(indicator, 0)), capacity);
      std::wstring text = FromSqlText(static_cast<const SQLWCHAR*>(data), bytes / sizeof(SQLWCHAR));
      if (column.sqlType == SQL_DECIMAL || column.sqlType == SQL_NUMERIC) return NumericTextToVariant(text);
      if (column.sqlType == SQL_GUID && !text.empty() && text[0] != L'{')
        return _variant_t(L"{" + text + L"}");
      return _variant_t(std::move(text));
    }
  }
}

_variant_t OdbcCursor::WithChanges(size_t row, size_t column, _variant_t value) const {
  if (m_changes.empty()) return value;
  auto rowChanges = m_changes.find(row);
  if (rowChanges == m_changes.end()) return value;
  auto change = rowChanges->second.find(column);
  return change == rowChanges->second.end() ? value : change->second;
}

size_t OdbcCursor::FetchRows(size_t first, size_t count, std::vector<_variant_t>& out) {
  const size_t columns = m_columns.size();
  if (!m_scrollable) {
    // Forward: every row is kept once read.
    while (m_rowsRead < first + count && !m_countKnown) {
      if (!ReadBlock(m_rowsRead, first + count - m_rowsRead)) break;
      for (size_t r = 0; r < m_blockRows; ++r)
        for (size_t c = 0; c < columns; ++c) m_rows.push_back(BoundValue(c, r));
      m_rowsRead += m_blockRows;
    }
    if (first >= m_rowsRead) return 0;
    const size_t take = std::min(count, m_rowsRead - first);
    for (size_t r = first; r < first + take; ++r)
      for (size_t c = 0; c < columns; ++c) out.push_back(WithChanges(r, c, m_rows[r * columns + c]));
    return take;
  }
  size_t delivered = 0;
  while (delivered < count) {
    const size_t row = first + delivered;
    if (m_countKnown && row >= m_count) break;
    if (row < m_blockFirst || row >= m_blockFirst + m_blockRows) {
      if (!ReadBlock(row, count - delivered)) break;
    }
    const size_t take = std::min(m_blockFirst + m_blockRows - row, count - delivered);
    if (out.capacity() < out.size() + take * columns)
      out.reserve(std::max(out.size() + take * columns, 2 * out.capacity()));
    for (size_t r = row; r < row + take; ++r)
      for (size_t c = 0; c < columns; ++c)
        out.push_back(m_changes.empty() ? BoundValue(c, r - m_blockFirst)
                                        : WithChanges(r, c, BoundValue(c, r - m_blockFirst)));
    delivered += take;
  }
  return delivered;
}

size_t OdbcCursor::Fetch(size_t first, size_t count, std::vector<_variant_t>& out) {
  if (count == 0) return 0;
  // Rows in memory need no call.
  const bool inMemory = m_scrollable
                            ? first >= m_blockFirst &&
                                  first + std::min(count, m_blockRows) <= m_blockFirst + m_blockRows &&
                                  m_blockRows > 0 && count <= m_blockRows - (first - m_blockFirst)
                            : first + count <= m_rowsRead;
  if ((m_countKnown && first >= m_count) || inMemory) return FetchRows(first, count, out);
  if (!m_resultOpen) return FetchRows(first, count, out);
  return m_session->Call(L"fetching rows", m_stmt, [&] { return FetchRows(first, count, out); });
}

void OdbcCursor::ReadAll() {
  if (!m_resultOpen) return;
  m_session->Call(L"reading a result", m_stmt, [&] {
    if (m_scrollable) {
      // Not expected (such connections get forward results): read every row.
      std::vector<_variant_t> rows;
      FetchRows(0, static_cast<size_t>(-1), rows);
      m_rows = std::move(rows);
      m_rowsRead = m_columns.empty() ? 0 : m_rows.size() / m_columns.size();
      m_count = m_rowsRead;
      m_countKnown = true;
      m_scrollable = false;
    } else {
      ReadToEnd();
    }
    const SQLHSTMT h = m_stmt->Handle();
    m_stmt->Odbc([&] { return SQLCloseCursor(h); });
  });
  m_resultOpen = false;
  --g_openResults;
}

// ---------------------------------------------------------------------------
// Updates

namespace {

// Manual-commit mode for the life of the object; rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Session& session) : m_session(session) {
    const SQLHDBC dbc = session.Handle();
    session.Check(session.Odbc([&] {
      return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    }),
                  SQL_HANDLE_DBC, dbc, L"starting a transaction");
  }
  void Commit() {
    const SQLHDBC dbc = m_session.Handle();
    m_session.Check(m_session.Odbc([&] { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT); }),
                    SQL_HANDLE_DBC, dbc, L"committing an update");
    m_done = true;
  }
  ~Transaction() {
    // Plain calls: nothing may throw here, also while a call is given up.
    const SQLHDBC dbc = m_session.Handle();
    if (!m_done) SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  }

 private:
  Session& m_session;
  bool m_done = false;
};

bool FindsByKey(const ado::provider::TableUpdate& plan, const std::vector<ado::provider::ColumnInfo>& infos) {
  return std::any_of(plan.where.begin(), plan.where.end(), [&](size_t c) { return infos[c].isKey; });
}
}  // namespace

void OdbcCursor::Update(size_t row, const std::vector<std::pair<size_t, _variant_t>>& changes) {
  if (!m_updatable) ado::provider::errors::NotUpdatable();
  if (changes.empty()) return;
  m_session->Call(L"updating a row", m_stmt, [&] {
    if (!m_keysKnown) FindKeys();
    std::vector<_variant_t> original;
    if (Fetch(row, 1, original) != 1) ado::provider::errors::NoCurrentRecord();
    std::vector<ado::provider::ColumnInfo> infos;
    std::vector<std::wstring> schemas;
    for (const ResultColumn& column : m_columns) {
      infos.push_back(column.info);
      schemas.push_back(column.schema);
    }
    const std::vector<ado::provider::TableUpdate> plan =
        ado::provider::PlanUpdate(infos, schemas, changes, original);
    const std::wstring& quote = m_info->identifierQuote;
    auto count = [&](const ado::provider::TableUpdate& update) {
      ado::provider::CheckOneRowChanged(
          CountMatching(ado::provider::WriteRowCount(update, infos, original, quote)));
    };
    auto write = [&](const ado::provider::TableUpdate& update) {
      RunUpdate(ado::provider::WriteUpdate(update, infos, changes, original, quote),
                ado::provider::WriteRowCount(update, infos, original, quote));
    };
    if (m_info->cursorsSurviveTransactions && !m_session->InTransaction()) {
      Transaction transaction(*m_session);
      for (const auto& update : plan) {
        // Without a key, the rows found must be counted before: a driver
        // that counts only changed rows would hide a second one.
        if (!FindsByKey(update, infos)) count(update);
        write(update);
      }
      transaction.Commit();
    } else {
      // A commit would close this very cursor: check that each UPDATE meets
      // exactly one row before any runs.
      for (const auto& update : plan) count(update);
      for (const auto& update : plan) write(update);
    }
  });
  auto& shown = m_changes[row];
  for (const auto& change : changes) {
    _variant_t value = change.second;
    const VARTYPE declared = m_columns[change.first].info.declaredType;
    if (!value.IsNull() && declared != VT_EMPTY && value.vt() != declared) {
      _variant_t converted;
      if (SUCCEEDED(VariantChangeType(&converted, &value, 0, declared))) value = converted;
    }
    shown[change.first] = std::move(value);
  }
}

// The rows a COUNT(*) statement of the plan counts.
long long OdbcCursor::CountMatching(const ado::provider::UpdateSql& statement) {
  StatementHandle count(m_session);
  const SQLHSTMT h = count.Handle();
  ParameterBuffers buffers;
  SQLUSMALLINT number = 1;
  for (const auto& marker : statement.markers)
    buffers.BindValue(h, number++, marker.value, m_columns[marker.column].sqlType);
  ado::provider::NotifyStatement(statement.text, statement.text);
  std::u16string text = ToSqlText(statement.text);
  count.Check(
      count.Odbc([&] { return SQLExecDirectW(h, SqlPtr(text), static_cast<SQLINTEGER>(text.size())); }),
      L"counting the rows to update");
  SQLBIGINT rows = 0;
  SQLLEN indicator = 0;
  count.Check(count.Odbc([&] { return SQLFetch(h); }), L"counting the rows to update");
  count.Check(count.Odbc([&] { return SQLGetData(h, 1, SQL_C_SBIGINT, &rows, 0, &indicator); }),
              L"counting the rows to update");
  return rows;
}

// Runs one UPDATE of the plan and checks that it met exactly one row;
// `count` counts the rows it finds.
void OdbcCursor::RunUpdate(const ado::provider::UpdateSql& statement, const ado::provider::UpdateSql& count) {
  const std::wstring& sql = statement.text;
  StatementHandle update(m_session);
  const SQLHSTMT h = update.Handle();
  ParameterBuffers buffers;
  SQLUSMALLINT number = 1;
  for (const auto& marker : statement.markers)
    buffers.BindValue(h, number++, marker.value, m_columns[marker.column].sqlType);
  ado::provider::NotifyStatement(sql, sql);
  std::u16string text = ToSqlText(sql);
  const SQLRETURN rc =
      update.Odbc([&] { return SQLExecDirectW(h, SqlPtr(text), static_cast<SQLINTEGER>(text.size())); });
  SQLLEN affected = 0;
  if (rc != SQL_NO_DATA) {
    update.Check(rc, L"updating a row");
    update.Check(update.Odbc([&] { return SQLRowCount(h, &affected); }), L"counting updated rows");
  }
  // No row reported: some drivers count only rows whose values changed, so
  // the row may have been found and already hold the new values.
  if (affected == 0) affected = static_cast<SQLLEN>(CountMatching(count));
  ado::provider::CheckOneRowChanged(affected);
}

}  // namespace odbc_provider
