// Test set-up for the ODBC provider: Debian's SQLite ODBC driver registered
// as "SQLite3 Test" in a temporary driver list, and fresh database files.
#pragma once

#include <string>

namespace odbc_test {

constexpr const char* kDriverPath = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// True when the driver library is installed; tests skip (with a reason) otherwise.
bool DriverAvailable();
// Registers the driver (once per process, before the first ODBC call) and
// returns the connection string of a new, empty database file.
std::wstring NewDatabase();

}  // namespace odbc_test
