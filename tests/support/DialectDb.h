// A small SQLite database with the dialect bridge's functions, that runs
// SQL Server text through the translator as the SQLite provider does. For
// tests of the translator and of SQL the library writes.
#pragma once

#include <string>
#include <vector>

#include "platform/sqlite/SqliteHandle.h"

namespace rz_test {

class DialectDb {
 public:
  struct Result {
    std::vector<std::string> names;
    std::vector<std::string> declTypes;          // "" where none
    std::vector<std::vector<std::string>> rows;  // values as text, "NULL" for NULL
  };

  // Opens (or creates) `path`, read-only when asked; throws
  // std::runtime_error when it cannot.
  explicit DialectDb(const std::string& path = ":memory:", bool readOnly = false);
  ~DialectDb();
  DialectDb(const DialectDb&) = delete;
  DialectDb& operator=(const DialectDb&) = delete;

  sqlite3* handle() const { return m_db; }

  // Plain SQLite text, no translation (set-up); throws on failure.
  void Exec(const std::string& sql);

  // One statement of plain SQLite text, no translation, and its rows;
  // throws std::runtime_error on failure.
  Result Query(const std::string& sql);

  // Translates SQL Server text and runs every statement in order; returns
  // the rows of the last statement that has columns. A translation error
  // comes as _com_error, an SQLite error as std::runtime_error.
  Result Run(const std::wstring& sqlServer);

  // The single value of a one-row, one-column result.
  std::string Scalar(const std::wstring& sqlServer);

  // Empty when `sqlServer` translates into exactly one statement that
  // SQLite prepares; otherwise what went wrong.
  std::string Prepare(const std::wstring& sqlServer);

  // The first column of every row of a one-statement query, as text
  // ("NULL" for null); throws std::runtime_error with Prepare's text.
  std::vector<std::wstring> Rows(const std::wstring& sqlServer);

 private:
  std::string PrepareOne(const std::wstring& sqlServer, sqlite3_stmt** stmt);

  rz_sqlite::DatabasePtr m_owned;
  sqlite3* m_db;
};

}  // namespace rz_test
