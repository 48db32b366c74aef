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

// First width of a column whose declared length is unknown or large: values
// longer than this widen the column when they are met.
constexpr size_t kInitialLongChars = 256;
constexpr size_t kMaxDeclaredChars = 4000;
constexpr size_t kMaxDeclaredBytes = 8000;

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

std::wstring ColumnText(SQLHSTMT stmt, SQLUSMALLINT number, SQLUSMALLINT field) {
  SQLWCHAR buffer[512] = {};
  SQLSMALLINT bytes = 0;
  if (!SQL_SUCCEEDED(SQLColAttributeW(stmt, number, field, buffer, sizeof(buffer), &bytes, nullptr)))
    return {};
  size_t units = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(bytes, 0)) / sizeof(SQLWCHAR),
                                  std::size(buffer) - 1);
  std::wstring text = FromSqlText(buffer, units);
  return std::wstring(text.c_str());  // drivers differ on whether the length counts a terminator
}
}  // namespace

uint64_t RowsFetchedFromDriver() { return g_rowsFetched.load(); }
int64_t OpenResults() { return g_openResults.load(); }

OdbcCursor::OdbcCursor(std::unique_ptr<StatementHandle> statement,
                       std::shared_ptr<ConnectionHandle> connection,
                       std::shared_ptr<const ConnectionInfo> info, bool scrollable, bool updatable)
    : m_stmt(std::move(statement)),
      m_connection(std::move(connection)),
      m_info(std::move(info)),
      m_scrollable(scrollable),
      m_updatable(updatable) {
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
  if (m_stmt && m_resultOpen) SQLCloseCursor(m_stmt->Handle());
  if (m_resultOpen) --g_openResults;
}

void OdbcCursor::ReadAll() {
  if (!m_resultOpen) return;
  if (m_scrollable) {
    // Not expected (such connections get forward results); read the blocks forward.
    std::vector<_variant_t> rows;
    Fetch(0, static_cast<size_t>(-1), rows);
    m_rows = std::move(rows);
    m_rowsRead = m_columns.empty() ? 0 : m_rows.size() / m_columns.size();
    m_count = m_rowsRead;
    m_countKnown = true;
    m_scrollable = false;
  } else {
    while (ReadForward()) {
    }
  }
  m_atEnd = true;
  SQLCloseCursor(m_stmt->Handle());
  m_resultOpen = false;
  --g_openResults;
}

const ado::provider::ColumnInfo& OdbcCursor::Column(size_t index) const {
  if (index >= m_columns.size()) throw _com_error(adErrItemNotFound, L"ODBC: no such column");
  return m_columns[index].info;
}

void OdbcCursor::Describe() {
  SQLHSTMT h = m_stmt->Handle();
  SQLSMALLINT count = 0;
  m_stmt->Check(SQLNumResultCols(h, &count), L"reading the result's columns");
  m_columns.resize(static_cast<size_t>(count));
  for (SQLSMALLINT i = 0; i < count; ++i) {
    ResultColumn& column = m_columns[static_cast<size_t>(i)];
    SQLWCHAR name[512] = {};
    SQLSMALLINT nameLength = 0, nullable = 0;
    m_stmt->Check(
        SQLDescribeColW(h, static_cast<SQLUSMALLINT>(i + 1), name, static_cast<SQLSMALLINT>(std::size(name)),
                        &nameLength, &column.sqlType, &column.size, &column.digits, &nullable),
        L"describing a result column");
    column.info.name =
        FromSqlText(name, std::min<size_t>(static_cast<size_t>(nameLength), std::size(name) - 1));
    column.info.baseTable = ColumnText(h, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_BASE_TABLE_NAME);
    column.info.baseColumn = ColumnText(h, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_BASE_COLUMN_NAME);
    column.schema = ColumnText(h, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_SCHEMA_NAME);
    column.info.declaredType = VariantTypeOf(column.sqlType);
    column.cType = CTypeOf(column.sqlType);
  }
}

// Marks the result's columns that are the primary key of their base table.
void OdbcCursor::FindKeys() {
  m_keysKnown = true;
  std::set<std::pair<std::wstring, std::wstring>> tables;
  for (const ResultColumn& column : m_columns)
    if (!column.info.baseTable.empty()) tables.emplace(column.schema, column.info.baseTable);
  for (const auto& [schema, table] : tables) {
    StatementHandle keys(m_connection);
    std::u16string schemaText = ToSqlText(schema), tableText = ToSqlText(table);
    SQLRETURN rc = SQLPrimaryKeysW(keys.Handle(), nullptr, 0, schema.empty() ? nullptr : SqlPtr(schemaText),
                                   static_cast<SQLSMALLINT>(schemaText.size()), SqlPtr(tableText),
                                   static_cast<SQLSMALLINT>(tableText.size()));
    if (!SQL_SUCCEEDED(rc)) continue;  // no key information: updates of this table will say so
    while (SQL_SUCCEEDED(SQLFetch(keys.Handle()))) {
      SQLWCHAR name[512] = {};
      SQLLEN bytes = 0;
      if (!SQL_SUCCEEDED(SQLGetData(keys.Handle(), 4, SQL_C_WCHAR, name, sizeof(name), &bytes)) || bytes < 0)
        continue;
      std::wstring keyColumn =
          FromSqlText(name, std::min<size_t>(static_cast<size_t>(bytes) / 2, std::size(name) - 1));
      for (ResultColumn& column : m_columns)
        if (rz::EqualsNoCase(column.info.baseTable, table) && column.schema == schema &&
            rz::EqualsNoCase(column.info.baseColumn, keyColumn))
          column.info.isKey = true;
    }
  }
}

// ---------------------------------------------------------------------------
// Scrollable mode

void OdbcCursor::BindColumn(size_t index) {
  ResultColumn& column = m_columns[index];
  column.cells.assign(RoundUp8(column.width) / 8 * m_blockCapacity, 0);
  column.indicators.assign(m_blockCapacity, 0);
  m_stmt->Check(
      SQLBindCol(m_stmt->Handle(), static_cast<SQLUSMALLINT>(index + 1), column.cType, column.cells.data(),
                 static_cast<SQLLEN>(RoundUp8(column.width)), column.indicators.data()),
      L"binding a result column");
}

void OdbcCursor::BindColumns() {
  SQLHSTMT h = m_stmt->Handle();
  m_blockCapacity = std::max<size_t>(1, m_info->blockRows);
  m_stmt->Check(
      SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0),
      L"setting column-wise binding");
  m_stmt->Check(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(m_blockCapacity), 0),
                L"setting the block size");
  SQLULEN granted = 0;
  if (SQL_SUCCEEDED(SQLGetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, &granted, 0, nullptr)) && granted > 0 &&
      granted < m_blockCapacity)
    m_blockCapacity = granted;
  m_rowStatus.assign(m_blockCapacity, 0);
  m_stmt->Check(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, m_rowStatus.data(), 0),
                L"setting the row status array");
  m_stmt->Check(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &m_blockRows, 0),
                L"setting the rows-fetched counter");
  for (size_t i = 0; i < m_columns.size(); ++i) {
    ResultColumn& column = m_columns[i];
    switch (column.cType) {
      case SQL_C_SBIGINT:
      case SQL_C_DOUBLE:
        column.width = 8;
        break;
      case SQL_C_TYPE_TIMESTAMP:
        column.width = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
      case SQL_C_BINARY:
        column.width = column.size > 0 && column.size <= kMaxDeclaredBytes && !IsLongType(column.sqlType)
                           ? column.size
                           : kInitialLongChars;
        break;
      default: {
        size_t chars = column.size > 0 && column.size <= kMaxDeclaredChars && !IsLongType(column.sqlType)
                           ? column.size
                           : kInitialLongChars;
        if (column.sqlType == SQL_GUID) chars = 38;
        if (column.sqlType == SQL_DECIMAL || column.sqlType == SQL_NUMERIC) chars = 64;
        column.width = (chars + 1) * sizeof(SQLWCHAR);
      }
    }
    BindColumn(i);
  }
  m_bound = true;
}

// Widens every text or binary column that a value of the block did not fit;
// true when one was widened (the block must be fetched again).
bool OdbcCursor::WidenTruncated() {
  bool widened = false;
  for (size_t i = 0; i < m_columns.size(); ++i) {
    ResultColumn& column = m_columns[i];
    if (column.cType != SQL_C_WCHAR && column.cType != SQL_C_BINARY) continue;
    const size_t terminator = column.cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 0;
    size_t needed = 0;
    for (size_t r = 0; r < m_blockRows; ++r) {
      const SQLLEN length = column.indicators[r];
      if (length == SQL_NO_TOTAL)
        needed = std::max(needed, column.width * 2);
      else if (length > 0 && static_cast<size_t>(length) + terminator > column.width)
        needed = std::max(needed, static_cast<size_t>(length) + terminator);
    }
    if (needed > column.width) {
      column.width = needed;
      BindColumn(i);
      widened = true;
    }
  }
  return widened;
}

bool OdbcCursor::FetchBlock(size_t row) {
  if (!m_bound) BindColumns();
  for (;;) {
    SQLRETURN rc = SQLFetchScroll(m_stmt->Handle(), SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(row + 1));
    if (rc == SQL_NO_DATA) {
      m_blockFirst = row;
      m_blockRows = 0;
      if (row == 0) {
        m_countKnown = true;
        m_count = 0;
      }
      return false;
    }
    m_stmt->Check(rc, L"fetching a block of rows");
    g_rowsFetched += m_blockRows;
    m_blockFirst = row;
    if (rc != SQL_SUCCESS_WITH_INFO || !WidenTruncated()) break;
  }
  if (m_blockRows < m_blockCapacity) {
    m_countKnown = true;
    m_count = m_blockFirst + m_blockRows;
  }
  return m_blockRows > 0;
}

void OdbcCursor::FetchLastBlock() {
  if (!m_bound) BindColumns();
  SQLRETURN rc = SQLFetchScroll(m_stmt->Handle(), SQL_FETCH_LAST, 0);
  if (rc == SQL_NO_DATA) {
    m_countKnown = true;
    m_count = 0;
    m_blockRows = 0;
    return;
  }
  m_stmt->Check(rc, L"fetching the last rows");
  g_rowsFetched += m_blockRows;
  SQLULEN number = 0;
  rc = SQLGetStmtAttr(m_stmt->Handle(), SQL_ATTR_ROW_NUMBER, &number, 0, nullptr);
  if (SQL_SUCCEEDED(rc) && number > 0 && number != static_cast<SQLULEN>(SQL_ROW_NUMBER_UNKNOWN)) {
    m_countKnown = true;
    m_count = number - 1 + m_blockRows;
    m_blockFirst = number - 1;
    if (WidenTruncated()) FetchBlock(m_blockFirst);
    return;
  }
  // The driver cannot number its rows: find the end with absolute fetches,
  // doubling the distance, then halving it. A full block at `low` means at
  // least low + block rows; nothing at `high` means fewer than high + 1.
  const size_t block = m_blockCapacity;
  size_t low = 0;
  size_t high = 0;
  bool highKnown = false;
  if (!FetchBlock(0)) {
    m_countKnown = true;
    m_count = 0;
    return;
  }
  while (!m_countKnown) {
    size_t probe = highKnown ? low + (high - low) / 2 : (low == 0 ? block : low * 2);
    if (highKnown && high <= low + block) {
      m_countKnown = true;
      m_count = high;
      break;
    }
    if (FetchBlock(probe)) {
      low = probe;
    } else {
      high = probe;
      highKnown = true;
    }
  }
}

size_t OdbcCursor::RowCount() {
  if (m_countKnown) return m_count;
  if (m_scrollable) {
    FetchLastBlock();
  } else {
    while (ReadForward()) {
    }
  }
  return m_count;
}

_variant_t OdbcCursor::BoundValue(size_t column, size_t rowInBlock) const {
  const ResultColumn& c = m_columns[column];
  const auto* cell = reinterpret_cast<const unsigned char*>(c.cells.data()) + RoundUp8(c.width) * rowInBlock;
  return Converted(c, cell, c.indicators[rowInBlock]);
}

_variant_t OdbcCursor::Converted(const ResultColumn& column, const void* data, SQLLEN indicator) const {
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
      return _variant_t(std::vector<uint8_t>(bytes, bytes + std::max<SQLLEN>(indicator, 0)));
    }
    default: {
      std::wstring text = FromSqlText(static_cast<const SQLWCHAR*>(data),
                                      static_cast<size_t>(std::max<SQLLEN>(indicator, 0)) / sizeof(SQLWCHAR));
      if (column.sqlType == SQL_DECIMAL || column.sqlType == SQL_NUMERIC) return NumericTextToVariant(text);
      if (column.sqlType == SQL_GUID && !text.empty() && text[0] != L'{')
        return _variant_t(L"{" + text + L"}");
      return _variant_t(std::move(text));
    }
  }
}

// ---------------------------------------------------------------------------
// Forward mode

_variant_t OdbcCursor::GetData(size_t index) {
  const ResultColumn& column = m_columns[index];
  SQLHSTMT h = m_stmt->Handle();
  const auto number = static_cast<SQLUSMALLINT>(index + 1);
  if (column.cType == SQL_C_WCHAR || column.cType == SQL_C_BINARY) {
    const bool text = column.cType == SQL_C_WCHAR;
    std::vector<unsigned char> value;
    unsigned char chunk[4096];
    const size_t terminator = text ? sizeof(SQLWCHAR) : 0;
    for (;;) {
      SQLLEN length = 0;
      SQLRETURN rc = SQLGetData(h, number, column.cType, chunk, sizeof(chunk), &length);
      if (rc == SQL_NO_DATA) break;
      m_stmt->Check(rc, L"reading a value");
      if (length == SQL_NULL_DATA) return _variant_t::Null();
      const size_t got = length == SQL_NO_TOTAL || static_cast<size_t>(length) + terminator > sizeof(chunk)
                             ? sizeof(chunk) - terminator
                             : static_cast<size_t>(length);
      value.insert(value.end(), chunk, chunk + got);
      if (rc == SQL_SUCCESS) break;
    }
    value.resize(value.size() + sizeof(SQLWCHAR), 0);  // aligned end for the text view
    return Converted(column, value.data(), static_cast<SQLLEN>(value.size() - sizeof(SQLWCHAR)));
  }
  alignas(8) unsigned char buffer[sizeof(SQL_TIMESTAMP_STRUCT) + 8] = {};
  SQLLEN indicator = 0;
  m_stmt->Check(SQLGetData(h, number, column.cType, buffer, sizeof(buffer), &indicator), L"reading a value");
  return Converted(column, buffer, indicator);
}

bool OdbcCursor::ReadForward() {
  if (m_atEnd) return false;
  SQLRETURN rc = SQLFetch(m_stmt->Handle());
  if (rc == SQL_NO_DATA) {
    m_atEnd = true;
    m_countKnown = true;
    m_count = m_rowsRead;
    return false;
  }
  m_stmt->Check(rc, L"fetching a row");
  ++g_rowsFetched;
  for (size_t i = 0; i < m_columns.size(); ++i) m_rows.push_back(GetData(i));
  ++m_rowsRead;
  return true;
}

// ---------------------------------------------------------------------------

_variant_t OdbcCursor::WithChanges(size_t row, size_t column, _variant_t value) const {
  if (m_changes.empty()) return value;
  auto rowChanges = m_changes.find(row);
  if (rowChanges == m_changes.end()) return value;
  auto change = rowChanges->second.find(column);
  return change == rowChanges->second.end() ? value : change->second;
}

size_t OdbcCursor::Fetch(size_t first, size_t count, std::vector<_variant_t>& out) {
  const size_t columns = m_columns.size();
  size_t delivered = 0;
  while (delivered < count) {
    const size_t row = first + delivered;
    if (m_countKnown && row >= m_count) break;
    size_t available = 0;
    if (m_scrollable) {
      if (row < m_blockFirst || row >= m_blockFirst + m_blockRows) {
        if (!FetchBlock(row)) break;
      }
      available = m_blockFirst + m_blockRows - row;
    } else {
      while (m_rowsRead <= row && ReadForward()) {
      }
      if (row >= m_rowsRead) break;
      available = m_rowsRead - row;
    }
    const size_t take = std::min(available, count - delivered);
    for (size_t r = row; r < row + take; ++r)
      for (size_t c = 0; c < columns; ++c)
        out.push_back(
            WithChanges(r, c, m_scrollable ? BoundValue(c, r - m_blockFirst) : m_rows[r * columns + c]));
    delivered += take;
  }
  return delivered;
}

namespace {

// Manual-commit mode for the life of the object; rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(SQLHDBC dbc) : m_dbc(dbc) {
    Check(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, dbc, L"starting a transaction");
  }
  void Commit() {
    Check(SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_COMMIT), SQL_HANDLE_DBC, m_dbc, L"committing an update");
    m_done = true;
  }
  ~Transaction() {
    if (!m_done) SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
    SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  }

 private:
  SQLHDBC m_dbc;
  bool m_done = false;
};
}  // namespace

void OdbcCursor::Update(size_t row, const std::vector<std::pair<size_t, _variant_t>>& changes) {
  if (!m_updatable) ado::provider::errors::NotUpdatable();
  if (changes.empty()) return;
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
  auto write = [&](const ado::provider::TableUpdate& update) {
    RunUpdate(ado::provider::WriteUpdate(update, infos, changes, original, quote), false);
  };
  if (m_info->cursorsSurviveTransactions && !m_connection->InTransaction()) {
    Transaction transaction(m_connection->Handle());
    for (const auto& update : plan) write(update);
    transaction.Commit();
  } else {
    // A commit would close this very cursor: check that each UPDATE meets
    // exactly one row before any runs.
    for (const auto& update : plan)
      RunUpdate(ado::provider::WriteRowCount(update, infos, original, quote), true);
    for (const auto& update : plan) write(update);
  }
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

// Runs one UPDATE of the plan, or with `countFirst` its row count, and checks
// that it meets exactly one row.
void OdbcCursor::RunUpdate(const ado::provider::UpdateSql& statement, bool countFirst) {
  const std::wstring& sql = statement.text;
  StatementHandle update(m_connection);
  ParameterBuffers buffers;
  SQLUSMALLINT number = 1;
  for (const auto& marker : statement.markers)
    buffers.BindValue(update.Handle(), number++, marker.value, m_columns[marker.column].sqlType);
  ado::provider::NotifyStatement(sql, sql);
  std::u16string text = ToSqlText(sql);
  SQLRETURN rc = SQLExecDirectW(update.Handle(), SqlPtr(text), static_cast<SQLINTEGER>(text.size()));
  SQLLEN affected = 0;
  if (countFirst) {
    update.Check(rc, L"counting the rows to update");
    SQLBIGINT count = 0;
    SQLLEN indicator = 0;
    update.Check(SQLFetch(update.Handle()), L"counting the rows to update");
    update.Check(SQLGetData(update.Handle(), 1, SQL_C_SBIGINT, &count, 0, &indicator),
                 L"counting the rows to update");
    affected = static_cast<SQLLEN>(count);
  } else if (rc != SQL_NO_DATA) {
    update.Check(rc, L"updating a row");
    update.Check(SQLRowCount(update.Handle(), &affected), L"counting updated rows");
  }
  ado::provider::CheckOneRowChanged(affected);
}

}  // namespace odbc_provider
