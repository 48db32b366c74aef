#include "tests/entities/EntityBackends.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/text/WString.h"
#ifdef RZ_TEST_ODBC
#include "tests/odbc/OdbcTestSupport.h"
#endif

namespace entity_test {
namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "rz-entities-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

std::vector<Backend> Backends() {
  std::vector<Backend> backends;
  Backend sqlite;
  sqlite.name = "SQLite";
  sqlite.newDatabase = [] {
    static std::atomic<int> counter{0};
    return L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" +
           rz::FromUtf8((Folder() / ("e" + std::to_string(++counter) + ".db")).string());
  };
  backends.push_back(sqlite);
#ifdef RZ_TEST_ODBC
  Backend odbc;
  switch (odbc_test::Server()) {
    case odbc_test::ServerKind::kNone:
      odbc.name = "ODBC";
      odbc.newDatabase = [] { return odbc_test::NewDatabase(); };
      odbc.skip = odbc_test::DriverAvailable() ? "" : "SQLite ODBC driver not installed";
      // The driver reports a result column's alias as its base column name
      // (SQL_DESC_BASE_COLUMN_NAME), so the update names a column the table lacks.
      odbc.noAliasedUpdates =
          "Debian's SQLite ODBC driver gives aliases as base column names: no updates of aliased columns";
      break;
    case odbc_test::ServerKind::kPostgreSQL:
      odbc.name = "ODBC_PostgreSQL";
      odbc.newDatabase = [] { return odbc_test::NewServerDatabase(); };
      odbc.dateType = L"TIMESTAMP";
      odbc.noQualifiedInsert =
          "PostgreSQL refuses an INSERT column list that names columns with their table (tblItem.ItemGUID)";
      break;
    case odbc_test::ServerKind::kMariaDB:
      odbc.name = "ODBC_MariaDB";
      odbc.newDatabase = [] { return odbc_test::NewServerDatabase(); };
      break;
    case odbc_test::ServerKind::kUnknown:
      odbc.name = "ODBC_UnknownServer";
      odbc.skip = odbc_test::NoServer();
      break;
  }
  backends.push_back(odbc);
#endif
  return backends;
}

}  // namespace entity_test
