// rizavazo-list's single-record and version jobs end to end: --record,
// --set (what changes is saved, a bad request changes nothing),
// --version-of-db and --upgrade on a database at the sample host's base
// version.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/list/RecordJobs.h"
#include "apps/list/Runner.h"
#include "apps/samplehost/SampleDatabase.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"
#include "tests/cli/CliRun.h"
#include "tests/support/DialectDb.h"

namespace rzlist {
namespace {

using rzhost::UsageError;

// Each test gets its own temporary folder holding a fresh 40-study database from seed 3, plus the
// GUID of the first study in key order and the GUID of that study's patient.
class RecordsCli : public testing::Test {
 protected:
  void SetUp() override {
    // The upgrade asks on a terminal; these runs must behave as in a script.
    ASSERT_NE(nullptr, std::freopen("/dev/null", "r", stdin));
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern is kept in a writable string
    // that then becomes the folder's name.
    std::string pattern = (std::filesystem::temp_directory_path() / "rz-records-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir = pattern;
    db = dir + "/sample.db";
    samplehost::GeneratorOptions options;
    options.studies = 40;
    options.seed = 3;
    options.asOf = 1751284800;  // 2025-06-30 12:00: every change of a test comes after the data
    samplehost::GenerateSampleDatabase(db, options);
    // The seed is fixed, so the first study in key order is the same on every run.
    study = Query("SELECT StudyGUID FROM tblStudy ORDER BY StudyGUID LIMIT 1")[0];
    patient = Query("SELECT PatientGUID FROM tblStudy WHERE StudyGUID = '" + study + "'")[0];
  }
  void TearDown() override {
    // The error_code overload is used so that a failed removal does not throw during TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // The rows of `sql`, values joined by tabs (NULL as "NULL").
  std::vector<std::string> Query(const std::string& sql) {
    // Each call opens its own read-only handle, so it sees whatever earlier RunList calls
    // committed.
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // The functions are registered on every handle so that statements relying on the dialect's SQL
    // functions can be prepared.
    sqlite_dialect::RegisterFunctions(handle);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(handle);
    std::vector<std::string> rows;
    // If preparing fails, stmt stays null and the loop is skipped, so an empty vector is returned
    // after the failure has been recorded.
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        // Columns are joined by tabs and SQL NULL becomes the text "NULL", which is what the
        // expected vectors spell out.
        row += (i ? "\t" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return rows;
  }
  // Exec runs setup SQL, such as triggers, on a read-write handle outside the program under test.
  void Exec(const std::string& sql) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // The message is released with sqlite3_free, the allocator sqlite3_exec used for it.
    sqlite3_free(error);
    sqlite3_close(handle);
  }
  // Returns every study row and then every patient row, each table in key order, so two snapshots
  // compare line by line.
  std::vector<std::string> Everything() {
    std::vector<std::string> rows = Query("SELECT * FROM tblStudy ORDER BY StudyGUID");
    for (std::string& row : Query("SELECT * FROM tblPatient ORDER BY PatientGUID")) rows.push_back(row);
    return rows;
  }

  std::string dir, db, study, patient;
};

// The record view pads each label to a fixed width before its value, so the test looks for the
// label and the value together.
TEST_F(RecordsCli, RecordPrintsTheStudyAndItsPatient) {
  const Result r = RunList({"--db", db, "--record", study});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string name = Query("SELECT StudyName FROM tblStudy WHERE StudyGUID = '" + study + "'")[0];
  const std::string last = Query("SELECT LastName FROM tblPatient WHERE PatientGUID = '" + patient + "'")[0];
  EXPECT_NE(std::string::npos, r.out.find("StudyName        " + name)) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("LastName         " + last)) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("PatientKey       " + patient)) << r.out;
}

TEST_F(RecordsCli, SetSavesOnlyTheFieldsThatChange) {
  const std::vector<std::string> before = Everything();
  const std::string group = Query("SELECT StudyGroup FROM tblStudy WHERE StudyGUID = '" + study + "'")[0];
  // Five edits: Reviewer and CreationTime change, StudyGroup is set to the value it already has,
  // and LastName and Zip belong to the study's patient, with "NULL" clearing Zip.
  const Result r = RunList({"--db", db, "--set", study, "Reviewer=Dr. Ng", "--set", study,
                            "CreationTime=2021-07-03 14:05", "--set", study, "StudyGroup=" + group, "--set",
                            study, "LastName=Ünal", "--set", study, "Zip=NULL"});
  ASSERT_EQ(0, r.status) << r.err;
  // A field whose value does not change is not saved and is not reported.
  EXPECT_EQ(std::string::npos, r.out.find("StudyGroup")) << r.out;  // unchanged, not saved
  // A time given without seconds is stored with :00 seconds.
  EXPECT_EQ(
      (std::vector<std::string>{"Dr. Ng\t2021-07-03 14:05:00\t" + group}),
      Query("SELECT Reviewer, CreationTime, StudyGroup FROM tblStudy WHERE StudyGUID = '" + study + "'"));
  EXPECT_EQ((std::vector<std::string>{"Ünal\tNULL"}),
            Query("SELECT LastName, Zip FROM tblPatient WHERE PatientGUID = '" + patient + "'"));
  // Nothing else moved: the other rows are as they were.
  const std::vector<std::string> after = Everything();
  ASSERT_EQ(before.size(), after.size());
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
  // Exactly two rows differ, the edited study and its patient. Every other row is identical.
  EXPECT_EQ(2u, changed);
}

// Several fields of one study in one --set, and the change reaches the
// synchronisation lists: a save stamps the study's and the patient's
// LastModified, unless the run sets it itself.
TEST_F(RecordsCli, AnEditReachesTheSynchronisationLists) {
  // The start is taken in whole seconds before the run, so the stamp the save writes is not
  // earlier than it.
  const std::string since = std::to_string(std::time(nullptr));
  // A single --set carries three FIELD=VALUE pairs for the same study.
  const Result r = RunList({"--db", db, "--set", study, "Reviewer=Dr. Ng", "LastName=Ünal", "StudyGroup=1"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find(" Reviewer: ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(" LastName: ")) << r.out;

  const Result changed = RunList({"--db", db, "--changed-since", since, "--format", "tsv"});
  ASSERT_EQ(0, changed.status) << changed.err;
  std::istringstream lines(changed.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);)
    if (line[0] != '#') rows.push_back(line.substr(0, line.rfind('\t')));
  // After the header, exactly the edited study and its patient are listed.
  EXPECT_EQ((std::vector<std::string>{"Kind\tGUID", "study\t" + study, "patient\t" + patient}), rows)
      << changed.out;

  // A LastModified the run sets is saved as written.
  ASSERT_EQ(0, RunList({"--db", db, "--set", study, "Reviewer=Dr. Li", "StudyModified=2020-01-02"}).status);
  EXPECT_EQ((std::vector<std::string>{"Dr. Li\t2020-01-02 00:00:00"}),
            Query("SELECT Reviewer, LastModified FROM tblStudy WHERE StudyGUID = '" + study + "'"));
}

TEST_F(RecordsCli, ABadRequestChangesNothing) {
  const std::vector<std::string> before = Everything();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Exit status 2 marks a bad request and 1 a study that does not exist. Where a valid change
  // comes before the bad one, the whole run must still be refused.
  const Case cases[] = {
      {{"--set", study, "Nonsense=1"}, 2, "unknown field 'Nonsense'"},
      {{"--set", study, "Reviewer=x", "--set", study, "StudyGroup=many"},
       2,
       "StudyGroup takes a whole number"},
      {{"--set", study, "Reviewer=x", "--set", study, "BirthDate=yesterday"}, 2, "BirthDate takes a date"},
      // Values that would not be stored as written.
      {{"--set", study, "Reviewer=x", "--set", study, "StudyGroup=1.5"},
       2,
       "StudyGroup takes a whole number"},
      {{"--set", study, "StudyGroup=1e3"}, 2, "StudyGroup takes a whole number"},
      {{"--set", study, "StudyGroup=1/2/2021"}, 2, "StudyGroup takes a whole number"},
      {{"--set", study, "StudyGroup=2147483648"}, 2, "StudyGroup takes a whole number"},
      {{"--set", study, "StudyGroup=0x10"}, 2, "StudyGroup takes a whole number"},
      {{"--set", study, "Reviewer=x", "--set", study, "CreationTime=9999-12-31 23:59:59.9999"},
       2,
       "CreationTime takes a date"},
      {{"--set", study, "CreationTime=2021-07-03 14:05:00.5"}, 2, "CreationTime takes a date"},
      {{"--set", study, "StudyGUID={00000000-0000-4000-8000-000000000000}"}, 2, "is a key"},
      {{"--set", "not-a-guid", "Reviewer=x"}, 2, "expects the GUID of a study"},
      {{"--set", study, "Reviewer=x", "--set", "{00000000-0000-4000-8000-0000000000AA}", "Reviewer=y"},
       1,
       "no study {00000000-0000-4000-8000-0000000000AA}; nothing was changed"},
      {{"--record", "{00000000-0000-4000-8000-0000000000AA}"}, 1, "no study"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--db", db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = RunList(args);
    EXPECT_EQ(c.status, r.status) << c.message << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
  // After all the cases have run, the database must match the snapshot taken before them.
  EXPECT_EQ(before, Everything());
}

// Values are stored exactly as written.
TEST_F(RecordsCli, SetStoresWhatWasWritten) {
  // A blank before the number and a leading '+' are accepted, and a ".000" fraction is allowed
  // because it is zero.
  const Result r = RunList({"--db", db, "--set", study, "StudyGroup= -2147483648", "--set", study,
                            "Duration=+42", "--set", study, "CreationTime=9999-12-31 23:59:59.000"});
  ASSERT_EQ(0, r.status) << r.err;
  // The expected text holds literal tab characters between the three values.
  EXPECT_EQ(
      (std::vector<std::string>{"-2147483648	42	9999-12-31 23:59:59"}),
      Query("SELECT StudyGroup, Duration, CreationTime FROM tblStudy WHERE StudyGUID = '" + study + "'"));
  // Listings of the last days still read the database.
  EXPECT_EQ(0, RunList({"--db", db, "--filter", "CreationTime@last:30:day", "--rows", "1"}).status);
}

// One run of --set is one transaction: when the database refuses any of its
// writes, none stays, and nothing is announced as changed.
TEST_F(RecordsCli, ASetThatTheDatabaseRefusesChangesNothing) {
  // The second study in key order.
  const std::string second = Query("SELECT StudyGUID FROM tblStudy ORDER BY StudyGUID LIMIT 1 OFFSET 1")[0];
  // The triggers abort an update only when the value is 'refused', so every other update goes
  // through.
  Exec(
      "CREATE TRIGGER refuse_study BEFORE UPDATE OF Reviewer ON tblStudy WHEN NEW.Reviewer = 'refused' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the database'); END;"
      "CREATE TRIGGER refuse_patient BEFORE UPDATE OF LastName ON tblPatient WHEN NEW.LastName = 'refused' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the database'); END;");
  const std::vector<std::string> before = Everything();
  const std::vector<std::vector<std::string>> runs = {
      // The first study's change is written before the second's is refused.
      {"--set", study, "Reviewer=Dr. Ng", "--set", second, "Reviewer=refused"},
      // The study part is written before the patient part is refused.
      {"--set", study, "Reviewer=Dr. Ng", "--set", study, "LastName=refused"},
  };
  // Each run must exit with 1, print nothing on stdout and leave both tables as they were.
  for (const std::vector<std::string>& run : runs) {
    std::vector<std::string> args = {"--db", db};
    args.insert(args.end(), run.begin(), run.end());
    const Result r = RunList(args);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("refused by the database")) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(before, Everything());
  }
  // Without the refused value, both parts are written.
  const Result r =
      RunList({"--db", db, "--set", study, "Reviewer=Dr. Ng", "--set", second, "Reviewer=Dr. Li"});
  ASSERT_EQ(0, r.status) << r.err;
  // ORDER BY StudyGUID puts study before second, because study is the first in key order.
  EXPECT_EQ((std::vector<std::string>{"Dr. Ng", "Dr. Li"}),
            Query("SELECT Reviewer FROM tblStudy WHERE StudyGUID IN ('" + study + "', '" + second +
                  "') ORDER BY StudyGUID"));
}

TEST_F(RecordsCli, UpgradeBringsABaseDatabaseUpOnceAndListsAsBefore) {
  const std::vector<std::string> listArgs = {"--db",   db,         "--rows",   "10",
                                             "--sort", "LastName", "--format", "tsv"};
  const Result listedBefore = RunList(listArgs);
  ASSERT_EQ(0, listedBefore.status) << listedBefore.err;
  // A freshly generated database reports 1.0.
  const Result version = RunList({"--db", db, "--version-of-db"});
  EXPECT_EQ("1.0\n", version.out);

  // Without --yes, and stdin not a terminal, the upgrade is declined.
  const Result declined = RunList({"--db", db, "--upgrade", "1.3"});
  // stdin was redirected from /dev/null in SetUp, so there is no terminal to confirm on and the
  // run exits with 1.
  EXPECT_EQ(1, declined.status);
  EXPECT_NE(std::string::npos, declined.err.find("give --yes")) << declined.err;
  EXPECT_EQ("1.0\n", RunList({"--db", db, "--version-of-db"}).out);

  const Result upgraded = RunList({"--db", db, "--upgrade", "1.3", "--yes"});
  ASSERT_EQ(0, upgraded.status) << upgraded.err;
  EXPECT_EQ("version before: 1.0\nversion after: 1.3\n", upgraded.out);
  // Progress goes to stderr as percentages.
  EXPECT_NE(std::string::npos, upgraded.err.find("upgrade 34%")) << upgraded.err;
  EXPECT_NE(std::string::npos, upgraded.err.find("upgrade 100%")) << upgraded.err;
  // The upgrade adds tblCustomFieldKind with three rows.
  EXPECT_EQ((std::vector<std::string>{"3"}), Query("SELECT COUNT(*) FROM tblCustomFieldKind"));

  const Result listedAfter = RunList(listArgs);
  // The upgrade must not change what a listing shows.
  EXPECT_EQ(listedBefore.out, listedAfter.out);

  const std::vector<std::string> before = Everything();
  // Upgrading to the version already reached writes nothing and still exits with 0.
  const Result again = RunList({"--db", db, "--upgrade", "1.3", "--yes"});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ("version before: 1.3\nversion after: 1.3\nthe database is at 1.3 or later: nothing to do\n",
            again.out);
  EXPECT_EQ(before, Everything());

  // A version no step reaches is refused before anything is written.
  const Result beyond = RunList({"--db", db, "--upgrade", "2.0", "--yes"});
  // A target that no step reaches is treated as a usage error (status 2) and prints nothing on
  // stdout.
  EXPECT_EQ(2, beyond.status);
  EXPECT_EQ(
      "rizavazo-list: --upgrade: no upgrade leads to 2.0; the sample schema versions are 1.0, 1.1, 1.2, "
      "1.3\n",
      beyond.err);
  EXPECT_EQ("", beyond.out);
  EXPECT_EQ("1.3\n", RunList({"--db", db, "--version-of-db"}).out);
}

// Refused at a base database too, where the steps to 1.3 would have run
// before the upgrade found nothing beyond.
TEST_F(RecordsCli, AnUpgradeToAVersionNoStepReachesChangesNothing) {
  const std::vector<std::string> before = Everything();
  // "1.4" is refused as well, because the known versions stop at 1.3.
  for (const char* target : {"2.0", "1.4"}) {
    const Result r = RunList({"--db", db, "--upgrade", target, "--yes"});
    EXPECT_EQ(2, r.status) << target;
    EXPECT_NE(std::string::npos, r.err.find(std::string("no upgrade leads to ") + target)) << r.err;
  }
  EXPECT_EQ("1.0\n", RunList({"--db", db, "--version-of-db"}).out);
  EXPECT_EQ(before, Everything());
  // The index is still missing, which shows that no step towards 1.3 ran before the refusal.
  EXPECT_TRUE(Query("SELECT name FROM sqlite_master WHERE name = 'ixStudyPatientCreation'").empty());
}

// --show-sql echoes the statements of the record jobs as it does a
// listing's; the upgrade's table is typed and collated as on the server.
TEST_F(RecordsCli, ShowSqlEchoesRecordJobsAndTheUpgradeCreatesTypedTables) {
  const Result record = RunList({"--db", db, "--record", study, "--show-sql"});
  ASSERT_EQ(0, record.status) << record.err;
  EXPECT_NE(std::string::npos, record.out.find("FROM tblStudy")) << record.out;
  // "-- next" separates the statements the record job echoes.
  EXPECT_NE(std::string::npos, record.out.find("-- next")) << record.out;
  const Result set = RunList({"--db", db, "--set", study, "CreationTime=2021-07-03 14:05", "--show-sql"});
  ASSERT_EQ(0, set.status) << set.err;
  // The statement is echoed first as prepared, with a placeholder, and then after "-- ran:" in the
  // form that was executed.
  EXPECT_NE(std::string::npos, set.out.find("UPDATE \"main\".\"tblStudy\" SET \"CreationTime\" = ?"))
      << set.out;
  EXPECT_NE(std::string::npos,
            set.out.find("-- ran: UPDATE \"main\".\"tblStudy\" SET \"CreationTime\" = rz_assign(?"))
      << set.out;
  const Result upgraded = RunList({"--db", db, "--upgrade", "1.3", "--yes", "--show-sql"});
  ASSERT_EQ(0, upgraded.status) << upgraded.err;
  EXPECT_NE(
      std::string::npos,
      upgraded.out.find("-- ran: CREATE TABLE tblCustomFieldKind (FieldName NVARCHAR(64) COLLATE RZ_CI"))
      << upgraded.out;
  // Opened without readOnly, so statements can be run against the upgraded schema.
  rz_test::DialectDb raw(db);
  EXPECT_EQ(raw.Scalar(L"SELECT ValueKind FROM tblCustomFieldKind WHERE FieldName = N'diagnosis'"), "1");
  // 'DIAGNOSIS' differs from the existing 'diagnosis' only in case, and the insert must fail.
  EXPECT_THROW(raw.Run(L"INSERT INTO tblCustomFieldKind (FieldName, ValueKind) VALUES (N'DIAGNOSIS', 2)"),
               std::runtime_error);
}

TEST(RecordOptions, VersionsAndJobs) {
  struct Case {
    const char* text;
    int version;  // -1: refused
  };
  // A version is major.minor with a one-digit minor and reads as major * 10 + minor, so "1.3"
  // gives 13 and "2" gives 20. "1.25", missing digits, signs and prefixes are refused.
  for (const Case& c : {Case{"1.3", 13}, Case{"2", 20}, Case{"10.0", 100}, Case{"0.7", 7}, Case{"1.25", -1},
                        Case{"1.", -1}, Case{".3", -1}, Case{"-1.0", -1}, Case{"v1", -1}}) {
    if (c.version < 0)
      EXPECT_THROW(ParseVersion("--upgrade", c.text), UsageError) << c.text;
    else
      EXPECT_EQ(c.version, ParseVersion("--upgrade", c.text)) << c.text;
  }
  // Refused: --record together with --version-of-db, --yes with nothing to confirm, --set with a
  // GUID but no pair, and a pair whose field name is empty.
  EXPECT_THROW(ParseArguments({"--record", "{x}", "--version-of-db"}), UsageError);
  EXPECT_THROW(ParseArguments({"--yes"}), UsageError);
  EXPECT_THROW(ParseArguments({"--set", "{x}"}), UsageError);
  EXPECT_THROW(ParseArguments({"--set", "{x}", "=1"}), UsageError);
  const Options options = ParseArguments({"--set", "{x}", "A=b=c", "--set", "{y}", "B="});
  ASSERT_EQ(2u, options.sets.size());
  EXPECT_EQ("A", options.sets[0].field);
  // Only the first '=' separates the field from the value.
  EXPECT_EQ("b=c", options.sets[0].value);
  EXPECT_EQ("", options.sets[1].value);
}

TEST(RecordOptions, TheUpgradeNamesTheDatabaseOfTheConnectionString) {
  const struct {
    const wchar_t* connection;
    const wchar_t* database;
    const wchar_t* server;  // empty: this machine
  } cases[] = {
      {L"Provider=SQLite;Data Source={/data/a;b.db}", L"/data/a;b.db", L""},
      {L"Driver={ODBC Driver 18};Server=db1;Database={Clinic;Main};PWD={x;y}", L"Clinic;Main", L"db1"},
      {L"DSN=Clinic;UID=u", L"Clinic", L""},
      {L"/data/plain.db", L"/data/plain.db", L""},
  };
  // Where no server is expected, the test checks only that some name is filled in.
  for (const auto& c : cases) {
    // Braces quote values that contain ';', and a string with no '=' is taken as the database
    // itself.
    const DatabaseInfo info = DatabaseInfoOf(c.connection);
    EXPECT_EQ(c.database, info.database) << rz::ToUtf8(c.connection);
    if (*c.server)
      EXPECT_EQ(c.server, info.server) << rz::ToUtf8(c.connection);
    else
      EXPECT_FALSE(info.server.empty()) << rz::ToUtf8(c.connection);
  }
}

}  // namespace
}  // namespace rzlist
