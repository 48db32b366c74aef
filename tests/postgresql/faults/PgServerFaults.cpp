// The server fault suite (tests/servers/suite/ServerFaults.h) on the
// PostgreSQL provider, against the server RIZAVAZO_TEST_PG names.
#include "tests/postgresql/PgTestSupport.h"
#include "tests/servers/suite/ServerFaults.h"

namespace server_faults {

const Backend& GetBackend() {
  static const Backend backend = [] {
    Backend b;
    b.unavailable = pg_test::NoServer();
    b.newDatabase = [] { return pg_test::NewDatabase(); };
    b.largeRead = L"SELECT g, repeat('x', 50) FROM generate_series(1, %d) g";
    return b;
  }();
  return backend;
}

INSTANTIATE_TEST_SUITE_P(PostgreSQL, ServerFault, ::testing::Values(0));

}  // namespace server_faults
