// Explicit transactions of the ODBC provider through the seam, on Debian's
// SQLite ODBC driver.
#include <gtest/gtest.h>

#include "RIZavazo/data/DBUpgrade.h"
#include "RIZavazo/data/ado/Ado.h"
#include "tests/odbc/OdbcTestSupport.h"

namespace {

int Count(const ado::ConnectionPtr& c) {
  ado::RecordsetPtr rs = c->Execute(L"SELECT COUNT(*) FROM t");
  return rs->GetField(0L).GetValue().ToInt32();
}

TEST(OdbcTransactions, CommitKeepsRollbackDiscards) {
  if (!odbc_test::DriverAvailable()) GTEST_SKIP() << "SQLite ODBC driver not installed";
  ado::ConnectionPtr c = ado::Connection::Create();
  c->Open(odbc_test::NewDatabase());
  ASSERT_TRUE(c->GetCapabilities().transactions);
  c->Execute(L"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(10))");

  c->BeginTrans();
  EXPECT_THROW(c->BeginTrans(), _com_error);
  c->Execute(L"INSERT INTO t (id, name) VALUES (1, 'a')");
  EXPECT_EQ(1, Count(c));
  c->RollbackTrans();
  EXPECT_EQ(0, Count(c));

  c->BeginTrans();
  c->Execute(L"INSERT INTO t (id, name) VALUES (2, 'b')");
  c->CommitTrans();
  EXPECT_THROW(c->CommitTrans(), _com_error);
  c->Execute(L"INSERT INTO t (id, name) VALUES (3, 'c')");  // autocommit again
  EXPECT_EQ(2, Count(c));
}

// An upgrade step that asks for the upgrade's transaction and whose second
// statement fails leaves nothing behind: the step and its version write are
// one transaction on this provider too.
class TwoStatementStep : public CDBUpgradeStep {
 public:
  using CDBUpgradeStep::CDBUpgradeStep;
  bool RunsInTransaction() const override { return true; }
  void Upgrade(ado::ConnectionPtr connection, DatabaseInfo, IDBUpgradeProgress*, double, double) override {
    connection->Execute(L"CREATE TABLE tblNew (x INT)");
    connection->Execute(L"INSERT INTO tblNothing (x) VALUES (1)");  // fails
  }
};

TEST(OdbcTransactions, AFailingUpgradeStepIsRolledBack) {
  if (!odbc_test::DriverAvailable()) GTEST_SKIP() << "SQLite ODBC driver not installed";
  ado::ConnectionPtr c = ado::Connection::Create();
  c->Open(odbc_test::NewDatabase());
  c->Execute(L"CREATE TABLE tblV (v VARCHAR(16))");
  c->Execute(L"INSERT INTO tblV (v) VALUES ('1.0')");
  CDBUpgrade upgrade(L"tblV", L"v");
  upgrade.RegisterUpgradeStep(new TwoStatementStep(10, 11));
  EXPECT_FALSE(upgrade.VerifyAndUpgrade(11, c, DatabaseInfo{}, nullptr, nullptr));
  EXPECT_EQ(10, upgrade.ReadVersion(c));
  ado::RecordsetPtr rs = c->Execute(L"SELECT COUNT(*) FROM sqlite_master WHERE name = 'tblNew'");
  EXPECT_EQ(0, rs->GetField(0L).GetValue().ToInt32());
}

}  // namespace
