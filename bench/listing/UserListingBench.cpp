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
// (LastName~o, CreationTime desc, LastName, FirstName), deep-page (60% down
// by CreationTime), find (the study 60% down), deep-page-desc (60% down by
// CreationTime descending), cf-equal (Diagnosis=Epilepsy), last
// (last:CreationTime, the latest study of each patient), any (--any
// Diagnosis~epi StudyGroup=1..3).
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
#include "apps/host/Setup.h"
#include "apps/samplehost/SampleHost.h"
#include "bench/listing/BenchData.h"
#include "platform/text/WString.h"
#include "providers/sqlite/SqliteProvider.h"
#include "providers/sqlite/dialect/Dialect.h"

using NMarvoCom::CGuid;

namespace {

// The hand-written and the best statements of one of the user listings
// (rzbench::UserListingSpecs, by name).
struct Scenario {
  const char* name;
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
const char* const kDiagnosisEqual =
    "(SELECT MAX(CASE v.FieldName WHEN 'Diagnosis' THEN v.FieldValue END) FROM tblCustomFieldValues v "
    "WHERE s.StudyGUID = v.ParentID AND s.SourceDB = v.SourceDB) = 'Epilepsy'";
const char* const kDiagnosis =
    "(SELECT MAX(CASE v.FieldName WHEN 'Diagnosis' THEN v.FieldValue END) FROM tblCustomFieldValues v "
    "WHERE s.StudyGUID = v.ParentID AND s.SourceDB = v.SourceDB) LIKE '%epi%'";

// Names of the patients that have a study, from the patient index, and the
// empty name when a study's patient is missing (the schema declares the
// reference, but SQLite does not enforce it unless asked, so a careful
// engineer checks). Of the checks tried (NOT EXISTS per study, comparing
// counts of a join, NOT EXISTS per distinct key) the last is the fastest: one
// pass over the patient-key index, one lookup per patient.
const char* const kBestNames =
    "SELECT DISTINCT p.LastName, p.FirstName FROM tblPatient p "
    "WHERE EXISTS (SELECT 1 FROM tblStudy s WHERE s.PatientGUID = p.PatientGUID) "
    "UNION ALL SELECT NULL, NULL WHERE EXISTS (SELECT 1 FROM (SELECT DISTINCT PatientGUID FROM tblStudy) o "
    "WHERE NOT EXISTS (SELECT 1 FROM tblPatient p WHERE p.PatientGUID = o.PatientGUID))";
// A custom-field condition: the study keys from the values' index first (one
// column, which SQLite reads as a list), then each kept study's own value
// checked with its source.
const char* const kBestDiagnosis =
    "s.StudyGUID IN (SELECT v.ParentID FROM tblCustomFieldValues v "
    "WHERE v.FieldName = 'Diagnosis' AND v.FieldValue LIKE '%epi%') AND EXISTS (SELECT 1 FROM "
    "tblCustomFieldValues w WHERE w.ParentID = s.StudyGUID AND w.SourceDB = s.SourceDB AND w.FieldName = "
    "'Diagnosis' AND w.FieldValue LIKE '%epi%')";
const char* const kBestWindow =
    "SELECT s.StudyTypeName, s.CreationTime, p.BirthDate, p.FirstName, p.LastName, "
    "(SELECT MAX(CASE v.FieldName WHEN 'Diagnosis' THEN v.FieldValue END) FROM tblCustomFieldValues v "
    "WHERE s.StudyGUID = v.ParentID AND s.SourceDB = v.SourceDB) AS diagnosis, s.StudyGUID "
    "FROM (SELECT StudyGUID FROM tblStudy ORDER BY CreationTime, StudyGUID LIMIT 20 OFFSET {offset}) k "
    "JOIN tblStudy s ON s.StudyGUID = k.StudyGUID LEFT JOIN tblPatient p ON p.PatientGUID = s.PatientGUID "
    "ORDER BY s.CreationTime, s.StudyGUID";
const char* const kBestWindowDesc =
    "SELECT s.StudyTypeName, s.CreationTime, p.BirthDate, p.FirstName, p.LastName, "
    "(SELECT MAX(CASE v.FieldName WHEN 'Diagnosis' THEN v.FieldValue END) FROM tblCustomFieldValues v "
    "WHERE s.StudyGUID = v.ParentID AND s.SourceDB = v.SourceDB) AS diagnosis, s.StudyGUID "
    "FROM (SELECT StudyGUID FROM tblStudy ORDER BY CreationTime DESC, StudyGUID DESC LIMIT 20 OFFSET "
    "{offset}) k "
    "JOIN tblStudy s ON s.StudyGUID = k.StudyGUID LEFT JOIN tblPatient p ON p.PatientGUID = s.PatientGUID "
    "ORDER BY s.CreationTime DESC, s.StudyGUID DESC";
const char* const kBestDiagnosisEqual =
    "s.StudyGUID IN (SELECT v.ParentID FROM tblCustomFieldValues v "
    "WHERE v.FieldName = 'Diagnosis' AND v.FieldValue = 'Epilepsy') AND EXISTS (SELECT 1 FROM "
    "tblCustomFieldValues w WHERE w.ParentID = s.StudyGUID AND w.SourceDB = s.SourceDB AND w.FieldName = "
    "'Diagnosis' AND w.FieldValue = 'Epilepsy')";
// The latest study of each patient, one a patient as the listing keeps: the
// groups read in the order of the (PatientGUID, CreationTime) index, each
// group's latest study taken with its maximum (SQLite gives a bare column
// the value of the row that holds the maximum), then read by key.
const char* const kBestLatest =
    "(SELECT MAX(CreationTime) AS latest, StudyGUID FROM tblStudy GROUP BY PatientGUID) g "
    "JOIN tblStudy s ON s.StudyGUID = g.StudyGUID ";
const char* const kBestLatestCount =
    "SELECT COUNT(*) FROM (SELECT MAX(CreationTime) AS latest FROM tblStudy GROUP BY PatientGUID) "
    "WHERE latest IS NOT NULL";
// A study's position in a listing without a sort is the number of studies
// before it in the table's order; its screen is read from there by key.
const char* const kBestFindCount =
    "SELECT COUNT(*) FROM tblStudy WHERE rowid < (SELECT rowid FROM tblStudy WHERE StudyGUID = '{target}')";

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"default",
       {"SELECT COUNT(*) FROM tblStudy", "SELECT COUNT(*) FROM tblStudy", kNames},
       kColumns,
       {"SELECT COUNT(*) FROM tblStudy", kBestNames, std::string(kColumns) + "LIMIT 20"}},
      {"cf-filter",
       {"SELECT COUNT(*) FROM tblStudy", std::string("SELECT COUNT(*) FROM tblStudy s WHERE ") + kDiagnosis,
        kNames},
       std::string(kColumns) + "WHERE " + kDiagnosis,
       {"SELECT COUNT(*) FROM tblStudy",
        std::string("SELECT COUNT(*) FROM tblStudy s WHERE ") + kBestDiagnosis, kBestNames,
        std::string(kColumns) + "WHERE " + kBestDiagnosis + " LIMIT 20"}},
      {"three-sort",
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
       {"SELECT COUNT(*) FROM tblStudy", "SELECT COUNT(*) FROM tblStudy", kNames},
       std::string(kColumns) + "ORDER BY s.CreationTime",
       {"SELECT COUNT(*) FROM tblStudy", kBestNames, kBestWindow}},
      {"find",
       {"SELECT COUNT(*) FROM tblStudy", "SELECT COUNT(*) FROM tblStudy", kNames},
       kColumns,
       {"SELECT COUNT(*) FROM tblStudy", kBestNames, kBestFindCount,
        std::string(kColumns) + "WHERE s.rowid >= (SELECT rowid FROM tblStudy WHERE StudyGUID = '{target}') "
                                "ORDER BY s.rowid LIMIT 20"}},
      {"deep-page-desc",
       {"SELECT COUNT(*) FROM tblStudy", "SELECT COUNT(*) FROM tblStudy", kNames},
       std::string(kColumns) + "ORDER BY s.CreationTime DESC",
       {"SELECT COUNT(*) FROM tblStudy", kBestNames, kBestWindowDesc}},
      {"cf-equal",
       {"SELECT COUNT(*) FROM tblStudy",
        std::string("SELECT COUNT(*) FROM tblStudy s WHERE ") + kDiagnosisEqual, kNames},
       std::string(kColumns) + "WHERE " + kDiagnosisEqual,
       {"SELECT COUNT(*) FROM tblStudy",
        std::string("SELECT COUNT(*) FROM tblStudy s WHERE ") + kBestDiagnosisEqual, kBestNames,
        std::string(kColumns) + "WHERE " + kBestDiagnosisEqual + " LIMIT 20"}},
      {"last",
       {"SELECT COUNT(*) FROM tblStudy",
        "SELECT COUNT(*) FROM tblStudy s WHERE s.CreationTime = (SELECT MAX(x.CreationTime) FROM tblStudy x "
        "WHERE x.PatientGUID = s.PatientGUID)",
        kNames},
       std::string(kColumns) + "WHERE s.CreationTime = (SELECT MAX(x.CreationTime) FROM tblStudy x WHERE "
                               "x.PatientGUID = s.PatientGUID)",
       {"SELECT COUNT(*) FROM tblStudy", kBestLatestCount, kBestNames,
        std::string(kColumns).replace(std::string(kColumns).find("FROM tblStudy s "), 16,
                                      std::string("FROM ") + kBestLatest) +
            "LIMIT 20"}},
      {"any",
       {"SELECT COUNT(*) FROM tblStudy",
        std::string("SELECT COUNT(*) FROM tblStudy s WHERE ") + kDiagnosis +
            " OR s.StudyGroup BETWEEN 1 AND 3",
        kNames},
       std::string(kColumns) + "WHERE " + kDiagnosis + " OR s.StudyGroup BETWEEN 1 AND 3",
       {"SELECT COUNT(*) FROM tblStudy",
        std::string("SELECT COUNT(*) FROM tblStudy s WHERE s.StudyGroup BETWEEN 1 AND 3 OR (") +
            kBestDiagnosis + ")",
        kBestNames,
        std::string(kColumns) + "WHERE s.StudyGroup BETWEEN 1 AND 3 OR (" + kBestDiagnosis + ")" +
            " LIMIT 20"}},
  };
  return scenarios;
}

using rzbench::kScreen;

// The user listing a scenario measures.
const rzbench::ListingSpec& SpecOf(const Scenario& scenario) {
  return rzbench::UserListingSpecNamed(scenario.name);
}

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

// The rows of the listing: the hand-written count under its filter.
int64_t RowsOf(sqlite3* db, const Scenario& scenario) {
  int64_t rows = 0;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, scenario.head[1].c_str(), -1, &stmt, nullptr);
  if (sqlite3_step(stmt) == SQLITE_ROW) rows = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return rows;
}

// The first row printed: pageAt of the rows.
int64_t FirstOf(int64_t rows, const Scenario& scenario) {
  return static_cast<int64_t>(static_cast<double>(rows) * SpecOf(scenario).pageAt);
}

// The GUID of the study a find scenario looks for: the one at pageAt of the
// hand-written data statement. Empty for other scenarios.
std::string TargetOf(sqlite3* db, const Scenario& scenario) {
  if (!SpecOf(scenario).find) return {};
  return StudyAt(db, scenario.data, FirstOf(RowsOf(db, scenario), scenario));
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
  const int64_t rows = RowsOf(db, *scenario);
  const int64_t first = FirstOf(rows, *scenario);
  const std::string target = TargetOf(db, *scenario);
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
    bool found = !SpecOf(*scenario).find;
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
  const int64_t rows = RowsOf(db, *scenario);
  const std::string offset = std::to_string(FirstOf(rows, *scenario));
  const std::string target = TargetOf(db, *scenario);
  std::vector<std::string> statements = scenario->best;
  for (std::string& sql : statements) {
    if (const size_t at = sql.find("{offset}"); at != std::string::npos) sql.replace(at, 8, offset);
    if (const size_t at = sql.find("{target}"); at != std::string::npos) sql.replace(at, 8, target);
  }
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
  const rzbench::ListingSpec& spec = SpecOf(*scenario);
  rzbench::UserListing listing(samplehost::SampleConnectionString(path), spec);
  std::string target;
  if (spec.find) {
    sqlite3* db = OpenRaw(path);
    target = TargetOf(db, *scenario);
    sqlite3_close(db);
  }
  const auto targetId = CGuid::Parse(rz::FromUtf8(target));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    listing.lister.Refresh(true);
    int first = static_cast<int>(listing.lister.GetRowCount() * spec.pageAt);
    if (spec.find) {
      first = listing.lister.GetItemIndex(listing.studyKey, *targetId);
      if (first < 0) {
        state.SkipWithError("study not found");
        break;
      }
    }
    listing.ReadScreen(first);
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
