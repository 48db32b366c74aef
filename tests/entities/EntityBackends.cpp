/*
 * Supplies the backends the entity tests run on, each with a function that returns the connection
 * string of a new, empty database. The SQLite backend numbers its files with a shared counter
 * inside one temporary folder, which is created on first use and removed when the process exits.
 * The ODBC backend, compiled in only with RZ_TEST_ODBC, hands database creation to the ODBC test
 * support and carries text saying why it is skipped or cannot update aliased columns.
 */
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
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's name.
    // Without a folder no backend could run, hence the abort.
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
  backends.push_back({"SQLite",
                      [] {
                        // Starts at zero and is only incremented, so each call gets a new file
                        // name, e1.db, e2.db and so on.
                        static std::atomic<int> counter{0};
                        return L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" +
                               rz::FromUtf8((Folder() / ("e" + std::to_string(++counter) + ".db")).string());
                      },
                      "", ""});
#ifdef RZ_TEST_ODBC
  backends.push_back(
      {"ODBC", [] { return odbc_test::NewDatabase(); },
       odbc_test::DriverAvailable() ? "" : "SQLite ODBC driver not installed",
       // The driver reports a result column's alias as its base column name
       // (SQL_DESC_BASE_COLUMN_NAME), so the update names a column the table lacks.
       "Debian's SQLite ODBC driver gives aliases as base column names: no updates of aliased columns"});
#endif
  return backends;
}

}  // namespace entity_test
