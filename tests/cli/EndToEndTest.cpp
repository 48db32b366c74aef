// rizavazo-list end to end over a small generated database: the printed rows
// and counts are checked against the same question asked of SQLite directly.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/list/Runner.h"
#include "providers/sqlite/dialect/Dialect.h"

namespace rzlist {
namespace {

struct Result {
  int status;
  std::string out, err;
};

Result RunList(std::vector<std::string> args) {
  args.insert(args.begin(), "rizavazo-list");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  const int status = Main(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One generated database for the whole suite.
class EndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rz-cli-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
    s_dir = new std::string(pattern);
    s_db = new std::string(pattern + "/sample.db");
    // Generated through the program itself; it then lists the new database.
    const Result generated = RunList({"--db", *s_db, "--generate", "120", "--seed", "7", "--rows", "0"});
    ASSERT_EQ(generated.status, 0) << generated.err;
    ASSERT_NE(generated.out.find("Rows: 120 of 120"), std::string::npos) << generated.out;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(*s_dir, ignored);
    delete s_dir;
    delete s_db;
  }

  // The rows of `sql` on the database, each row's values joined by tabs
  // (NULL as an empty field).
  static std::vector<std::string> Query(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(s_db->c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite_dialect::RegisterFunctions(db);  // the RZ_CI collation
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<std::string> rows;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (c) row += '\t';
        if (const unsigned char* text = sqlite3_column_text(stmt, c)) row += reinterpret_cast<const char*>(text);
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }

  static std::string* s_dir;
  static std::string* s_db;
};

std::string* EndToEnd::s_dir = nullptr;
std::string* EndToEnd::s_db = nullptr;

constexpr const char* kJoin =
    " FROM tblStudy s LEFT JOIN tblPatient p ON p.PatientGUID = s.PatientGUID ";

TEST_F(EndToEnd, FilteredSortedPageMatchesSqlite) {
  const Result r = RunList({"--db", *s_db, "--columns", "StudyName,LastName,StudyGroup,CreationTime", "--filter",
                            "StudyGroup=1,2", "--filter", "CreationTime>=2014-01-01", "--sort", "StudyGroup:desc",
                            "--sort", "CreationTime", "--from", "3", "--rows", "10", "--format", "tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string where = " WHERE s.StudyGroup IN (1,2) AND s.CreationTime >= '2014-01-01 00:00:00' ";
  const std::string count = Query(std::string("SELECT count(*)") + kJoin + where)[0];
  std::vector<std::string> expected = {"# Rows: " + count + " of 120",
                                       "StudyName\tLastName\tStudyGroup\tCreationTime"};
  for (const std::string& row : Query(std::string("SELECT s.StudyName, p.LastName, s.StudyGroup, s.CreationTime") +
                                      kJoin + where + " ORDER BY s.StudyGroup DESC, s.CreationTime LIMIT 10 OFFSET 3"))
    expected.push_back(row);
  ASSERT_GT(expected.size(), 5u);
  // The filter's words come between the counts and the header.
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  ASSERT_EQ(lines[1].rfind("# Filter: ", 0), 0u) << r.out;
  lines.erase(lines.begin() + 1);
  EXPECT_EQ(lines, expected);
}

TEST_F(EndToEnd, FilterKindsCountAsSqliteDoes) {
  struct Case {
    std::vector<std::string> filters;
    std::string where;  // of the raw count
  };
  const Case cases[] = {
      {{"StudyGroup=1", "StudyGroup=3", "--any"}, "s.StudyGroup IN (1,3)"},
      {{"ToBeReviewedBy=NULL"}, "s.ToBeReviewedBy IS NULL"},
      {{"ToBeReviewedBy!=dr.adams"}, "s.ToBeReviewedBy IS NULL OR s.ToBeReviewedBy <> 'dr.adams'"},
      {{"LastName~A"}, "p.LastName LIKE '%a%'"},
      {{"CreationTime@2015-01-01..2015-12-31"}, "s.CreationTime BETWEEN '2015-01-01' AND '2015-12-31 23:59:59'"},
      {{"last:CreationTime"},
       "s.CreationTime = (SELECT max(k.CreationTime) FROM tblStudy k WHERE k.PatientGUID = s.PatientGUID)"},
  };
  for (const Case& c : cases) {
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
    const std::string count = Query(std::string("SELECT count(*)") + kJoin + " WHERE " + c.where)[0];
    EXPECT_NE(count, "0") << c.where;  // each case keeps some rows of the sample
    EXPECT_EQ(r.out.rfind("{\"count\":" + count + ",\"total\":120,", 0), 0u) << c.where << ": " << r.out;
  }
}

TEST_F(EndToEnd, PatientColumnsAloneStillListStudies) {
  const Result r = RunList({"--db", *s_db, "--columns", "LastName", "--rows", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Rows: 120 of 120\n", 0), 0u) << r.out;
}

TEST_F(EndToEnd, FindShowsThePageOfTheStudy) {
  const std::vector<std::string> studies =
      Query("SELECT StudyGUID, StudyName FROM tblStudy ORDER BY StudyName COLLATE RZ_CI LIMIT 1 OFFSET 41");
  ASSERT_EQ(studies.size(), 1u);
  const std::string guid = studies[0].substr(0, studies[0].find('\t'));
  const std::string name = studies[0].substr(studies[0].find('\t') + 1);
  const Result r = RunList({"--db", *s_db, "--columns", "StudyName", "--sort", "StudyName", "--find", guid,
                            "--rows", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[1], "Found: row 41");
  EXPECT_EQ(lines[5], name);
  EXPECT_EQ(lines[7], "(rows 41-42 of 120)");

  const Result missing = RunList({"--db", *s_db, "--find", "{00000000-0000-4000-8000-000000000000}"});
  EXPECT_EQ(missing.status, kExitFailure);
  EXPECT_NE(missing.err.find("no study {00000000-0000-4000-8000-000000000000} in the listing"), std::string::npos);
}

TEST_F(EndToEnd, ShowSqlPrintsEveryStatement) {
  const Result r = RunList({"--db", *s_db, "--columns", "LastName", "--filter", "LastName=Müller", "--rows", "1",
                            "--show-sql"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Version, compatibility level, two counts, the names and the data.
  size_t separators = 0;
  for (const std::string& line : Lines(r.out)) separators += line == "-- next";
  EXPECT_GE(separators, 6u) << r.out;
  EXPECT_NE(r.out.find("N'Müller'"), std::string::npos) << r.out;
  EXPECT_LT(r.out.find("-- next"), r.out.find("Rows: "));
}

// A statement that fails makes the program fail with the error on stderr,
// however the user has set up logging.
TEST_F(EndToEnd, FailingListingExitsOneWhateverTheLogSays) {
  const std::string broken = *s_dir + "/broken.db";
  std::filesystem::copy_file(*s_db, broken, std::filesystem::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(broken.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE tblCustomFieldValues", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  for (const char* log : {"", "*=0x8", "*=0xFFFFFFFF"}) {
    SCOPED_TRACE(log);
    setenv("RIZAVAZO_LOG", log, 1);
    const Result r = RunList({"--db", broken});  // the default columns show Diagnosis
    EXPECT_EQ(r.status, kExitFailure);
    EXPECT_NE(r.err.find("rizavazo-list: reading the rows failed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tblCustomFieldValues"), std::string::npos) << r.err;
  }
  unsetenv("RIZAVAZO_LOG");
  EXPECT_EQ(RunList({"--db", *s_db, "--rows", "1"}).status, kExitOk);
}

// On a terminal the rows come first and the counts line after them, with
// the same rows and counts as piped output.
TEST_F(EndToEnd, TerminalGetsRowsBeforeTheCounts) {
  const Result piped = RunList({"--db", *s_db, "--rows", "3", "--sort", "StudyName"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char* argv[] = {"rizavazo-list", "--db", s_db->c_str(), "--rows", "3", "--sort", "StudyName"};
    std::cout.flush();
    _exit(Main(7, argv, std::cout, std::cerr));
  }
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
  shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
  const std::vector<std::string> tty = Lines(shown), pipe = Lines(piped.out);
  ASSERT_EQ(tty.size(), 8u) << shown;
  EXPECT_EQ(tty[5], "(rows 0-2)");
  EXPECT_EQ(tty[7], pipe[0]);  // "Rows: 120 of 120", after the rows
  // The same table lines.
  EXPECT_EQ(std::vector<std::string>(tty.begin(), tty.begin() + 5),
            std::vector<std::string>(pipe.begin() + 2, pipe.begin() + 7));
}

TEST_F(EndToEnd, BadNamesAndDatabasesFail) {
  const Result column = RunList({"--db", *s_db, "--columns", "LastName,Surname"});
  EXPECT_EQ(column.status, kExitUsage);
  EXPECT_NE(column.err.find("unknown column 'Surname'; valid columns: StudyGUID,"), std::string::npos) << column.err;
  EXPECT_TRUE(column.out.empty());

  const Result filter = RunList({"--db", *s_db, "--filter", "Surname=x"});
  EXPECT_EQ(filter.status, kExitUsage);
  EXPECT_NE(filter.err.find("unknown filter column 'Surname'"), std::string::npos) << filter.err;

  const Result sort = RunList({"--db", *s_db, "--sort", "lastname", "--sort", "LastName:desc"});
  EXPECT_EQ(sort.status, kExitUsage);

  const Result usage = RunList({"--rows", "x"});
  EXPECT_EQ(usage.status, kExitUsage);
  EXPECT_EQ(usage.err, "rizavazo-list: --rows expects a whole number, not 'x'\n");

  const Result absent = RunList({"--db", *s_dir + "/absent.db"});
  EXPECT_EQ(absent.status, kExitFailure);
  EXPECT_NE(absent.err.find("no database at"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(*s_dir + "/absent.db"));
}

}  // namespace
}  // namespace rzlist
