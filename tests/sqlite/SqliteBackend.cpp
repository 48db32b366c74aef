// The conformance suite's backend for the SQLite provider: a new database
// file in a temporary folder for every case.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/text/WString.h"
#include "tests/sqlite/SqliteTestSupport.h"
#include "tests/conformance/Conformance.h"

namespace sqlite_test {

const std::filesystem::path& TempFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "rz-sqlite-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(TempFolder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

std::wstring NewDatabasePath() {
  static std::atomic<int> counter{0};
  return rz::FromUtf8((TempFolder() / ("db" + std::to_string(++counter) + ".db")).string());
}

}  // namespace sqlite_test

namespace conformance {
const Backend& GetBackend() {
  static const Backend backend = [] {
    Backend b;
    b.name = "SQLite";
    b.newDatabase = [] { return L"Provider=SQLite;Data Source=" + sqlite_test::NewDatabasePath(); };
    return b;
  }();
  return backend;
}
}  // namespace conformance
