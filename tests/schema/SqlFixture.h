// A small in-memory SQLite database with the tables that the schema and
// constraint tests refer to; Prepare() fails for a clause that is not
// well-formed SQL, Rows() runs a query and returns its first column.
#pragma once

#include <string>

#include "platform/com/ComError.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"
#include "tests/support/DialectDb.h"

namespace rz_test {

class SqlFixtureDb : public DialectDb {
 public:
  SqlFixtureDb() {
    Exec(
        "CREATE TABLE tblPatient(PatientGUID TEXT, Gender TEXT, BirthDate DATETIME,"
        " FirstName TEXT COLLATE RZ_CI, LastName TEXT COLLATE RZ_CI, City TEXT COLLATE RZ_CI);"
        "CREATE TABLE tblStudy(StudyGUID TEXT, PatientGUID TEXT, StudyGroup INTEGER,"
        " StudyName TEXT COLLATE RZ_CI, CreationTime DATETIME, Reviewer TEXT COLLATE RZ_CI,"
        " Duration REAL);"
        "CREATE TABLE tblCustomFieldValues(ParentID TEXT, FieldName TEXT, FieldValue TEXT);"
        "CREATE TABLE _tblCF(ParentID TEXT, Value TEXT);");
  }

  sqlite3* db() const { return handle(); }

  // A statement over tblStudy and tblPatient with `where` as its condition.
  static std::wstring SelectWhere(const std::wstring& where) {
    return L"SELECT tblStudy.StudyGUID FROM tblStudy LEFT OUTER JOIN tblPatient ON "
           L"tblStudy.PatientGUID=tblPatient.PatientGUID WHERE " +
           where + L" ORDER BY tblStudy.StudyGUID";
  }
};

}  // namespace rz_test
