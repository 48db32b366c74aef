// Test set-up for the PostgreSQL provider: a fresh database on the server
// the environment names (scripts/servers.sh --server postgresql env prints
// the settings):
//   RIZAVAZO_TEST_PG              connection string of the test login, without a database
//   RIZAVAZO_TEST_PG_ADMIN        connection string of a login that creates databases
//   RIZAVAZO_TEST_SERVER_CONTROL  command line that takes kill, pause, resume, restart or start
// Without the first two, the cases that need a server skip with a reason.
#pragma once

#include <string>

namespace pg_test {

// Why a server case cannot run here ("" when it can).
std::string NoServer();
// Creates a new, empty database owned by the test login (dropped when the
// process ends) and returns the test login's connection string for it,
// ending with ';'. Throws _com_error when the server refuses.
std::wstring NewDatabase();
// Drops the throwaway databases of test processes that no longer run (a
// fault test that stops the server leaves its own behind): only names of
// the form rz_pg<pid>_<n>, only when no process has that pid. NewDatabase
// does it once a process (PgTestCleanup.cpp).
void DropLeftoverDatabases();
// Drops the database `name` when the process ends (PgTestCleanup.cpp; the
// install check's host, which has no session of the provider's own, keeps
// them for its throwaway server).
void DropAtExit(const std::wstring& name);
// The administrator's connection string.
std::wstring AdminString();

}  // namespace pg_test
