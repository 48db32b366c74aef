// Test set-up for the ODBC provider: Debian's SQLite ODBC driver registered
// as "SQLite3 Test" in a temporary driver list, and fresh database files;
// and, when the environment names one, a real database server.
//
// The server settings (scripts/servers.sh prints them):
//   RIZAVAZO_TEST_ODBC            DSN-less connection string of the test login, without a database
//   RIZAVAZO_TEST_ODBC_ADMIN      connection string of a login that creates databases
//   RIZAVAZO_TEST_SERVER_CONTROL  command line that takes kill, pause, resume, restart or start
// Without the first two, the cases that need a server skip with a reason.
#pragma once

#include <string>
#include <vector>

namespace odbc_test {

constexpr const char* kDriverPath = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// True when the driver library is installed; tests skip (with a reason) otherwise.
bool DriverAvailable();
// Registers the driver (once per process, before the first ODBC call) and
// returns the connection string of a new, empty database file.
std::wstring NewDatabase();

enum class ServerKind { kNone, kPostgreSQL, kMariaDB, kUnknown };

// The server the environment names, by its driver (psqlODBC, MariaDB's);
// kNone without the settings.
ServerKind Server();
const char* ServerName();  // "PostgreSQL", "MariaDB" or "" for kNone
// Why a server case cannot run here ("" when it can).
std::string NoServer();
// Creates a new, empty database on the server (dropped when the process
// ends) and returns the test login's connection string for it, with the
// pairs of `extra` ("Key=value;...") in place of any of the same keys.
// Throws _com_error when the server refuses.
std::wstring NewServerDatabase(const std::wstring& extra = L"");
// `connectionString` without the pairs whose keys are in `keys` (any case).
std::wstring WithoutKeys(const std::wstring& connectionString, const std::vector<std::wstring>& keys);

}  // namespace odbc_test
