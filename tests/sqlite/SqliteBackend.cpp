// The conformance suite's backend for the SQLite provider: a new database
// file in a temporary folder for every case.
#include <filesystem>
#include <string>

#include "platform/text/WString.h"
#include "tests/conformance/Conformance.h"
#include "tests/sqlite/SqliteTestSupport.h"
#include "tests/support/TempFolder.h"

namespace sqlite_test {

const std::filesystem::path& TempFolder() { return rz_test::ProgramTempFolder().Path(); }

std::wstring NewDatabasePath() { return rz::FromUtf8(rz_test::NewTempFile(".db")); }

}  // namespace sqlite_test

namespace conformance {
const Backend& GetBackend() {
  static const Backend backend = [] {
    Backend b;
    b.name = "SQLite";
    b.newDatabase = [] {
      return L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + sqlite_test::NewDatabasePath();
    };
    return b;
  }();
  return backend;
}
}  // namespace conformance
