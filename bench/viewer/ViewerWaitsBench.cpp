// What a user of rizavazo-view waits for, each a whole operation of the
// viewer's session (the work of one request, without HTTP), on the sample
// databases of bench/listing (RIZAVAZO_BENCH_DATA, RIZAVAZO_BENCH_SIZES):
//
//   BM_ViewFirstRows/N        a refresh of the default listing until its
//                             first screen of rows is ready
//   BM_ViewCounts/N           a refresh until its counts are in
//   BM_ViewSort/<column>/N    a click on a column's head (the sort turns
//                             ascending, descending, ...) until the first
//                             screen of the new order
//   BM_ViewJump/<column>/N    a jump (scroll bar) to the row 60% down the
//                             listing sorted by the column, just refreshed
//   BM_ViewFind/N             finding a study (the one 60% down by
//                             CreationTime) in a listing just refreshed
//   BM_ViewNoMatch/N          a filter that keeps nothing, until the page
//                             knows it is empty
//
// Only the operation is timed; the refresh that puts the listing in place
// before a jump or a find is not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/samplehost/SampleHost.h"
#include "apps/view/Session.h"
#include "bench/listing/BenchData.h"
#include "platform/com/Guid.h"
#include "platform/resources/Resources.h"
#include "platform/text/WString.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kScreen = 50;  // rows the page asks for at once
const char* const kColumns[] = {"LastName",     "FirstName", "BirthDate",
                                "CreationTime", "StudyType", "Diagnosis"};

std::unique_ptr<rzview::Session> OpenSession(int64_t studies, const std::vector<std::string>& sort = {}) {
  rzhost::ListingOptions options;
  options.columns.assign(std::begin(kColumns), std::end(kColumns));
  options.columnsGiven = true;
  for (const std::string& column : sort) options.sorts.push_back({column, false});
  return std::make_unique<rzview::Session>(samplehost::SampleConnectionString(rzbench::Database(studies)),
                                           options, rz::kLangEnglish);
}

void Check(benchmark::State& state, const rzhost::Json& rows) {
  if (!rows.contains("rows")) state.SkipWithError("no rows in the answer");
}

int RowCount(rzview::Session& session) {
  for (;;) {
    const rzhost::Json state = session.State();
    if (state["countsReady"].get<bool>()) return state["count"].get<int>();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ViewFirstRows(benchmark::State& state, int64_t studies) {
  auto session = OpenSession(studies);
  for (auto _ : state) {
    const auto start = Clock::now();
    session->Refresh();
    Check(state, session->Rows(0, kScreen, std::nullopt));
    state.SetIterationTime(Seconds(start));
    RowCount(*session);  // the counts end before the next refresh starts
  }
}

void BM_ViewCounts(benchmark::State& state, int64_t studies) {
  auto session = OpenSession(studies);
  int rows = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    session->Refresh();
    rows = RowCount(*session);
    state.SetIterationTime(Seconds(start));
  }
  state.counters["rows"] = rows;
}

void BM_ViewSort(benchmark::State& state, const char* column, int64_t studies) {
  auto session = OpenSession(studies);
  session->Refresh();
  for (auto _ : state) {
    const auto start = Clock::now();
    session->ToggleSort(column);
    Check(state, session->Rows(0, kScreen, std::nullopt));
    state.SetIterationTime(Seconds(start));
    RowCount(*session);
  }
}

void BM_ViewJump(benchmark::State& state, const char* column, int64_t studies) {
  auto session = OpenSession(studies, {column});
  for (auto _ : state) {
    session->Refresh();
    const int rows = RowCount(*session);
    const auto start = Clock::now();
    Check(state, session->Rows(rows * 6 / 10, kScreen, std::nullopt));
    state.SetIterationTime(Seconds(start));
  }
}

void BM_ViewFind(benchmark::State& state, int64_t studies) {
  auto session = OpenSession(studies, {"CreationTime"});
  session->Refresh();
  const int rows = RowCount(*session);
  const rzhost::Json page = session->Rows(rows * 6 / 10, 1, std::nullopt);
  const auto target = NMarvoCom::CGuid::Parse(rz::FromUtf8(page["rows"][0]["guid"].get<std::string>()));
  if (!target) {
    state.SkipWithError("no study to find");
    return;
  }
  int found = -1;
  for (auto _ : state) {
    session->Refresh();
    RowCount(*session);
    const auto start = Clock::now();
    found = session->Find(*target);
    Check(state, session->Rows(found, kScreen, std::nullopt));
    state.SetIterationTime(Seconds(start));
  }
  if (found != rows * 6 / 10) state.SkipWithError("found the study at another row");
}

void BM_ViewNoMatch(benchmark::State& state, int64_t studies) {
  auto session = OpenSession(studies);
  session->Refresh();
  int rows = -1;
  for (auto _ : state) {
    const auto start = Clock::now();
    session->SetFilters({"LastName=Nobody-Has-This-Name"}, false);
    session->Refresh();
    rows = RowCount(*session);
    state.SetIterationTime(Seconds(start));
    session->SetFilters({}, false);
  }
  if (rows != 0) state.SkipWithError("the filter kept rows");
}

template <class... Args>
void Register(const std::string& name, void (*function)(benchmark::State&, Args...), Args... args) {
  benchmark::RegisterBenchmark(name.c_str(), function, args...)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}

}  // namespace

int main(int argc, char** argv) {
  for (const int64_t n : rzbench::Sizes()) {
    const std::string size = "/" + std::to_string(n);
    Register("BM_ViewFirstRows" + size, BM_ViewFirstRows, n);
    Register("BM_ViewCounts" + size, BM_ViewCounts, n);
    for (const char* column : kColumns) {
      Register("BM_ViewSort/" + std::string(column) + size, BM_ViewSort, column, n);
      Register("BM_ViewJump/" + std::string(column) + size, BM_ViewJump, column, n);
    }
    Register("BM_ViewFind" + size, BM_ViewFind, n);
    Register("BM_ViewNoMatch" + size, BM_ViewNoMatch, n);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
