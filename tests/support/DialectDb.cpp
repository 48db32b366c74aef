/*
 * Wraps an SQLite connection that has the dialect's functions registered. Exec and Query run plain
 * SQLite text; Run, Scalar, Prepare and Rows first pass SQL Server text through the translator.
 * Query turns every value into text. Prepare and Rows share PrepareOne, which reports problems as
 * a string instead of throwing.
 */
#include "tests/support/DialectDb.h"

#include <stdexcept>

#include "platform/com/ComError.h"
#include "platform/sqlite/SqliteHandle.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"

namespace rz_test {

// m_owned is declared before m_db, so it is initialized first and m_db can take its pointer.
DialectDb::DialectDb(const std::string& path, bool readOnly)
    : m_owned(rz_sqlite::Open(path,
                              readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)),
      m_db(m_owned.get()) {
  // The functions are registered before any statement is prepared on this connection.
  sqlite_dialect::RegisterFunctions(m_db);
}

DialectDb::~DialectDb() = default;

void DialectDb::Exec(const std::string& sql) {
  try {
    rz_sqlite::Exec(m_db, sql.c_str());
  } catch (const rz_sqlite::Error& e) {
    // The SQLite error is rethrown with the SQL appended, so a failing test shows which statement
    // failed.
    throw std::runtime_error(std::string(e.what()) + " in: " + sql);
  }
}

DialectDb::Result DialectDb::Query(const std::string& sql) {
  try {
    rz_sqlite::Statement stmt(m_db, sql);
    Result r;
    const int n = sqlite3_column_count(stmt.handle());
    for (int c = 0; c < n; ++c) {
      r.names.push_back(sqlite3_column_name(stmt.handle(), c));
      const char* t = sqlite3_column_decltype(stmt.handle(), c);
      r.declTypes.push_back(t ? t : "");
    }
    while (stmt.Step()) {
      std::vector<std::string> row;
      for (int c = 0; c < n; ++c) row.push_back(stmt.IsNull(c) ? "NULL" : stmt.Text(c));
      r.rows.push_back(std::move(row));
    }
    return r;
  } catch (const rz_sqlite::Error& e) {
    throw std::runtime_error(std::string(e.what()) + " in: " + sql);
  }
}

DialectDb::Result DialectDb::Run(const std::wstring& sqlServer) {
  Result last;
  for (const auto& st : sqlite_dialect::Translate(sqlServer, m_db)) {
    Result r = Query(rz::ToUtf8(st.sql));
    // A statement with no columns does not replace the kept result. If no statement has columns,
    // an empty Result is returned.
    if (!r.names.empty()) last = std::move(r);
  }
  return last;
}

std::string DialectDb::Scalar(const std::wstring& sqlServer) {
  Result r = Run(sqlServer);
  // Two rows, no rows or two columns all throw.
  if (r.rows.size() != 1 || r.rows[0].size() != 1) throw std::runtime_error("not a single value");
  return r.rows[0][0];
}

std::string DialectDb::Prepare(const std::wstring& sqlServer) {
  sqlite3_stmt* stmt = nullptr;
  std::string error = PrepareOne(sqlServer, &stmt);
  // PrepareOne may leave `stmt` null on failure, and finalizing a null statement does nothing in
  // SQLite.
  sqlite3_finalize(stmt);
  return error;
}

std::vector<std::wstring> DialectDb::Rows(const std::wstring& sqlServer) {
  sqlite3_stmt* stmt = nullptr;
  const std::string error = PrepareOne(sqlServer, &stmt);
  if (!error.empty()) {
    sqlite3_finalize(stmt);
    throw std::runtime_error(error);
  }
  std::vector<std::wstring> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    rows.push_back(text ? rz::FromUtf8(reinterpret_cast<const char*>(text)) : L"NULL");
  }
  // The message is read before sqlite3_finalize, which can change the connection's error state.
  const std::string stepError = rc == SQLITE_DONE ? "" : sqlite3_errmsg(m_db);
  sqlite3_finalize(stmt);
  if (!stepError.empty()) throw std::runtime_error(stepError);
  return rows;
}

std::string DialectDb::PrepareOne(const std::wstring& sqlServer, sqlite3_stmt** stmt) {
  std::vector<std::wstring> statements;
  try {
    statements = sqlite_dialect::TranslateText(sqlServer, m_db);
  } catch (const _com_error& e) {
    return "translation failed: " + rz::ToUtf8(e.Description());
  }
  // A translation into zero or several statements is refused here, before SQLite sees it.
  if (statements.size() != 1) return "expected one statement, got " + std::to_string(statements.size());
  const std::string sql = rz::ToUtf8(statements[0]);
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), stmt, &tail) != SQLITE_OK)
    return std::string(sqlite3_errmsg(m_db)) + " in: " + sql;
  while (tail && (*tail == ' ' || *tail == '\n' || *tail == ';')) ++tail;
  // On this path `stmt` is already prepared, and the caller must finalize it, as Prepare and Rows
  // do.
  if (tail && *tail) return "text after the statement: " + std::string(tail);
  return "";
}

}  // namespace rz_test
