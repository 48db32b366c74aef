// Runs the seam's conformance suite on the PostgreSQL provider, against the
// server the environment names (RIZAVAZO_TEST_PG, see PgTestSupport.h); each
// case skips without one.
#include "tests/conformance/Conformance.h"
#include "tests/postgresql/PgTestSupport.h"

namespace conformance {

const Backend& GetBackend() {
  static const Backend backend = [] {
    Backend b;
    b.name = "postgresql";
    b.dateType = L"DATETIME";
    b.unavailable = pg_test::NoServer();
    b.newDatabase = [] { return pg_test::NewDatabase(); };
    return b;
  }();
  return backend;
}

}  // namespace conformance
