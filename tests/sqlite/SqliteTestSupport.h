// Helpers shared by the SQLite provider's tests.
#pragma once

#include <filesystem>
#include <string>

namespace sqlite_test {
// A temporary folder for this test program, removed at exit.
const std::filesystem::path& TempFolder();
// A new database file path in it (the file does not exist yet).
std::wstring NewDatabasePath();
}  // namespace sqlite_test
