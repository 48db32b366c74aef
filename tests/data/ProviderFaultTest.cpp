// The seam over a provider that fails, through the fault decorator of
// tests/support: a fetch that fails in the middle of a result is an error,
// never the end of the rows, and the recordset stays on the row it had;
// faults stay with the connections of their plan; a held operation waits
// for its release.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/text/WString.h"
#include "tests/support/FaultProvider.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace ado;
using rz_test::FaultOp;
using rz_test::FaultRule;

class ProviderFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = Connection::Create();
    conn->Open(faults->ConnectionString(target));
    conn->Execute(L"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    conn->Execute(
        L"INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e'), (6, 'f'), "
        L"(7, 'g'), (8, 'h'), (9, 'i'), (10, 'j')");
  }

  // The ten rows of t in order, read three at a time.
  RecordsetPtr OpenRows() {
    CommandPtr command = Command::Create();
    command->PutCommandText(L"SELECT id, name FROM t ORDER BY id");
    command->PutRefActiveConnection(conn);
    RecordsetPtr rs = Recordset::Create();
    rs->PutCacheSize(3);
    rs->Open(command);
    return rs;
  }

  rz_test::TempFolder folder{"faults"};
  const std::wstring target =
      L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + rz::FromUtf8(folder.File("db.db"));
  const std::shared_ptr<rz_test::FaultPlan> faults = rz_test::FaultPlan::Create();
  ConnectionPtr conn;
};

TEST_F(ProviderFaultTest, AFetchThatFailsInTheMiddleIsAnErrorNotTheEnd) {
  RecordsetPtr rs = OpenRows();
  // Rows from the sixth on cannot be read: the block of the fourth to the
  // sixth fails.
  faults->Fail({.op = FaultOp::kFetch, .times = FaultRule::kEvery, .afterRows = 5});
  std::vector<int> ids;
  try {
    for (; !rs->IsEOF(); rs->MoveNext()) ids.push_back(rs->GetField(0L).GetValue().ToInt32());
    ADD_FAILURE() << "the rows ended";
  } catch (const _com_error& e) {
    EXPECT_EQ(E_FAIL, e.Error());
    EXPECT_EQ(L"injected fault", e.Description());
  }
  EXPECT_EQ((std::vector<int>{1, 2, 3}), ids);
  // Still on the last row read.
  EXPECT_FALSE(rs->IsEOF());
  EXPECT_EQ(3, rs->GetAbsolutePosition());
  EXPECT_EQ(3, rs->GetField(0L).GetValue().ToInt32());

  for (long position : {6L, 9L}) EXPECT_THROW(rs->PutAbsolutePosition(position), _com_error);
  EXPECT_THROW(rs->GetRows(adGetRowsRest, _variant_t(static_cast<int32_t>(adBookmarkFirst))), _com_error);
  EXPECT_THROW(rs->Find(L"name='i'", 0, adSearchForward, _variant_t(static_cast<int32_t>(adBookmarkFirst))),
               _com_error);
  EXPECT_EQ(10, rs->GetRecordCount());

  // Once the provider reads again, every row is there.
  faults->Clear();
  const CVariantArray2D rows = rs->GetRows(adGetRowsRest, _variant_t(static_cast<int32_t>(adBookmarkFirst)));
  EXPECT_EQ(10u, rows.Rows());
  EXPECT_TRUE(rs->IsEOF());
}

TEST_F(ProviderFaultTest, AResultWhoseFirstRowsFailDoesNotOpen) {
  CommandPtr command = Command::Create();
  command->PutCommandText(L"SELECT id FROM t");
  command->PutRefActiveConnection(conn);
  RecordsetPtr rs = Recordset::Create();
  faults->Fail({.op = FaultOp::kFetch});
  EXPECT_THROW(rs->Open(command), _com_error);
  EXPECT_EQ(adStateClosed, rs->GetState());
  rs->Open(command);  // the fault struck once
  EXPECT_FALSE(rs->IsEOF());
}

TEST_F(ProviderFaultTest, FaultsStayWithTheConnectionsOfTheirPlan) {
  ConnectionPtr plain = Connection::Create();
  plain->Open(target);
  ConnectionPtr other = Connection::Create();
  const std::shared_ptr<rz_test::FaultPlan> otherFaults = rz_test::FaultPlan::Create();
  other->Open(otherFaults->ConnectionString(target));
  ConnectionPtr second = Connection::Create();
  second->Open(faults->ConnectionString(target));  // shares the plan of conn

  faults->Fail({.op = FaultOp::kExecute, .sql = L"FROM t", .times = FaultRule::kEvery});
  EXPECT_THROW(conn->Execute(L"SELECT id FROM t"), _com_error);
  EXPECT_THROW(second->Execute(L"SELECT id FROM t"), _com_error);
  EXPECT_NO_THROW(conn->Execute(L"SELECT 1"));  // another statement
  EXPECT_NO_THROW(plain->Execute(L"SELECT id FROM t"));
  EXPECT_NO_THROW(other->Execute(L"SELECT id FROM t"));
  EXPECT_EQ(2, faults->Struck());
  EXPECT_EQ(0, otherFaults->Struck());

  // Opening fails like a provider's open; the next one opens.
  otherFaults->Fail({.op = FaultOp::kOpen}, E_OUTOFMEMORY, L"no memory");
  ConnectionPtr failed = Connection::Create();
  try {
    failed->Open(otherFaults->ConnectionString(target));
    ADD_FAILURE() << "opened";
  } catch (const _com_error& e) {
    EXPECT_EQ(E_OUTOFMEMORY, e.Error());
    EXPECT_EQ(L"no memory", e.Description());
  }
  EXPECT_EQ(adStateClosed, failed->GetState());
  failed->Open(otherFaults->ConnectionString(target));
  EXPECT_EQ(adStateOpen, failed->GetState());
}

TEST_F(ProviderFaultTest, AHeldExecutionWaitsForItsRelease) {
  ConnectionPtr other = Connection::Create();
  other->Open(target);
  const std::shared_ptr<rz_test::FaultHold> hold = faults->Hold({.op = FaultOp::kExecute, .sql = L"FROM t"});
  long count = -1;
  std::thread held([&] { count = conn->Execute(L"SELECT id FROM t")->GetRecordCount(); });
  ASSERT_TRUE(hold->WaitArrived());
  // Meanwhile other connections run.
  EXPECT_EQ(10, other->Execute(L"SELECT id FROM t")->GetRecordCount());
  EXPECT_EQ(-1, count);
  hold->Release();
  held.join();
  EXPECT_EQ(10, count);
  EXPECT_EQ(1, hold->Arrived());
  EXPECT_EQ(10, conn->Execute(L"SELECT id FROM t")->GetRecordCount());  // released for good
}

}  // namespace
