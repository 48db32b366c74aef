#include "tests/odbc/OdbcTestSupport.h"

#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/data/ado/ConnectionString.h"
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

std::wstring Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? rz::FromUtf8(value) : std::wstring();
}

// The admin connection's strings: no case waits long for it.
std::wstring AdminString() {
  return Setting("RIZAVAZO_TEST_ODBC_ADMIN") + L";Connect Timeout=10;Command Timeout=60";
}

std::mutex g_mutex;
std::vector<std::wstring> g_databases;  // made by this process, dropped at its end

void DropDatabases() {
  std::vector<std::wstring> names;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    names.swap(g_databases);
  }
  if (names.empty()) return;
  try {
    ado::ConnectionPtr admin = ado::Connection::Create();
    admin->Open(AdminString());
    for (const std::wstring& name : names) {
      try {
        admin->Execute(Server() == ServerKind::kPostgreSQL
                           ? L"DROP DATABASE IF EXISTS " + name + L" WITH (FORCE)"
                           : L"DROP DATABASE IF EXISTS " + name,
                       nullptr, 0x81);
      } catch (const _com_error&) {
      }
    }
  } catch (const _com_error&) {
    // The server is gone (a fault case stopped it): its throwaway data go with it.
  }
}
}  // namespace

bool DriverAvailable() { return std::filesystem::exists(kDriverPath); }

std::wstring NewDatabase() {
  Directory();  // the driver registered first
  return L"Driver={SQLite3 Test};Database=" + rz::FromUtf8(rz_test::NewTempFile(".db")) + L";";
}

ServerKind Server() {
  // Told by the driver the settings name, without connecting (test
  // parameters ask for it before main).
  const std::wstring test = Setting("RIZAVAZO_TEST_ODBC");
  if (test.empty() || Setting("RIZAVAZO_TEST_ODBC_ADMIN").empty()) return ServerKind::kNone;
  const std::wstring driver = rz::ToLower(ado::ConnectionString::Parse(test).Get(L"Driver").value_or(L""));
  if (driver.find(L"psqlodbc") != std::wstring::npos || driver.find(L"postgres") != std::wstring::npos)
    return ServerKind::kPostgreSQL;
  if (driver.find(L"maodbc") != std::wstring::npos || driver.find(L"mariadb") != std::wstring::npos ||
      driver.find(L"mysql") != std::wstring::npos)
    return ServerKind::kMariaDB;
  return ServerKind::kUnknown;
}

const char* ServerName() {
  switch (Server()) {
    case ServerKind::kPostgreSQL:
      return "PostgreSQL";
    case ServerKind::kMariaDB:
      return "MariaDB";
    default:
      return "";
  }
}

std::string NoServer() {
  switch (Server()) {
    case ServerKind::kNone:
      return "no database server: RIZAVAZO_TEST_ODBC and RIZAVAZO_TEST_ODBC_ADMIN are not set "
             "(scripts/servers.sh starts servers and prints them)";
    case ServerKind::kUnknown:
      return "RIZAVAZO_TEST_ODBC names a driver that is neither psqlODBC nor MariaDB Connector/ODBC";
    default:
      return "";
  }
}

std::wstring NewServerDatabase(const std::wstring& extra) {
  Directory();  // one driver list for the whole process
  static std::atomic<int> counter{0};
  const std::wstring name = rz::Format(L"rz_t%d_%d", static_cast<int>(getpid()), ++counter);
  const std::wstring test = Setting("RIZAVAZO_TEST_ODBC");
  const std::wstring user = ado::ConnectionString::Parse(test).Get(L"UID").value_or(L"");
  ado::ConnectionPtr admin = ado::Connection::Create();
  admin->Open(AdminString());
  // Registered once the ODBC environment exists, so that it runs before the
  // environment ends.
  static const bool dropAtExit = [] { return std::atexit(DropDatabases) == 0; }();
  (void)dropAtExit;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_databases.push_back(name);
  }
  if (Server() == ServerKind::kPostgreSQL) {
    admin->Execute(L"CREATE DATABASE " + name + L" OWNER " + user, nullptr, 0x81);
  } else {
    admin->Execute(L"CREATE DATABASE " + name + L" CHARACTER SET utf8mb4", nullptr, 0x81);
    ado::RecordsetPtr hosts = admin->Execute(L"SELECT Host FROM mysql.user WHERE User = '" + user + L"'");
    for (; !hosts->IsEOF(); hosts->MoveNext())
      admin->Execute(L"GRANT ALL PRIVILEGES ON " + name + L".* TO '" + user + L"'@'" +
                         hosts->GetField(0L).GetValue().ToString() + L"'",
                     nullptr, 0x81);
  }
  // The keys of `extra` replace those of the settings.
  std::vector<std::wstring> replaced{L"Database"};
  const ado::ConnectionString extraPairs = ado::ConnectionString::Parse(extra);
  for (const auto& pair : extraPairs.Pairs()) replaced.push_back(pair.first);
  return WithoutKeys(test, replaced) + L"Database=" + name + L";" + extra;
}

std::wstring WithoutKeys(const std::wstring& connectionString, const std::vector<std::wstring>& keys) {
  std::wstring text;
  const ado::ConnectionString parsed = ado::ConnectionString::Parse(connectionString);
  for (const auto& [key, value] : parsed.Pairs()) {
    bool dropped = false;
    for (const std::wstring& k : keys) dropped = dropped || rz::EqualsNoCase(k, key);
    if (dropped) continue;
    std::wstring written = value;
    if (rz::EqualsNoCase(key, L"Driver")) {
      rz::ReplaceAll(written, L"}", L"}}");
      written = L"{" + written + L"}";
    } else {
      written = ado::QuoteConnectionValue(written);
    }
    text += key + L"=" + written + L";";
  }
  return text;
}

}  // namespace odbc_test
