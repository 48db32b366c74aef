// Runs the seam's conformance suite on the ODBC provider, through the driver
// manager: against the database server the environment names
// (RIZAVAZO_TEST_ODBC, see OdbcTestSupport.h), else Debian's SQLite ODBC
// driver.
#include "platform/com/ComError.h"
#include "platform/text/WString.h"
#include "tests/conformance/Conformance.h"
#include "tests/odbc/OdbcTestSupport.h"

namespace conformance {

const Backend& GetBackend() {
  static const Backend backend = [] {
    Backend b;
    switch (odbc_test::Server()) {
      case odbc_test::ServerKind::kNone:
        b.name = "odbc";
        b.newDatabase = [] { return odbc_test::NewDatabase(); };
        break;
      case odbc_test::ServerKind::kPostgreSQL:
        b.name = "odbc-postgresql";
        b.newDatabase = [] { return odbc_test::NewServerDatabase(); };
        b.dateType = L"TIMESTAMP";
        break;
      case odbc_test::ServerKind::kMariaDB:
        b.name = "odbc-mariadb";
        b.newDatabase = [] { return odbc_test::NewServerDatabase(); };
        break;
      case odbc_test::ServerKind::kUnknown:
        b.name = "odbc-unknown";
        b.newDatabase = []() -> std::wstring {
          throw _com_error(E_FAIL, rz::FromUtf8(odbc_test::NoServer()));
        };
        break;
    }
    return b;
  }();
  return backend;
}

}  // namespace conformance
