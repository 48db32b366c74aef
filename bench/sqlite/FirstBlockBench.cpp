// Opening a listing and reading its first block costs the same whatever the
// size of the result: the seam over the SQLite provider beside the same SQL
// stepped through SQLite's C API.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/text/WString.h"

namespace {

// id is the table's INTEGER PRIMARY KEY, which SQLite keeps its rows ordered by, so the first rows
// are returned without sorting the whole table.
const char kQuery[] = "SELECT id, v, name FROM t ORDER BY id";
constexpr long kBlock = 30;

// A database of n rows, generated once per size in a temporary folder.
const std::string& DatabaseOf(int64_t rows) {
  // Shared across all sizes: one temporary folder made on the first call, and a map from row count
  // to file, so each size is generated once per run.
  static std::string folder;
  static std::map<int64_t, std::string> paths;
  if (folder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "rz-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    // Removes the folder and its databases when the process exits; any error there is ignored.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
  }
  auto it = paths.find(rows);
  if (it != paths.end()) return it->second;
  const std::string path = folder + "/rows" + std::to_string(rows) + ".db";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // The recursive CTE yields x from 1 to rows. For x = 1000, v = 7000 % 1000 = 0 and name is 'name
  // 1000'.
  const std::string sql =
      "PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, name TEXT);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
      std::to_string(rows) + ") INSERT INTO t SELECT x, x * 7 % 1000, 'name ' || x FROM c;";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_close(db);
  // The returned reference points into a std::map node, which stays put as other sizes are added.
  return paths.emplace(rows, path).first->second;
}

void BM_OpenFirstBlock(benchmark::State& state) {
  // The database is made here, before the timed loop, so generating it is not measured.
  const std::string& path = DatabaseOf(state.range(0));
  ado::ConnectionPtr conn = ado::Connection::Create();
  conn->PutCursorLocation(ado::adUseClient);
  conn->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + rz::FromUtf8(path));
  ado::CommandPtr cmd = ado::Command::Create();
  cmd->PutCommandText(rz::FromUtf8(kQuery));
  cmd->PutPrepared(true);
  cmd->PutRefActiveConnection(conn);
  const _variant_t current(static_cast<int32_t>(ado::adBookmarkCurrent));
  for (auto _ : state) {
    ado::RecordsetPtr rs = ado::Recordset::Create();
    rs->PutCacheSize(50);
    rs->Open(cmd, ado::adOpenStatic, ado::adLockReadOnly, ado::adCmdText);
    // Reads up to kBlock rows starting at the current record, which is the first one right after
    // Open.
    CVariantArray2D block = rs->GetRows(kBlock, current);
    benchmark::DoNotOptimize(block.At(0, 0));
    rs->Close();
  }
}

void BM_RawFirstBlock(benchmark::State& state) {
  const std::string& path = DatabaseOf(state.range(0));
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kQuery, -1, &stmt, nullptr);
    // r < kBlock is tested before sqlite3_step, so a 31st row is never stepped. A shorter table
    // ends the loop when step stops returning SQLITE_ROW.
    for (long r = 0; r < kBlock && sqlite3_step(stmt) == SQLITE_ROW; ++r) {
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 2));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

// Each Arg becomes state.range(0), the row count passed to DatabaseOf.
BENCHMARK(BM_OpenFirstBlock)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawFirstBlock)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
