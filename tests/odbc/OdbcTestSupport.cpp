#include "tests/odbc/OdbcTestSupport.h"

#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/text/WString.h"
#include "tests/support/TempFolder.h"

namespace odbc_test {

namespace {
std::filesystem::path Directory() {
  static std::once_flag once;
  static std::filesystem::path directory;
  std::call_once(once, [] {
    directory = rz_test::ProgramTempFolder().Path();
    std::ofstream(directory / "odbcinst.ini") << "[SQLite3 Test]\nDriver=" << kDriverPath << "\n";
    std::ofstream(directory / "odbc.ini") << "";
    // Debian's SQLite ODBC driver has no wide (W) entry points: the driver
    // manager converts the SQL text to the process's locale charset for it,
    // which must therefore be UTF-8 (Unicode drivers such as SQL Server's
    // receive UTF-16 unchanged).
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // The driver manager reads these when it first looks a driver up.
    setenv("ODBCSYSINI", directory.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (directory / "odbc.ini").c_str(), 1);
  });
  return directory;
}
}  // namespace

bool DriverAvailable() { return std::filesystem::exists(kDriverPath); }

std::wstring NewDatabase() {
  Directory();  // the driver registered first
  return L"Driver={SQLite3 Test};Database=" + rz::FromUtf8(rz_test::NewTempFile(".db")) + L";";
}

}  // namespace odbc_test
