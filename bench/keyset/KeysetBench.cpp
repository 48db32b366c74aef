// Moving through a listing already on the screen: the SQLite provider's
// keyset cursor against rows held in memory.
//
//   BM_RandomReadsAfterPass/N  after one pass over the whole listing, 1000
//                              Seeks to random rows (and a value of each);
//                              rows the provider no longer keeps are read
//                              back by key
//   BM_RandomReadsInMemory/N   the same 1000 reads over rows the provider
//                              still keeps in memory (the last 16,384 rows
//                              passed): the reference of the first
//   BM_ScreenUpAfterJump/N     one screen (40 rows) up after a jump from the
//                              top to 40% of a freshly refreshed listing
//   BM_FindPassedRow/N         GetItemIndex of the study at 90% of the
//                              listing, after one pass
//
// Qt 6's QSqlQueryModel on the same statement at 1M studies (242,674 rows):
// 1000 random reads 7.4 s with 172 MiB resident, since it keeps every row.
// Counters: "key_bytes" (the keysets), "resident_bytes" (blocks kept),
// "rss_mib", "rss_anon_mib" and "rss_file_mib" (the process, from
// /proc/self/status, after the pass; file pages are SQLite's memory map).
//
// Databases are those of bench_listing ($RIZAVAZO_BENCH_DATA, generated on
// first use); RIZAVAZO_BENCH_SIZES picks the sizes (default 100000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RIZavazo/listing/RIZavazo.h"
#include "apps/host/Filter.h"
#include "apps/samplehost/SampleDatabase.h"
#include "apps/samplehost/SampleHost.h"
#include "bench/listing/BenchData.h"
#include "providers/sqlite/SqliteProvider.h"

using NMarvoCom::CGuid;

namespace {

constexpr int kReads = 1000;
constexpr int kScreen = 40;
constexpr int kKeptRows = 256 * 64;  // what a cursor of the provider keeps

std::vector<int64_t> Sizes() { return rzbench::Sizes("100000"); }
using rzbench::Database;

// The filtered, joined listing of bench_listing (no custom-field column).
struct Listing : rzbench::FilteredListing {
  explicit Listing(const std::string& path) : FilteredListing(path) { lister.Refresh(true); }

  // Seeks every row once, front to back.
  void Walk() {
    for (int row = 0; row < lister.GetRowCount(); ++row) lister.Seek(row);
  }
  const _variant_t& Value(int row) {
    lister.Seek(row);
    return *lister.GetData(*factory.LogicColumnId(L"LastName"));
  }
};

// A listing walked once, kept for all benchmarks of its size.
Listing& Walked(int64_t studies) {
  static std::map<int64_t, std::unique_ptr<Listing>> listings;
  auto& listing = listings[studies];
  if (!listing) {
    listing = std::make_unique<Listing>(Database(studies));
    listing->Walk();
  }
  return *listing;
}

double StatusMiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  return 0;
}

void Memory(benchmark::State& state) {
  state.counters["key_bytes"] = static_cast<double>(sqlite_provider::KeyBytes());
  state.counters["resident_bytes"] = static_cast<double>(sqlite_provider::ResidentBytes());
  state.counters["rss_mib"] = StatusMiB("VmRSS");
  state.counters["rss_anon_mib"] = StatusMiB("RssAnon");
  state.counters["rss_file_mib"] = StatusMiB("RssFile");
}

void RandomReads(benchmark::State& state, int64_t studies, bool inMemory) {
  Listing& listing = Walked(studies);
  const int rows = listing.lister.GetRowCount();
  if (rows < 2 * kKeptRows) {
    state.SkipWithError("listing too short");
    return;
  }
  const int first = inMemory ? rows - kKeptRows + 64 : 0;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(first, rows - 64);
  std::vector<int> targets(kReads);
  for (int& target : targets) target = pick(random);
  const uint64_t byKey = sqlite_provider::RowsReadByKey();
  for (auto _ : state)
    for (int target : targets) benchmark::DoNotOptimize(listing.Value(target));
  state.counters["rows"] = rows;
  state.counters["rows_read_by_key"] =
      static_cast<double>(sqlite_provider::RowsReadByKey() - byKey) / static_cast<double>(state.iterations());
  Memory(state);
}

void BM_RandomReadsAfterPass(benchmark::State& state, int64_t studies) { RandomReads(state, studies, false); }
void BM_RandomReadsInMemory(benchmark::State& state, int64_t studies) { RandomReads(state, studies, true); }

void BM_ScreenUpAfterJump(benchmark::State& state, int64_t studies) {
  const std::string path = Database(studies);
  double jumpSeconds = 0;
  for (auto _ : state) {
    Listing listing(path);  // a fresh refresh: nothing passed yet
    const int target = listing.lister.GetRowCount() * 2 / 5;
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(listing.Value(target));
    jumpSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t stepped = sqlite_provider::RowsStepped();
    start = std::chrono::steady_clock::now();
    for (int row = target - 1; row >= target - kScreen; --row) benchmark::DoNotOptimize(listing.Value(row));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["rows_stepped_going_up"] = static_cast<double>(sqlite_provider::RowsStepped() - stepped);
  }
  state.counters["jump_s"] = jumpSeconds / static_cast<double>(state.iterations());
}

void BM_FindPassedRow(benchmark::State& state, int64_t studies) {
  Listing& listing = Walked(studies);
  const int target = listing.lister.GetRowCount() * 9 / 10;
  listing.lister.Seek(target);
  const CDBColumn* key = listing.factory.FindDBColumn(L"StudyGUID");
  const std::optional<CGuid> guid = CGuid::Parse(listing.lister.GetData(key)->ToString());
  if (!guid) {
    state.SkipWithError("no study key");
    return;
  }
  listing.lister.Seek(0);
  int found = -1;
  const uint64_t stepped = sqlite_provider::RowsStepped();
  for (auto _ : state) found = listing.lister.GetItemIndex(key, *guid);
  if (found != target) state.SkipWithError("found another row");
  state.counters["rows_stepped"] = static_cast<double>(sqlite_provider::RowsStepped() - stepped);
  Memory(state);
}

}  // namespace

int main(int argc, char** argv) {
  for (const int64_t n : Sizes()) {
    const std::string size = "/" + std::to_string(n);
    benchmark::RegisterBenchmark(("BM_RandomReadsAfterPass" + size).c_str(), BM_RandomReadsAfterPass, n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark(("BM_RandomReadsInMemory" + size).c_str(), BM_RandomReadsInMemory, n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark(("BM_FindPassedRow" + size).c_str(), BM_FindPassedRow, n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark(("BM_ScreenUpAfterJump" + size).c_str(), BM_ScreenUpAfterJump, n)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
