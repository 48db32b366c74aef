/*
 * Implements the shared fixture and the five fault cases. Each case gets a fresh database on a
 * started server from SetUp, then drives the server with ControlServer ("kill", "pause", "resume",
 * "restart") and checks which HRESULT the ADO calls fail with. SetUp skips when the backend gives
 * a reason it cannot run, or when server control is off. TearDown brings the server back, drops
 * the case's connection, then runs the backend's afterCase hook. Every case connects through Open
 * and probes through One, so all of them use a client-side cursor and the same "SELECT 1" check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/text/Format.h"
#include "tests/servers/suite/ServerFaults.h"
#include "tests/support/ServerControl.h"

namespace server_faults {

using namespace ado;
using rz_test::ErrorOf;

void ServerFault::SetUp() {
  if (!GetBackend().unavailable.empty()) GTEST_SKIP() << GetBackend().unavailable;
  if (!rz_test::ServerControlAvailable())
    GTEST_SKIP() << "RIZAVAZO_TEST_SERVER_CONTROL is not set: no server to stop (scripts/servers.sh sets it)";
  // The server is started before newDatabase runs, so the database is made on a server that a
  // previous case may have stopped or killed.
  ASSERT_TRUE(rz_test::ControlServer("start"));
  connectionString = GetBackend().newDatabase();
}

// "resume" comes before "start", so a server left paused by a failed case runs again. The
// connection is released before afterCase, so the hook waits on a provider that no longer holds
// this case's connection.
void ServerFault::TearDown() {
  if (!rz_test::ServerControlAvailable() || !GetBackend().unavailable.empty()) return;
  rz_test::ControlServer("resume");
  EXPECT_TRUE(rz_test::ControlServer("start"));
  conn.reset();
  if (GetBackend().afterCase) GetBackend().afterCase();
}

// Errors from Open reach the caller as exceptions; the cases turn them into HRESULTs with ErrorOf.
ConnectionPtr ServerFault::Open(const std::wstring& text) {
  ConnectionPtr c = Connection::Create();
  c->PutCursorLocation(adUseClient);
  c->Open(text);
  return c;
}

// Returns 1 on a live connection; any failure of the query throws instead.
int ServerFault::One(const ConnectionPtr& c) {
  return c->Execute(L"SELECT 1")->GetField(0L).GetValue().ToInt32();
}

// Reads 1000 rows per GetRows and kills the server once 10000 rows have arrived. Each batch's
// first value must equal read + 1: after the first batch read is 1000, so the next batch must
// start at 1001, and a skipped or repeated row fails at once.
TEST_P(ServerFault, KilledDuringALargeReadIsAnErrorNeverAShortResult) {
  constexpr int kRows = 1000000;
  conn = Open(connectionString);
  CommandPtr command = Command::Create();
  command->PutCommandText(rz::Format(GetBackend().largeRead.c_str(), kRows));
  command->PutRefActiveConnection(conn);
  RecordsetPtr rs = Recordset::Create();
  rs->PutCacheSize(1000);
  rs->Open(command, adOpenStatic, adLockReadOnly);
  long read = 0;
  HRESULT hr = S_OK;
  try {
    while (!rs->IsEOF()) {
      CVariantArray2D rows = rs->GetRows(1000);
      ASSERT_EQ(read + 1, rows.At(0, 0).ToInt32());
      read += static_cast<long>(rows.Rows());
      if (read == 10000) {
        ASSERT_TRUE(rz_test::ControlServer("kill"));
      }
    }
  } catch (const _com_error& e) {
    hr = e.Error();
  }
  RecordProperty("RowsRead", static_cast<int>(read));
  // No error is accepted only from a driver that may hold the whole result, and then all 1000000
  // rows must arrive. Otherwise the read must fail with connection lost, and so must the next call
  // on the same connection.
  if (hr == S_OK && GetBackend().mayHoldWholeResult) {
    // The driver held every row before the kill: they all arrive.
    EXPECT_EQ(kRows, read) << "the rows ended early without an error";
  } else {
    EXPECT_EQ(RZ_E_CONNECTIONLOST, hr) << "after " << read << " rows";
    EXPECT_EQ(RZ_E_CONNECTIONLOST, ErrorOf([&] { One(conn); }));
  }
}

// With Command Timeout=2 and the server paused, One blocks until the timeout ends it. The same
// connection still reports lost after the resume, while a new connection works.
TEST_P(ServerFault, StoppedDuringAQueryFailsAfterTheTimeout) {
  conn = Open(connectionString + L"Command Timeout=2;");
  EXPECT_EQ(1, One(conn));
  ASSERT_TRUE(rz_test::ControlServer("pause"));
  EXPECT_EQ(DB_E_ABORTLIMITREACHED, ErrorOf([&] { One(conn); }));
  // The call was given up: the connection is gone, also once the server is back.
  ASSERT_TRUE(rz_test::ControlServer("resume"));
  EXPECT_EQ(RZ_E_CONNECTIONLOST, ErrorOf([&] { One(conn); }));
  EXPECT_EQ(1, One(Open(connectionString)));
}

TEST_P(ServerFault, StoppedDuringConnectingFailsAfterTheTimeout) {
  ASSERT_TRUE(rz_test::ControlServer("pause"));
  EXPECT_EQ(DB_E_ABORTLIMITREACHED, ErrorOf([&] { Open(connectionString + L"Connect Timeout=2;"); }));
  ASSERT_TRUE(rz_test::ControlServer("resume"));
  EXPECT_EQ(1, One(Open(connectionString + L"Connect Timeout=2;")));
}

// Command Timeout=0 leaves only Cancel to end the call. Cancel is repeated every 300 ms, so one
// that lands before the query is sent does not leave the test waiting. The thread is joined before
// the checks, so it no longer touches conn.
TEST_P(ServerFault, CancelStopsACallTheStoppedServerNeverAnswers) {
  conn = Open(connectionString + L"Command Timeout=0;");  // no limit: only the cancel ends it
  EXPECT_EQ(1, One(conn));
  ASSERT_TRUE(rz_test::ControlServer("pause"));
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      conn->Cancel();
    }
  });
  const HRESULT hr = ErrorOf([&] { One(conn); });
  done = true;
  canceller.join();
  EXPECT_EQ(DB_E_CANCELED, hr);
  EXPECT_EQ(RZ_E_CONNECTIONLOST, ErrorOf([&] { One(conn); }));
}

TEST_P(ServerFault, AConnectionOpenedBeforeARestartIsLost) {
  conn = Open(connectionString);
  conn->Execute(L"CREATE TABLE kept (id INTEGER)", nullptr, adExecuteNoRecords);
  conn->Execute(L"INSERT INTO kept (id) VALUES (42)", nullptr, adExecuteNoRecords);
  ASSERT_TRUE(rz_test::ControlServer("restart"));
  // Two calls in a row, so a loss reported once and then forgotten fails.
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(RZ_E_CONNECTIONLOST, ErrorOf([&] { One(conn); })) << "attempt " << attempt;
  // The row written before the restart must still be there on a new connection.
  EXPECT_EQ(42, Open(connectionString)->Execute(L"SELECT id FROM kept")->GetField(0L).GetValue().ToInt32());
}

}  // namespace server_faults
