// A small SQLite database that runs SQL Server text through the dialect
// bridge, for the tests of this folder.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"

namespace dialect_test {

struct Result {
  std::vector<std::string> names;
  std::vector<std::string> declTypes;          // "" where none
  std::vector<std::vector<std::string>> rows;  // values as text, "NULL" for NULL
};

class Db {
 public:
  explicit Db(const std::string& path = ":memory:") {
    if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) throw std::runtime_error("open");
    sqlite_dialect::RegisterFunctions(m_db);
  }
  ~Db() { sqlite3_close_v2(m_db); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* handle() const { return m_db; }

  // Plain SQLite text, no translation.
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string message = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(message + " in: " + sql);
    }
  }

  // Translates SQL Server text and runs every statement in order; returns
  // the rows of the last statement that has columns.
  Result Run(const std::wstring& sqlServer) {
    Result last;
    for (const auto& st : sqlite_dialect::Translate(sqlServer, m_db)) {
      std::string sql = rz::ToUtf8(st.sql);
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(m_db);
        sqlite3_finalize(stmt);
        throw std::runtime_error(message + " in: " + sql);
      }
      Result r;
      int n = sqlite3_column_count(stmt);
      for (int c = 0; c < n; ++c) {
        r.names.push_back(sqlite3_column_name(stmt, c));
        const char* t = sqlite3_column_decltype(stmt, c);
        r.declTypes.push_back(t ? t : "");
      }
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < n; ++c) {
          const unsigned char* v = sqlite3_column_text(stmt, c);
          row.push_back(sqlite3_column_type(stmt, c) == SQLITE_NULL ? "NULL"
                                                                    : reinterpret_cast<const char*>(v));
        }
        r.rows.push_back(std::move(row));
      }
      std::string message = sqlite3_errmsg(m_db);
      sqlite3_finalize(stmt);
      if (rc != SQLITE_DONE) throw std::runtime_error(message + " in: " + sql);
      if (n > 0) last = std::move(r);
    }
    return last;
  }

  // The single value of a one-row, one-column result.
  std::string Scalar(const std::wstring& sqlServer) {
    Result r = Run(sqlServer);
    if (r.rows.size() != 1 || r.rows[0].size() != 1) throw std::runtime_error("not a single value");
    return r.rows[0][0];
  }

 private:
  sqlite3* m_db = nullptr;
};

}  // namespace dialect_test
