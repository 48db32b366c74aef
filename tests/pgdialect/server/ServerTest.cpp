// Translated statements on a PostgreSQL server: the rows the library's
// listing statements give, the server's date arithmetic, LIKE under the
// case-insensitive collation, the version probes and the pinyin function.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/text/WString.h"
#include "providers/postgresql/dialect/PgDialect.h"
#include "tests/pgdialect/server/ServerSupport.h"

namespace {

using pg_test::Rows;

// Fixture for the whole suite. All tests share one database and one connection, `s_conn`, set up
// once by `SetUpTestSuite`. Some tests change that shared data: they create `tblVisit` and
// `tblCustomFieldKind`, and they update a patient and then put the name back.
class PgDialectServer : public ::testing::Test {
 protected:
  // The database name carries the process id, so concurrent runs get separate databases. It is
  // dropped before it is created, in case an earlier process with the same id left it behind.
  // `template0` with UTF8 lets the seeded Chinese and umlaut names be stored.
  static void SetUpTestSuite() {
    s_admin = pg_test::ConnectAdmin();
    // A null admin handle leaves `s_conn` null, so `SetUp` skips every test instead of failing
    // them.
    if (!s_admin) return;
    ASSERT_EQ(PQstatus(s_admin), CONNECTION_OK) << PQerrorMessage(s_admin);
    s_name = "rz_pgdialect_" + std::to_string(getpid());
    Exec(s_admin, "DROP DATABASE IF EXISTS " + s_name);
    Exec(s_admin, "CREATE DATABASE " + s_name + " TEMPLATE template0 ENCODING 'UTF8'");
    s_conn = pg_test::ConnectAdmin(s_name);
    ASSERT_EQ(PQstatus(s_conn), CONNECTION_OK) << PQerrorMessage(s_conn);
    for (int run = 0; run < 2; ++run) {  // safe to run again
      for (const auto& sql : pg_dialect::SetupStatements()) Exec(s_conn, sql);
    }
    // The seed gives P1 studies S1 (Jul 1) and S2 (Jun 1), P2 studies S3 (May 1) and S4 (Aug 1),
    // and P3 only S5 (Sep 1). The Ward row for S3 is stored with ParentID `'s3'` so that joins on
    // the rz_ci columns are tested without case. `SourceDB` has no collation.
    Exec(s_conn,
         "CREATE TABLE tblPatient (PatientGUID varchar(38) COLLATE rz_ci PRIMARY KEY, LastName varchar(64) "
         "COLLATE rz_ci, FirstName varchar(64) COLLATE rz_ci);"
         "CREATE TABLE tblStudy (StudyGUID varchar(38) COLLATE rz_ci PRIMARY KEY, PatientGUID varchar(38) "
         "COLLATE rz_ci, SourceDB varchar(64), CreationTime timestamp(3), StudyName varchar(64) COLLATE "
         "rz_ci);"
         "CREATE TABLE tblCustomFieldValues (ParentID varchar(38) COLLATE rz_ci, SourceDB varchar(64), "
         "FieldName varchar(64) COLLATE rz_ci, FieldValue varchar(256) COLLATE rz_ci);"
         "INSERT INTO tblPatient VALUES ('P1', '张', '伟'), ('P2', 'Müller', 'Anna'), ('P3', '李', '娜');"
         "INSERT INTO tblStudy VALUES ('S1', 'P1', 'db', '2021-07-01 10:00:00', 'one'),"
         " ('S2', 'P1', 'db', '2021-06-01 10:00:00', 'two'), ('S3', 'P2', 'db', '2021-05-01 10:00:00', "
         "'three'),"
         " ('S4', 'P2', 'db', '2021-08-01 10:00:00', 'four'), ('S5', 'P3', 'db', '2021-09-01 10:00:00', "
         "'five');"
         "INSERT INTO tblCustomFieldValues VALUES ('S1', 'db', 'Tags', 'b'), ('S1', 'db', 'Tags', 'A'),"
         " ('S1', 'db', 'Tags', 'c'), ('S3', 'db', 'Tags', 'x'), ('S1', 'db', 'Ward', 'W1'),"
         " ('s3', 'db', 'Ward', 'W3')");
  }

  // The test database's own connection is closed before the drop, because PostgreSQL refuses to
  // drop a database that still has sessions. Both handles are reset so a second teardown does
  // nothing.
  static void TearDownTestSuite() {
    if (s_conn) PQfinish(s_conn);
    s_conn = nullptr;
    if (s_admin) {
      Exec(s_admin, "DROP DATABASE IF EXISTS " + s_name);
      PQfinish(s_admin);
    }
    s_admin = nullptr;
  }

  void SetUp() override {
    if (!s_conn) GTEST_SKIP() << "RIZAVAZO_TEST_PG_ADMIN is not set";
  }

  static void Exec(PGconn* c, const std::string& sql) { pg_test::Exec(c, sql); }
  // Every statement goes through `pg_test::Run` on the shared test connection. It takes the wide
  // dialect text and optional text parameters.
  static Rows Run(const std::wstring& batch, const std::vector<std::string>& parameters = {}) {
    return pg_test::Run(s_conn, batch, parameters);
  }

  // An empty result throws `std::runtime_error` instead of reading out of range. `EXPECT_THROW`
  // cannot tell this case apart from a failure raised by `Run` itself.
  static std::string Scalar(const std::wstring& batch, const std::vector<std::string>& parameters = {}) {
    const Rows rows = Run(batch, parameters);
    if (rows.empty() || rows[0].empty()) throw std::runtime_error("no value");
    return rows[0][0];
  }

  // `row.at(c)` throws `std::out_of_range` when a row is shorter than `c + 1` columns, so a
  // missing column fails the test.
  static std::vector<std::string> Column(const Rows& rows, size_t c) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at(c));
    return out;
  }

  static PGconn* s_admin;
  static PGconn* s_conn;
  static std::string s_name;
};

PGconn* PgDialectServer::s_admin = nullptr;
PGconn* PgDialectServer::s_conn = nullptr;
std::string PgDialectServer::s_name;

// The grouped condition of the first study of each patient, pointed at the
// temporary table as the query builder writes it.
const std::wstring kGrouped =
    L"WHERE (#_tblGR.tblStudy_StudyGUID = (SELECT TOP 1 tblStudy_StudyGUID FROM #_tblGR as tt\n"
    L"WHERE tt.tblStudy_PatientGUID = #_tblGR.tblStudy_PatientGUID AND tt.tblStudy_CreationTime =\n"
    L"   (SELECT MIN(tblStudy_CreationTime) AS tblStudy_CreationTime FROM #_tblGR AS kk\n"
    L"    WHERE (kk.tblStudy_PatientGUID = #_tblGR.tblStudy_PatientGUID)))\n)";

// `DATEDIFF(dd, CreationTime, '05/01/2021') <= 0` keeps studies on or after May 1. S3, at May 1
// 10:00, gives 0 and stays, so all five studies pass.
const std::wstring kInner =
    L"SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID,tblStudy.PatientGUID AS tblStudy_PatientGUID,"
    L"tblStudy.CreationTime AS tblStudy_CreationTime,tblPatient.LastName AS tblPatient_LastName \n"
    L"FROM (tblStudy LEFT OUTER JOIN tblPatient ON tblStudy.PatientGUID=tblPatient.PatientGUID)\n"
    L"WHERE ((DATEDIFF(dd,tblStudy.CreationTime,'05/01/2021')<=0) AND tblStudy.StudyGUID IS NOT NULL)\n";

// The earliest study of each patient is P1→S2, P2→S3 and P3→S5. Sorted by creation time,
// descending, that gives S5, S2, S3.
TEST_F(PgDialectServer, TemporaryTableBatchKeepsFirstStudyPerPatient) {
  const std::wstring data =
      L"IF OBJECT_ID('TempDB..#_tblGR','U') IS NOT NULL DROP TABLE #_tblGR\n"
      L"SELECT * INTO #_tblGR FROM (\n" +
      kInner + L") _U\nSELECT * FROM #_tblGR\n" + kGrouped + L"ORDER BY tblStudy_CreationTime DESC\n";
  // The second pass runs the leading `IF OBJECT_ID ... DROP TABLE` with the table already present.
  for (int run = 0; run < 2; ++run) {
    const Rows r = Run(data);
    EXPECT_EQ(Column(r, 0), (std::vector<std::string>{"S5", "S2", "S3"}));
    // `timestamp(3)` values with no fraction come back with no fractional part.
    EXPECT_EQ(Column(r, 2), (std::vector<std::string>{"2021-09-01 10:00:00", "2021-06-01 10:00:00",
                                                      "2021-05-01 10:00:00"}));
  }
  // A batch that goes on to use its temporary table keeps it (the second
  // run drops the first run's); its text columns keep their collation.
  for (int run = 0; run < 2; ++run)
    EXPECT_EQ(Scalar(L"IF OBJECT_ID('TempDB..#_tblGR','U') IS NOT NULL DROP TABLE #_tblGR\n"
                     L"SELECT * INTO #_tblGR FROM (\n" +
                     kInner + L") _U\nSELECT COUNT(*) FROM #_tblGR WHERE tblPatient_LastName = N'MÜLLER'"),
              "2");
}

// The grouped condition's edges, as the temporary table gave them: a group
// or an extreme that is NULL keeps nothing, nor a chosen row without a key;
// groups are equal under the collation; of rows tied on the extreme one is
// kept; every row with the chosen key is kept.
TEST_F(PgDialectServer, GroupedConditionKeepsEachGroupsExtremeRow) {
  // Traced for MAX: 'A' and 'a' form one group, so a4 (May) wins. n1 has a NULL patient, and `tt.p
  // = NULL` matches nothing. B has only a NULL time. The C tie yields one row. In D the latest row
  // has a NULL key, and `#v.g = NULL` is never true. E returns both e1 rows. For MIN, D yields d1
  // instead.
  Exec(s_conn,
       "DROP TABLE IF EXISTS tblVisit;"
       "CREATE TABLE tblVisit (VisitGUID varchar(38) COLLATE rz_ci, PatientGUID varchar(38) COLLATE rz_ci, "
       "VisitTime timestamp(3));"
       "INSERT INTO tblVisit VALUES ('a1', 'A', '2021-01-01'), ('a2', 'A', '2021-03-01'), ('a3', 'A', NULL),"
       " ('a4', 'a', '2021-05-01'), ('n1', NULL, '2021-01-01'), ('b1', 'B', NULL),"
       " ('c1', 'C', '2021-02-02'), ('c2', 'C', '2021-02-02'), (NULL, 'D', '2021-09-09'),"
       " ('d1', 'D', '2021-01-01'), ('e1', 'E', '2021-04-04'), ('e1', 'E', '2021-04-04')");
  const std::wstring into =
      L"SELECT * INTO #v FROM (SELECT VisitGUID AS g, PatientGUID AS p, VisitTime AS t FROM tblVisit) _U\n";
  const struct {
    const wchar_t* extreme;
    std::vector<std::string> keys;  // "c" for whichever of the tie
  } cases[] = {{L"MAX", {"a4", "c", "e1", "e1"}}, {L"MIN", {"a1", "c", "d1", "e1", "e1"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(rz::ToUtf8(c.extreme));
    // The condition has the same shape as `kGrouped`, with the aggregate swapped in.
    const std::wstring condition =
        L"FROM #v WHERE (#v.g = (SELECT TOP 1 g FROM #v as tt WHERE tt.p = #v.p AND tt.t = (SELECT " +
        std::wstring(c.extreme) + L"(t) AS t FROM #v AS kk WHERE (kk.p = #v.p))))";
    // `ORDER BY g` puts the NULL-keyed rows out of the way, because the condition never keeps
    // them.
    std::vector<std::string> keys = Column(Run(into + L"SELECT * " + condition + L"\nORDER BY g"), 0);
    // `TOP 1` picks either c1 or c2, so both are folded to `"c"` before comparing.
    for (std::string& k : keys)
      if (k == "c1" || k == "c2") k = "c";
    EXPECT_EQ(keys, c.keys);
    // The count under the same condition must agree with the number of rows listed.
    EXPECT_EQ(Scalar(into + L"SELECT COUNT(*) " + condition), std::to_string(c.keys.size()));
  }
}

// Builds the listing with a pivoted Ward column and the given form for Tags. The inner `JOIN`
// requires a custom-field row that matches both `StudyGUID` and `SourceDB`, so studies without
// such rows (S2, S4, S5) get NULLs through the outer join.
std::wstring Pivot(const std::wstring& multiValueForm) {
  return L"SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID,CFTTags_FieldValue,CFTWard_FieldValue \n"
         L"FROM (tblStudy LEFT OUTER JOIN (SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID, " +
         multiValueForm +
         L",MAX(CASE tblCustomFieldValues.FieldName WHEN N'Ward' THEN tblCustomFieldValues.FieldValue END) "
         L"AS CFTWard_FieldValue FROM tblStudy JOIN tblCustomFieldValues ON "
         L"tblStudy.StudyGUID=tblCustomFieldValues.ParentID AND "
         L"tblStudy.SourceDB=tblCustomFieldValues.SourceDB "
         L"GROUP BY tblStudy.StudyGUID) _tblCF ON tblStudy.StudyGUID=_tblCF.tblStudy_StudyGUID)\n"
         L"ORDER BY tblStudy_StudyGUID\n";
}

// Both the `STRING_AGG` form and the `SelectCustField62` form must give S1's tags in the order A,
// b, c. NULL values come back as the text `"NULL"`.
TEST_F(PgDialectServer, CustomFieldPivotInBothForms) {
  const std::wstring stringAgg =
      L"(SELECT STRING_AGG(CONCAT('<CFTTags_FieldValue>', FieldValue, '</CFTTags_FieldValue>'), '') "
      L"WITHIN GROUP(ORDER BY FieldValue ASC)  FROM tblCustomFieldValues p2  WHERE p2.ParentID = "
      L"tblStudy.StudyGUID and FieldName = N'Tags') AS CFTTags_FieldValue";
  const std::wstring function =
      L"dbo.SelectCustField62(N'Tags', tblStudy.StudyGUID, 'CFTTags_FieldValue') as CFTTags_FieldValue";
  for (const auto& form : {stringAgg, function}) {
    const Rows r = Run(Pivot(form));
    EXPECT_EQ(Column(r, 0), (std::vector<std::string>{"S1", "S2", "S3", "S4", "S5"})) << rz::ToUtf8(form);
    EXPECT_EQ(Column(r, 1),
              (std::vector<std::string>{
                  "<CFTTags_FieldValue>A</CFTTags_FieldValue><CFTTags_FieldValue>b</CFTTags_FieldValue>"
                  "<CFTTags_FieldValue>c</CFTTags_FieldValue>",
                  "NULL", "<CFTTags_FieldValue>x</CFTTags_FieldValue>", "NULL", "NULL"}))
        << rz::ToUtf8(form);
    // The value row of S3 names its study in lower case: the pivot still finds it.
    EXPECT_EQ(Column(r, 2), (std::vector<std::string>{"W1", "NULL", "W3", "NULL", "NULL"}));
  }
}

// Month-first reading makes `'7/1/2021 10:0:0'` July 1. That keeps S1, S4 and S5, and `IN
// ('s1','S4')` then matches S1 and S4 without case. The `NOW()` condition holds for any run more
// than 30 days after Aug 1, 2021.
TEST_F(PgDialectServer, PatientNamesDateFilterAndLike) {
  EXPECT_EQ(Run(L"SELECT DISTINCT LastName,FirstName FROM (tblStudy LEFT OUTER JOIN tblPatient ON "
                L"tblStudy.PatientGUID=tblPatient.PatientGUID)\n WHERE tblStudy.StudyGUID IS NOT NULL")
                .size(),
            3u);
  EXPECT_EQ(
      Column(Run(L"SELECT tblStudy.StudyGUID FROM tblStudy WHERE tblStudy.CreationTime >= '7/1/2021 10:0:0' "
                 L"AND (DATEDIFF(DAY, tblStudy.CreationTime, {fn NOW()}) > 30) AND tblStudy.StudyGUID IN "
                 L"('s1','S4') ORDER BY 1"),
             0),
      (std::vector<std::string>{"S1", "S4"}));
  // `'%ÜLL%'` matches `'Müller'` only because the column's collation ignores case.
  EXPECT_EQ(
      Column(Run(L"SELECT tblPatient.PatientGUID FROM tblPatient WHERE (tblPatient.LastName LIKE N'%ÜLL%')"),
             0),
      (std::vector<std::string>{"P2"}));
  // Parameters, TOP in a subquery, + between text columns.
  EXPECT_EQ(Run(L"SELECT TOP 1 LastName + N', ' + FirstName FROM tblPatient WHERE PatientGUID IN "
                L"(SELECT TOP 2 PatientGUID FROM tblStudy WHERE StudyName LIKE ? ORDER BY StudyGUID) AND "
                L"FirstName <> ? ORDER BY PatientGUID",
                {"T%", "x"}),
            (Rows{{"张, 伟"}}));
}

// Date texts left to the server are read month first in every new session of the database.
TEST_F(PgDialectServer, NewSessionsReadDatesMonthFirst) {
  // In `pg_db_role_setting`, a row with `setrole = 0` holds the settings for the database itself,
  // whatever the role.
  pg_test::PgResult r(
      PQexec(s_conn,
             "SELECT array_to_string(setconfig, ',') FROM pg_db_role_setting s JOIN pg_database d ON "
             "d.oid = s.setdatabase WHERE d.datname = current_database() AND s.setrole = 0"));
  ASSERT_EQ(PQntuples(r.r), 1);
  EXPECT_NE(std::string(PQgetvalue(r.r, 0, 0)).find("DateStyle=ISO, MDY"), std::string::npos)
      << PQgetvalue(r.r, 0, 0);
}

// Dividing by 0x01000000 keeps only the top byte of the reported version.
TEST_F(PgDialectServer, ServerVersionProbes) {
  EXPECT_EQ(Scalar(L"select @@MicrosoftVersion/0x01000000"), "16");
  EXPECT_EQ(Scalar(L"SELECT compatibility_level FROM sys.databases WHERE name = db_name()"), "150");
}

// `DATEDIFF` counts boundaries crossed, not time elapsed: one second across New Year gives 1 year.
// `DATEADD` clamps Jan 31 plus a month to Feb 28 and truncates -1.9 days to -1. For the count
// checks after the loop: S1 plus 1 day is Jul 2 10:00, which is later than 9:00, so S1, S4 and S5
// give 3. `BETWEEN` includes both ends, keeping S2 and S1 and giving 2.
TEST_F(PgDialectServer, DatesAsTheServerCountsThem) {
  const struct {
    const wchar_t* expression;
    const char* value;
  } cases[] = {
      {L"DATEDIFF(year, '2020-12-31 23:59:59', '2021-01-01')", "1"},
      {L"DATEDIFF(yy, '2021-01-01', '2021-12-31 23:59:59')", "0"},
      {L"DATEDIFF(quarter, '3/31/2021', '4/1/2021')", "1"},
      {L"DATEDIFF(month, '1/31/2021', '2/1/2021')", "1"},
      {L"DATEDIFF(dd, '7/3/2021 23:59:59', '7/4/2021 00:00:01')", "1"},
      {L"DATEDIFF(day, '7/4/2021', '7/3/2021')", "-1"},
      {L"DATEDIFF(week, '7/3/2021', '7/4/2021')", "1"},  // Saturday to Sunday
      {L"DATEDIFF(wk, '7/4/2021', '7/10/2021')", "0"},   // Sunday to Saturday
      {L"DATEDIFF(hour, '7/3/2021 14:59:59', '7/3/2021 15:00:00')", "1"},
      {L"DATEDIFF(mi, '7/3/2021 14:5:9', '7/3/2021 14:06:00')", "1"},
      {L"DATEDIFF(ss, '12-30-1899 14:05:09', '12-30-1899 14:05:10.5')", "1"},
      {L"DATEDIFF(ms, '7/3/2021 14:05:09.100', '7/3/2021 14:05:09.250')", "150"},
      {L"DATEADD(month, 1, '1/31/2021')", "2021-02-28 00:00:00"},
      {L"DATEADD(dd, -1.9, '7/3/2021 14:5:9')", "2021-07-02 14:05:09"},
      {L"DATEADD(qq, 1, '12-30-1899 14:05:09')", "1900-03-30 14:05:09"},
      {L"DATEPART(wk, '1/2/2021')", "1"},  // Saturday of the week of 1 January
      {L"DATEPART(week, '1/3/2021')", "2"},
      {L"DATEPART(dw, '7/4/2021')", "1"},  // Sunday
      {L"DATEPART(ms, '7/3/2021 14:05:09.127')", "127"},
      {L"DATENAME(month, '7/3/2021')", "July"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Scalar(std::wstring(L"SELECT ") + c.expression), c.value) << rz::ToUtf8(c.expression);
  // Beyond the int range, as the server fails.
  EXPECT_THROW(Scalar(L"SELECT DATEDIFF(ms, '1/1/1900', '1/1/2021')"), std::runtime_error);
  // A date column beside a number moves by days; a literal compared with it is read as the server reads it.
  EXPECT_EQ(Scalar(L"SELECT COUNT(*) FROM tblStudy WHERE CreationTime + 1 > '7/2/2021 9:0:0'"), "3");
  EXPECT_EQ(
      Scalar(L"SELECT COUNT(*) FROM tblStudy WHERE CreationTime BETWEEN '6/1/2021' AND 'Jul 1 2021 10:00AM'"),
      "2");
}

// Covers T-SQL bracket sets (`^` for negation, ranges, a reversed range that matches nothing, and
// `-` last taken as a literal). It also checks that `.`, `\`, `(` and `]` are plain characters,
// that a trailing space still counts in LIKE, and that `%` crosses a newline.
TEST_F(PgDialectServer, LikeKeepsTheServerPatternsWithoutCase) {
  const struct {
    const wchar_t* text;
    const wchar_t* pattern;
    const char* match;
  } cases[] = {
      {L"Müller", L"m%", "t"},   {L"Müller", L"%ÜLL%", "t"}, {L"Müller", L"[m]_ller", "t"},
      {L"abc", L"a[^b]c", "f"},  {L"axc", L"a[^b]c", "t"},   {L"Bbc", L"[a-c]bc", "t"},
      {L"dbc", L"[a-c]bc", "f"}, {L"abc", L"a.c", "f"},      {L"a.c", L"a.c", "t"},
      {L"a\\b", L"a\\b", "t"},   {L"a(b", L"a(b", "t"},      {L"50%", L"50[%]", "t"},
      {L"500", L"50[%]", "f"},   {L"a]b", L"a]b", "t"},      {L"abc ", L"abc", "f"},
      {L"x\ny", L"x%y", "t"},    {L"abc", L"[z-a]bc", "f"},  {L"abc", L"[^z-a]bc", "t"},
      {L"-x", L"[a-]x", "t"},    {L"mx", L"[m-m]x", "t"},
  };
  // The text and pattern are pasted into quoted literals. None of the cases contains a quote,
  // which would end the literal.
  for (const auto& c : cases) {
    const std::wstring sql =
        L"SELECT CASE WHEN N'" + std::wstring(c.text) + L"' LIKE N'" + c.pattern + L"' THEN 't' ELSE 'f' END";
    EXPECT_EQ(Scalar(sql), c.match) << rz::ToUtf8(c.text) << " LIKE " << rz::ToUtf8(c.pattern);
  }
  // Under a binary order `'B'` would sort before `'a'`. The case-insensitive collation makes `'a'
  // < 'B'` true, and the parameter `'X'` equals `N'x'`.
  EXPECT_EQ(Scalar(L"SELECT CASE WHEN N'abc' = N'ABC' AND ? = N'x' AND N'a' < N'B' THEN 1 ELSE 0 END", {"X"}),
            "1");
  EXPECT_EQ(Scalar(L"SELECT CASE WHEN '10%' LIKE '10!%' ESCAPE '!' THEN 1 ELSE 0 END"), "1");
  EXPECT_EQ(Scalar(L"SELECT CASE WHEN '105' NOT LIKE '10!%' ESCAPE '!' THEN 1 ELSE 0 END"), "1");
  // `'AN' + '%'` matches `'Anna'` only, so the count is 1.
  EXPECT_EQ(Scalar(L"SELECT COUNT(*) FROM tblPatient WHERE FirstName LIKE ? + '%'", {"AN"}), "1");
}

// What the sample host and the seam send besides listings: an upgrade step,
// the viewer's distinct values, an optimistic update with bracketed names.
TEST_F(PgDialectServer, UpgradeStepDistinctValuesAndUpdate) {
  // The table is dropped first so the test can run again against the same database.
  Run(L"DROP TABLE IF EXISTS tblCustomFieldKind");
  Run(L"CREATE TABLE tblCustomFieldKind (FieldName NVARCHAR(64) NOT NULL PRIMARY KEY, ValueKind INT NOT "
      L"NULL, "
      L"MultiValue INT NOT NULL DEFAULT 0)");
  Run(L"INSERT INTO tblCustomFieldKind (FieldName, ValueKind, MultiValue) VALUES (N'Diagnosis', 1, 0), "
      L"(N'Ward', "
      L"1, 0), (N'Medication', 1, 1)");
  // The new table's text key compares without case, as the server's does.
  EXPECT_EQ(Scalar(L"SELECT ValueKind FROM tblCustomFieldKind WHERE FieldName = N'WARD'"), "1");
  // `'ward'` collides with the existing `'Ward'` key under the case-insensitive collation, so the
  // insert must fail.
  EXPECT_THROW(Run(L"INSERT INTO tblCustomFieldKind (FieldName, ValueKind) VALUES (N'ward', 2)"),
               std::runtime_error);
  // The parameter `'tags'` matches `'Tags'`. Of A, b, c and x, the first three in case-insensitive
  // order are A, b, c.
  EXPECT_EQ(
      Run(L"SELECT DISTINCT TOP 3 FieldValue FROM tblCustomFieldValues WHERE FieldName = ? AND FieldValue IS "
          L"NOT NULL ORDER BY FieldValue",
          {"tags"}),
      (Rows{{"A"}, {"b"}, {"c"}}));
  // The optimistic update matches `'p2'` and `'anna'` against `'P2'` and `'Anna'` without case.
  Run(L"UPDATE [tblPatient] SET [FirstName] = ? WHERE [PatientGUID] = ? AND [FirstName] = ?",
      {"Anne", "p2", "anna"});
  EXPECT_EQ(Scalar(L"SELECT [tblPatient].[FirstName] FROM [dbo].[tblPatient] WHERE PatientGUID = 'P2'"),
            "Anne");
  // Puts back the seeded first name, because every test shares this table.
  Run(L"UPDATE tblPatient SET FirstName = N'Anna' WHERE PatientGUID = N'P2'");
}

// The pinyin function's statements, as the library sends them.
const std::wstring kPinyinDrop =
    L"IF  EXISTS (SELECT * FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[fnCHNGetPYFirstLetter]') "
    L"AND type in (N'FN', N'IF', N'TF', N'FS', N'FT')) DROP FUNCTION [dbo].[fnCHNGetPYFirstLetter] ";
const std::wstring kPinyinGrant = L"GRANT EXEC ON dbo.fnCHNGetPYFirstLetter TO marvo ";
const std::wstring kPinyinTest = L"EXEC dbo.fnCHNGetPYFirstLetter N'\u6D4B\u8BD5(Test)' ";
// The function walks the string one character at a time. Characters inside the `UNICODE` range of
// the `CASE` are looked up; all others are appended unchanged. `LEN` ignores trailing spaces: for
// `'张伟  '`, `LEN` is 2, `RIGHT(@STR,1)` leaves one space of length 0, and the loop ends after
// `'Z'`. An empty input and NULL input never enter the loop, so both return `''`.
const std::wstring kPinyinCreate =
    L"Create FUNCTION dbo.fnCHNGetPYFirstLetter ( @str NVARCHAR(4000) ) RETURNS NVARCHAR(4000) AS BEGIN "
    L"DECLARE @WORD NCHAR(1),@PY NVARCHAR(4000) SET @PY='' WHILE LEN(@STR)>0 BEGIN SET @WORD=LEFT(@STR,1) "
    L"SET @PY=@PY+(CASE WHEN UNICODE(@WORD) BETWEEN 19968 AND 19968+20901 THEN ( SELECT TOP 1 PY FROM ( "
    L"SELECT 'A' AS PY,N'\u9A41' AS WORD UNION ALL SELECT 'Z',N'\u505A' ) T WHERE WORD>=@WORD COLLATE "
    L"CHINESE_PRC_CS_AS_KS_WS ORDER BY PY ASC ) ELSE @WORD END) SET @STR=RIGHT(@STR,LEN(@STR)-1) END RETURN "
    L"@PY END ";

// The statements must fail and succeed in the same order as on the server. Calls fail before
// `CREATE`, a second `CREATE` fails, and `GRANT` works only once the function exists.
TEST_F(PgDialectServer, PinyinFunctionInstallsAndGivesInitials) {
  Run(kPinyinDrop);
  EXPECT_THROW(Run(kPinyinTest), std::runtime_error);  // not created yet
  EXPECT_THROW(Run(kPinyinGrant), std::runtime_error);
  Run(kPinyinCreate);
  EXPECT_THROW(Run(kPinyinCreate), std::runtime_error);  // exists already, as on the server
  Run(kPinyinGrant);
  EXPECT_EQ(Scalar(kPinyinTest), "CS(Test)");
  const struct {
    const wchar_t* name;
    const char* initials;
  } names[] = {{L"张伟", "ZW"},          {L"王芳", "WF"}, {L"李娜", "LN"},
               {L"刘洋", "LY"},          {L"陈静", "CJ"}, {L"欧阳娜娜", "OYNN"},
               {L"Zhang 张", "Zhang Z"}, {L"", ""},       {L"张伟  ", "Z"}};
  // Non-CJK text passes through, so `'Zhang 张'` gives `'Zhang Z'`.
  for (const auto& n : names)
    EXPECT_EQ(Scalar(std::wstring(L"SELECT dbo.fnCHNGetPYFirstLetter(N'") + n.name + L"')"), n.initials)
        << rz::ToUtf8(n.name);
  EXPECT_EQ(Scalar(L"SELECT dbo.fnCHNGetPYFirstLetter(NULL)"), "");
  // Only P1's `'张'` yields Z. P3 gives L, and `'Müller'` passes through without a z.
  EXPECT_EQ(
      Column(
          Run(L"SELECT PatientGUID FROM tblPatient WHERE (dbo.fnCHNGetPYFirstLetter([tblPatient].LastName) "
              L"LIKE N'%z%')"),
          0),
      (std::vector<std::string>{"P1"}));
  // After the final drop, calling the function must fail again.
  Run(kPinyinDrop);
  EXPECT_THROW(Run(kPinyinTest), std::runtime_error);
}

}  // namespace
