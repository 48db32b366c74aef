// The server fault suite (suite/ServerFaults.h) on the ODBC provider, against
// the server RIZAVAZO_TEST_ODBC names (PostgreSQL with psqlODBC or MariaDB
// with its connector).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "providers/odbc/OdbcProvider.h"
#include "tests/odbc/OdbcTestSupport.h"
#include "tests/servers/suite/ServerFaults.h"

namespace server_faults {

const Backend& GetBackend() {
  static const Backend backend = [] {
    Backend b;
    b.unavailable = odbc_test::NoServer();
    b.newDatabase = [] { return odbc_test::NewServerDatabase(); };
    b.largeRead = odbc_test::Server() == odbc_test::ServerKind::kPostgreSQL
                      ? L"SELECT g, repeat('x', 50) FROM generate_series(1, %d) g"
                      : L"SELECT seq, REPEAT('x', 50) FROM seq_1_to_%d";  // MariaDB's Sequence engine
    // A driver may read a whole result before the first row.
    b.mayHoldWholeResult = true;
    // Connections given up end once the driver lets them go: before the
    // process does.
    b.afterCase = [] {
      for (int i = 0; i < 600 && odbc_provider::LiveSessionThreads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(0, odbc_provider::LiveSessionThreads());
    };
    return b;
  }();
  return backend;
}

INSTANTIATE_TEST_SUITE_P(Odbc, ServerFault, ::testing::Values(0));

}  // namespace server_faults
