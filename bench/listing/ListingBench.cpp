// Listing benchmarks over generated sample databases of 10k, 100k and 1M
// studies, each beside the raw cost of the same SQL stepped through SQLite's
// C API in the same run, so that the overhead of the library shows as a
// ratio.
//
//   BM_RefreshFirstScreen/N  forced Refresh of a joined, filtered listing
//                            sorted on three columns (the indexed
//                            CreationTime first), through Seek(0)
//   BM_RawFirstScreen/N      the statements that refresh sent, as SQLite ran
//                            them after the dialect bridge: the counts and
//                            the names to their end, the data statement for
//                            its first block (64 rows)
//   BM_SeekHit, BM_SeekMiss  Seek inside and outside the row cache's window
//   BM_GetDataHit            GetData by logical column on the current row
//   BM_BuildSQL              data and count text of a listing with ten
//                            columns, five constraints and three sort columns
//   BM_NameSearch/<kind>/<text>/N
//                            the count statement of a Chinese name search on
//                            LastName through the SQLite provider: "initials"
//                            the condition as the initials search wrote it
//                            before the pinyin search (the name or its
//                            initials contain the text), "pinyin" as the
//                            library writes it now (full pinyin, the whole
//                            name, surname readings); the pinyin row carries
//                            "ratio_to_initials"
//
// Databases are generated once into $RIZAVAZO_BENCH_DATA (default: the
// build folder's bench data) and reused. RIZAVAZO_BENCH_SIZES overrides the
// sizes ("10000,100000,1000000"). Every figure is also a counter, so that
// --benchmark_format=json carries it: "s_per_op" (seconds per iteration),
// "rows" (rows under the filter), "statements", "ratio_to_raw" (on
// BM_RawFirstScreen, when the refresh of that size ran before it) and
// "rows_stepped" (rows the SQLite provider stepped in one refresh),
// "resident_rows" and "resident_bytes" (what open cursors hold afterwards).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/listing/ChineseSorting.h"
#include "RIZavazo/listing/QueryBuilder.h"
#include "RIZavazo/listing/RIZavazo.h"
#include "apps/host/Filter.h"
#include "apps/samplehost/SampleDatabase.h"
#include "apps/samplehost/SampleHost.h"
#include "bench/listing/BenchData.h"
#include "platform/text/WString.h"
#include "providers/sqlite/SqliteProvider.h"
#include "providers/sqlite/dialect/Dialect.h"

#ifndef RZ_BENCH_DATA_DIR
#define RZ_BENCH_DATA_DIR "bench-data"
#endif

using NMarvoCom::CGuid;

namespace {

constexpr int kFirstBlock = 64;  // rows the provider steps for a first block

}  // namespace

namespace {

using rzbench::Database;
using rzbench::Sizes;
using rzbench::StepAll;

using Listing = rzbench::FilteredListing;

// Time per iteration of the refresh of each size, for the raw benchmark's ratio.
std::map<int64_t, double>& RefreshSeconds() {
  static std::map<int64_t, double> seconds;
  return seconds;
}

void ReportPerOp(benchmark::State& state) {
  state.counters["s_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RefreshFirstScreen(benchmark::State& state, int64_t studies) {
  Listing listing(Database(studies));
  listing.lister.Refresh(true);  // warms the connection and the page cache
  if (listing.lister.GetRowCount() == 0) state.SkipWithError("the listing is empty");
  const uint64_t steppedBefore = sqlite_provider::RowsStepped();
  listing.lister.Refresh(true);
  const uint64_t stepped = sqlite_provider::RowsStepped() - steppedBefore;

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    listing.lister.Refresh(true);
    benchmark::DoNotOptimize(listing.lister.GetData(*listing.factory.LogicColumnId(L"LastName")));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (state.iterations() > 0)
    RefreshSeconds()[studies] = elapsed.count() / static_cast<double>(state.iterations());
  ReportPerOp(state);
  state.counters["rows"] = listing.lister.GetRowCount();
  state.counters["rows_stepped"] = static_cast<double>(stepped);
  // What the open data recordset holds after the last refresh: the blocks of
  // the first screen, not the listing.
  state.counters["resident_rows"] = static_cast<double>(sqlite_provider::ResidentRows());
  state.counters["resident_bytes"] = static_cast<double>(sqlite_provider::ResidentBytes());
}

}  // namespace

namespace {

void BM_RawFirstScreen(benchmark::State& state, int64_t studies) {
  const std::string path = Database(studies);
  // The statements one refresh sends, as the provider ran them.
  std::vector<std::string> statements;
  {
    Listing listing(path);
    ado::SetStatementListener([&](const std::wstring&, const std::wstring& providerSql) {
      statements.push_back(rz::ToUtf8(providerSql));
    });
    listing.lister.Refresh(true);
    ado::SetStatementListener({});
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the database");
    sqlite3_close(db);
    return;
  }
  sqlite_dialect::RegisterFunctions(db);
  const auto start = std::chrono::steady_clock::now();
  try {
    for (auto _ : state) {
      for (size_t i = 0; i < statements.size(); ++i)
        StepAll(db, statements[i], i + 1 == statements.size() ? kFirstBlock : -1);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  sqlite3_close(db);
  ReportPerOp(state);
  state.counters["statements"] = static_cast<double>(statements.size());
  const auto refresh = RefreshSeconds().find(studies);
  if (refresh != RefreshSeconds().end() && state.iterations() > 0 && elapsed.count() > 0)
    state.counters["ratio_to_raw"] =
        refresh->second / (elapsed.count() / static_cast<double>(state.iterations()));
}

// A refreshed listing of the smallest size for the row-cache benchmarks.
Listing& SmallListing() {
  static Listing* listing = [] {
    auto* l = new Listing(Database(Sizes().front()));
    l->lister.Refresh(true);
    return l;
  }();
  return *listing;
}

void BM_SeekHit(benchmark::State& state) {
  CRIZavazo& lister = SmallListing().lister;
  lister.Seek(10);  // loads rows 0..25 around it
  int row = 11;
  for (auto _ : state) {
    lister.Seek(row);
    row ^= 1;  // 11, 10, 11, ...: never the current row, always in the window
  }
  ReportPerOp(state);
}

void BM_SeekMiss(benchmark::State& state) {
  Listing& listing = SmallListing();
  const int rows = std::min(listing.lister.GetRowCount(), 4000);
  if (rows < 200) {
    state.SkipWithError("listing too short");
    return;
  }
  int row = 0;
  for (auto _ : state) {
    row = (row + 97) % rows;  // every seek lands outside the 31-row window
    listing.lister.Seek(row);
  }
  ReportPerOp(state);
}

void BM_GetDataHit(benchmark::State& state) {
  Listing& listing = SmallListing();
  listing.lister.Seek(3);
  const CGuid id = *listing.factory.LogicColumnId(L"LastName");
  for (auto _ : state) benchmark::DoNotOptimize(listing.lister.GetData(id));
  if (listing.lister.GetData(id)->IsEmpty()) state.SkipWithError("no value");
  ReportPerOp(state);
}

void BM_BuildSQL(benchmark::State& state) {
  samplehost::SampleListingFactory factory;
  rzhost::ConstraintPool pool;
  CDBColumnSet columns;
  for (const wchar_t* name : {L"LastName", L"FirstName", L"BirthDate", L"City", L"CreationTime", L"StudyName",
                              L"StudyType", L"StudyGroup", L"Reviewer", L"Diagnosis"})
    columns.AddColumnSet(factory.FindLogicColumn(name)->ColumnSet());
  CDBCompositeConstraint filter(CGuid::Create());
  for (const char* text : {"StudyGroup=1,2,3", "CreationTime@last:2:year", "Reviewer!=dr.ito,NULL",
                           "LastName~a", "Duration=600..3600"})
    filter.AddConstraint(rzhost::BuildFilter(rzhost::ParseFilter(text), factory, pool));
  CDBOrderSet order;
  for (const wchar_t* name : {L"StudyName", L"LastName", L"CreationTime"})
    order.ToggleSortOrder(factory.FindLogicColumn(name), CDBOrderSet::Ascending);
  CDBJoinStructure& joins = factory.GetDBStruct()->GetJoinStructure();
  size_t length = 0;
  for (auto _ : state) {
    CQueryBuilder builder(16, 150, &columns, &filter, &order, &joins, nullptr);
    const std::wstring data = builder.FormatSQLQuery(false);
    const std::wstring count = builder.FormatCOUNTQuery();
    length = data.size() + count.size();
    benchmark::DoNotOptimize(length);
  }
  ReportPerOp(state);
  state.counters["sql_chars"] = static_cast<double>(length);
}

// Seconds per count of the initials search, by text and size.
std::map<std::pair<std::string, int64_t>, double>& InitialsSeconds() {
  static std::map<std::pair<std::string, int64_t>, double> seconds;
  return seconds;
}

void BM_NameSearch(benchmark::State& state, bool pinyin, const char* text, int64_t studies) {
  ado::ConnectionPtr connection = ado::Connection::Create();
  connection->Open(samplehost::SampleConnectionString(Database(studies)));
  ChineseSorting sorting;
  for (const std::wstring& sql : {sorting.GetDropStatement(), sorting.GetCreateStatement(),
                                  sorting.GetGrantStatement(), sorting.GetTestStatement()})
    connection->Execute(sql);
  for (const std::wstring& sql : sorting.GetFurtherData().statements) connection->Execute(sql);
  for (const std::wstring& sql : sorting.GetFurtherStatements()) connection->Execute(sql);
  const std::wstring pattern = L"N'%" + rz::FromUtf8(text) + L"%'";
  std::wstring where;
  if (pinyin) {
    sorting.SetCreated(true);
    where = sorting.AdaptCondition(L"(tblPatient.LastName LIKE " + pattern + L")");
    sorting.SetCreated(false);
  } else {
    where = L"((tblPatient.LastName LIKE " + pattern +
            L" OR dbo.fnCHNGetPYFirstLetter(tblPatient.LastName) LIKE " + pattern + L"))";
  }
  const std::wstring count =
      L"SELECT COUNT(*) FROM (tblStudy LEFT OUTER JOIN tblPatient ON "
      L"tblStudy.PatientGUID=tblPatient.PatientGUID)\n"
      L"WHERE " +
      where + L"\n";
  int64_t found = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ado::RecordsetPtr rs = connection->Execute(count);
    found = rs->GetField(0L).GetValue().ToInt64();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double perOp = state.iterations() > 0 ? elapsed.count() / static_cast<double>(state.iterations()) : 0;
  ReportPerOp(state);
  state.counters["rows"] = static_cast<double>(found);
  if (!pinyin) {
    InitialsSeconds()[{text, studies}] = perOp;
  } else if (const auto it = InitialsSeconds().find({text, studies});
             it != InitialsSeconds().end() && it->second > 0) {
    state.counters["ratio_to_initials"] = perOp / it->second;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const int64_t n : Sizes()) {
    benchmark::RegisterBenchmark(("BM_RefreshFirstScreen/" + std::to_string(n)).c_str(),
                                 BM_RefreshFirstScreen, n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_RawFirstScreen/" + std::to_string(n)).c_str(), BM_RawFirstScreen, n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  rzbench::RegisterUserListings();
  for (const int64_t n : Sizes())
    for (const char* text : {"zw", "zhaowei"})
      for (const bool pinyin : {false, true})
        benchmark::RegisterBenchmark(("BM_NameSearch/" + std::string(pinyin ? "pinyin/" : "initials/") +
                                      text + "/" + std::to_string(n))
                                         .c_str(),
                                     BM_NameSearch, pinyin, text, n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
  benchmark::RegisterBenchmark("BM_SeekHit", BM_SeekHit);
  benchmark::RegisterBenchmark("BM_SeekMiss", BM_SeekMiss)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_GetDataHit", BM_GetDataHit);
  benchmark::RegisterBenchmark("BM_BuildSQL", BM_BuildSQL)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
