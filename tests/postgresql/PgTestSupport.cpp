/*
 * Gives the PostgreSQL tests their server settings from the environment and a fresh database per
 * call. NoServer explains why server tests cannot run, and NewDatabase creates a database on the
 * administrator login, owned by the test login.
 */
#include "tests/postgresql/PgTestSupport.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/data/ado/ConnectionString.h"
#include "platform/text/Format.h"
#include "platform/text/WString.h"

namespace pg_test {

namespace {

// An unset variable gives an empty string, which NoServer treats as missing.
std::wstring Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? rz::FromUtf8(value) : std::wstring();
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
  // The process id and an atomic counter make names distinct across processes and threads; for
  // example, pid 4321's second call gives rz_pg4321_2.
  const std::wstring name = rz::Format(L"rz_pg%d_%d", static_cast<int>(getpid()), ++counter);
  const std::wstring test = Setting("RIZAVAZO_TEST_PG");
  const std::wstring user = ado::ConnectionString::Parse(test).Get(L"User ID").value_or(L"");
  ado::ConnectionPtr admin = ado::Connection::Create();
  admin->Open(AdminString());
  // The drop is registered before CREATE DATABASE runs, so it is registered even when the create
  // throws.
  DropAtExit(name);
  admin->Execute(L"CREATE DATABASE " + name + L" OWNER " + user, nullptr, ado::adExecuteNoRecords);
  std::wstring text = test;
  // Adds a separator only when one is missing, so Database= always starts a key of its own.
  if (!text.empty() && text.back() != L';') text += L';';
  return text + L"Database=" + name + L";";
}

}  // namespace pg_test
