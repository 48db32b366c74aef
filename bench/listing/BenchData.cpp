/*
 * Provides the benchmarks with sample databases, generated once for each size into a data
 * directory and reused afterwards, and with a runner that prepares and steps each statement of an
 * SQL text in turn. A database is written under a ".partial" name and renamed only once generation
 * returns, so an interrupted run never leaves a file that later runs would take as complete.
 */
#include "bench/listing/BenchData.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/samplehost/SampleDatabase.h"

#ifndef RZ_BENCH_DATA_DIR
#define RZ_BENCH_DATA_DIR "bench-data"
#endif

namespace rzbench {
namespace {

// An unset or empty RIZAVAZO_BENCH_DATA falls back to RZ_BENCH_DATA_DIR.
std::string DataDir() {
  const char* dir = std::getenv("RIZAVAZO_BENCH_DATA");
  return dir && *dir ? dir : RZ_BENCH_DATA_DIR;
}

}  // namespace

// The database of `studies` studies (seed 1), generated on first use.
std::string Database(int64_t studies) {
  const std::string dir = DataDir();
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/studies-" + std::to_string(studies) + ".db";
  if (!std::filesystem::exists(path)) {
    const std::string partial = path + ".partial";
    samplehost::GeneratorOptions options;
    options.studies = studies;
    options.seed = 1;
    options.progress = samplehost::TerminalProgressBar("Generating " + std::to_string(studies) + " studies");
    samplehost::GenerateSampleDatabase(partial, options);
    std::filesystem::rename(partial, path);
  }
  return path;
}

void StepAll(sqlite3* db, const std::string& sql, int lastRows) {
  const char* tail = sql.c_str();
  while (tail && *tail) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, &stmt, &tail) != SQLITE_OK)
      throw std::runtime_error(std::string("raw statement: ") + sqlite3_errmsg(db));
    if (!stmt) continue;  // white space or a comment
    // A statement is last when only white space and semicolons follow it: in "SELECT 1; SELECT 2;"
    // the second is last.
    const bool last = !tail || !*tail || std::string(tail).find_first_not_of(" \t\r\n;") == std::string::npos;
    int rows = 0;
    // Only the last statement is cut short: with lastRows 0 it is prepared but never stepped, and
    // a negative lastRows steps it to its end.
    while ((!last || lastRows < 0 || rows < lastRows) && sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_type(stmt, 0));
      ++rows;
    }
    sqlite3_finalize(stmt);
  }
}

}  // namespace rzbench
