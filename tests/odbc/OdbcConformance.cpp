// Runs the seam's conformance suite on the ODBC provider, through the driver
// manager and Debian's SQLite ODBC driver.
#include "tests/conformance/Conformance.h"
#include "tests/odbc/OdbcTestSupport.h"

namespace conformance {

const Backend& GetBackend() {
  static const Backend backend = [] {
    Backend b;
    b.name = "odbc";
    b.newDatabase = [] { return odbc_test::NewDatabase(); };
    return b;
  }();
  return backend;
}

}  // namespace conformance
