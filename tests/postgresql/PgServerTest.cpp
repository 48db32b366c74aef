// The PostgreSQL provider on a real server (RIZAVAZO_TEST_PG): values both
// ways, results read in blocks through server-side cursors, columns and
// updates, transactions, cancel, timeouts and a lost connection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cwctype>
#include <fstream>
#include <set>
#include <thread>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/com/ComError.h"
#include "platform/text/Format.h"
#include "platform/text/WString.h"
#include "providers/postgresql/PgCatalog.h"
#include "providers/postgresql/PgCursor.h"
#include "providers/postgresql/PgProvider.h"
#include "tests/postgresql/PgTestSupport.h"
#include "tests/support/ServerControl.h"
#include "tests/support/TempFolder.h"

using ado::provider::IConnection;
using ado::provider::ICursor;
using ado::provider::ParamBinding;

namespace {

using rz_test::ErrorOf;

ParamBinding Param(ado::DataTypeEnum type, _variant_t value) {
  ParamBinding binding;
  binding.type = type;
  binding.value = std::move(value);
  return binding;
}

class PgServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pg_test::NoServer().empty()) GTEST_SKIP() << pg_test::NoServer();
    database = pg_test::NewDatabase();
    conn = Open();
  }
  std::unique_ptr<IConnection> Open(const std::wstring& extra = L"") {
    return provider.Open(database + extra, L"", L"");
  }
  // PostgreSQL's own text, past the dialect bridge: tables of the server's
  // types that SQL Server's dialect has no name for.
  void Native(const std::string& sql) const {
    pg_provider::PgSession::Connect(pg_provider::LibpqKeywords(database, L"", L""), {})->Exec(L"test", sql);
  }
  static long Exec(IConnection& c, const std::wstring& sql, const std::vector<ParamBinding>& params = {}) {
    long affected = -2;
    auto cursor = c.Prepare(sql)->Execute(params, false, &affected);
    EXPECT_EQ(nullptr, cursor) << rz::ToUtf8(sql);
    return affected;
  }
  static std::unique_ptr<ICursor> Query(IConnection& c, const std::wstring& sql, bool updatable = false,
                                        const std::vector<ParamBinding>& params = {}) {
    auto cursor = c.Prepare(sql)->Execute(params, updatable, nullptr);
    EXPECT_NE(nullptr, cursor) << rz::ToUtf8(sql);
    return cursor;
  }
  static std::vector<_variant_t> Rows(ICursor& cursor, size_t first, size_t count) {
    std::vector<_variant_t> out;
    cursor.Fetch(first, count, out);
    return out;
  }

  pg_provider::PgProvider provider;
  std::wstring database;
  std::unique_ptr<IConnection> conn;
};

TEST_F(PgServer, ValuesRoundTripWithTheirTypes) {
  Native(
      "CREATE TABLE v (i2 SMALLINT, i4 INTEGER, i8 BIGINT, n NUMERIC(10,2), f DOUBLE PRECISION, t TEXT, "
      "vc VARCHAR(20), b BOOLEAN, ts TIMESTAMP(3), d DATE, u UUID)");
  EXPECT_EQ(1, Exec(*conn, L"INSERT INTO v VALUES (?, ?, 9000000000, 12.5, 0.25, ?, ?, TRUE, ?, ?, ?)",
                    {Param(ado::adSmallInt, _variant_t(static_cast<int16_t>(-3))),
                     Param(ado::adInteger, _variant_t(static_cast<int32_t>(70000))),
                     Param(ado::adBSTR, _variant_t(L"it's; \"quoted\" 中文")),
                     Param(ado::adBSTR, _variant_t::Null()),
                     Param(ado::adDBTimeStamp, _variant_t::Date(45000.5 + 0.123 / 86400)),
                     Param(ado::adBSTR, _variant_t(L"2001-02-03")),
                     Param(ado::adBSTR, _variant_t(L"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"))}));
  auto cursor = Query(*conn, L"SELECT * FROM v");
  const std::vector<_variant_t> row = Rows(*cursor, 0, 1);
  ASSERT_EQ(11u, row.size());
  EXPECT_EQ(_variant_t(static_cast<int16_t>(-3)), row[0]);
  EXPECT_EQ(_variant_t(static_cast<int32_t>(70000)), row[1]);
  EXPECT_EQ(_variant_t(9000000000LL), row[2]);
  EXPECT_EQ(_variant_t(12.5), row[3]);
  EXPECT_EQ(_variant_t(0.25), row[4]);
  EXPECT_EQ(_variant_t(L"it's; \"quoted\" 中文"), row[5]);
  EXPECT_TRUE(row[6].IsNull());
  EXPECT_EQ(_variant_t(true), row[7]);
  ASSERT_EQ(VT_DATE, row[8].vt());
  EXPECT_EQ("2023-03-15 12:00:00.123", pg_provider::TimestampText(row[8].date()));
  EXPECT_EQ("2001-02-03 00:00:00.000", pg_provider::TimestampText(row[9].date()));
  EXPECT_EQ(_variant_t(L"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), row[10]);
  const VARTYPE declared[] = {VT_I2,   VT_I4,   VT_I8,   VT_R8,   VT_R8,  VT_BSTR,
                              VT_BSTR, VT_BOOL, VT_DATE, VT_DATE, VT_BSTR};
  for (size_t i = 0; i < std::size(declared); ++i)
    EXPECT_EQ(declared[i], cursor->Column(i).declaredType) << i;
  // A text parameter is compared as the column's type (uuid here), an
  // integer one as an integer.
  auto found = Query(*conn, L"SELECT i4 FROM v WHERE u = ? AND i2 = ?", false,
                     {Param(ado::adBSTR, _variant_t(L"6f9619ff-8b86-d011-b42d-00c04fc964ff")),
                      Param(ado::adSmallInt, _variant_t(static_cast<int16_t>(-3)))});
  EXPECT_EQ(1u, found->RowCount());
}

TEST_F(PgServer, ResultsAreReadInBlocksAtAnyPosition) {
  constexpr size_t kRows = 5000;
  auto cursor = Query(*conn, L"SELECT g, 'row ' || g FROM generate_series(1, 5000) g ORDER BY g");
  auto rowAt = [&](size_t row) {
    const std::vector<_variant_t> values = Rows(*cursor, row, 1);
    return values.empty() ? -1 : values[0].ToInt32();
  };
  // Forward across blocks, back to the start, a jump ahead and one past the end.
  std::vector<_variant_t> values = Rows(*cursor, 0, 1500);
  ASSERT_EQ(3000u, values.size());
  EXPECT_EQ(1500, values[2 * 1499].ToInt32());
  EXPECT_EQ(_variant_t(L"row 1500"), values[2 * 1499 + 1]);
  EXPECT_EQ(1, rowAt(0));
  EXPECT_EQ(4001, rowAt(4000));
  EXPECT_EQ(-1, rowAt(7000));
  EXPECT_EQ(kRows, cursor->RowCount());
  EXPECT_EQ(2, rowAt(1));
  EXPECT_EQ(kRows, Rows(*cursor, 4990, 100).size() / 2 + 4990);
  // A second result of the same connection reads between the first's blocks.
  auto other = Query(*conn, L"SELECT 'x' UNION ALL SELECT 'y'");
  EXPECT_EQ(3000, rowAt(2999));
  EXPECT_EQ(_variant_t(L"y"), Rows(*other, 1, 1).at(0));
  EXPECT_EQ(2u, other->RowCount());
  auto empty = Query(*conn, L"SELECT g FROM generate_series(1, 0) g");
  EXPECT_EQ(0u, empty->RowCount());
  EXPECT_TRUE(Rows(*empty, 0, 10).empty());
  EXPECT_EQ(1u, empty->ColumnCount());
  // Closed results leave no transaction open on the server.
  cursor.reset();
  other.reset();
  const wchar_t* kOpen =
      L"SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state LIKE 'idle in%'";
  EXPECT_EQ(0, Rows(*Query(*Open(), kOpen), 0, 1).at(0).ToInt32());
}

// A sorted read-only result whose rows carry a key jumps far through its
// keys and reads the block by key: the rows must be those that reading on
// from the first row gives, ties included, and keys that do not single out
// one row each (NULL, or a key that rows share) leave the rows' own cursor
// to serve the jump.
TEST_F(PgServer, AFarJumpGivesTheRowsThatReadingOnGives) {
  Native(
      "CREATE TABLE k (id VARCHAR(38) PRIMARY KEY, grp INTEGER, label TEXT);"
      "INSERT INTO k SELECT '{' || upper(md5(g::text)::uuid::text) || '}', g % 7, 'k' || g "
      "FROM generate_series(1, 3000) g;"
      "CREATE TABLE b (id INTEGER PRIMARY KEY, note TEXT);"
      "INSERT INTO b SELECT g, 'b' || g FROM generate_series(1, 3000) g WHERE g % 10 <> 0");
  struct Case {
    const wchar_t* name;
    const wchar_t* sql;
  };
  const Case cases[] = {
      {L"ties, descending", L"SELECT grp, label, id FROM k ORDER BY grp DESC"},
      {L"ties, ascending, by expression", L"SELECT label, id, grp FROM k ORDER BY grp % 3, label > 'k2'"},
      {L"no order of its own",
       L"SELECT k.label, k.id, g.n FROM k LEFT JOIN (SELECT id, count(*) AS n FROM k GROUP BY id) g ON g.id "
       L"= k.id"},
      {L"a key missing from some rows",
       L"SELECT g.n, b.id, b.note FROM generate_series(1, 3000) g(n) LEFT JOIN b ON b.id = g.n ORDER BY g.n"},
      {L"a key that rows share",
       L"SELECT g.n, b.id FROM generate_series(1, 3000) g(n) "
       L"JOIN b ON b.id = CASE WHEN g.n > 2900 THEN g.n - 2900 + 1 ELSE g.n END ORDER BY g.n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rz::ToUtf8(c.name));
    auto stepped = Query(*conn, c.sql);
    const size_t columns = stepped->ColumnCount();
    // Read on block after block from the first row.
    std::vector<_variant_t> all;
    for (size_t first = 0; stepped->Fetch(first, 100, all) == 100; first += 100) {
    }
    const size_t total = all.size() / columns;
    ASSERT_GT(total, 2500u);
    auto jumped = Query(*conn, c.sql);
    for (size_t first : {size_t{1500}, total - 30, size_t{10}, size_t{2000}, size_t{1600}}) {
      const std::vector<_variant_t> rows = Rows(*jumped, first, 40);
      const size_t expected = std::min<size_t>(40, total - first);
      ASSERT_EQ(expected * columns, rows.size()) << first;
      for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(all[first * columns + i], rows[i]) << first << " " << i;
    }
    EXPECT_TRUE(Rows(*jumped, total + 5000, 10).empty());
    EXPECT_EQ(total, jumped->RowCount());
  }
}

// A find by a GUID key reads the keys alone and gives the row's place; on
// another column the caller searches the rows.
TEST_F(PgServer, AFindByTheKeyGivesTheRowsPlace) {
  Native(
      "CREATE TABLE k (id VARCHAR(38) PRIMARY KEY, grp INTEGER);"
      "INSERT INTO k SELECT '{' || upper(md5(g::text)::uuid::text) || '}', g % 7 FROM generate_series(1, "
      "20000) g");
  auto cursor = Query(*conn, L"SELECT grp, id FROM k ORDER BY grp");
  std::vector<_variant_t> all;
  auto stepped = Query(*conn, L"SELECT grp, id FROM k ORDER BY grp");
  for (size_t first = 0; stepped->Fetch(first, 1000, all) == 1000; first += 1000) {
  }
  ASSERT_EQ(40000u, all.size());
  const size_t at = 15321;
  std::wstring guid = all[2 * at + 1].bstrVal();
  // Compared by the digits: braces and letter case do not matter.
  std::wstring bare = guid.substr(1, 36);
  for (wchar_t& ch : bare) ch = static_cast<wchar_t>(std::towlower(ch));
  size_t row = 0;
  EXPECT_EQ(ICursor::FindStatus::kFound, cursor->FindEqual(1, _variant_t(bare), 100, &row));
  EXPECT_EQ(at, row);
  EXPECT_EQ(_variant_t(guid), Rows(*cursor, row, 1).at(1));
  EXPECT_EQ(ICursor::FindStatus::kNotFound, cursor->FindEqual(1, _variant_t(guid), at + 1, &row));
  EXPECT_EQ(ICursor::FindStatus::kUnsupported, cursor->FindEqual(0, _variant_t(guid), 0, &row));
  EXPECT_EQ(ICursor::FindStatus::kUnsupported, cursor->FindEqual(1, _variant_t(L"not a guid"), 0, &row));
  EXPECT_EQ(20000u, cursor->RowCount());
}

TEST_F(PgServer, AnOpenResultKeepsItsSnapshotWhileTheConnectionWrites) {
  Exec(*conn, L"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  Exec(*conn, L"INSERT INTO t SELECT g, 'n' || g FROM generate_series(1, 300) g");
  auto cursor = Query(*conn, L"SELECT id FROM t ORDER BY id");
  EXPECT_EQ(1, Rows(*cursor, 0, 1).at(0).ToInt32());
  // Written while the result is open: committed at once for others, and
  // not seen by the open result.
  EXPECT_EQ(300, Exec(*conn, L"DELETE FROM t"));
  auto other = Open();
  EXPECT_EQ(0u, Query(*other, L"SELECT id FROM t")->RowCount());
  // The connection's next results see it, on a read connection used before or not.
  EXPECT_EQ(0u, Query(*conn, L"SELECT id FROM t")->RowCount());
  Exec(*conn, L"INSERT INTO t VALUES (1, 'again')");
  EXPECT_EQ(1u, Query(*conn, L"SELECT id FROM t")->RowCount());
  EXPECT_EQ(300u, cursor->RowCount());
  EXPECT_EQ(300, Rows(*cursor, 299, 1).at(0).ToInt32());
}

TEST_F(PgServer, ALargeResultIsComputedOnlyAsFarAsItIsRead) {
  // Row 150,000 fails: a result computed whole before its first block
  // would fail at once.
  Native("CREATE TABLE big AS SELECT n FROM generate_series(1, 200000) n");
  auto cursor = Query(*conn, L"SELECT n, 1 / (n - 150000) AS x FROM big");
  EXPECT_EQ(1, Rows(*cursor, 0, 1).at(0).ToInt32());
  EXPECT_EQ(100001, Rows(*cursor, 100000, 1).at(0).ToInt32());
  EXPECT_EQ(3, Rows(*cursor, 2, 1).at(0).ToInt32());
  std::wstring text;
  EXPECT_EQ(E_FAIL, ErrorOf([&] { Rows(*cursor, 149990, 100); }, &text));
  EXPECT_NE(std::wstring::npos, text.find(L"22012")) << rz::ToUtf8(text);
  // So does its count, which reads to the end on the server.
  auto counted = Query(*conn, L"SELECT n, 1 / (n - 150000) AS x FROM big");
  EXPECT_NE(S_OK, ErrorOf([&] { counted->RowCount(); }));
  // The connection goes on.
  EXPECT_EQ(200000, Rows(*Query(*conn, L"SELECT count(*) FROM big"), 0, 1).at(0).ToInt32());
}

TEST_F(PgServer, TemporaryTablesAndChangesOfTablesBesideOpenResults) {
  Exec(*conn, L"CREATE TABLE t (id INTEGER PRIMARY KEY)");
  Exec(*conn, L"INSERT INTO t SELECT g FROM generate_series(1, 1000) g");
  // Only the connection that made them sees its temporary tables.
  Exec(*conn, L"SELECT id INTO #picked FROM t WHERE id <= 100");
  Exec(*conn, L"CREATE TEMPORARY TABLE scratch (k INTEGER)");
  Exec(*conn, L"INSERT INTO scratch SELECT id FROM t WHERE id <= 70");
  EXPECT_EQ(100u, Query(*conn, L"SELECT id FROM #picked")->RowCount());
  EXPECT_EQ(70u, Query(*conn, L"SELECT p.id FROM #picked p JOIN Scratch s ON s.k = p.id")->RowCount());
  // A change of a table an open result reads waits for no result of the
  // same connection (it would wait for ever): what they hold stays readable.
  auto timed = Open(L"Command Timeout=20;");
  auto open = Query(*timed, L"SELECT id FROM t ORDER BY id");
  ASSERT_EQ(64u, Rows(*open, 0, 64).size());
  Exec(*timed, L"ALTER TABLE t ADD extra INT");
  Exec(*timed, L"DROP TABLE t");
  EXPECT_EQ(1000u, open->RowCount());
  EXPECT_EQ(900, Rows(*open, 899, 1).at(0).ToInt32());
}

TEST_F(PgServer, ResultsStayOnTheConnectionWhenTheServerRefusesAnother) {
  Native("CREATE TABLE big AS SELECT n FROM generate_series(1, 1000) n");
  std::string name;
  for (const auto& [key, value] : pg_provider::LibpqKeywords(database, L"", L""))
    if (key == "dbname") name = value;
  Exec(*provider.Open(pg_test::AdminString(), L"", L""),
       rz::Format(L"ALTER DATABASE %s CONNECTION LIMIT 1", rz::FromUtf8(name)));
  auto cursor = Query(*conn, L"SELECT n FROM big ORDER BY n");
  EXPECT_EQ(500, Rows(*cursor, 499, 1).at(0).ToInt32());
  EXPECT_EQ(1000u, cursor->RowCount());
}

TEST_F(PgServer, AQueryThatWritesKeepsWhatItWrote) {
  Native(
      "CREATE TABLE noted (n INTEGER); CREATE FUNCTION note() RETURNS INTEGER LANGUAGE sql AS "
      "'INSERT INTO noted VALUES (1) RETURNING 1'");
  // Read-only or updatable, the writes of the functions it calls last.
  for (const bool updatable : {false, true}) {
    const int before = Rows(*Query(*conn, L"SELECT count(*) FROM noted"), 0, 1).at(0).ToInt32();
    EXPECT_EQ(1, Rows(*Query(*conn, L"SELECT note()", updatable), 0, 1).at(0).ToInt32());
    EXPECT_EQ(before + 1, Rows(*Query(*Open(), L"SELECT count(*) FROM noted"), 0, 1).at(0).ToInt32());
  }
}

TEST_F(PgServer, CancelAndTimeoutStopAReadAtAnyBlock) {
  // Row 200 sleeps: the blocks before it come, the one with it is stopped,
  // and the result reads on where it can.
  const wchar_t* kSlow = L"SELECT g, CASE WHEN g = 200 THEN pg_sleep(30) END FROM generate_series(1, 300) g";
  {
    auto cursor = Query(*conn, kSlow);
    EXPECT_EQ(129, Rows(*cursor, 128, 64).at(0).ToInt32());
    std::atomic<bool> done{false};
    std::thread canceller([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        conn->Cancel();
      }
    });
    const HRESULT hr = ErrorOf([&] { Rows(*cursor, 192, 64); });
    done = true;
    canceller.join();
    EXPECT_EQ(DB_E_CANCELED, hr);
    EXPECT_EQ(11, Rows(*cursor, 10, 1).at(0).ToInt32());
  }
  auto timed = Open(L"Command Timeout=1;");
  auto cursor = Query(*timed, kSlow);
  EXPECT_EQ(DB_E_ABORTLIMITREACHED, ErrorOf([&] { Rows(*cursor, 192, 64); }));
  EXPECT_EQ(101, Rows(*cursor, 100, 1).at(0).ToInt32());
  for (IConnection* c : {conn.get(), timed.get()}) EXPECT_EQ(1u, Query(*c, L"SELECT 1")->RowCount());
}

TEST_F(PgServer, ColumnsNameTheirTableAndKey) {
  Exec(*conn, L"CREATE TABLE parent (id INTEGER, code TEXT, name TEXT, PRIMARY KEY (id, code))");
  Exec(*conn, L"CREATE TEMPORARY TABLE scratch (k INTEGER PRIMARY KEY)");
  auto cursor =
      Query(*conn, L"SELECT p.name AS label, p.code, p.id, p.id + 1 AS next, s.k FROM parent p, scratch s");
  const struct {
    const wchar_t* name;
    const wchar_t* table;
    const wchar_t* column;
    bool key;
  } expected[] = {{L"label", L"parent", L"name", false},
                  {L"code", L"parent", L"code", true},
                  {L"id", L"parent", L"id", true},
                  {L"next", L"", L"", false},
                  {L"k", L"scratch", L"k", true}};
  ASSERT_EQ(std::size(expected), cursor->ColumnCount());
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& column = cursor->Column(i);
    EXPECT_EQ(expected[i].name, column.name);
    EXPECT_EQ(expected[i].table, column.baseTable) << i;
    EXPECT_EQ(expected[i].column, column.baseColumn) << i;
    EXPECT_EQ(expected[i].key, column.isKey) << i;
  }
}

TEST_F(PgServer, TheCatalogAnswersTheBridgeWithColumnTypes) {
  Native("CREATE TABLE \"Patients\" (\"ID\" UUID, name VARCHAR(40), born TIMESTAMP(3), n INTEGER)");
  Exec(*conn, L"CREATE TEMPORARY TABLE \"#work\" (id SMALLINT)");
  Exec(*conn, L"CREATE TEMPORARY TABLE plain (id BIGINT)");
  auto session = pg_provider::PgSession::Connect(pg_provider::LibpqKeywords(database, L"", L""), {});
  session->Exec(L"test", "CREATE TEMPORARY TABLE \"#work\" (id TEXT)");
  session->Exec(L"test", "CREATE TEMPORARY TABLE plain (id BOOLEAN)");
  pg_provider::PgCatalog catalog(session);
  const struct {
    const char* table;
    const char* column;
    const char* type;
  } cases[] = {
      {"Patients", "ID", "uuid"},
      {"patients", "id", "uuid"},
      {"PATIENTS", "Name", "character varying(40)"},
      {"Patients", "born", "timestamp(3) without time zone"},
      {"Patients", "n", "integer"},
      {"Patients", "missing", ""},
      {"NoSuchTable", "id", ""},
      // This session's temporary tables, with the '#' in their name or not;
      // never another session's.
      {"#work", "id", "text"},
      {"#plain", "id", "boolean"},
      {"#Patients", "ID", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.type, catalog.ColumnType(c.table, c.column)) << c.table << "." << c.column;
  // Known answers are kept until the catalog is told tables changed.
  session->Exec(L"test", "ALTER TABLE \"Patients\" ALTER COLUMN n TYPE BIGINT");
  EXPECT_EQ("integer", catalog.ColumnType("Patients", "n"));
  catalog.Forget();
  EXPECT_EQ("bigint", catalog.ColumnType("Patients", "n"));
}

TEST_F(PgServer, UpdatesWriteTheRowByItsKeyAndValues) {
  Exec(*conn, L"CREATE TABLE [Mixed Case] (id INT PRIMARY KEY, name NVARCHAR(MAX), seen DATETIME)");
  Exec(*conn, L"INSERT INTO \"Mixed Case\" VALUES (1, 'a', NULL), (2, 'b', '2020-01-01 10:00:00.250')");
  auto cursor = Query(*conn, L"SELECT id, name, seen FROM \"Mixed Case\" ORDER BY id", true);
  cursor->Update(1, {{1, _variant_t(L"B?")}, {2, _variant_t::Date(45000.0)}});
  EXPECT_EQ(_variant_t(L"B?"), Rows(*cursor, 1, 1).at(1));
  cursor->Update(0, {{1, _variant_t::Null()}});
  auto check = Query(*Open(), L"SELECT name, seen FROM \"Mixed Case\" ORDER BY id");
  const std::vector<_variant_t> rows = Rows(*check, 0, 2);
  EXPECT_TRUE(rows[0].IsNull());
  EXPECT_EQ(_variant_t(L"B?"), rows[2]);
  EXPECT_EQ("2023-03-15 00:00:00.000", pg_provider::TimestampText(rows[3].date()));

  // Changed by someone else since it was read: found no more, nothing written.
  Exec(*Open(), L"UPDATE \"Mixed Case\" SET name = 'other' WHERE id = 2");
  EXPECT_EQ(E_FAIL, ErrorOf([&] { cursor->Update(1, {{1, _variant_t(L"mine")}}); }));
  EXPECT_EQ(1u, Query(*conn, L"SELECT 1 FROM \"Mixed Case\" WHERE name = 'other'")->RowCount());
  // An expression, and a result not opened for updates.
  auto sum = Query(*conn, L"SELECT id, id + 1 AS next FROM \"Mixed Case\"", true);
  EXPECT_NE(S_OK, ErrorOf([&] { sum->Update(0, {{1, _variant_t(static_cast<int32_t>(5))}}); }));
  auto readOnly = Query(*conn, L"SELECT id, name FROM \"Mixed Case\"");
  EXPECT_NE(S_OK, ErrorOf([&] { readOnly->Update(0, {{1, _variant_t(L"x")}}); }));
}

TEST_F(PgServer, UpdatesInATransactionBelongToIt) {
  Exec(*conn, L"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  Exec(*conn, L"INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  auto cursor = Query(*conn, L"SELECT id, name FROM t ORDER BY id", true);
  conn->BeginTransaction();
  cursor->Update(0, {{1, _variant_t(L"changed")}});
  // A conflict fails that update alone; the transaction goes on.
  Exec(*Open(), L"UPDATE t SET name = 'theirs' WHERE id = 2");
  EXPECT_EQ(E_FAIL, ErrorOf([&] { cursor->Update(1, {{1, _variant_t(L"mine")}}); }));
  EXPECT_EQ(_variant_t(L"changed"), Rows(*Query(*conn, L"SELECT name FROM t WHERE id = 1"), 0, 1).at(0));
  conn->RollbackTransaction();
  EXPECT_EQ(_variant_t(L"a"), Rows(*Query(*conn, L"SELECT name FROM t WHERE id = 1"), 0, 1).at(0));
}

TEST_F(PgServer, RowsAffectedAndBatches) {
  EXPECT_EQ(-1, Exec(*conn, L"CREATE TABLE t (id INTEGER)"));
  EXPECT_EQ(3, Exec(*conn, L"INSERT INTO t VALUES (1), (2), (3)"));
  EXPECT_EQ(2, Exec(*conn, L"UPDATE t SET id = id * 10 WHERE id > 1"));
  EXPECT_EQ(0, Exec(*conn, L"DELETE FROM t WHERE id = 99"));
  // A statement that returns rows but cannot be a server-side cursor.
  auto returned = Query(*conn, L"INSERT INTO t VALUES (4), (5) RETURNING id");
  EXPECT_EQ(2u, returned->RowCount());
  EXPECT_EQ(5, Rows(*returned, 1, 1).at(0).ToInt32());
  long affected = -2;
  auto cursor = conn->Prepare(L"SELECT id FROM t ORDER BY id")->Execute({}, false, &affected);
  EXPECT_EQ(-1, affected);
  EXPECT_EQ(5u, cursor->RowCount());
}

TEST_F(PgServer, TransactionsCommitAndRollBack) {
  Exec(*conn, L"CREATE TABLE t (id INTEGER PRIMARY KEY)");
  conn->BeginTransaction();
  EXPECT_EQ(E_FAIL, ErrorOf([&] { conn->BeginTransaction(); }));
  Exec(*conn, L"INSERT INTO t VALUES (1)");
  auto other = Open();
  EXPECT_EQ(0u, Query(*other, L"SELECT id FROM t")->RowCount());
  conn->CommitTransaction();
  EXPECT_EQ(1u, Query(*other, L"SELECT id FROM t")->RowCount());

  // A result opened in a transaction that rolls back stays readable.
  conn->BeginTransaction();
  Exec(*conn, L"INSERT INTO t SELECT g FROM generate_series(2, 500) g");
  auto inside = Query(*conn, L"SELECT id FROM t ORDER BY id");
  EXPECT_EQ(1, Rows(*inside, 0, 1).at(0).ToInt32());
  conn->RollbackTransaction();
  EXPECT_EQ(500u, inside->RowCount());
  EXPECT_EQ(250, Rows(*inside, 249, 1).at(0).ToInt32());
  EXPECT_EQ(1u, Query(*conn, L"SELECT id FROM t")->RowCount());
  EXPECT_EQ(E_FAIL, ErrorOf([&] { conn->CommitTransaction(); }));

  // A failed statement is undone alone, as on SQL Server; the transaction
  // goes on.
  conn->BeginTransaction();
  Exec(*conn, L"INSERT INTO t VALUES (7)");
  EXPECT_NE(S_OK, ErrorOf([&] { Exec(*conn, L"INSERT INTO t VALUES (1)"); }));
  EXPECT_NE(S_OK, ErrorOf([&] { Query(*conn, L"SELECT nothing FROM t"); }));
  Exec(*conn, L"INSERT INTO t VALUES (8)");
  conn->CommitTransaction();
  EXPECT_EQ(3u, Query(*conn, L"SELECT id FROM t")->RowCount());

  // A transaction whose reading failed cannot commit, and the rows of the
  // result that failed are an error, never a short result.
  conn->BeginTransaction();
  Exec(*conn, L"INSERT INTO t VALUES (9)");
  auto failing = Query(*conn, L"SELECT 1 / (g - 100) FROM generate_series(1, 200) g");
  EXPECT_NE(S_OK, ErrorOf([&] { Rows(*failing, 64, 64); }));
  EXPECT_EQ(E_FAIL, ErrorOf([&] { conn->CommitTransaction(); }));
  EXPECT_EQ(E_FAIL, ErrorOf([&] { failing->RowCount(); }));
  EXPECT_EQ(3u, Query(*conn, L"SELECT id FROM t")->RowCount());
}

TEST_F(PgServer, ASnapshotScopeReadsOneMomentAndSurvivesFailedStatements) {
  Exec(*conn, L"CREATE TABLE t (id INTEGER PRIMARY KEY)");
  Exec(*conn, L"INSERT INTO t SELECT g FROM generate_series(1, 100) g");
  auto writer = Open();
  conn->BeginSnapshot();
  conn->BeginSnapshot();  // nested: the outer scope stands
  auto rows = Query(*conn, L"SELECT id FROM t ORDER BY id");
  Exec(*writer, L"INSERT INTO t VALUES (101)");
  EXPECT_NE(S_OK, ErrorOf([&] { Query(*conn, L"SELECT nothing FROM t"); }));
  EXPECT_EQ(100, Rows(*Query(*conn, L"SELECT count(*) FROM t"), 0, 1).at(0).ToInt32());
  conn->EndSnapshot();
  EXPECT_EQ(100u, rows->RowCount());  // held past the scope's end
  EXPECT_EQ(100, Rows(*rows, 99, 1).at(0).ToInt32());
  EXPECT_EQ(101, Rows(*Query(*conn, L"SELECT count(*) FROM t"), 0, 1).at(0).ToInt32());
  conn->EndSnapshot();  // no scope open: nothing to do
  // A transaction begun in a scope takes it over.
  conn->BeginSnapshot();
  conn->BeginTransaction();
  Exec(*conn, L"DELETE FROM t");
  conn->EndSnapshot();
  EXPECT_EQ(101u, Query(*writer, L"SELECT id FROM t")->RowCount());
  conn->RollbackTransaction();
  EXPECT_EQ(101u, Query(*conn, L"SELECT id FROM t")->RowCount());
}

// In a snapshot scope, queries go to read connections until the scope
// writes what they would not see; its own temporary tables are not that.
TEST_F(PgServer, ASnapshotScopeReadsBesideItsTemporaryTables) {
  Exec(*conn, L"CREATE TABLE t (id INTEGER PRIMARY KEY)");
  auto backend = [&] { return Rows(*Query(*conn, L"SELECT pg_backend_pid()"), 0, 1).at(0).ToInt32(); };
  conn->BeginTransaction();
  const int own = backend();
  conn->RollbackTransaction();
  conn->BeginSnapshot();
  EXPECT_NE(own, backend());
  Exec(*conn, L"IF OBJECT_ID('TempDB..#picked','U') IS NOT NULL DROP TABLE #picked");
  Exec(*conn, L"SELECT id INTO #picked FROM t");
  Exec(*conn, L"INSERT INTO #picked VALUES (7)");
  EXPECT_NE(own, backend());
  EXPECT_EQ(1u, Query(*conn, L"SELECT id FROM #picked")->RowCount());
  Exec(*conn, L"INSERT INTO t VALUES (1)");
  EXPECT_EQ(own, backend());
  EXPECT_EQ(1u, Query(*conn, L"SELECT id FROM t")->RowCount());
  conn->EndSnapshot();
}

// Counts and pick lists are read whole on a read connection; a pick list
// longer than that is read through a cursor after all, in the same snapshot.
TEST_F(PgServer, CountsAndPickListsGiveTheirRowsReadWholeOrNot) {
  const int over = pg_provider::PgCursor::kWholeRows + 10;
  Native("CREATE TABLE many AS SELECT n, n % 3 AS k FROM generate_series(1, " + std::to_string(over) + ") n");
  auto writer = Open();
  conn->BeginSnapshot();
  Exec(*writer, L"INSERT INTO many VALUES (0, 7)");
  EXPECT_EQ(over, Rows(*Query(*conn, L"SELECT COUNT(*) FROM many"), 0, 1).at(0).ToInt32());
  auto few = Query(*conn, L"SELECT DISTINCT k FROM many ORDER BY k DESC");
  EXPECT_EQ(3u, few->RowCount());
  EXPECT_EQ(2, Rows(*few, 0, 1).at(0).ToInt32());
  EXPECT_EQ(0, Rows(*few, 2, 1).at(0).ToInt32());
  auto all = Query(*conn, L"SELECT DISTINCT n FROM many ORDER BY n");
  EXPECT_EQ(static_cast<size_t>(over), all->RowCount());
  EXPECT_EQ(over, Rows(*all, static_cast<size_t>(over) - 1, 1).at(0).ToInt32());
  EXPECT_EQ(1, Rows(*all, 0, 1).at(0).ToInt32());
  conn->EndSnapshot();
  EXPECT_EQ(4u, Query(*conn, L"SELECT DISTINCT k FROM many")->RowCount());
}

// Where a unique key compares under a nondeterministic collation, every
// connection plans without hash joins and hash aggregates.
TEST_F(PgServer, HashPlansAreOffWhereKeysCompareWithoutCase) {
  auto settings = [&](ado::provider::IConnection& c) {
    const std::wstring query =
        L"SELECT current_setting('enable_hashjoin') || current_setting('enable_hashagg')";
    c.BeginTransaction();  // on the connection itself
    const std::wstring own = Rows(*Query(c, query), 0, 1).at(0).ToString();
    c.RollbackTransaction();
    return own + L"/" + Rows(*Query(c, query), 0, 1).at(0).ToString();  // on a read connection
  };
  EXPECT_EQ(L"onon/onon", settings(*conn));
  Native("CREATE TABLE k (id varchar(38) COLLATE rz_ci PRIMARY KEY)");
  EXPECT_EQ(L"offoff/offoff", settings(*Open()));
}

TEST_F(PgServer, ErrorsSayWhatFailedAndNeverTheSecret) {
  std::wstring text;
  EXPECT_EQ(DB_E_ERRORSINCOMMAND, ErrorOf([&] { Query(*conn, L"SELECT FROM WHERE"); }, &text));
  EXPECT_NE(std::wstring::npos, text.find(L"42601")) << rz::ToUtf8(text);
  EXPECT_EQ(E_FAIL, ErrorOf([&] { provider.Open(database + L"Password=Wr0ngS3cret;", L"", L""); }, &text));
  EXPECT_EQ(std::wstring::npos, text.find(L"Wr0ngS3cret")) << rz::ToUtf8(text);
  EXPECT_NE(std::wstring::npos, text.find(L"password")) << rz::ToUtf8(text);
  EXPECT_EQ(E_FAIL, ErrorOf([&] { provider.Open(database + L"Database=rz_no_such_db;", L"", L""); }));
  // Still usable after errors.
  EXPECT_EQ(1u, Query(*conn, L"SELECT 1")->RowCount());
}

TEST_F(PgServer, CancelStopsTheRunningStatementAndKeepsTheConnection) {
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      conn->Cancel();
    }
  });
  const HRESULT hr = ErrorOf([&] { Query(*conn, L"SELECT pg_sleep(30)"); });
  done = true;
  canceller.join();
  EXPECT_EQ(DB_E_CANCELED, hr);
  conn->Cancel();  // nothing runs: no effect on what comes next
  EXPECT_EQ(1u, Query(*conn, L"SELECT 1")->RowCount());
}

TEST_F(PgServer, CommandTimeoutStopsTheStatementAndKeepsTheConnection) {
  auto timed = Open(L"Command Timeout=1;");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(DB_E_ABORTLIMITREACHED, ErrorOf([&] { Query(*timed, L"SELECT pg_sleep(20)"); }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(1u, Query(*timed, L"SELECT 1")->RowCount());
}

TEST_F(PgServer, AConnectionTheServerEndedIsLostForEveryLaterCall) {
  Native("CREATE TABLE big AS SELECT n FROM generate_series(1, 1000) n");
  auto open = Query(*conn, L"SELECT n FROM big");
  ASSERT_EQ(64u, Rows(*open, 0, 64).size());
  // The server ends every session of the database: the main connection's
  // and those the results read on.
  std::string name;
  for (const auto& [key, value] : pg_provider::LibpqKeywords(database, L"", L""))
    if (key == "dbname") name = value;
  auto admin = provider.Open(pg_test::AdminString(), L"", L"");
  Query(*admin,
        rz::Format(L"SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = '%s'",
                   rz::FromUtf8(name)));
  EXPECT_EQ(RZ_E_CONNECTIONLOST, ErrorOf([&] { Rows(*open, 500, 10); }));
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(RZ_E_CONNECTIONLOST, ErrorOf([&] { Query(*conn, L"SELECT 1"); })) << attempt;
  EXPECT_EQ(RZ_E_CONNECTIONLOST, ErrorOf([&] { conn->BeginTransaction(); }));
}

TEST_F(PgServer, AnIdleReadConnectionTheServerEndedIsReplaced) {
  // A transaction's statements run on the connection itself.
  conn->BeginTransaction();
  const int main = Rows(*Query(*conn, L"SELECT pg_backend_pid()"), 0, 1).at(0).ToInt32();
  conn->CommitTransaction();
  EXPECT_EQ(1u, Query(*conn, L"SELECT 1")->RowCount());  // leaves a read connection idle
  std::string name;
  for (const auto& [key, value] : pg_provider::LibpqKeywords(database, L"", L""))
    if (key == "dbname") name = value;
  auto admin = provider.Open(pg_test::AdminString(), L"", L"");
  EXPECT_EQ(1u, Query(*admin, rz::Format(L"SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                                         L"WHERE datname = '%s' AND pid <> %d",
                                         rz::FromUtf8(name), main))
                    ->RowCount());
  EXPECT_EQ(2u, Query(*conn, L"SELECT 1 UNION ALL SELECT 2")->RowCount());
}

TEST_F(PgServer, AServiceFileAndAPasswordFileOfLibpqLogOn) {
  // What a DBA gives a workstation: a service that names the server and the
  // database, and a password file (mode 0600) that libpq reads itself.
  const auto keywords = pg_provider::LibpqKeywords(database, L"", L"");
  auto value = [&](const std::string& key) {
    for (const auto& [k, v] : keywords)
      if (k == key) return v;
    return std::string();
  };
  rz_test::TempFolder folder("pgservice");
  const std::string services = folder.File("pg_service.conf");
  const std::string passwords = folder.File("pgpass");
  std::ofstream(services) << "[rz_clinic]\nhost=" << value("host") << "\nport=" << value("port")
                          << "\ndbname=" << value("dbname") << "\nuser=" << value("user")
                          << "\nsslmode=disable\n";
  std::ofstream(passwords) << value("host") << ":" << value("port") << ":*:" << value("user") << ":"
                           << value("password") << "\n";
  chmod(passwords.c_str(), 0600);
  setenv("PGSERVICEFILE", services.c_str(), 1);
  auto c =
      provider.Open(L"Provider=PostgreSQL;Service=rz_clinic;passfile=" + rz::FromUtf8(passwords), L"", L"");
  unsetenv("PGSERVICEFILE");
  EXPECT_EQ(_variant_t(rz::FromUtf8(value("dbname"))),
            Rows(*Query(*c, L"SELECT current_database()"), 0, 1).at(0));
}

TEST_F(PgServer, ConnectionsOpenTogether) {
  // Each open prepares the database (the bridge's setup) and reads from it
  // at once with the others.
  std::vector<std::thread> threads;
  std::atomic<int> opened{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      try {
        auto c = Open();
        if (Query(*c, L"SELECT 1")->RowCount() == 1) ++opened;
      } catch (const _com_error& e) {
        ADD_FAILURE() << rz::ToUtf8(e.Description());
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(8, opened.load());
}

TEST_F(PgServer, ThroughTheSeam) {
  // Connection::Open finds the provider by the string, and recordsets work
  // over it as over every provider.
  ado::ConnectionPtr c = ado::Connection::Create();
  c->PutCursorLocation(ado::adUseClient);
  c->Open(database);
  c->Execute(L"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(10))", nullptr, ado::adExecuteNoRecords);
  c->Execute(L"INSERT INTO t VALUES (1, 'a'), (2, 'b')", nullptr, ado::adExecuteNoRecords);
  ado::RecordsetPtr rs = c->Execute(L"SELECT id, name FROM t ORDER BY id DESC");
  EXPECT_EQ(2, rs->GetField(0L).GetValue().ToInt32());
  rs->MoveNext();
  EXPECT_EQ(L"a", rs->GetField(1L).GetValue().ToString());
}

TEST_F(PgServer, LeftoverDatabasesOfEndedProcessesAreDropped) {
  // A pid that no longer runs: a child's, reaped.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::wstring dead = rz::Format(L"rz_pg%d_", static_cast<int>(child));
  const std::wstring alive = rz::Format(L"rz_pg%d_", static_cast<int>(getppid()));
  const std::set<std::wstring> dropped = {dead + L"1", dead + L"22"};
  const std::set<std::wstring> kept = {dead + L"1x", dead, alive + L"1", L"x" + dead + L"1"};
  ado::ConnectionPtr admin = ado::Connection::Create();
  admin->Open(pg_test::AdminString());
  const auto names = [&] {
    std::set<std::wstring> out;
    ado::RecordsetPtr rs = admin->Execute(L"SELECT datname FROM pg_database");
    for (; !rs->IsEOF(); rs->MoveNext()) out.insert(rs->GetField(0L).GetValue().ToString());
    return out;
  };
  for (const auto* set : {&dropped, &kept})
    for (const std::wstring& name : *set)
      admin->Execute(L"CREATE DATABASE " + name, nullptr, ado::adExecuteNoRecords);
  pg_test::DropLeftoverDatabases();
  const std::set<std::wstring> after = names();
  for (const std::wstring& name : dropped) EXPECT_EQ(0u, after.count(name)) << rz::ToUtf8(name);
  for (const std::wstring& name : kept) {
    EXPECT_EQ(1u, after.count(name)) << rz::ToUtf8(name);
    admin->Execute(L"DROP DATABASE " + name, nullptr, ado::adExecuteNoRecords);
  }
}

}  // namespace
