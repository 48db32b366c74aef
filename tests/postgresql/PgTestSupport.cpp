#include "tests/postgresql/PgTestSupport.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/data/ado/ConnectionString.h"
#include "platform/text/Format.h"
#include "platform/text/WString.h"

namespace pg_test {

namespace {

std::mutex g_mutex;
std::vector<std::wstring> g_databases;

std::wstring Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? rz::FromUtf8(value) : std::wstring();
}

void DropDatabases() {
  try {
    ado::ConnectionPtr admin = ado::Connection::Create();
    admin->Open(AdminString());
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const std::wstring& name : g_databases)
      admin->Execute(L"DROP DATABASE IF EXISTS " + name + L" WITH (FORCE)", nullptr, ado::adExecuteNoRecords);
  } catch (...) {
    // A server stopped by a fault test keeps its throwaway databases.
  }
}

}  // namespace

std::string NoServer() {
  if (Setting("RIZAVAZO_TEST_PG").empty() || Setting("RIZAVAZO_TEST_PG_ADMIN").empty())
    return "RIZAVAZO_TEST_PG and RIZAVAZO_TEST_PG_ADMIN are not set: no PostgreSQL server "
           "(scripts/servers.sh "
           "--server postgresql start, then eval its env)";
  return "";
}

std::wstring AdminString() {
  return Setting("RIZAVAZO_TEST_PG_ADMIN") + L";Connect Timeout=10;Command Timeout=60";
}

std::wstring NewDatabase() {
  static std::atomic<int> counter{0};
  const std::wstring name = rz::Format(L"rz_pg%d_%d", static_cast<int>(getpid()), ++counter);
  const std::wstring test = Setting("RIZAVAZO_TEST_PG");
  const std::wstring user = ado::ConnectionString::Parse(test).Get(L"User ID").value_or(L"");
  ado::ConnectionPtr admin = ado::Connection::Create();
  admin->Open(AdminString());
  static const bool dropAtExit = [] { return std::atexit(DropDatabases) == 0; }();
  (void)dropAtExit;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_databases.push_back(name);
  }
  admin->Execute(L"CREATE DATABASE " + name + L" OWNER " + user, nullptr, ado::adExecuteNoRecords);
  std::wstring text = test;
  if (!text.empty() && text.back() != L';') text += L';';
  return text + L"Database=" + name + L";";
}

}  // namespace pg_test
