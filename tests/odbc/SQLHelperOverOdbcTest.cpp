// The SQL helper's command cache over the ODBC provider: a cached command
// must not keep the driver's connection open once the host has closed it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "RIZavazo/data/SQLHelper.h"
#include "platform/text/WString.h"
#include "tests/odbc/OdbcTestSupport.h"

namespace {

// Descriptors of this process open on `file`.
int OpenDescriptors(const std::filesystem::path& file) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == file) ++count;
  }
  return count;
}

TEST(SQLHelperOverOdbc, ClosingAConnectionClosesTheDriversConnection) {
  if (!odbc_test::DriverAvailable()) GTEST_SKIP() << "no SQLite ODBC driver";
  CSQLHelper::EmptyCache();
  const std::wstring connectionString = odbc_test::NewDatabase();
  const size_t at = connectionString.find(L"Database=") + 9;
  const std::filesystem::path file =
      rz::ToUtf8(connectionString.substr(at, connectionString.find(L';', at) - at));

  ado::ConnectionPtr closed = ado::Connection::Create();
  closed->Open(connectionString);
  CSQLHelper::ExecuteNonQuery(closed, L"CREATE TABLE t (id INTEGER)", nullptr);
  EXPECT_EQ(0, CSQLHelper::ExecuteGetCount(closed, L"SELECT COUNT(*) FROM t", nullptr));
  ASSERT_GT(OpenDescriptors(file), 0);
  closed->Close();

  // The next statement of the thread, on another connection, lets the
  // closed connection's commands go, and with them the driver's connection.
  ado::ConnectionPtr other = ado::Connection::Create();
  other->Open(odbc_test::NewDatabase());
  EXPECT_EQ(1, CSQLHelper::ExecuteGetCount(other, L"SELECT 1", nullptr));
  EXPECT_EQ(0, OpenDescriptors(file));
  CSQLHelper::EmptyCache();
}

}  // namespace
