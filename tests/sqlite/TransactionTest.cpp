// Explicit transactions of the SQLite provider through the seam.
#include <gtest/gtest.h>

#include "RIZavazo/data/ado/Ado.h"
#include "tests/sqlite/SqliteTestSupport.h"

namespace {

int Count(const ado::ConnectionPtr& c) {
  ado::RecordsetPtr rs = c->Execute(L"SELECT COUNT(*) FROM t");
  return rs->GetField(0L).GetValue().ToInt32();
}

TEST(SqliteTransactions, CommitKeepsRollbackDiscards) {
  const std::wstring path = sqlite_test::NewDatabasePath();
  ado::ConnectionPtr c = ado::Connection::Create();
  c->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + path);
  ado::ConnectionPtr other = ado::Connection::Create();
  other->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + path);
  ASSERT_TRUE(c->GetCapabilities().transactions);
  c->Execute(L"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(10))");

  c->BeginTrans();
  EXPECT_THROW(c->BeginTrans(), _com_error);  // not nested
  c->Execute(L"INSERT INTO t (id, name) VALUES (1, 'a')");
  c->Execute(L"CREATE TABLE u (x INT)");
  EXPECT_EQ(1, Count(c));      // the transaction sees its own writes
  EXPECT_EQ(0, Count(other));  // nobody else does yet
  c->RollbackTrans();
  EXPECT_EQ(0, Count(c));
  EXPECT_THROW(c->Execute(L"SELECT * FROM u"), _com_error);  // the table went with it

  c->BeginTrans();
  c->Execute(L"INSERT INTO t (id, name) VALUES (2, 'b')");
  {
    // An updatable cursor inside the transaction writes into it.
    ado::CommandPtr command = ado::Command::Create();
    command->PutCommandText(L"SELECT id, name FROM t");
    command->PutRefActiveConnection(c);
    ado::RecordsetPtr rs = ado::Recordset::Create();
    rs->Open(command, ado::adOpenStatic, ado::adLockOptimistic);
    rs->GetField(L"name").PutValue(_variant_t(L"c"));
    rs->Update();
    rs->Close();
  }
  c->CommitTrans();
  EXPECT_THROW(c->CommitTrans(), _com_error);
  ado::RecordsetPtr rs = other->Execute(L"SELECT name FROM t");
  EXPECT_EQ(L"c", rs->GetField(0L).GetValue().ToString());
}

}  // namespace
