// rizavazo-list end to end over a small generated database: the printed rows
// and counts are checked against the same question asked of SQLite directly.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/host/SavedFilters.h"
#include "apps/list/Output.h"
#include "apps/list/Runner.h"
#include "platform/dates/OleDateTime.h"
#include "platform/settings/SettingsStore.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"
#include "tests/cli/CliRun.h"
#include "tests/support/DialectDb.h"
#include "tests/support/TempFolder.h"

namespace rzlist {
namespace {

using rzhost::kExitFailure;
using rzhost::kExitOk;
using rzhost::kExitUsage;

// Splits on '\n' with getline, so a final newline adds no empty entry, but blank lines in the
// middle are kept and a '\r' stays part of its line: "a\n\nb\n" gives {"a", "", "b"}, and empty
// text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One generated database for the whole suite.
class EndToEnd : public testing::Test {
 protected:
  // Both objects are made on the heap so they last for the whole suite, and TearDownTestSuite
  // frees them. Every test lists from s_db, so none of them may change it; the tests that edit
  // data generate a database of their own in s_dir.
  static void SetUpTestSuite() {
    s_dir = new rz_test::TempFolder("cli");
    s_db = new std::string(s_dir->File("sample.db"));
    // Generated through the program itself; with --rows 0 it only generates.
    const Result generated = RunList({"--db", *s_db, "--generate", "120", "--seed", "7", "--rows", "0"});
    ASSERT_EQ(generated.status, 0) << generated.err;
    ASSERT_TRUE(generated.out.empty()) << generated.out;
    // A second, plain run checks that all 120 generated studies are seen. Later tests rely on 120
    // as the unfiltered total in their expected counts lines.
    const Result listed = RunList({"--db", *s_db, "--rows", "0"});
    ASSERT_NE(listed.out.find("Rows: 120 of 120"), std::string::npos) << listed.out;
  }
  // Frees the two objects made in SetUpTestSuite. They are independent, so the order of the
  // deletes does not matter.
  static void TearDownTestSuite() {
    delete s_dir;
    delete s_db;
  }

  // The rows of `sql` on the database, each row's values joined by tabs
  // (NULL as an empty field).
  static std::vector<std::string> Query(const std::string& sql) {
    // Each call opens its own read-only DialectDb on the suite database. A row {"A", "NULL", "3"}
    // comes back as "A\t\t3", which matches how the tsv output shows an empty value.
    std::vector<std::string> rows;
    for (const auto& values : rz_test::DialectDb(*s_db, /*readOnly=*/true).Query(sql).rows) {
      std::string row;
      for (size_t c = 0; c < values.size(); ++c)
        row += (c ? "\t" : "") + (values[c] == "NULL" ? "" : values[c]);
      rows.push_back(row);
    }
    return rows;
  }

  // These are pointers rather than members because static fields of a fixture must exist before
  // SetUpTestSuite can fill them.
  static rz_test::TempFolder* s_dir;
  static std::string* s_db;
};

// Both stay null until SetUpTestSuite runs.
rz_test::TempFolder* EndToEnd::s_dir = nullptr;
std::string* EndToEnd::s_db = nullptr;

// The LEFT JOIN keeps a study whose PatientGUID matches no patient, so count(*) counts studies and
// not patients. The leading and trailing blanks let it sit between other SQL fragments without a
// separator.
constexpr const char* kJoin = " FROM tblStudy s LEFT JOIN tblPatient p ON p.PatientGUID = s.PatientGUID ";

TEST_F(EndToEnd, FilteredSortedPageMatchesSqlite) {
  // The two --filter options are joined by AND. Sorting is by group descending, then by creation
  // time. "--from 3" skips three rows, which the SQL below writes as OFFSET 3.
  const Result r =
      RunList({"--db", *s_db, "--columns", "StudyName,LastName,StudyGroup,CreationTime", "--filter",
               "StudyGroup=1,2", "--filter", "CreationTime>=2014-01-01", "--sort", "StudyGroup:desc",
               "--sort", "CreationTime", "--from", "3", "--rows", "10", "--format", "tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A filter date with no time is compared from the start of that day, written here as "00:00:00".
  const std::string where = " WHERE s.StudyGroup IN (1,2) AND s.CreationTime >= '2014-01-01 00:00:00' ";
  // The SQLite count becomes the expected counts line, "# Rows: N of 120": N is the filtered count
  // and 120 the unfiltered total.
  const std::string count = Query(std::string("SELECT count(*)") + kJoin + where)[0];
  std::vector<std::string> expected = {"# Rows: " + count + " of 120",
                                       "StudyName\tLastName\tStudyGroup\tCreationTime"};
  // The expected data rows use the same columns, order and page as the program's arguments, with
  // --from 3 and --rows 10 written as OFFSET 3 and LIMIT 10.
  for (const std::string& row :
       Query(std::string("SELECT s.StudyName, p.LastName, s.StudyGroup, s.CreationTime") + kJoin + where +
             " ORDER BY s.StudyGroup DESC, s.CreationTime LIMIT 10 OFFSET 3"))
    expected.push_back(row);
  // More than five lines means at least four data rows, so the comparison cannot pass on an almost
  // empty page.
  ASSERT_GT(expected.size(), 5u);
  // The filter's words come between the counts and the header.
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  // An rfind at position 0 is a starts-with test. Only the prefix of the filter line is checked;
  // the line is then dropped so the remaining lines line up with `expected`.
  ASSERT_EQ(lines[1].rfind("# Filter: ", 0), 0u) << r.out;
  lines.erase(lines.begin() + 1);
  EXPECT_EQ(lines, expected);
}

// A custom field filters and sorts as a text column of the table does: the
// study name is made a copy of the Diagnosis field (some values upper case,
// some with a trailing blank, some missing), and every condition on one
// keeps the same studies, in the same order, as on the other.
TEST_F(EndToEnd, CustomFieldFiltersAgreeWithTableColumns) {
  // This test gets its own database because it rewrites values that the other tests compare with
  // SQLite.
  const std::string db = s_dir->File("custom.db");
  ASSERT_EQ(RunList({"--db", db, "--generate", "150", "--seed", "3", "--rows", "0"}).status, kExitOk);
  {
    // The braces end the lifetime of `raw` before the program is run on the same file.
    rz_test::DialectDb raw(db);
    // The steps run in order. Every seventh Diagnosis value is deleted, every third is upper-cased
    // and every fifth gets a trailing blank; rowid 15 gets both of the last two. StudyName then
    // copies the value, or NULL where none is left.
    raw.Exec(
        "DELETE FROM tblCustomFieldValues WHERE FieldName = 'Diagnosis' AND rowid % 7 = 0;"
        "UPDATE tblCustomFieldValues SET FieldValue = upper(FieldValue) WHERE FieldName = 'Diagnosis' AND "
        "rowid % 3 = 0;"
        "UPDATE tblCustomFieldValues SET FieldValue = FieldValue || ' ' WHERE FieldName = 'Diagnosis' AND "
        "rowid % 5 = 0;"
        "UPDATE tblStudy SET StudyName = (SELECT max(v.FieldValue) FROM tblCustomFieldValues v WHERE "
        "v.ParentID = tblStudy.StudyGUID AND v.SourceDB = tblStudy.SourceDB AND v.FieldName = 'Diagnosis')");
  }
  // Returns the StudyGUIDs the program lists for one column and condition. Data lines are
  // recognised by their leading '{', which skips the counts, filter and header lines, and only the
  // field before the first tab is kept. "--rows 1000" is more than the 150 studies, so one page
  // holds them all.
  auto studies = [&](const std::string& column, const std::string& condition, bool sorted) {
    std::vector<std::string> args = {"--db",   db,     "--columns", "StudyGUID," + column,
                                     "--rows", "1000", "--format",  "tsv"};
    // An empty condition adds no --filter, so every study is listed.
    if (!condition.empty()) args.insert(args.end(), {"--filter", column + condition});
    // StudyGUID as a second key breaks ties between equal names, so the two columns must give one
    // fully determined order.
    if (sorted) args.insert(args.end(), {"--sort", column + ":desc", "--sort", "StudyGUID"});
    const Result r = RunList(args);
    EXPECT_EQ(r.status, kExitOk) << column << condition << ": " << r.err;
    std::vector<std::string> rows;
    for (const std::string& line : Lines(r.out))
      if (!line.empty() && line[0] == '{') rows.push_back(line.substr(0, line.find('\t')));
    // Without a sort the program's row order is not part of the check, so both lists are put in
    // the same order before they are compared.
    if (!sorted) std::sort(rows.begin(), rows.end());
    return rows;
  };
  // The conditions use each form shown here: one value, a quoted value with a trailing blank,
  // lists, !=, NULL, the ~ operator with and without '%', a closed range, an open-ended range, and
  // >= and <= comparisons, in several letter cases.
  const char* const conditions[] = {"=EPILEPSY",  "='Epilepsy '", "=epilepsy,MIGRAINE", "!=EPILEPSY",
                                    "=NULL",      "!=NULL",       "=NULL,syncope",      "~EPI",
                                    "~%LEPSY",    "=a..M",        ">=migraine",         "<=Migraine ",
                                    "=..epilepsy"};
  for (const char* condition : conditions) {
    // The list must not be empty, so that two empty results cannot pass as agreement.
    const std::vector<std::string> column = studies("StudyName", condition, false);
    EXPECT_FALSE(column.empty()) << condition;
    EXPECT_EQ(studies("Diagnosis", condition, false), column) << condition;
  }
  // With no filter, the same descending sort must give the same order on the custom field as on
  // the table column.
  EXPECT_EQ(studies("Diagnosis", "", true), studies("StudyName", "", true));
}

TEST_F(EndToEnd, FilterKindsCountAsSqliteDoes) {
  // Entries that start with "--" are passed as options of their own; all other entries become
  // --filter arguments.
  struct Case {
    std::vector<std::string> filters;
    std::string where;  // of the raw count
  };
  // Each case pairs filters with the WHERE clause that must count the same rows. "--any" turns the
  // AND into OR, and "!=" also keeps NULL rows. A date range ends at the last second of its end
  // day. "first:" and "last:" keep each patient's earliest or latest study.
  const Case cases[] = {
      {{"StudyGroup=1", "StudyGroup=3", "--any"}, "s.StudyGroup IN (1,3)"},
      {{"ToBeReviewedBy=NULL"}, "s.ToBeReviewedBy IS NULL"},
      {{"ToBeReviewedBy!=dr.adams"}, "s.ToBeReviewedBy IS NULL OR s.ToBeReviewedBy <> 'dr.adams'"},
      {{"LastName~A"}, "p.LastName LIKE '%a%'"},
      {{"CreationTime@2015-01-01..2015-12-31"},
       "s.CreationTime BETWEEN '2015-01-01' AND '2015-12-31 23:59:59'"},
      {{"last:CreationTime"},
       "s.CreationTime = (SELECT max(k.CreationTime) FROM tblStudy k WHERE k.PatientGUID = s.PatientGUID)"},
      // The first/last condition picks among the rows the other filters keep,
      // whether those are joined by AND or by OR.
      {{"StudyGroup=4", "first:CreationTime", "CreationTime<=2013-01-01", "--any"},
       "(s.StudyGroup = 4 OR s.CreationTime <= '2013-01-01') AND s.CreationTime = (SELECT min(k.CreationTime)"
       " FROM tblStudy k WHERE k.PatientGUID = s.PatientGUID AND (k.StudyGroup = 4 OR k.CreationTime <= "
       "'2013-01-01'))"},
      {{"StudyGroup=1..2", "last:CreationTime"},
       "s.StudyGroup IN (1,2) AND s.CreationTime = (SELECT max(k.CreationTime) FROM tblStudy k"
       " WHERE k.PatientGUID = s.PatientGUID AND k.StudyGroup IN (1,2))"},
  };
  for (const Case& c : cases) {
    // With --rows 0 and json, the output is only the counts object, and its start is checked
    // below.
    std::vector<std::string> args = {"--db", *s_db, "--rows", "0", "--format", "json"};
    for (const std::string& filter : c.filters) {
      if (filter.rfind("--", 0) == 0) {
        args.push_back(filter);
      } else {
        args.push_back("--filter");
        args.push_back(filter);
      }
    }
    const Result r = RunList(args);
    ASSERT_EQ(r.status, 0) << c.where << ": " << r.err;
    // Like `count`, the WHERE clause is applied over kJoin, so the patient columns (p.) can be
    // used.
    const std::string count = Query(std::string("SELECT count(*)") + kJoin + " WHERE " + c.where)[0];
    // A case whose count is zero would pass even if the program ignored its filters.
    EXPECT_NE(count, "0") << c.where;  // each case keeps some rows of the sample
    // The rfind at 0 makes this a starts-with check, so the key order "count" then "total" is part
    // of what is tested.
    EXPECT_EQ(r.out.rfind("{\"count\":" + count + ",\"total\":120,", 0), 0u) << c.where << ": " << r.out;
  }
}

// Under --lang zh a name search reads pinyin: surnames by their surname
// readings (曾 is "zeng" as a surname), compound surnames, full pinyin and
// mixed searches; the filter line says so.
TEST_F(EndToEnd, ChineseNameSearchesReadPinyin) {
  // Its own database, because the patients' names are rewritten below.
  const std::string db = s_dir->File("pinyin.db");
  ASSERT_EQ(RunList({"--db", db, "--generate", "100", "--seed", "5", "--rows", "0"}).status, kExitOk);
  {
    rz_test::DialectDb raw(db);
    // Every patient first gets the same Latin name. Then the first six patients in PatientGUID
    // order get Chinese names; the last one has the whole name in LastName and a NULL FirstName.
    raw.Exec(
        "UPDATE tblPatient SET LastName = 'Smith', FirstName = 'John';"
        "UPDATE tblPatient SET LastName = '曾', FirstName = '小明' WHERE PatientGUID = (SELECT PatientGUID "
        "FROM "
        "tblPatient ORDER BY PatientGUID LIMIT 1 OFFSET 0);"
        "UPDATE tblPatient SET LastName = '单于', FirstName = '明' WHERE PatientGUID = (SELECT PatientGUID "
        "FROM "
        "tblPatient ORDER BY PatientGUID LIMIT 1 OFFSET 1);"
        "UPDATE tblPatient SET LastName = '尉迟', FirstName = '恭' WHERE PatientGUID = (SELECT PatientGUID "
        "FROM "
        "tblPatient ORDER BY PatientGUID LIMIT 1 OFFSET 2);"
        "UPDATE tblPatient SET LastName = '王', FirstName = '秀英' WHERE PatientGUID = (SELECT PatientGUID "
        "FROM "
        "tblPatient ORDER BY PatientGUID LIMIT 1 OFFSET 3);"
        "UPDATE tblPatient SET LastName = '翟', FirstName = '明' WHERE PatientGUID = (SELECT PatientGUID "
        "FROM "
        "tblPatient ORDER BY PatientGUID LIMIT 1 OFFSET 4);"
        "UPDATE tblPatient SET LastName = '曾小明', FirstName = NULL WHERE PatientGUID = (SELECT PatientGUID "
        "FROM tblPatient ORDER BY PatientGUID LIMIT 1 OFFSET 5);");
  }
  // The names are kept in a set, because each patient can have several studies and every other
  // patient shares one Latin name.
  const struct {
    const char* filter;
    std::set<std::string> names;  // the last names listed
  } cases[] = {
      {"LastName~zeng", {"曾", "曾小明"}},
      {"LastName~Z", {"曾", "曾小明", "翟"}},
      {"LastName~C", {"单于", "尉迟", "曾", "曾小明"}},  // 曾 by its customary reading too
      {"LastName~yuchi", {"尉迟"}},
      {"LastName~cy", {"单于"}},
      {"LastName~zengxm", {"曾", "曾小明"}},  // the whole name: 曾 小明 too
      {"LastName~曾 xiaoming", {"曾", "曾小明"}},
      {"LastName~wxy", {"王"}},
      {"LastName~wang", {"王"}},
      {"FirstName~xiuying", {"王"}},
      {"FirstName~xm", {"曾"}},
      {"LastName~smi", {"Smith"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    // Only the LastName column is shown, even for FirstName filters, so the expected names are
    // always last names.
    const Result r = RunList({"--db", db, "--lang", "zh", "--columns", "LastName", "--filter", c.filter,
                              "--rows", "1000", "--format", "tsv"});
    ASSERT_EQ(r.status, kExitOk) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    std::set<std::string> names(lines.begin() + 3, lines.end());
    // Removes an empty entry that any blank line would add.
    names.erase("");
    EXPECT_EQ(names, c.names) << r.out;
    // The filter line must carry the Chinese wording that says pinyin matching is also used.
    EXPECT_NE(lines[1].find("或按拼音匹配"), std::string::npos) << lines[1];
  }
  // In English the search compares the letters only.
  const Result english = RunList(
      {"--db", db, "--lang", "en", "--columns", "LastName", "--filter", "LastName~zeng", "--rows", "10"});
  // Without tsv the counts line has no "# " prefix, so the search looks for the plain "Rows: 0 of"
  // text.
  ASSERT_EQ(english.status, kExitOk) << english.err;
  EXPECT_NE(english.out.find("Rows: 0 of"), std::string::npos) << english.out;
}

TEST_F(EndToEnd, PatientColumnsAloneStillListStudies) {
  // Even when only a patient column is asked for, the count is of studies: 120, the same as
  // without --columns.
  const Result r = RunList({"--db", *s_db, "--columns", "LastName", "--rows", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Rows: 120 of 120\n") << "--rows 0 prints only the counts";
}

TEST_F(EndToEnd, FindShowsThePageOfTheStudy) {
  // Picks the study at offset 41 in StudyName order under the RZ_CI collation, which the program
  // is expected to use for --sort StudyName.
  const std::vector<std::string> studies =
      Query("SELECT StudyGUID, StudyName FROM tblStudy ORDER BY StudyName COLLATE RZ_CI LIMIT 1 OFFSET 41");
  ASSERT_EQ(studies.size(), 1u);
  // The tsv-style row from Query is split at its one tab into the GUID and the name.
  const std::string guid = studies[0].substr(0, studies[0].find('\t'));
  const std::string name = studies[0].substr(studies[0].find('\t') + 1);
  // With --find and a page of two rows, the page begins at the found study, not at row 0.
  const Result r = RunList(
      {"--db", *s_db, "--columns", "StudyName", "--sort", "StudyName", "--find", guid, "--rows", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  // The found study is reported as "row 41", the same number as the SQL offset. It is the first
  // data line (index 5), and the footer shows the page as rows 41 to 42 of the total.
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[1], "Found: row 41");
  EXPECT_EQ(lines[5], name);
  EXPECT_EQ(lines[7], "(rows 41-42 of 120)");

  // A GUID that matches no study makes the run fail and name the GUID on stderr.
  const Result missing = RunList({"--db", *s_db, "--find", "{00000000-0000-4000-8000-000000000000}"});
  EXPECT_EQ(missing.status, kExitFailure);
  EXPECT_NE(missing.err.find("no study {00000000-0000-4000-8000-000000000000} in the listing"),
            std::string::npos);
}

TEST_F(EndToEnd, ShowSqlPrintsEveryStatement) {
  // --show-sql prints each statement before its result, separated by "-- next" lines. The filter
  // value appears as an N'' string literal.
  const Result r = RunList(
      {"--db", *s_db, "--columns", "LastName", "--filter", "LastName=Müller", "--rows", "1", "--show-sql"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Version, compatibility level, two counts, the names and the data.
  size_t separators = 0;
  // Counts lines that are exactly "-- next".
  for (const std::string& line : Lines(r.out)) separators += line == "-- next";
  EXPECT_GE(separators, 6u) << r.out;
  EXPECT_NE(r.out.find("N'Müller'"), std::string::npos) << r.out;
  // The statements come before the counts line, not after it.
  EXPECT_LT(r.out.find("-- next"), r.out.find("Rows: "));
  // Under each statement, the text SQLite ran after translation.
  const size_t version = r.out.find("select @@MicrosoftVersion");
  ASSERT_NE(version, std::string::npos) << r.out;
  const size_t ran = r.out.find("\n-- ran: ", version);
  EXPECT_LT(ran, r.out.find("-- next", version)) << r.out;
  EXPECT_EQ(r.out.find("@@", ran), std::string::npos) << "the translation names no @@ variable";
}

TEST_F(EndToEnd, ADatabasePathMayHoldASemicolon) {
  // The file name itself holds ";Data Source=b.db". The checks below make sure that part was not
  // read as a second connection-string key.
  const std::string odd = s_dir->File("a;Data Source=b.db");
  const Result generated = RunList({"--db", odd, "--generate", "5", "--rows", "0"});
  ASSERT_EQ(generated.status, 0) << generated.err;
  const Result r = RunList({"--db", odd, "--rows", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Rows: 5 of 5"), std::string::npos) << r.out;
  // No "a" file was made in the suite folder, and no "b.db" was made in the current directory.
  EXPECT_FALSE(std::filesystem::exists(s_dir->File("a"))) << "another file was opened";
  EXPECT_FALSE(std::filesystem::exists("b.db"));
}

// A statement that fails makes the program fail with the error on stderr,
// however the user has set up logging.
TEST_F(EndToEnd, FailingListingExitsOneWhateverTheLogSays) {
  const std::string broken = s_dir->File("broken.db");
  // A copy of the suite database without tblCustomFieldValues, so the listing's statement fails
  // while the suite database stays whole.
  std::filesystem::copy_file(*s_db, broken, std::filesystem::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(broken.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE tblCustomFieldValues", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // Three log settings are tried, including an empty one. setenv with 1 overwrites the value
  // before each in-process run.
  for (const char* log : {"", "*=0x8", "*=0xFFFFFFFF"}) {
    SCOPED_TRACE(log);
    setenv("RIZAVAZO_LOG", log, 1);
    const Result r = RunList({"--db", broken});  // the default columns show Diagnosis
    EXPECT_EQ(r.status, kExitFailure);
    EXPECT_NE(r.err.find("rizavazo-list: reading the rows failed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tblCustomFieldValues"), std::string::npos) << r.err;
  }
  // The variable is removed so later tests run with no log setting, and one listing on the suite
  // database must still succeed.
  unsetenv("RIZAVAZO_LOG");
  EXPECT_EQ(RunList({"--db", *s_db, "--rows", "1"}).status, kExitOk);
}

// Runs rizavazo-list in a child process on a terminal `columns` wide (0:
// a terminal that tells no width) and returns all it wrote there, with the
// exit status.
Result RunOnTerminal(std::vector<std::string> args, unsigned short columns) {
  // forkpty gives the child a pseudo-terminal of the given size as its standard streams. Main
  // writes both out and err to std::cout and std::cerr there, so everything ends up in `out` and
  // `err` stays empty.
  args.insert(args.begin(), "rizavazo-list");
  winsize size{};
  size.ws_row = 40;
  size.ws_col = columns;
  int master = -1;
  // fork copies stdio buffers, so pending test output is flushed first; otherwise the child could
  // write it again.
  std::fflush(stdout);  // nothing of the test's own output in the child's
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) return {-1, "", "forkpty failed"};
  if (child == 0) {
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::cout.flush();
    // _exit ends the child with Main's status without returning into the test runner or running
    // exit handlers.
    _exit(Main(static_cast<int>(argv.size()), argv.data(), std::cout, std::cerr));
  }
  std::string shown;
  char buffer[4096];
  // The parent reads from the master side until read returns 0 or an error, which happens once the
  // child's end of the terminal is closed.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  // A child ended by a signal has no exit status, and that case is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, shown, ""};
}

// On a terminal the rows come first, then "counting…" until the counts are
// in, and the counts line in its place; the same rows and counts as piped
// output.
TEST_F(EndToEnd, TerminalGetsRowsBeforeTheCounts) {
  // The same run once piped and once on a terminal that reports no width, so the table is not cut.
  const Result piped = RunList({"--db", *s_db, "--rows", "3", "--sort", "StudyName"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  const Result tty = RunOnTerminal({"--db", *s_db, "--rows", "3", "--sort", "StudyName"}, 0);
  EXPECT_EQ(tty.status, 0) << tty.out;
  std::string shown = tty.out;
  // The terminal output shows a blank line, then "counting…". A carriage return and ESC[K clear
  // that word before the counts line is written in its place.
  const std::string counting = "\r\n\r\ncounting\u2026\r\x1b[KRows:";
  ASSERT_NE(shown.find(counting), std::string::npos) << shown;
  // Keeps the 4-byte "\r\n\r\n" and the 5-byte "Rows:" and removes what lies between. The whole
  // string is 24 bytes ("…" takes 3), so the erase length is 24 − 9 = 15 bytes: "counting…", "\r"
  // and ESC[K.
  shown.erase(shown.find(counting) + 4, counting.size() - 4 - 5);
  // The terminal turns "\n" into "\r\n".
  shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
  const std::vector<std::string> lines = Lines(shown), pipe = Lines(piped.out);
  // Eight lines: five table lines, the page footer, the blank line kept from "\r\n\r\n", and the
  // counts line last.
  ASSERT_EQ(lines.size(), 8u) << shown;
  // The footer on the terminal has no "of N", unlike the one in the find test, because it is
  // printed before the counts are known.
  EXPECT_EQ(lines[5], "(rows 0-2)");
  EXPECT_EQ(lines[7], pipe[0]);  // "Rows: 120 of 120", after the rows
  // The same table lines.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            std::vector<std::string>(pipe.begin() + 2, pipe.begin() + 7));
}

// The table fits a narrow terminal: its widest columns are cut with "…";
// piped, every value is whole.
TEST_F(EndToEnd, TheTableFitsTheTerminalWidth) {
  // StudyGUID is among the widest values, so it is the column the test expects to be cut.
  const std::vector<std::string> args = {
      "--db", *s_db, "--rows", "5", "--sort", "Ward", "--columns", "StudyGUID,StudyName,LastName,Diagnosis"};
  const Result tty = RunOnTerminal(args, 60);
  ASSERT_EQ(tty.status, 0) << tty.out;
  std::string shown = tty.out;
  shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
  size_t cut = 0;
  for (const std::string& line : Lines(shown)) {
    // Status lines are skipped. Only table lines must fit, and their width is measured by the
    // program's own DisplayWidth on the decoded text, not by byte length.
    if (line.rfind("Rows:", 0) == 0 || line.rfind("counting", 0) == 0 || line.rfind("(rows", 0) == 0)
      continue;
    EXPECT_LE(DisplayWidth(rz::FromUtf8(line)), 60u) << line;
    if (line.find("\u2026") != std::string::npos) ++cut;
  }
  EXPECT_GE(cut, 5u) << shown;  // at least the GUID of every row
  const Result piped = RunList(args);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.find("\u2026"), std::string::npos) << piped.out;
  EXPECT_GT(Lines(piped.out)[2].size(), 60u);
}

TEST_F(EndToEnd, BadNamesAndDatabasesFail) {
  // An unknown column is a usage error, reported with the list of valid names and with nothing on
  // stdout.
  const Result column = RunList({"--db", *s_db, "--columns", "LastName,Surname"});
  EXPECT_EQ(column.status, kExitUsage);
  EXPECT_NE(column.err.find("unknown column 'Surname'; valid columns: StudyGUID,"), std::string::npos)
      << column.err;
  EXPECT_TRUE(column.out.empty());

  const Result filter = RunList({"--db", *s_db, "--filter", "Surname=x"});
  EXPECT_EQ(filter.status, kExitUsage);
  EXPECT_NE(filter.err.find("unknown filter column 'Surname'"), std::string::npos) << filter.err;

  // The listing applies one grouped condition: a second is refused, not dropped.
  const Result grouped =
      RunList({"--db", *s_db, "--filter", "first:CreationTime", "--filter", "last:CreationTime"});
  // Only the status is checked here; the message must say that a second first:/last: filter is
  // refused.
  EXPECT_EQ(grouped.status, kExitUsage);
  EXPECT_NE(grouped.err.find("only one first:/last: filter"), std::string::npos) << grouped.err;

  // The same column given twice in different letter case is refused as a usage error.
  const Result sort = RunList({"--db", *s_db, "--sort", "lastname", "--sort", "LastName:desc"});
  EXPECT_EQ(sort.status, kExitUsage);

  // The bad number is reported even with no --db given, and the message is compared in full.
  const Result usage = RunList({"--rows", "x"});
  EXPECT_EQ(usage.status, kExitUsage);
  EXPECT_EQ(usage.err, "rizavazo-list: --rows expects a whole number, not 'x'\n");

  // A database that is not there is never made by a listing or a job,
  // however the connection string names it.
  const std::string absentDb = s_dir->File("absent.db");
  // Five ways to name the missing file: --db, a bare --connect path, a braced Data Source,
  // lower-case keys with a --record job, and "DataSource=" with a --set job. None of them may
  // create the file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--db", absentDb},
        {"--connect", absentDb},
        {"--connect", "Provider=SQLite;Data Source={" + absentDb + "}"},
        {"--connect", "provider = sqlite3; database=" + absentDb, "--record",
         "{5D000000-0000-4000-8000-000000000001}"},
        {"--connect", "Provider=SQLite;DataSource=" + absentDb, "--set",
         "{5D000000-0000-4000-8000-000000000001}", "Reviewer=x"}}) {
    const Result absent = RunList(args);
    EXPECT_EQ(absent.status, kExitFailure) << args[1];
    EXPECT_NE(absent.err.find("no database at"), std::string::npos) << absent.err;
    EXPECT_FALSE(std::filesystem::exists(absentDb)) << args[1];
  }
}

// Names in `dir` other than `keep`.
std::vector<std::string> OtherEntries(const std::string& dir, const std::string& keep) {
  // Entries come in directory_iterator order, which is unspecified. Callers only test for
  // emptiness or compare sorted results.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
  return names;
}

TEST_F(EndToEnd, KilledGenerationLeavesTheOldDatabaseAndNoLeftovers) {
  const std::string dir = s_dir->File("killed");
  std::filesystem::create_directories(dir);
  const std::string db = dir + "/sample.db";
  // A small complete database is made first, and nothing else may be left in the folder.
  ASSERT_EQ(RunList({"--db", db, "--generate", "30", "--rows", "0"}).status, 0);
  ASSERT_TRUE(OtherEntries(dir, "sample.db").empty());

  // A second process regenerates a large database and is killed mid-way.
  const pid_t child = fork();
  // The child regenerates 2000000 rows so that the work is still running when it is killed. _exit
  // keeps the child from going on to run the remaining tests.
  ASSERT_GE(child, 0);
  if (child == 0) {
    RunList({"--db", db, "--generate", "2000000", "--rows", "0"});
    _exit(0);
  }
  // Polls every 10 ms, up to 3000 times (about 30 s), until a file other than sample.db appears,
  // which shows the generation is building.
  std::vector<std::string> building;
  for (int i = 0; i < 3000 && building.empty(); ++i) {
    usleep(10000);
    building = OtherEntries(dir, "sample.db");
  }
  usleep(300000);  // well into the inserts
  // SIGKILL cannot be handled, so the child's files stay behind, and the check below requires that
  // they do.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the generation ended before it was killed";
  ASSERT_FALSE(building.empty());
  EXPECT_FALSE(OtherEntries(dir, "sample.db").empty()) << "the killed process left its files";

  // The next run lists the old, complete database and removes the leftovers.
  const Result after = RunList({"--db", db, "--rows", "0"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, "Rows: 30 of 30\n");
  EXPECT_TRUE(OtherEntries(dir, "sample.db").empty());
}

// Ctrl-C and SIGTERM end a generation at once, and take its files with it.
TEST_F(EndToEnd, InterruptedGenerationRemovesItsFilesAtOnce) {
  // Unlike SIGKILL, these signals end the run by the same signal (WTERMSIG is checked) with its
  // files already removed, so the folder is empty right after waitpid.
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string dir = s_dir->File("interrupted-" + std::to_string(signal));
    std::filesystem::create_directories(dir);
    const std::string db = dir + "/sample.db";
    ASSERT_EQ(RunList({"--db", db, "--generate", "30", "--rows", "0"}).status, 0);

    // Flushed before fork so the child does not print the parent's buffered output again.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RunList({"--db", db, "--generate", "2000000", "--rows", "0"});
      _exit(0);
    }
    std::vector<std::string> building;
    for (int i = 0; i < 3000 && building.empty(); ++i) {
      usleep(10000);
      building = OtherEntries(dir, "sample.db");
    }
    usleep(300000);  // well into the inserts
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the generation ended before the signal";
    EXPECT_EQ(WTERMSIG(status), signal);
    ASSERT_FALSE(building.empty());
    // Gone before any other run could tidy up.
    EXPECT_EQ(OtherEntries(dir, "sample.db"), std::vector<std::string>());
    // The old 30-row database is still the one that gets listed.
    EXPECT_EQ(RunList({"--db", db, "--rows", "0"}).out, "Rows: 30 of 30\n");
  }
}

// On a terminal the bar of the rows is followed by the phases after them.
TEST_F(EndToEnd, GenerationShowsItsLastPhasesOnATerminal) {
  // On an 80-column terminal the progress output must show the bar at 100% first, then building
  // the indexes, then analysing the tables.
  const Result tty = RunOnTerminal({"--db", s_dir->File("phases.db"), "--generate", "50", "--rows", "0"}, 80);
  ASSERT_EQ(tty.status, 0) << tty.out;
  const size_t bar = tty.out.find("100%");
  const size_t indexes = tty.out.find("Generating: building the indexes...");
  const size_t analysis = tty.out.find("Generating: analysing the tables...");
  ASSERT_NE(bar, std::string::npos) << tty.out;
  EXPECT_LT(bar, indexes) << tty.out;
  EXPECT_LT(indexes, analysis) << tty.out;
  // npos is the largest value, so the two EXPECT_LT checks pass when a later text is missing; this
  // line and the ASSERT on `bar` catch that case.
  EXPECT_NE(analysis, std::string::npos) << tty.out;
}

TEST_F(EndToEnd, ConnectionFailuresNeverShowThePassword) {
  // The tests check that this text never appears on either stream, whichever way the connection
  // string carries it.
  const std::string secret = "S3cr3t!";
  const std::string sqliteOdbc = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
  struct Case {
    std::string connect;
    bool opens;  // the connection opens and the listing's statements fail
  };
  // In each case the password is set with a key of a different spelling or position: after a
  // driver, after a DSN, inside braces, and joined to the path text. Cases marked true open a
  // database that has no tables, so the listing's statements fail after connecting.
  std::vector<Case> cases = {
      {"Driver={NoSuchDriver};Server=db1;UID=lister;PWD=" + secret, false},  // unknown driver
      {"DSN=NoSuchDsn;UID=lister;Pwd=" + secret, false},                     // unknown DSN
      {"Provider=SQLite;Data Source=" + s_dir->File("no/such/dir.db;Password=") + secret, false},  // bad path
      {"Nothing=1;PWD={" + secret + ";}", false},  // no provider takes it
      {"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + s_dir->File("empty.db;PWD=") + secret,
       true},  // no tables
  };
  // The ODBC cases are added only where that driver file exists.
  if (std::filesystem::exists(sqliteOdbc)) {
    cases.push_back(
        {"Driver=" + sqliteOdbc + ";Database=" + s_dir->File("no/such/dir.db;PWD=") + secret, false});
    cases.push_back({"Driver=" + sqliteOdbc + ";Database=" + s_dir->File("odbc.db;PWD=") + secret, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    const Result r = RunList({"--connect", c.connect, "--rows", "1", "--show-sql"});
    EXPECT_EQ(r.status, kExitFailure);
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    // Only when the connection cannot be opened must the message show the connection string, with
    // the password value replaced by "***".
    if (!c.opens) {
      EXPECT_NE(r.err.find("cannot open "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("=***"), std::string::npos) << r.err;
    }
  }
}

TEST_F(EndToEnd, MessagesShowControlCharactersAndBadBytesEscaped) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;  // part of the message
  };
  // A terminal escape sequence, a bad byte followed by BEL, and a carriage return, each in a
  // different argument. Each must come back escaped or replaced in the usage message.
  const Case cases[] = {
      {{"--filter", "Last\x1b[2JName=x"}, "filter 'Last\\x1b[2JName=x'"},
      {{"--rows", "\xff\x07"}, "--rows expects a whole number, not '\xef\xbf\xbd\\x07'"},
      {{"--columns", std::string("Last\rName")}, "unknown column 'Last\\rName'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--db", *s_db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = RunList(args);
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    // Every byte of stderr must be a newline or at least 0x20. Bytes of 0x80 and above pass
    // because of the unsigned cast.
    for (char ch : r.err) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << r.err;
  }
  // A database error reads as one message: kind, system text, description.
  sqlite3* empty = nullptr;
  // Setting user_version makes empty.db a real database file with no tables. The listing then
  // connects and fails on its first table.
  ASSERT_EQ(SQLITE_OK, sqlite3_open(s_dir->File("empty.db").c_str(), &empty));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(empty, "PRAGMA user_version = 1", nullptr, nullptr, nullptr));
  sqlite3_close(empty);
  const Result failing =
      RunList({"--connect", "Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + s_dir->File("empty.db"),
               "--rows", "1"});
  EXPECT_EQ(failing.status, kExitFailure);
  // The expected message is compared as it stands, kind, code and description together.
  EXPECT_NE(failing.err.find("Database error: IDispatch error #3092 (Invalid object name 'tblStudy'.)"),
            std::string::npos)
      << failing.err;
}

}  // namespace
}  // namespace rzlist

namespace rzlist {
namespace {

// Takes the vector by value and returns a sorted copy, so the callers' vectors are left unchanged.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(EndToEnd, ChangedSinceListsStudiesAndPatientsAsSqliteDoes) {
  const Result r = RunList({"--db", *s_db, "--changed-since", "2021-01-01", "--format", "tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "# Filter: Changed since 2021-01-01 00:00:00");
  EXPECT_EQ(lines[2], "Kind\tGUID\tLastModified");
  std::vector<std::string> printed, expected;
  // Keeps the text up to the second tab, that is Kind and GUID, because LastModified is not
  // compared.
  for (size_t i = 3; i < lines.size(); ++i)
    printed.push_back(lines[i].substr(0, lines[i].find('\t', lines[i].find('\t') + 1)));
  // Studies count only in StudyGroup 1, while patients count in any group.
  for (const std::string& guid :
       Query("SELECT StudyGUID FROM tblStudy WHERE StudyGroup = 1 AND LastModified >= '2021-01-01 00:00:00'"))
    expected.push_back("study\t" + guid);
  for (const std::string& guid :
       Query("SELECT PatientGUID FROM tblPatient WHERE LastModified >= '2021-01-01 00:00:00'"))
    expected.push_back("patient\t" + guid);
  ASSERT_GT(expected.size(), 2u);
  // Counted and total are the same number, so this list has no larger unfiltered total.
  EXPECT_EQ(lines[0],
            "# Rows: " + std::to_string(expected.size()) + " of " + std::to_string(expected.size()));
  EXPECT_EQ(Sorted(printed), Sorted(expected));
}

TEST_F(EndToEnd, AutoMoveListsTheCandidatesAsSqliteDoes) {
  // Conditions are joined by commas, and each matches one SQL clause ANDed with the rest.
  // "older:2000" compares local calendar dates in days. "Reviewer <> ''" also leaves out NULL
  // reviewers.
  const struct {
    const char* conditions;
    const char* where;
  } cases[] = {
      {"reviewed", "Reviewer <> ''"},
      {"reported,older:2000",
       "ReportedStatus = 1 AND "
       "julianday(date('now','localtime')) - julianday(date(CreationTime)) > 2000"},
      {"reviewed,reported", "Reviewer <> '' AND ReportedStatus = 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conditions);
    const Result r = RunList({"--db", *s_db, "--auto-move", c.conditions, "--format", "tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 3u);
    // The candidate list has a single column, so each line from index 3 is a whole GUID.
    EXPECT_EQ(lines[2], "StudyGUID");
    std::vector<std::string> expected;
    for (const std::string& guid : Query(std::string("SELECT StudyGUID FROM tblStudy WHERE ") + c.where))
      expected.push_back(guid);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Sorted(std::vector<std::string>(lines.begin() + 3, lines.end())), Sorted(expected));
  }
}

// Without --rows a synchronisation list shows every row; with it, that
// many, and the count of all.
TEST_F(EndToEnd, SynchronisationListsShowTheRowsAsked) {
  // Without --rows every candidate is printed. The earlier check requires more than five lines, so
  // the two-row page below is shorter.
  const Result all = RunList({"--db", *s_db, "--auto-move", "reviewed", "--format", "tsv"});
  ASSERT_EQ(all.status, 0) << all.err;
  const std::vector<std::string> lines = Lines(all.out);
  ASSERT_GT(lines.size(), 5u);
  const Result two = RunList({"--db", *s_db, "--auto-move", "reviewed", "--rows", "2", "--format", "tsv"});
  ASSERT_EQ(two.status, 0) << two.err;
  // The first five lines are the three header lines and two rows. That they match shows the counts
  // line still counts all candidates.
  EXPECT_EQ(Lines(two.out), std::vector<std::string>(lines.begin(), lines.begin() + 5));
  // "--changed-since 0" with --rows 0 prints only the counts line and the filter line.
  const Result none = RunList({"--db", *s_db, "--changed-since", "0", "--rows", "0"});
  // The expected total is group-1 studies plus all patients.
  const int rows = std::stoi(Query("SELECT COUNT(*) FROM tblStudy WHERE StudyGroup = 1")[0]) +
                   std::stoi(Query("SELECT COUNT(*) FROM tblPatient")[0]);
  // The expected date is made by the same COleDateTime conversion of Unix time 0 that the program
  // uses, so it holds whatever the local time zone is.
  EXPECT_EQ(none.out, "Rows: " + std::to_string(rows) + " of " + std::to_string(rows) +
                          "\nFilter: Changed since " +
                          rz::ToUtf8(COleDateTime::FromUnixTime(0).Format(L"%Y-%m-%d %H:%M:%S")) + "\n");
}

// A settings store of the test's own, in the suite's folder; Reopen() drops
// the store object and reads the file again, as a new process would.
class ScopedStore {
 public:
  // The old file is removed so each test starts with an empty store. Reopen makes it the process
  // default, which the in-process Main then reads and writes.
  explicit ScopedStore(const std::string& path) : m_path(path) {
    std::filesystem::remove(path);
    Reopen();
  }
  // The default is cleared so no later test uses this store.
  ~ScopedStore() { rz::SettingsStore::SetDefault(nullptr); }
  void Reopen() {
    // The new store is set as the default straight away, so the next run reads the file as it is
    // now.
    m_store = rz::SettingsStore::Open(m_path);
    rz::SettingsStore::SetDefault(m_store);
  }
  rz::SettingsStore& operator*() { return *m_store; }
  rz::SettingsStore* operator->() { return m_store.get(); }

  // Every key below `key`, depth first.
  std::vector<std::wstring> KeysBelow(const std::wstring& key) {
    // Depth first, with each parent before its children. For K with subkeys A (which has X) and B,
    // the result is K\A, K\A\X, K\B.
    std::vector<std::wstring> keys;
    for (const std::wstring& name : m_store->GetSubkeyNames(key)) {
      keys.push_back(key + L"\\" + name);
      for (std::wstring& below : KeysBelow(keys.back())) keys.push_back(std::move(below));
    }
    return keys;
  }
  // The first key below `key` holding the value `name`.
  std::wstring KeyWith(const std::wstring& key, const std::wstring& name) {
    for (const std::wstring& k : KeysBelow(key))
      if (m_store->GetValue(k, name)) return k;
    // Records a non-fatal failure and returns `key` itself, so the damage step still runs and the
    // test goes on.
    ADD_FAILURE() << "no key with " << rz::ToUtf8(name);
    return key;
  }

 private:
  std::string m_path;
  std::shared_ptr<rz::SettingsStore> m_store;
};

// A saved filter's key sits directly under kSavedFiltersKey, named by the filter's name.
std::wstring SavedKey(const std::wstring& name) {
  return std::wstring(rzhost::kSavedFiltersKey) + L"\\" + name;
}

TEST_F(EndToEnd, SavedFilterListsTheSameInANewRun) {
  ScopedStore store(s_dir->File("settings.db"));
  const std::vector<std::string> page = {"--db", *s_db,    "--lang", "de",       "--rows",
                                         "6",    "--from", "1",      "--format", "tsv"};
  std::vector<std::string> save = page;
  // Six filters of different kinds, including a relative start date and a first/last condition,
  // are saved with two sort keys under a name that contains a blank.
  for (const char* filter :
       {"StudyGroup=1..3,7,NULL", "LastName!=Müller,NULL", "Diagnosis~e", "CreationTime@-30:year..2026-01-01",
        "BirthDate<=2010-01-01", "last:CreationTime"})
    save.insert(save.end(), {"--filter", filter});
  save.insert(save.end(), {"--sort", "LastName:desc", "--sort", "CreationTime", "--save-filter", "Ward 3"});
  const Result saved = RunList(save);
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.err, "rizavazo-list: saved the filter and sort order as 'Ward 3'\n");

  // Reopening drops the store object, so loading has to read back what saving wrote to the file.
  store.Reopen();
  std::vector<std::string> load = page;
  load.insert(load.end(), {"--load-filter", "Ward 3"});
  const Result loaded = RunList(load);
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  // With the same page options, the loaded filter must print exactly what the saving run printed.
  EXPECT_EQ(loaded.out, saved.out);
  const std::vector<std::string> lines = Lines(loaded.out);
  ASSERT_GE(lines.size(), 4u);
  // A filter that lost its conditions could still match the saved output only if both were empty,
  // so a count of zero is ruled out.
  EXPECT_NE(lines[0], "# Rows: 0 of 120");
  // The columns by the host's German names, where the library has none.
  EXPECT_NE(lines[1].find("Erstellungszeit"), std::string::npos) << lines[1];
  EXPECT_NE(
      lines[1].find("(1<=Untersuchungsgruppe<=3 oder Untersuchungsgruppe=7 oder Untersuchungsgruppe=NULL)"),
      std::string::npos)
      << lines[1];
  EXPECT_GT(lines.size(), 4u) << loaded.out;  // some rows
}

TEST_F(EndToEnd, DamagedSavedFilterIsNotUsed) {
  ScopedStore store(s_dir->File("settings.db"));
  const std::wstring key = SavedKey(L"t");
  const std::wstring tree = key + L"\\Tree";
  std::wstring patternKey;
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  // Each case damages one part of the saved tree: a value's type, a missing value or key, an
  // unfinished save, an unknown kind, a count, a sort direction, or a sort column.
  const Case cases[] = {
      {"value of another type",
       [&] {
         const std::wstring value = store.KeyWith(tree, L"VarType");
         store->SetValue(value, L"Value", rz::SettingValue::String(L"seven"));
       }},
      {"pattern missing",
       [&] {
         patternKey = store.KeyWith(tree, L"Pattern");
         store->DeleteValue(patternKey, L"Pattern");
       }},
      {"flag of another type",
       [&] { store->SetValue(store.KeyWith(tree, L"Pattern"), L"Enabled", rz::SettingValue::String(L"1")); }},
      {"boundary missing", [&] { store->DeleteKey(store.KeyWith(tree, L"Type")); }},
      {"save not finished", [&] { store->DeleteValue(key, L"Condition"); }},
      {"constraint key missing", [&] { store->DeleteKey(tree); }},
      {"unknown kind",
       [&] { store->SetValue(key + L"\\Shape\\0", L"Class", rz::SettingValue::String(L"Magic")); }},
      {"absurd count", [&] { store->SetValue(key + L"\\Shape", L"Count", rz::SettingValue::Dword(5000)); }},
      {"sort direction",
       [&] { store->SetValue(key + L"\\Sort\\1", L"Dir", rz::SettingValue::String(L"up")); }},
      {"sort column unknown",
       [&] {
         store->SetValue(key + L"\\Sort\\2", L"Column",
                         rz::SettingValue::String(L"{00000000-0000-0000-0000-000000000001}"));
       }},
  };
  // Every pass saves "t" again, which replaces the earlier damaged tree, and then applies one
  // damage step.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result saved = RunList({"--db", *s_db, "--rows", "0", "--filter", "StudyGroup=1..3,7", "--filter",
                                  "Diagnosis~e", "--filter", "CreationTime@-30:year..", "--sort", "LastName",
                                  "--sort", "CreationTime", "--save-filter", "t"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    c.damage();
    // The key tree is taken after the damage, so the check below finds any key a failed load adds
    // or removes.
    const std::vector<std::wstring> before = store.KeysBelow(key);
    const Result loaded = RunList({"--db", *s_db, "--load-filter", "t"});
    EXPECT_EQ(loaded.status, kExitFailure);
    EXPECT_NE(loaded.err.find("saved filter 't' is damaged"), std::string::npos) << loaded.err;
    EXPECT_EQ(loaded.out, "");
    // Loading wrote nothing back.
    EXPECT_EQ(store.KeysBelow(key), before);
    // patternKey is set only by the "pattern missing" case. That case also requires that the load
    // did not write the value back, and patternKey is cleared before the next case.
    if (!patternKey.empty()) {
      EXPECT_FALSE(store->GetValue(patternKey, L"Pattern").has_value());
    }
    patternKey.clear();
  }
}

TEST_F(EndToEnd, SavedFilterNames) {
  ScopedStore store(s_dir->File("settings.db"));
  // With an empty store, --list-filters succeeds with no output and needs no --db.
  const Result none = RunList({"--list-filters"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");

  const Result missing = RunList({"--db", *s_db, "--load-filter", "absent"});
  // Loading an unknown name is a usage error, and the message points to --list-filters.
  EXPECT_EQ(missing.status, kExitUsage);
  EXPECT_EQ(missing.err,
            "rizavazo-list: no saved filter named 'absent' (--list-filters shows the saved names)\n");

  // "b", then "A", then "B" are saved. The third save replaces "b" because names are matched
  // regardless of letter case.
  ASSERT_EQ(
      RunList({"--db", *s_db, "--rows", "0", "--filter", "StudyGroup=1,2", "--save-filter", "b"}).status, 0);
  ASSERT_EQ(RunList({"--db", *s_db, "--rows", "0", "--filter", "StudyGroup=3", "--save-filter", "A"}).status,
            0);
  // Saving again under a name (in any case) replaces what it held.
  ASSERT_EQ(RunList({"--db", *s_db, "--rows", "0", "--filter", "StudyGroup=5", "--save-filter", "B"}).status,
            0);
  // The names come back in sorted order, one per line, with "B" in the spelling of its latest
  // save.
  EXPECT_EQ(RunList({"--list-filters"}).out, "A\nB\n");
  const Result loaded = RunList({"--db", *s_db, "--rows", "0", "--load-filter", "b", "--lang", "en"});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  // Loading "b" gives the filter of the last save, StudyGroup=5.
  EXPECT_NE(loaded.out.find("Filter: StudyGroup=5\n"), std::string::npos) << loaded.out;
  // The replaced filter has only Shape entry 0, so no entry of the earlier save is left under it.
  EXPECT_EQ(store.KeysBelow(SavedKey(L"b") + L"\\Shape"),
            std::vector<std::wstring>{SavedKey(L"b") + L"\\Shape\\0"});
}

}  // namespace
}  // namespace rzlist
