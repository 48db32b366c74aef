// The ODBC provider against the real client/server database the environment
// names (PostgreSQL with psqlODBC or MariaDB with its connector, see
// OdbcTestSupport.h): row counts at block boundaries, long and wide values,
// updates that keep a value, what the capabilities claim, timeouts, cancel
// and a connection the server drops. Without a server every case skips.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/text/WString.h"
#include "tests/odbc/OdbcTestSupport.h"
#include "tests/support/ServerControl.h"

namespace {

using rz_test::ErrorOf;

using namespace ado;
using odbc_test::ServerKind;

// Passed as the start to GetRows and Move, so every read and jump counts from the first row,
// wherever the recordset stands.
const _variant_t kFirst(static_cast<int32_t>(adBookmarkFirst));
// Runs the text as a statement with no recordset returned, for DDL and inserts whose rows nobody
// reads.
constexpr long kNoRecords = static_cast<long>(adCmdText) | adExecuteNoRecords;

// What a case needs in each server's SQL.
struct Dialect {
  const wchar_t* longText;
  const wchar_t* longBinary;
  const wchar_t* sleep;      // a statement that takes %d seconds
  const wchar_t* sessionId;  // the connection's id on the server
  const wchar_t* kill;       // ends the connection %d
};

// PostgreSQL's forms go to kPostgreSQL and MariaDB's to any other kind; SetUp skips when NoServer
// reports kNone or kUnknown, so only the two known servers reach a case.
const Dialect& SqlOf(ServerKind kind) {
  static const Dialect postgres{L"TEXT", L"BYTEA", L"SELECT pg_sleep(%d)", L"SELECT pg_backend_pid()",
                                L"SELECT pg_terminate_backend(%d)"};
  static const Dialect maria{L"LONGTEXT", L"LONGBLOB", L"SELECT SLEEP(%d)", L"SELECT CONNECTION_ID()",
                             L"KILL %d"};
  return kind == ServerKind::kPostgreSQL ? postgres : maria;
}

// Driver settings a case runs under: psqlODBC reads a result whole into
// memory, or through a server-side cursor in round trips of Fetch rows.
struct Settings {
  const char* name;
  const wchar_t* extra;
};

void PrintTo(const Settings& settings, std::ostream* out) { *out << settings.name; }

// Only psqlODBC gets extra settings; with Fetch=7 a result crosses many round trips, so the row
// counts 6, 7 and 8 below fall on either side of one.
std::vector<Settings> SettingsOfTheServer() {
  if (odbc_test::Server() == ServerKind::kPostgreSQL)
    return {{"AsConfigured", L""},
            {"WholeResults", L"UseDeclareFetch=0;"},
            {"SmallRoundTrips", L"UseDeclareFetch=1;Fetch=7;"}};
  return {{"AsConfigured", L""}};
}

class OdbcServerTest : public ::testing::TestWithParam<Settings> {
 protected:
  void SetUp() override {
    // The skip comes before any connection, since NewServerDatabase would open the admin login and
    // throw without a server.
    if (!odbc_test::NoServer().empty()) GTEST_SKIP() << odbc_test::NoServer();
    // Each case gets its own new database, so the fixed table names n, l and u never meet rows of
    // another case.
    connectionString = odbc_test::NewServerDatabase(GetParam().extra);
    conn = Open(connectionString);
  }

  // The cursor location is set before Open, so the recordsets of this connection are read on the
  // client side.
  static ConnectionPtr Open(const std::wstring& text) {
    ConnectionPtr c = Connection::Create();
    c->PutCursorLocation(adUseClient);
    c->Open(text);
    return c;
  }
  void Exec(const std::wstring& sql) { conn->Execute(sql, nullptr, kNoRecords); }
  // cacheSize sets the recordset's CacheSize; updatable picks optimistic locking over read-only,
  // on a static cursor either way.
  RecordsetPtr Query(const std::wstring& sql, long cacheSize, bool updatable = false) {
    CommandPtr command = Command::Create();
    command->PutCommandText(sql);
    command->PutRefActiveConnection(conn);
    RecordsetPtr rs = Recordset::Create();
    rs->PutCacheSize(cacheSize);
    rs->Open(command, adOpenStatic, updatable ? adLockOptimistic : adLockReadOnly);
    return rs;
  }
  const Dialect& Sql() const { return SqlOf(odbc_test::Server()); }

  std::wstring connectionString;
  ConnectionPtr conn;
};

// The settings' name ends each test's name, such as the suffix SmallRoundTrips, so a failure shows
// which driver mode it ran under.
INSTANTIATE_TEST_SUITE_P(Driver, OdbcServerTest, ::testing::ValuesIn(SettingsOfTheServer()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(OdbcServerTest, RowCountsAndRowsAtBlockBoundaries) {
  Exec(L"CREATE TABLE n (id INTEGER PRIMARY KEY, label VARCHAR(20))");
  // Inserts ids 1 to 1064 in 11 statements of up to 100 rows; the i <= 1064 bound leaves the last
  // one with ids 1001 to 1064, that is 64 rows.
  for (int from = 1; from <= 1064; from += 100) {
    std::wstring sql = L"INSERT INTO n (id, label) VALUES ";
    for (int i = from; i < from + 100 && i <= 1064; ++i)
      sql += rz::Format(L"%s(%d, 'row %d')", i == from ? L"" : L", ", i, i);
    Exec(sql);
  }
  // The counts sit on either side of the cache size of 50 and of Fetch=7, and include an empty
  // result and the whole table.
  for (int rows : {0, 1, 6, 7, 8, 49, 50, 51, 63, 64, 65, 1000, 1001, 1064}) {
    // The count is asked once before any row is read and once after GetRows has read them all, so
    // neither order of calls can change it.
    for (const bool countFirst : {true, false}) {
      SCOPED_TRACE(rz::Format(L"%d rows, counted %s", rows, countFirst ? L"first" : L"last"));
      RecordsetPtr rs = Query(rz::Format(L"SELECT id, label FROM n WHERE id <= %d ORDER BY id", rows), 50);
      if (countFirst) {
        EXPECT_EQ(rows, rs->GetRecordCount());
      }
      // An empty result is at EOF at once, and GetRows is skipped for it.
      EXPECT_EQ(rows == 0, rs->IsEOF());
      if (rows == 0) continue;
      CVariantArray2D all = rs->GetRows(adGetRowsRest, kFirst);
      ASSERT_EQ(static_cast<size_t>(rows), all.Rows());
      // ids must come back as 1 to rows in order, so no row at a block boundary is lost or read
      // twice.
      for (size_t r = 0; r < all.Rows(); ++r) ASSERT_EQ(static_cast<int32_t>(r + 1), all.At(0, r).ToInt32());
      EXPECT_EQ(L"row " + std::to_wstring(rows), all.At(1, all.Rows() - 1).ToString());
      if (!countFirst) {
        EXPECT_EQ(rows, rs->GetRecordCount());
      }
      // A jump back and one to the last row.
      rs->Move(rows - 1, kFirst);
      EXPECT_EQ(rows, rs->GetField(0L).GetValue().ToInt32());
      rs->MoveNext();
      EXPECT_TRUE(rs->IsEOF());
    }
  }
}

TEST_P(OdbcServerTest, LongAndWideValuesArriveWhole) {
  Exec(std::wstring(L"CREATE TABLE l (id INTEGER PRIMARY KEY, short VARCHAR(4), note ") + Sql().longText +
       L", data " + Sql().longBinary + L")");
  std::wstring longText;
  while (longText.size() < 100000) longText += L"Müller 张伟 \U0001F600 ";
  std::vector<uint8_t> longBinary(100000);
  // The i / 256 term shifts each 256-byte block, so the blocks differ and a block read twice or
  // out of order fails the comparison; for i = 257, 257 * 7 + 1 = 1800 keeps 8 in a byte.
  for (size_t i = 0; i < longBinary.size(); ++i) longBinary[i] = static_cast<uint8_t>(i * 7 + i / 256);
  const std::wstring emoji =
      L"\U0001F600\U0001F601\U0001F602\U0001F603";  // four characters, eight UTF-16 units
  // Prepared once through the provider's native interface and run 12 times, with a list of typed
  // values for each run.
  auto insert = conn->Native().Prepare(L"INSERT INTO l (id, short, note, data) VALUES (?, ?, ?, ?)");
  auto param = [](DataTypeEnum type, _variant_t value) {
    provider::ParamBinding p;
    p.type = type;
    p.value = std::move(value);
    return p;
  };
  for (int id = 1; id <= 12; ++id) {
    // ids 2, 6 and 10 satisfy id % 4 == 2 and carry the long values.
    const bool wide = id % 4 == 2;  // rows 2, 6 and 10 carry the long values, among short ones
    insert->Execute({param(adInteger, _variant_t(id)), param(adBSTR, _variant_t(wide ? emoji : L"ok")),
                     param(adBSTR, _variant_t(wide ? longText : L"short")),
                     param(adEmpty, _variant_t(wide ? longBinary : std::vector<uint8_t>{1, 2, 3}))},
                    false, nullptr);
  }
  RecordsetPtr rs = Query(L"SELECT id, short, note, data FROM l ORDER BY id", 5);
  CVariantArray2D all = rs->GetRows(adGetRowsRest, kFirst);
  ASSERT_EQ(12u, all.Rows());
  for (size_t r = 0; r < 12; ++r) {
    SCOPED_TRACE(r + 1);
    const bool wide = (r + 1) % 4 == 2;
    EXPECT_EQ(wide ? emoji : L"ok", all.At(1, r).ToString());
    const std::wstring note = all.At(2, r).ToString();
    // The size is compared first, so a failure prints lengths, while EXPECT_TRUE on == keeps gtest
    // from printing 100000 units of text.
    EXPECT_EQ(wide ? longText.size() : 5u, note.size());
    EXPECT_TRUE(note == (wide ? longText : L"short"));
    // ASSERT_EQ, not EXPECT_EQ: a value that is not a byte array stops the case before its bytes
    // are compared.
    ASSERT_EQ(VT_ARRAY | VT_UI1, all.At(3, r).vt());
    EXPECT_TRUE(all.At(3, r).bytes() == (wide ? longBinary : std::vector<uint8_t>{1, 2, 3}));
  }
}

TEST_P(OdbcServerTest, UpdatesFindTheRowAlsoWhenAValueStaysTheSame) {
  Exec(L"CREATE TABLE u (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)");
  Exec(L"INSERT INTO u (id, name, qty) VALUES (1, 'one', 10), (2, 'two', 20)");
  RecordsetPtr rs = Query(L"SELECT id, name, qty FROM u WHERE id = 2", 1, true);
  // Writes the value the row already holds; the update must still find row 2.
  rs->GetField(L"qty").PutValue(_variant_t(20));  // its current value
  rs->Update();
  // name keeps its value while qty changes; a fresh recordset then reads what the server stored.
  rs->GetField(L"name").PutValue(_variant_t(L"two"));
  rs->GetField(L"qty").PutValue(_variant_t(21));
  rs->Update();
  RecordsetPtr check = Query(L"SELECT name, qty FROM u WHERE id = 2", 1);
  EXPECT_EQ(L"two", check->GetField(0L).GetValue().ToString());
  EXPECT_EQ(21, check->GetField(1L).GetValue().ToInt32());

  // A row another connection changed meanwhile is still not found.
  ConnectionPtr other = Open(connectionString);
  other->Execute(L"UPDATE u SET qty = 99 WHERE id = 2", nullptr, kNoRecords);
  rs->GetField(L"qty").PutValue(_variant_t(99));
  try {
    rs->Update();
    ADD_FAILURE() << "a row changed meanwhile was updated";
  } catch (const _com_error& e) {
    EXPECT_EQ(E_FAIL, e.Error());
    // rfind at position 0 returns 0 only when the description starts with the text, so this checks
    // a prefix.
    EXPECT_EQ(0u, e.Description().rfind(L"Row cannot be located for updating", 0))
        << rz::ToUtf8(e.Description());
  }
}

TEST_P(OdbcServerTest, CapabilitiesSayWhatTheDriverDoes) {
  const provider::Capabilities& caps = conn->GetCapabilities();
  EXPECT_TRUE(caps.cancel);
  EXPECT_TRUE(caps.scrollable);
  // Neither server speaks SQL Server's dialect.
  EXPECT_FALSE(caps.sqlServerDialect);
  // The claim about batches is checked against what a two-statement batch really does, so either
  // outcome passes if the two agree.
  bool batchRan = true;
  try {
    RecordsetPtr rs = conn->Execute(L"SELECT 1 AS a; SELECT 2 AS b");
    EXPECT_EQ(1, rs->GetField(0L).GetValue().ToInt32());
  } catch (const _com_error&) {
    batchRan = false;
  }
  EXPECT_EQ(batchRan, caps.batches);
}

TEST_P(OdbcServerTest, AStatementPastItsTimeoutFailsAndTheConnectionGoesOn) {
  // connectionString ends with ';', so the timeout is appended as a pair of its own; a 5-second
  // sleep overruns the 1-second limit.
  ConnectionPtr quick = Open(connectionString + L"Command Timeout=1;");
  EXPECT_EQ(DB_E_ABORTLIMITREACHED, ErrorOf([&] { quick->Execute(rz::Format(Sql().sleep, 5)); }));
  EXPECT_EQ(7, quick->Execute(L"SELECT 7")->GetField(0L).GetValue().ToInt32());
}

TEST_P(OdbcServerTest, CancelStopsARunningStatementAndTheConnectionGoesOn) {
  std::atomic<bool> done{false};
  // Cancel is sent every 200 ms until Execute has returned.
  std::thread canceller([&] {
    // Cancel until the statement ended: one sent before it began does nothing.
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      conn->Cancel();
    }
  });
  const HRESULT hr = ErrorOf([&] { conn->Execute(rz::Format(Sql().sleep, 20)); });
  // done is set after Execute returns and the thread is joined before the checks, so Cancel is no
  // longer called while conn runs the next statement.
  done = true;
  canceller.join();
  EXPECT_EQ(DB_E_CANCELED, hr);
  EXPECT_EQ(7, conn->Execute(L"SELECT 7")->GetField(0L).GetValue().ToInt32());
}

TEST_P(OdbcServerTest, AConnectionTheServerEndsIsLostAndStaysLost) {
  // The connection's id on the server is read, and a second connection then ends it through the
  // dialect's kill form.
  const int id = conn->Execute(Sql().sessionId)->GetField(0L).GetValue().ToInt32();
  Open(connectionString)->Execute(rz::Format(Sql().kill, id));
  // Two attempts, so the second shows the connection is not reopened behind the caller.
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(RZ_E_CONNECTIONLOST, ErrorOf([&] { conn->Execute(L"SELECT 1"); })) << "attempt " << attempt;
  // A new connection still works, so only the ended one is lost.
  EXPECT_EQ(1, Open(connectionString)->Execute(L"SELECT 1")->GetField(0L).GetValue().ToInt32());
}

}  // namespace
