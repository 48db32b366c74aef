// Reading a 1,000,000-row result from the PostgreSQL server through the seam
// and the PostgreSQL provider, beside the same statement read with libpq's
// single-row mode (the reference: rows as the server makes them, nothing
// stored on either side).
//   *FirstBlock  from sending the statement to holding its first 30 rows
//   *Read1M      every row, in blocks of 1,000 rows
//   BM_LibpqHeldCursorFirstBlock  the first block of a cursor declared WITH
//                HOLD outside a transaction, which the server computes and
//                stores whole before the DECLARE returns
//   BM_LibpqCursorRead1M/scroll:0|1  every row through a cursor of the
//                server's, NO SCROLL or SCROLL, FETCH FORWARD 1000 at a time
//                in a READ ONLY transaction: what SCROLL costs
// The server comes from the tests' settings (RIZAVAZO_TEST_PG and
// RIZAVAZO_TEST_PG_ADMIN, printed by scripts/servers.sh env); without them
// the benchmarks skip. The rows are made once, in the database rz_bench_pgrows.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/data/ado/ConnectionString.h"
#include "bench/postgresql/PgBench.h"
#include "platform/text/Format.h"
#include "platform/text/WString.h"
#include "providers/postgresql/PgProvider.h"

namespace {

constexpr long kRows = 1000000;
constexpr long kFirst = 30;
constexpr long kBlock = 1000;
const wchar_t kDatabase[] = L"rz_bench_pgrows";
const wchar_t kQuery[] = L"SELECT id, name, born, score FROM bench_rows ORDER BY id";

using pgbench::Setting;

const std::wstring& Database();

// A libpq connection to the benchmark's database.
struct Libpq : pgbench::Libpq {
  Libpq() : pgbench::Libpq(Database()) {}
  using pgbench::Libpq::Libpq;
};

// The test login's connection string for the benchmark's database, made
// with its rows on first use; empty when no server is set.
const std::wstring& Database() {
  static const std::wstring text = []() -> std::wstring {
    const std::wstring test = Setting("RIZAVAZO_TEST_PG"), admin = Setting("RIZAVAZO_TEST_PG_ADMIN");
    if (test.empty() || admin.empty()) return {};
    const std::wstring user = ado::ConnectionString::Parse(test).Get(L"User ID").value_or(L"");
    auto connection = ado::Connection::Create();
    connection->Open(admin);
    if (connection
            ->Execute(std::wstring(L"SELECT COUNT(*) FROM pg_database WHERE datname = '") + kDatabase + L"'")
            ->GetField(0L)
            .GetValue()
            .ToInt32() == 0)
      connection->Execute(std::wstring(L"CREATE DATABASE ") + kDatabase + L" OWNER " + user, nullptr,
                          ado::adExecuteNoRecords);
    const std::wstring target = test + L";Database=" + kDatabase + L";";
    Libpq rows(target);
    PGresult* count = PQexec(rows.conn, "SELECT count(*) FROM bench_rows");
    const long have = PQresultStatus(count) == PGRES_TUPLES_OK ? std::atol(PQgetvalue(count, 0, 0)) : -1;
    PQclear(count);
    if (have != kRows) {
      rows.Run("DROP TABLE IF EXISTS bench_rows");
      rows.Run(
          "CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, name VARCHAR(40), born TIMESTAMP(3), score "
          "DOUBLE PRECISION)");
      rows.Run(("INSERT INTO bench_rows SELECT g, 'Name ' || (g::BIGINT * 7919 % " + std::to_string(kRows) +
                "), TIMESTAMP '1980-01-02 03:04:05' + g * INTERVAL '1 second', g / 3.0 "
                "FROM generate_series(0, " +
                std::to_string(kRows - 1) + ") g")
                   .c_str());
      rows.Run("ANALYZE bench_rows");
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

#define RZ_NEED_SERVER(state)                                                      \
  if (Database().empty()) {                                                        \
    (state).SkipWithError("RIZAVAZO_TEST_PG is not set (scripts/servers.sh env)"); \
    return;                                                                        \
  }

void BM_SeamFirstBlock(benchmark::State& state) {
  RZ_NEED_SERVER(state);
  auto connection = ado::Connection::Create();
  connection->Open(Database());
  for (auto _ : state) {
    auto recordset = OpenRows(connection, kFirst);
    CVariantArray2D rows = recordset->GetRows(kFirst);
    if (rows.Rows() != static_cast<size_t>(kFirst)) state.SkipWithError("a short first block");
    benchmark::DoNotOptimize(rows);
    state.PauseTiming();
    recordset->Close();
    state.ResumeTiming();
  }
}

void BM_SeamRead1M(benchmark::State& state) {
  RZ_NEED_SERVER(state);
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

// Sends the statement in single-row mode; reads `want` rows (all when 0);
// the count read.
long SingleRows(const Libpq& db, long want) {
  const std::string sql = rz::ToUtf8(kQuery);
  if (!PQsendQuery(db.conn, sql.c_str()) || !PQsetSingleRowMode(db.conn)) return -1;
  long rows = 0;
  while (want == 0 || rows < want) {
    PGresult* result = PQgetResult(db.conn);
    if (!result) break;
    const bool row = PQresultStatus(result) == PGRES_SINGLE_TUPLE;
    if (row) {
      Libpq::Touch(result, 0);
      ++rows;
    }
    PQclear(result);
    if (!row) break;
  }
  return rows;
}

// Reads what the statement still sends (a cancel would leave the server
// busy with the cancel's own connection when the next iteration starts).
void Drain(const Libpq& db) {
  while (PGresult* result = PQgetResult(db.conn)) PQclear(result);
}

void BM_LibpqSingleRowFirstBlock(benchmark::State& state) {
  RZ_NEED_SERVER(state);
  Libpq db;
  if (!db.Ok()) return state.SkipWithError("cannot connect");
  for (auto _ : state) {
    if (SingleRows(db, kFirst) != kFirst) state.SkipWithError("a short first block");
    state.PauseTiming();
    Drain(db);
    state.ResumeTiming();
  }
}

void BM_LibpqSingleRowRead1M(benchmark::State& state) {
  RZ_NEED_SERVER(state);
  Libpq db;
  if (!db.Ok()) return state.SkipWithError("cannot connect");
  for (auto _ : state) {
    if (SingleRows(db, 0) != kRows) state.SkipWithError("not every row was read");
    Drain(db);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LibpqHeldCursorFirstBlock(benchmark::State& state) {
  RZ_NEED_SERVER(state);
  Libpq db;
  if (!db.Ok()) return state.SkipWithError("cannot connect");
  const std::string declare = "DECLARE c SCROLL CURSOR WITH HOLD FOR " + rz::ToUtf8(kQuery);
  const std::string fetch = "FETCH FORWARD " + std::to_string(kFirst) + " FROM c";
  for (auto _ : state) {
    db.Run(declare.c_str());
    PGresult* result = PQexec(db.conn, fetch.c_str());
    if (PQntuples(result) != kFirst) state.SkipWithError("a short first block");
    PQclear(result);
    state.PauseTiming();
    db.Run("CLOSE c");
    state.ResumeTiming();
  }
}

void BM_LibpqCursorRead1M(benchmark::State& state) {
  RZ_NEED_SERVER(state);
  Libpq db;
  if (!db.Ok()) return state.SkipWithError("cannot connect");
  const std::string declare = std::string("DECLARE c ") + (state.range(0) ? "SCROLL" : "NO SCROLL") +
                              " CURSOR FOR " + rz::ToUtf8(kQuery);
  const std::string fetch = "FETCH FORWARD " + std::to_string(kBlock) + " FROM c";
  for (auto _ : state) {
    db.Run("BEGIN READ ONLY");
    db.Run(declare.c_str());
    long rows = 0;
    for (;;) {
      PGresult* result = PQexec(db.conn, fetch.c_str());
      const int count = PQntuples(result);
      for (int r = 0; r < count; ++r) Libpq::Touch(result, r);
      PQclear(result);
      rows += count;
      if (count < kBlock) break;
    }
    db.Run("COMMIT");
    if (rows != kRows) state.SkipWithError("not every row was read");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

// Each iteration reads the rest of the result untimed: a fixed count.
BENCHMARK(BM_LibpqSingleRowFirstBlock)->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeamFirstBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibpqHeldCursorFirstBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpqSingleRowRead1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeamRead1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpqCursorRead1M)->ArgName("scroll")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
