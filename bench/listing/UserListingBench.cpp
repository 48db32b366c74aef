// The listings users run with rizavazo-list, each beside hand-written SQLite
// statements that return the same rows, stepped through SQLite's C API in
// the same run:
//
//   BM_User/<listing>/N   forced Refresh of the listing as rizavazo-list sets
//                         it up (default columns, Diagnosis included), then
//                         the rows it prints: the first screen, a deep page
//                         (row 60% down, CreationTime sort) or a found study
//   BM_Hand/<listing>/N   the hand-written statements: both counts and the
//                         names to their end, the data statement to the end
//                         of the rows printed
//   BM_Best/<listing>/N   the best statements a careful engineer writes for
//                         the same counts, names and rows printed, in their
//                         own shape: one count where the filter is none,
//                         names of the patients that have a study, custom
//                         fields driven from the values' index, a deep page's
//                         keys first and its 20 rows read by key
//
// Listings: default (no filter), cf-filter (Diagnosis~epi), three-sort
// (LastName~o, CreationTime desc, LastName, FirstName), deep-page, find.
// Counters: "ratio_to_hand" and "ratio_to_best" on BM_User (its time over
// the hand-written and the best statements'), "rows", "resident_rows" and "resident_bytes" (what the
// provider's open cursors hold afterwards). RIZAVAZO_PLAN_REWRITES=0 runs the library without the SQLite
// provider's plan rewrites (the figures before them).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "RIZavazo/listing/RIZavazo.h"
#include "apps/host/Filter.h"
#include "apps/samplehost/SampleHost.h"
#include "bench/listing/BenchData.h"
#include "platform/text/WString.h"
#include "providers/sqlite/SqliteProvider.h"
#include "providers/sqlite/dialect/Dialect.h"

using NMarvoCom::CGuid;

namespace {

struct Scenario {
  const char* name;
  std::vector<const char*> filters;
  std::vector<std::pair<const char*, bool>> sorts;  // column, descending
  double pageAt = 0;                                // first row printed, as a share of the rows
  bool find = false;                                // find the study at pageAt, as --find does
  // Hand-written statements: counts and names, then the data statement.
  std::vector<std::string> head;
  std::string data;
  // The best statements for the same counts, names and printed rows, each
  // run to its end; "{offset}" stands for the first row printed. Empty: none.
  std::vector<std::string> best = {};
};

const char* const kNames =
    "SELECT DISTINCT p.LastName, p.FirstName FROM (SELECT DISTINCT PatientGUID FROM tblStudy) s "
    "LEFT JOIN tblPatient p ON p.PatientGUID = s.PatientGUID";
const char* const kColumns =
    "SELECT s.StudyTypeName, s.CreationTime, p.BirthDate, p.FirstName, p.LastName, "
    "(SELECT MAX(CASE v.FieldName WHEN 'Diagnosis' THEN v.FieldValue END) FROM tblCustomFieldValues v "
    "WHERE s.StudyGUID = v.ParentID AND s.SourceDB = v.SourceDB) AS diagnosis, s.StudyGUID "
    "FROM tblStudy s LEFT JOIN tblPatient p ON p.PatientGUID = s.PatientGUID ";
const char* const kDiagnosis =
    "(SELECT MAX(CASE v.FieldName WHEN 'Diagnosis' THEN v.FieldValue END) FROM tblCustomFieldValues v "
    "WHERE s.StudyGUID = v.ParentID AND s.SourceDB = v.SourceDB) LIKE '%epi%'";

// Names of the patients that have a study, from the patient index.
const char* const kBestNames =
    "SELECT DISTINCT p.LastName, p.FirstName FROM tblPatient p "
    "WHERE EXISTS (SELECT 1 FROM tblStudy s WHERE s.PatientGUID = p.PatientGUID)";
const char* const kBestDiagnosis =
    "(s.StudyGUID, s.SourceDB) IN (SELECT v.ParentID, v.SourceDB FROM tblCustomFieldValues v "
    "WHERE v.FieldName = 'Diagnosis' AND v.FieldValue LIKE '%epi%')";
const char* const kBestWindow =
    "SELECT s.StudyTypeName, s.CreationTime, p.BirthDate, p.FirstName, p.LastName, "
    "(SELECT MAX(CASE v.FieldName WHEN 'Diagnosis' THEN v.FieldValue END) FROM tblCustomFieldValues v "
    "WHERE s.StudyGUID = v.ParentID AND s.SourceDB = v.SourceDB) AS diagnosis, s.StudyGUID "
    "FROM (SELECT StudyGUID FROM tblStudy ORDER BY CreationTime, StudyGUID LIMIT 20 OFFSET {offset}) k "
    "JOIN tblStudy s ON s.StudyGUID = k.StudyGUID LEFT JOIN tblPatient p ON p.PatientGUID = s.PatientGUID "
    "ORDER BY s.CreationTime, s.StudyGUID";

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"default",
       {},
       {},
       0,
       false,
       {"SELECT COUNT(*) FROM tblStudy", "SELECT COUNT(*) FROM tblStudy", kNames},
       kColumns,
       {"SELECT COUNT(*) FROM tblStudy", kBestNames, std::string(kColumns) + "LIMIT 20"}},
      {"cf-filter",
       {"Diagnosis~epi"},
       {},
       0,
       false,
       {"SELECT COUNT(*) FROM tblStudy", std::string("SELECT COUNT(*) FROM tblStudy s WHERE ") + kDiagnosis,
        kNames},
       std::string(kColumns) + "WHERE " + kDiagnosis,
       {"SELECT COUNT(*) FROM tblStudy",
        std::string("SELECT COUNT(*) FROM tblStudy s WHERE ") + kBestDiagnosis, kBestNames,
        std::string(kColumns) + "WHERE " + kBestDiagnosis + " LIMIT 20"}},
      {"three-sort",
       {"LastName~o"},
       {{"CreationTime", true}, {"LastName", false}, {"FirstName", false}},
       0,
       false,
       {"SELECT COUNT(*) FROM tblStudy",
        "SELECT COUNT(*) FROM tblStudy s LEFT JOIN tblPatient p ON p.PatientGUID = s.PatientGUID WHERE "
        "p.LastName "
        "LIKE '%o%'",
        kNames},
       std::string(kColumns) +
           "WHERE p.LastName LIKE '%o%' ORDER BY s.CreationTime DESC, p.LastName, p.FirstName",
       {"SELECT COUNT(*) FROM tblStudy",
        "SELECT COUNT(*) FROM tblStudy s JOIN tblPatient p ON p.PatientGUID = s.PatientGUID "
        "WHERE p.LastName LIKE '%o%'",
        kBestNames,
        std::string(kColumns) +
            "WHERE p.LastName LIKE '%o%' ORDER BY s.CreationTime DESC, p.LastName, p.FirstName LIMIT 20"}},
      {"deep-page",
       {},
       {{"CreationTime", false}},
       0.6,
       false,
       {"SELECT COUNT(*) FROM tblStudy", "SELECT COUNT(*) FROM tblStudy", kNames},
       std::string(kColumns) + "ORDER BY s.CreationTime",
       {"SELECT COUNT(*) FROM tblStudy", kBestNames, kBestWindow}},
      {"find",
       {},
       {},
       0.6,
       true,
       {"SELECT COUNT(*) FROM tblStudy", "SELECT COUNT(*) FROM tblStudy", kNames},
       kColumns},
  };
  return scenarios;
}

constexpr int kScreen = 20;  // rows rizavazo-list prints

struct UserListing {
  UserListing(const std::string& path, const Scenario& scenario) : provider(path) {
    factory.SetDataProvider(&lister);
    lister.SetFactory(&factory);
    lister.SetConnectionProvider(&provider);
    CRIZavazo::GuidSet columns;
    for (const wchar_t* name :
         {L"LastName", L"FirstName", L"BirthDate", L"CreationTime", L"StudyType", L"Diagnosis"})
      columns.insert(*factory.LogicColumnId(name));
    lister.SetColumns(columns);
    lister.SetRequiredDatabaseColumns(factory.RequiredColumns());
    for (const char* filter : scenario.filters)
      factory.GetConstraints()->AddConstraint(
          rzhost::BuildFilter(rzhost::ParseFilter(filter), factory, pool));
    for (size_t i = scenario.sorts.size(); i-- > 0;)
      lister.ToggleSortOrder(*factory.LogicColumnId(rz::FromUtf8(scenario.sorts[i].first)),
                             scenario.sorts[i].second ? CDBOrderSet::Descending : CDBOrderSet::Ascending);
  }
  ~UserListing() { factory.SetDataProvider(nullptr); }

  rzhost::ConstraintPool pool;
  samplehost::SampleListingFactory factory;
  samplehost::SampleConnectionProvider provider;
  CRIZavazo lister;
};

// The GUID of the study at `row` of the hand-written data statement.
std::string StudyAt(sqlite3* db, const std::string& sql, int64_t row) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  std::string guid;
  for (int64_t i = 0; sqlite3_step(stmt) == SQLITE_ROW; ++i) {
    if (i == row) {
      guid = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 6));
      break;
    }
  }
  sqlite3_finalize(stmt);
  return guid;
}

std::map<std::string, double>& HandSeconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

sqlite3* OpenRaw(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  sqlite_dialect::RegisterFunctions(db);
  return db;
}

void BM_Hand(benchmark::State& state, const Scenario* scenario, int64_t studies) {
  const std::string path = rzbench::Database(studies);
  sqlite3* db = OpenRaw(path);
  int64_t rows = 0;
  {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, scenario->head[1].c_str(), -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) rows = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  const int64_t first = static_cast<int64_t>(static_cast<double>(rows) * scenario->pageAt);
  const std::string target = scenario->find ? StudyAt(db, scenario->data, first) : std::string();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const std::string& sql : scenario->head) rzbench::StepAll(db, sql, -1);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, scenario->data.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    // To the end of the rows printed; a find steps to the study first.
    int64_t row = 0, end = first + kScreen;
    bool found = !scenario->find;
    while (row < end && sqlite3_step(stmt) == SQLITE_ROW) {
      if (!found && target == reinterpret_cast<const char*>(sqlite3_column_text(stmt, 6))) {
        found = true;
        end = row + kScreen;
      }
      benchmark::DoNotOptimize(sqlite3_column_type(stmt, 0));
      ++row;
    }
    sqlite3_finalize(stmt);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  sqlite3_close(db);
  if (state.iterations() > 0)
    HandSeconds()[std::string(scenario->name) + std::to_string(studies)] =
        elapsed.count() / static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
}

std::map<std::string, double>& BestSeconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

void BM_Best(benchmark::State& state, const Scenario* scenario, int64_t studies) {
  const std::string path = rzbench::Database(studies);
  sqlite3* db = OpenRaw(path);
  int64_t rows = 0;
  {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, scenario->head[1].c_str(), -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) rows = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  const std::string offset =
      std::to_string(static_cast<int64_t>(static_cast<double>(rows) * scenario->pageAt));
  std::vector<std::string> statements = scenario->best;
  for (std::string& sql : statements)
    if (const size_t at = sql.find("{offset}"); at != std::string::npos) sql.replace(at, 8, offset);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    for (const std::string& sql : statements) rzbench::StepAll(db, sql, -1);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  sqlite3_close(db);
  if (state.iterations() > 0)
    BestSeconds()[std::string(scenario->name) + std::to_string(studies)] =
        elapsed.count() / static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_User(benchmark::State& state, const Scenario* scenario, int64_t studies) {
  const std::string path = rzbench::Database(studies);
  UserListing listing(path, *scenario);
  const CDBColumn* studyKey = listing.factory.FindDBColumn(L"StudyGUID");
  std::string target;
  if (scenario->find) {
    sqlite3* db = OpenRaw(path);
    int64_t rows = 0;
    rzbench::StepAll(db, scenario->head[1], -1);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, scenario->head[1].c_str(), -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) rows = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    target = StudyAt(db, scenario->data, static_cast<int64_t>(static_cast<double>(rows) * scenario->pageAt));
    sqlite3_close(db);
  }
  const auto targetId = CGuid::Parse(rz::FromUtf8(target));
  const CGuid lastName = *listing.factory.LogicColumnId(L"LastName");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    listing.lister.Refresh(true);
    int first = static_cast<int>(listing.lister.GetRowCount() * scenario->pageAt);
    if (scenario->find) {
      first = listing.lister.GetItemIndex(studyKey, *targetId);
      if (first < 0) {
        state.SkipWithError("study not found");
        break;
      }
    }
    for (int row = first; row < first + kScreen && row < listing.lister.GetRowCount(); ++row) {
      listing.lister.Seek(row);
      benchmark::DoNotOptimize(listing.lister.GetData(lastName));
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (listing.lister.GetRowCount() == 0) state.SkipWithError("the listing is empty");
  state.counters["rows"] = listing.lister.GetRowCount();
  state.counters["resident_rows"] = static_cast<double>(sqlite_provider::ResidentRows());
  state.counters["resident_bytes"] = static_cast<double>(sqlite_provider::ResidentBytes());
  const auto hand = HandSeconds().find(std::string(scenario->name) + std::to_string(studies));
  if (hand != HandSeconds().end() && state.iterations() > 0 && hand->second > 0)
    state.counters["ratio_to_hand"] =
        elapsed.count() / static_cast<double>(state.iterations()) / hand->second;
  const auto best = BestSeconds().find(std::string(scenario->name) + std::to_string(studies));
  if (best != BestSeconds().end() && state.iterations() > 0 && best->second > 0)
    state.counters["ratio_to_best"] =
        elapsed.count() / static_cast<double>(state.iterations()) / best->second;
}

}  // namespace

namespace rzbench {

void RegisterUserListings() {
  if (const char* rewrites = std::getenv("RIZAVAZO_PLAN_REWRITES"); rewrites && std::string(rewrites) == "0")
    sqlite_dialect::SetPlanRewrites(false);
  for (const int64_t n : Sizes()) {
    for (const Scenario& s : Scenarios()) {
      const std::string suffix = std::string(s.name) + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(("BM_Hand/" + suffix).c_str(), BM_Hand, &s, n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      if (!s.best.empty())
        benchmark::RegisterBenchmark(("BM_Best/" + suffix).c_str(), BM_Best, &s, n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      benchmark::RegisterBenchmark(("BM_User/" + suffix).c_str(), BM_User, &s, n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace rzbench
