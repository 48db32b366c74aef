// Reading a million rows from a real database server through the seam and
// the ODBC provider, beside the same reads with the driver's own ODBC API:
// the ratio of each BM_Seam* to its BM_Raw* is the cost of the seam and the
// provider (goal: at most 1.3).
//   *Read1M     every row of a 1,000,000-row result, in blocks of 1,000 rows
//   *Window     the row cache's read at a random position of that result,
//               opened once: 31 rows on a recordset whose cache is 50 rows
//               (the raw read: one block of 50 rows there)
// The server comes from the tests' settings (RIZAVAZO_TEST_ODBC and
// RIZAVAZO_TEST_ODBC_ADMIN, printed by scripts/servers.sh env); without them
// the benchmarks skip. The rows are made once, in the database rz_bench_rows.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/data/ado/ConnectionString.h"
#include "platform/text/WString.h"

namespace {

constexpr long kRows = 1000000;
constexpr long kBlock = 1000;
constexpr long kCache = 50;   // the row cache's recordsets
constexpr long kWindow = 31;  // the row cache's window: 15 rows each side of the row
const wchar_t kDatabase[] = L"rz_bench_rows";
const wchar_t kQuery[] = L"SELECT id, name, born, score FROM bench_rows ORDER BY id";

std::wstring Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? rz::FromUtf8(value) : std::wstring();
}

bool Postgres() { return rz::ToLower(Setting("RIZAVAZO_TEST_ODBC")).find(L"psqlodbc") != std::wstring::npos; }

// The test login's connection string for the benchmark's database, made
// with its rows on first use; empty when no server is set.
const std::wstring& Database() {
  static const std::wstring text = []() -> std::wstring {
    const std::wstring test = Setting("RIZAVAZO_TEST_ODBC"), admin = Setting("RIZAVAZO_TEST_ODBC_ADMIN");
    if (test.empty() || admin.empty()) return {};
    const std::wstring user = ado::ConnectionString::Parse(test).Get(L"UID").value_or(L"");
    auto connection = ado::Connection::Create();
    connection->Open(admin);
    const std::wstring target = test + L";Database=" + kDatabase + L";";
    if (Postgres()) {
      if (connection
              ->Execute(std::wstring(L"SELECT COUNT(*) FROM pg_database WHERE datname = '") + kDatabase +
                        L"'")
              ->GetField(0L)
              .GetValue()
              .ToInt32() == 0)
        connection->Execute(std::wstring(L"CREATE DATABASE ") + kDatabase + L" OWNER " + user, nullptr, 0x81);
    } else {
      connection->Execute(std::wstring(L"CREATE DATABASE IF NOT EXISTS ") + kDatabase, nullptr, 0x81);
      connection->Execute(std::wstring(L"GRANT ALL ON ") + kDatabase + L".* TO '" + user + L"'@'127.0.0.1'",
                          nullptr, 0x81);
    }
    auto rows = ado::Connection::Create();
    rows->Open(target + L"Command Timeout=600");
    long have = -1;
    try {
      have = rows->Execute(L"SELECT COUNT(*) FROM bench_rows")->GetField(0L).GetValue().ToInt32();
    } catch (const _com_error&) {
    }
    if (have != kRows) {
      if (have >= 0) rows->Execute(L"DROP TABLE bench_rows", nullptr, 0x81);
      if (Postgres()) {
        rows->Execute(
            L"CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, name VARCHAR(40), born TIMESTAMP, score "
            L"DOUBLE "
            L"PRECISION)",
            nullptr, 0x81);
        rows->Execute(rz::Format(L"INSERT INTO bench_rows SELECT g, 'Name ' || (g::BIGINT * 7919 %% %d), "
                                 L"TIMESTAMP '1980-01-02 03:04:05' + g * INTERVAL '1 second', g / 3.0 "
                                 L"FROM generate_series(0, %d) g",
                                 static_cast<int>(kRows), static_cast<int>(kRows - 1)),
                      nullptr, 0x81);
      } else {
        rows->Execute(
            L"CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, name VARCHAR(40), born DATETIME, score "
            L"DOUBLE)",
            nullptr, 0x81);
        rows->Execute(rz::Format(L"INSERT INTO bench_rows SELECT seq, CONCAT('Name ', seq * 7919 %% %d), "
                                 L"TIMESTAMP '1980-01-02 03:04:05' + INTERVAL seq SECOND, seq / 3.0 "
                                 L"FROM seq_0_to_%d",
                                 static_cast<int>(kRows), static_cast<int>(kRows - 1)),
                      nullptr, 0x81);
      }
    }
    return target;
  }();
  return text;
}

ado::RecordsetPtr OpenRows(const ado::ConnectionPtr& connection, long cacheSize) {
  auto command = ado::Command::Create();
  command->PutCommandText(kQuery);
  command->PutRefActiveConnection(connection);
  auto recordset = ado::Recordset::Create();
  recordset->PutCacheSize(cacheSize);
  recordset->Open(command, ado::adOpenStatic, ado::adLockReadOnly, ado::adCmdText);
  return recordset;
}

void BM_SeamRead1M(benchmark::State& state) {
  if (Database().empty())
    return state.SkipWithError("RIZAVAZO_TEST_ODBC is not set (scripts/servers.sh env)");
  auto connection = ado::Connection::Create();
  connection->Open(Database());
  for (auto _ : state) {
    auto recordset = OpenRows(connection, kBlock);
    long rows = 0;
    while (!recordset->IsEOF()) {
      CVariantArray2D block = recordset->GetRows(kBlock);
      rows += static_cast<long>(block.Rows());
      benchmark::DoNotOptimize(block);
    }
    if (rows != kRows) state.SkipWithError("not every row was read");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SeamWindow(benchmark::State& state) {
  if (Database().empty())
    return state.SkipWithError("RIZAVAZO_TEST_ODBC is not set (scripts/servers.sh env)");
  auto connection = ado::Connection::Create();
  connection->Open(Database());
  auto recordset = OpenRows(connection, kCache);
  std::mt19937 random(7);
  std::uniform_int_distribution<long> position(0, kRows - kCache);
  const _variant_t first(static_cast<int32_t>(ado::adBookmarkFirst));
  for (auto _ : state) {
    recordset->Move(position(random), first);
    CVariantArray2D window = recordset->GetRows(kWindow);
    if (window.Rows() != static_cast<size_t>(kWindow)) state.SkipWithError("a short window");
    benchmark::DoNotOptimize(window);
  }
}

// The same through the driver's own API: a static cursor, the same columns
// bound as the provider binds them, blocks of the same size.
class RawReader {
 public:
  explicit RawReader(SQLULEN rowsetSize) : m_size(rowsetSize) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
    SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
    const std::u16string text = rz::ToUtf16(Database());
    m_ok = SQL_SUCCEEDED(SQLDriverConnectW(m_dbc, nullptr, (SQLWCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                           nullptr, SQL_DRIVER_NOPROMPT));
    m_ids.resize(rowsetSize);
    m_names.resize(rowsetSize * 82);
    m_born.resize(rowsetSize);
    m_scores.resize(rowsetSize);
    for (auto& i : m_indicators) i.resize(rowsetSize);
  }
  ~RawReader() {
    Close();
    SQLDisconnect(m_dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, m_env);
  }
  bool Ok() const { return m_ok; }

  void Open() {
    SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_stmt);
    SQLSetStmtAttr(m_stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    const std::u16string sql = rz::ToUtf16(kQuery);
    SQLExecDirectW(m_stmt, (SQLWCHAR*)sql.c_str(), SQL_NTS);
    SQLSetStmtAttr(m_stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(m_stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(m_size), 0);
    SQLSetStmtAttr(m_stmt, SQL_ATTR_ROWS_FETCHED_PTR, &m_fetched, 0);
    SQLBindCol(m_stmt, 1, SQL_C_SBIGINT, m_ids.data(), 0, m_indicators[0].data());
    SQLBindCol(m_stmt, 2, SQL_C_WCHAR, m_names.data(), 82 * sizeof(SQLWCHAR), m_indicators[1].data());
    SQLBindCol(m_stmt, 3, SQL_C_TYPE_TIMESTAMP, m_born.data(), 0, m_indicators[2].data());
    SQLBindCol(m_stmt, 4, SQL_C_DOUBLE, m_scores.data(), 0, m_indicators[3].data());
  }
  void Close() {
    if (m_stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
    m_stmt = SQL_NULL_HSTMT;
  }
  // Rows fetched; 0 at the end.
  SQLULEN Fetch(SQLSMALLINT orientation, SQLLEN offset) {
    m_fetched = 0;
    if (!SQL_SUCCEEDED(SQLFetchScroll(m_stmt, orientation, offset))) return 0;
    benchmark::DoNotOptimize(m_ids.data());
    benchmark::DoNotOptimize(m_names.data());
    return m_fetched;
  }

 private:
  SQLULEN m_size;
  SQLHENV m_env = SQL_NULL_HENV;
  SQLHDBC m_dbc = SQL_NULL_HDBC;
  SQLHSTMT m_stmt = SQL_NULL_HSTMT;
  bool m_ok = false;
  SQLULEN m_fetched = 0;
  std::vector<SQLBIGINT> m_ids;
  std::vector<SQLWCHAR> m_names;
  std::vector<SQL_TIMESTAMP_STRUCT> m_born;
  std::vector<double> m_scores;
  std::vector<SQLLEN> m_indicators[4];
};

void BM_RawRead1M(benchmark::State& state) {
  if (Database().empty())
    return state.SkipWithError("RIZAVAZO_TEST_ODBC is not set (scripts/servers.sh env)");
  RawReader reader(kBlock);
  if (!reader.Ok()) return state.SkipWithError("cannot connect");
  for (auto _ : state) {
    reader.Open();
    long rows = 0;
    while (const SQLULEN n = reader.Fetch(SQL_FETCH_NEXT, 0)) rows += static_cast<long>(n);
    reader.Close();
    if (rows != kRows) state.SkipWithError("not every row was read");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RawWindow(benchmark::State& state) {
  if (Database().empty())
    return state.SkipWithError("RIZAVAZO_TEST_ODBC is not set (scripts/servers.sh env)");
  RawReader reader(kCache);
  if (!reader.Ok()) return state.SkipWithError("cannot connect");
  reader.Open();
  std::mt19937 random(7);
  std::uniform_int_distribution<long> position(0, kRows - kCache);
  for (auto _ : state)
    if (reader.Fetch(SQL_FETCH_ABSOLUTE, position(random) + 1) != static_cast<SQLULEN>(kCache))
      state.SkipWithError("a short window");
}

}  // namespace

// CPU is the whole process's: the provider makes its driver calls on a
// thread of the connection. Where other work shares the machine, compare
// the medians of interleaved repetitions:
//   bench_odbc --benchmark_filter='Read1M|Window' --benchmark_repetitions=5
//              --benchmark_enable_random_interleaving=true
BENCHMARK(BM_RawRead1M)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SeamRead1M)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_RawWindow)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SeamWindow)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
