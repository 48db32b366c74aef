// The listings users run with rizavazo-list (rzbench::UserListingSpecs) on
// the sample database on a PostgreSQL server:
//
//   BM_User/<listing>/N   the library through the seam and the PostgreSQL
//                         provider, driven as rizavazo-list drives it on a
//                         terminal: a forced Refresh that shows the rows
//                         first (a --find refreshes with the counts first, as
//                         the CLI does), the 20 rows it prints (the first
//                         screen, the screen 60% down, or a found study's),
//                         then the wait for the counts and the name pick list
//   BM_Best/<listing>/N   the best statements a careful engineer writes for
//                         PostgreSQL for the same counts, names and printed
//                         rows, through libpq: one count where the filter is
//                         none, the names of the patients that have a study
//                         (the foreign key says every study has its patient),
//                         custom fields driven from the values' index, a deep
//                         page's keys from an index-only scan then its 20 rows
//                         by key, the latest study of each patient by LATERAL
//                         from the (patient, time) index
//
// Counters: "rows" (the listing's count; BM_User's must be BM_Best's),
// "first_rows_ms" (BM_User: from the Refresh to the screen read, before the
// counts; BM_Best: the statement of the printed rows alone), "ratio_to_best"
// and "first_rows_ratio" on BM_User (its times over BM_Best's).
//
// Sizes: RIZAVAZO_BENCH_SIZES (default 100000). The database of N studies is
// rz_100k, rz_1m or rz_bench_<N> on the server of RIZAVAZO_TEST_PG (see
// PgBench.h), generated with seed 1 when it is missing. Without the server
// settings the benchmarks skip.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/data/ado/ConnectionString.h"
#include "apps/samplehost/SampleDatabase.h"
#include "bench/postgresql/PgBench.h"
#include "bench/support/UserListings.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;

namespace {

// The best statements of one user listing, in order: the counts, the names,
// then the printed rows (last). "{offset}" stands for the first row printed,
// "{target}" for the study a find looks for.
struct Scenario {
  const char* name;
  std::string count;  // the listing's count (also among `best`)
  std::vector<std::string> best;
};

const char* const kTotal = "SELECT count(*) FROM tblstudy";
const char* const kNames =
    "SELECT DISTINCT p.lastname, p.firstname FROM tblpatient p "
    "WHERE EXISTS (SELECT 1 FROM tblstudy s WHERE s.patientguid = p.patientguid)";
const char* const kColumns =
    "SELECT s.studytypename, s.creationtime, p.birthdate, p.firstname, p.lastname, "
    "(SELECT max(v.fieldvalue) FROM tblcustomfieldvalues v WHERE v.parentid = s.studyguid "
    "AND v.fieldname = 'Diagnosis' AND v.sourcedb = s.sourcedb) AS diagnosis, s.studyguid ";
const std::string kFrom = "FROM tblstudy s JOIN tblpatient p ON p.patientguid = s.patientguid ";
// A custom-field condition: the study keys from the values' index, then each
// kept study's own value checked with its source. Text columns use the
// database's case-insensitive collation, on which PostgreSQL runs no
// (I)LIKE: the pattern is matched case-folded under "C".
std::string Diagnosis(const std::string& condition) {
  return "s.studyguid IN (SELECT v.parentid FROM tblcustomfieldvalues v WHERE v.fieldname = 'Diagnosis' "
         "AND " +
         condition +
         ") AND EXISTS (SELECT 1 FROM tblcustomfieldvalues w WHERE w.parentid = s.studyguid AND w.sourcedb = "
         "s.sourcedb AND w.fieldname = 'Diagnosis' AND " +
         std::string(condition).replace(0, 1, "w") + ")";
}
const std::string kEpi = Diagnosis("v.fieldvalue COLLATE \"C\" ILIKE '%epi%'");
const std::string kEpilepsy = Diagnosis("v.fieldvalue = 'Epilepsy'");
const std::string kEpiOwn =
    "EXISTS (SELECT 1 FROM tblcustomfieldvalues w WHERE w.parentid = s.studyguid AND w.sourcedb = s.sourcedb "
    "AND "
    "w.fieldname = 'Diagnosis' AND w.fieldvalue COLLATE \"C\" ILIKE '%epi%')";
// Sorts place NULL as the listings do (SQL Server's order: first ascending,
// last descending), which is also the order of the sample's indexes.
// A deep page: its keys from an index-only scan, then its rows by key.
std::string Window(const std::string& direction) {
  const std::string time = "creationtime " + direction + (direction.empty() ? "NULLS FIRST" : " NULLS LAST");
  return std::string(kColumns) + "FROM (SELECT studyguid FROM tblstudy ORDER BY " + time + ", studyguid " +
         direction +
         " LIMIT 20 OFFSET {offset}) k JOIN tblstudy s ON s.studyguid = k.studyguid JOIN tblpatient p ON "
         "p.patientguid = s.patientguid ORDER BY s." +
         time + ", s.studyguid " + direction;
}
// The latest study of each patient that has one with a time, from the
// (patient, time) index.
const std::string kLatest =
    "FROM tblpatient p CROSS JOIN LATERAL (SELECT * FROM tblstudy x WHERE x.patientguid = p.patientguid AND "
    "x.creationtime IS NOT NULL ORDER BY x.creationtime DESC NULLS LAST LIMIT 1) s ";
const std::string kLatestCount =
    "SELECT count(*) FROM tblpatient p WHERE EXISTS (SELECT 1 FROM tblstudy s WHERE s.patientguid = "
    "p.patientguid AND s.creationtime IS NOT NULL)";
const std::string kLastName = "p.lastname COLLATE \"C\" ILIKE '%o%'";

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"default", kTotal, {kTotal, kNames, kColumns + kFrom + "LIMIT 20"}},
      {"cf-filter",
       "SELECT count(*) FROM tblstudy s WHERE " + kEpi,
       {kTotal, "SELECT count(*) FROM tblstudy s WHERE " + kEpi, kNames,
        kColumns + kFrom + "WHERE " + kEpi + " LIMIT 20"}},
      {"three-sort",
       "SELECT count(*) " + kFrom + "WHERE " + kLastName,
       {kTotal, "SELECT count(*) " + kFrom + "WHERE " + kLastName, kNames,
        kColumns + kFrom + "WHERE " + kLastName +
            " ORDER BY s.creationtime DESC NULLS LAST, p.lastname NULLS FIRST, p.firstname NULLS FIRST LIMIT "
            "20"}},
      {"deep-page", kTotal, {kTotal, kNames, Window("")}},
      // The study's position in the listing in key order, then its screen by key.
      {"find",
       kTotal,
       {kTotal, kNames, "SELECT count(*) FROM tblstudy WHERE studyguid < '{target}'",
        kColumns + kFrom + "WHERE s.studyguid >= '{target}' ORDER BY s.studyguid LIMIT 20"}},
      {"deep-page-desc", kTotal, {kTotal, kNames, Window("DESC")}},
      {"cf-equal",
       "SELECT count(*) FROM tblstudy s WHERE " + kEpilepsy,
       {kTotal, "SELECT count(*) FROM tblstudy s WHERE " + kEpilepsy, kNames,
        kColumns + kFrom + "WHERE " + kEpilepsy + " LIMIT 20"}},
      {"last", kLatestCount, {kTotal, kLatestCount, kNames, kColumns + kLatest + "LIMIT 20"}},
      // OR: each study's own value checked, the study group first.
      {"any",
       "SELECT count(*) FROM tblstudy s WHERE s.studygroup BETWEEN 1 AND 3 OR " + kEpiOwn,
       {kTotal, "SELECT count(*) FROM tblstudy s WHERE s.studygroup BETWEEN 1 AND 3 OR " + kEpiOwn, kNames,
        kColumns + kFrom + "WHERE s.studygroup BETWEEN 1 AND 3 OR " + kEpiOwn + " LIMIT 20"}},
  };
  return scenarios;
}

std::string DatabaseName(int64_t studies) {
  if (studies == 100000) return "rz_100k";
  if (studies == 1000000) return "rz_1m";
  return "rz_bench_" + std::to_string(studies);
}

// The first value of the first row of `sql`, "" when there is none.
std::string Value(const pgbench::Libpq& db, const std::string& sql) {
  PGresult* result = PQexec(db.conn, sql.c_str());
  std::string value =
      PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
  PQclear(result);
  return value;
}

// The test login's connection string for the sample database of `studies`
// studies, generated when it is missing; "" when no server is set.
std::wstring Database(int64_t studies) {
  static std::map<int64_t, std::wstring> made;
  if (const auto it = made.find(studies); it != made.end()) return it->second;
  const std::wstring test = pgbench::Setting("RIZAVAZO_TEST_PG"),
                     admin = pgbench::Setting("RIZAVAZO_TEST_PG_ADMIN");
  if (test.empty() || admin.empty()) return {};
  const std::wstring name = rz::FromUtf8(DatabaseName(studies));
  const std::wstring target = test + L";Database=" + name + L";";
  auto connection = ado::Connection::Create();
  connection->Open(admin);
  if (connection->Execute(L"SELECT COUNT(*) FROM pg_database WHERE datname = '" + name + L"'")
          ->GetField(0L)
          .GetValue()
          .ToInt32() == 0) {
    const std::wstring user = ado::ConnectionString::Parse(test).Get(L"User ID").value_or(L"");
    connection->Execute(L"CREATE DATABASE " + name + L" OWNER " + user, nullptr, ado::adExecuteNoRecords);
  }
  if (Value(pgbench::Libpq(target), kTotal) != std::to_string(studies)) {
    auto sample = ado::Connection::Create();
    sample->Open(target);
    samplehost::GeneratorOptions options;
    options.studies = studies;
    options.seed = 1;
    options.progress = samplehost::TerminalProgressBar("Generating " + std::to_string(studies) + " studies");
    samplehost::GenerateSampleData(sample, options);
  }
  return made[studies] = target;
}

#define RZ_NEED_SERVER(state, database)                                            \
  if ((database).empty()) {                                                        \
    (state).SkipWithError("RIZAVAZO_TEST_PG is not set (scripts/servers.sh env)"); \
    return;                                                                        \
  }

// What the listing's own facts are: its count, the first row printed and
// the study a find looks for (the one at pageAt in key order).
struct Facts {
  int64_t rows = 0;
  int64_t first = 0;
  std::string target;
};

Facts FactsOf(const pgbench::Libpq& db, const Scenario& scenario) {
  const rzbench::ListingSpec& spec = rzbench::UserListingSpecNamed(scenario.name);
  Facts facts;
  facts.rows = std::atoll(Value(db, scenario.count).c_str());
  facts.first = static_cast<int64_t>(static_cast<double>(facts.rows) * spec.pageAt);
  if (spec.find)
    facts.target = Value(db, "SELECT studyguid FROM tblstudy ORDER BY studyguid OFFSET " +
                                 std::to_string(facts.first) + " LIMIT 1");
  return facts;
}

struct Seconds {
  double all = 0, first = 0;
};
std::map<std::string, Seconds>& BestSeconds() {
  static std::map<std::string, Seconds> seconds;
  return seconds;
}

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_Best(benchmark::State& state, const Scenario* scenario, int64_t studies) {
  const std::wstring database = Database(studies);
  RZ_NEED_SERVER(state, database);
  const pgbench::Libpq db(database);
  if (!db.Ok()) return state.SkipWithError("cannot connect");
  const Facts facts = FactsOf(db, *scenario);
  std::vector<std::string> statements = scenario->best;
  for (std::string& sql : statements) {
    if (const size_t at = sql.find("{offset}"); at != std::string::npos)
      sql.replace(at, 8, std::to_string(facts.first));
    if (const size_t at = sql.find("{target}"); at != std::string::npos) sql.replace(at, 8, facts.target);
  }
  Seconds total;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (size_t i = 0; i < statements.size(); ++i) {
      const auto one = Clock::now();
      PGresult* result = PQexec(db.conn, statements[i].c_str());
      if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        state.SkipWithError(PQresultErrorMessage(result));
        PQclear(result);
        return;
      }
      for (int r = 0; r < PQntuples(result); ++r) pgbench::Libpq::Touch(result, r);
      PQclear(result);
      if (i + 1 == statements.size()) total.first += Since(one);
    }
    total.all += Since(start);
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0)
    BestSeconds()[std::string(scenario->name) + std::to_string(studies)] = {total.all / n, total.first / n};
  state.counters["rows"] = static_cast<double>(facts.rows);
  if (n > 0) state.counters["first_rows_ms"] = total.first / n * 1000;
}

void BM_User(benchmark::State& state, const Scenario* scenario, int64_t studies) {
  const std::wstring database = Database(studies);
  RZ_NEED_SERVER(state, database);
  const rzbench::ListingSpec& spec = rzbench::UserListingSpecNamed(scenario->name);
  Facts facts;
  {
    const pgbench::Libpq db(database);
    facts = FactsOf(db, *scenario);
  }
  const auto target = CGuid::Parse(rz::FromUtf8(facts.target));
  rzbench::UserListing listing(database, spec);
  listing.lister.SetRefreshMode(spec.find ? CRIZavazo::RefreshMode::CountsFirst
                                          : CRIZavazo::RefreshMode::RowsFirst);
  Seconds total;
  for (auto _ : state) {
    const auto start = Clock::now();
    listing.lister.Refresh(true);
    int64_t first = facts.first;
    if (spec.find) {
      first = listing.lister.GetItemIndex(listing.studyKey, *target);
      if (first < 0) return state.SkipWithError("study not found");
    }
    if (listing.ReadScreen(first) == 0) return state.SkipWithError("no rows printed");
    total.first += Since(start);
    listing.lister.WaitForCounts();
    total.all += Since(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rows"] = listing.lister.GetRowCount();
  if (listing.lister.GetRowCount() != facts.rows)
    state.SkipWithError("the count is not the best statements' count");
  if (n == 0) return;
  state.counters["first_rows_ms"] = total.first / n * 1000;
  const auto best = BestSeconds().find(std::string(scenario->name) + std::to_string(studies));
  if (best == BestSeconds().end()) return;
  if (best->second.all > 0) state.counters["ratio_to_best"] = total.all / n / best->second.all;
  if (best->second.first > 0) state.counters["first_rows_ratio"] = total.first / n / best->second.first;
}

// Registered before main runs (the file shares the executable with the
// other PostgreSQL benchmarks).
const bool g_registered = [] {
  for (const int64_t n : rzbench::Sizes("100000")) {
    for (const Scenario& s : Scenarios()) {
      const std::string suffix = std::string(s.name) + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(("BM_Best/" + suffix).c_str(), BM_Best, &s, n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("BM_User/" + suffix).c_str(), BM_User, &s, n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace
