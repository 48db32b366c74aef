// The dialect translator on arbitrary SQL Server text, with and without a
// database to look tables up in. Bad text may only fail with _com_error.
#include <sqlite3.h>

#include "fuzz/FuzzSupport.h"
#include "platform/com/ComError.h"
#include "providers/sqlite/dialect/Dialect.h"

namespace {
sqlite3* Database() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    rz_fuzz::Expect(sqlite3_open(":memory:", &d) == SQLITE_OK, "open");
    sqlite_dialect::RegisterFunctions(d);
    sqlite3_exec(
        d,
        "CREATE TABLE tblPatient(PatientGUID TEXT, LastName TEXT, BirthDate DATETIME);"
        "CREATE TABLE tblStudy(StudyGUID TEXT, PatientGUID TEXT, StudyName TEXT, CreationTime DATETIME);",
        nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = rz_fuzz::WideText(data, size);
  for (sqlite3* db : {static_cast<sqlite3*>(nullptr), Database()}) {
    try {
      for (const auto& statement : sqlite_dialect::Translate(text, db)) (void)statement;
    } catch (const _com_error&) {
    }
  }
  return 0;
}
