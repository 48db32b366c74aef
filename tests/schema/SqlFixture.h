// A small in-memory SQLite database with the tables that the schema and
// constraint tests refer to, and helpers that run SQL Server text through
// the SQLite provider's dialect translator. A clause that is not well-formed
// SQL fails Prepare(); Rows() runs a query and returns its first column.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"

namespace rz_test {

class SqlFixtureDb {
 public:
  SqlFixtureDb() {
    if (sqlite3_open(":memory:", &m_db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    sqlite_dialect::RegisterFunctions(m_db);
    Exec(
        "CREATE TABLE tblPatient(PatientGUID TEXT, Gender TEXT, BirthDate DATETIME,"
        " FirstName TEXT COLLATE RZ_CI, LastName TEXT COLLATE RZ_CI, City TEXT COLLATE RZ_CI);"
        "CREATE TABLE tblStudy(StudyGUID TEXT, PatientGUID TEXT, StudyGroup INTEGER,"
        " StudyName TEXT COLLATE RZ_CI, CreationTime DATETIME, Reviewer TEXT COLLATE RZ_CI,"
        " Duration REAL);"
        "CREATE TABLE tblCustomFieldValues(ParentID TEXT, FieldName TEXT, FieldValue TEXT);"
        "CREATE TABLE _tblCF(ParentID TEXT, Value TEXT);");
  }
  ~SqlFixtureDb() { sqlite3_close(m_db); }
  SqlFixtureDb(const SqlFixtureDb&) = delete;
  SqlFixtureDb& operator=(const SqlFixtureDb&) = delete;

  sqlite3* db() const { return m_db; }

  // Plain SQLite text (fixture set-up).
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message + " in " + sql);
    }
  }

  // Empty when `sqlServerText` translates into exactly one statement that
  // SQLite prepares; otherwise what went wrong.
  std::string Prepare(const std::wstring& sqlServerText) {
    sqlite3_stmt* stmt = nullptr;
    std::string error = PrepareOne(sqlServerText, &stmt);
    sqlite3_finalize(stmt);
    return error;
  }

  // The first column of every row of the query, as text ("NULL" for null).
  std::vector<std::wstring> Rows(const std::wstring& sqlServerText) {
    sqlite3_stmt* stmt = nullptr;
    const std::string error = PrepareOne(sqlServerText, &stmt);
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
    const std::string stepError = rc == SQLITE_DONE ? "" : sqlite3_errmsg(m_db);
    sqlite3_finalize(stmt);
    if (!stepError.empty()) throw std::runtime_error(stepError);
    return rows;
  }

  // A statement over tblStudy and tblPatient with `where` as its condition.
  static std::wstring SelectWhere(const std::wstring& where) {
    return L"SELECT tblStudy.StudyGUID FROM tblStudy LEFT OUTER JOIN tblPatient ON "
           L"tblStudy.PatientGUID=tblPatient.PatientGUID WHERE " +
           where + L" ORDER BY tblStudy.StudyGUID";
  }

 private:
  std::string PrepareOne(const std::wstring& sqlServerText, sqlite3_stmt** stmt) {
    std::vector<std::wstring> statements;
    try {
      statements = sqlite_dialect::TranslateText(sqlServerText, m_db);
    } catch (const _com_error& e) {
      return "translation failed: " + rz::ToUtf8(e.Description());
    }
    if (statements.size() != 1) return "expected one statement, got " + std::to_string(statements.size());
    const std::string sql = rz::ToUtf8(statements[0]);
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), stmt, &tail) != SQLITE_OK)
      return std::string(sqlite3_errmsg(m_db)) + " in: " + sql;
    while (tail && (*tail == ' ' || *tail == '\n' || *tail == ';')) ++tail;
    if (tail && *tail) return "text after the statement: " + std::string(tail);
    return "";
  }

  sqlite3* m_db = nullptr;
};

}  // namespace rz_test
