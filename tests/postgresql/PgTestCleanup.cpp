// Dropping the tests' throwaway databases, in PostgreSQL's own SQL through
// the provider's session: the dialect bridge has no DROP DATABASE ... IF
// EXISTS. Kept apart from PgTestSupport.cpp, which needs nothing but the
// seam (the install check's host builds it against the installed library).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <vector>

#include "platform/text/WString.h"
#include "providers/postgresql/PgProvider.h"
#include "providers/postgresql/PgSession.h"
#include "tests/postgresql/PgTestSupport.h"

namespace pg_test {

namespace {

std::mutex g_mutex;
std::vector<std::wstring> g_databases;

// The administrator's session.
std::shared_ptr<pg_provider::PgSession> AdminSession() {
  return pg_provider::PgSession::Connect(pg_provider::LibpqKeywords(AdminString(), L"", L""), {});
}

void Drop(pg_provider::PgSession& admin, const std::wstring& name) {
  admin.Exec(L"dropping a test database", "DROP DATABASE IF EXISTS " + rz::ToUtf8(name) + " WITH (FORCE)");
}

void DropDatabases() {
  try {
    auto admin = AdminSession();
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const std::wstring& name : g_databases) Drop(*admin, name);
  } catch (...) {
    // A server stopped by a fault test keeps its throwaway databases (the
    // next test process drops them).
  }
}

// The pid in a throwaway database's name "rz_pg<pid>_<n>" (digits only,
// nothing else); 0 when the name is not of that form.
long PidOfThrowaway(const std::wstring& name) {
  const std::wstring prefix = L"rz_pg";
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t i = prefix.size();
  long pid = 0;
  const size_t pidStart = i;
  for (; i < name.size() && std::iswdigit(name[i]) && i - pidStart < 9; ++i)
    pid = pid * 10 + (name[i] - L'0');
  if (i == pidStart || i >= name.size() || name[i] != L'_') return 0;
  const size_t counterStart = ++i;
  while (i < name.size() && std::iswdigit(name[i])) ++i;
  return i > counterStart && i == name.size() ? pid : 0;
}

void DropLeftovers(pg_provider::PgSession& admin) {
  std::vector<std::wstring> leftovers;
  const pg_provider::ResultPtr names =
      admin.Exec(L"listing test databases", "SELECT datname FROM pg_database");
  for (int row = 0; row < PQntuples(names.get()); ++row) {
    const std::wstring name = rz::FromUtf8(PQgetvalue(names.get(), row, 0));
    const long pid = PidOfThrowaway(name);
    if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    leftovers.push_back(name);
  }
  for (const std::wstring& name : leftovers) {
    try {
      Drop(admin, name);
    } catch (...) {  // NOLINT(bugprone-empty-catch): another process may be dropping it too
    }
  }
}

}  // namespace

void DropLeftoverDatabases() { DropLeftovers(*AdminSession()); }

void DropAtExit(const std::wstring& name) {
  static const bool registered = [] {
    DropLeftoverDatabases();
    return std::atexit(DropDatabases) == 0;
  }();
  (void)registered;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_databases.push_back(name);
}

}  // namespace pg_test
