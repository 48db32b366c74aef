// The statements the library writes for a listing, run against a small
// database of patients, studies and custom fields.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "DialectTestSupport.h"
#include "tests/support/TempFolder.h"

using dialect_test::Db;
using dialect_test::Result;

namespace {

// Builds the sample data with RZ_CI text columns. P1 has studies S1 and S2, P2 has S3 and S4, and
// P3 has S5. S1 has three Tags values stored out of order plus a Ward value, and S3 has one Tag.
// The Ward row of S3 names its parent as 's3', so it only joins to S3 through the case-insensitive
// ParentID.
void CreateSample(Db& db) {
  db.Exec(
      "CREATE TABLE tblPatient (PatientGUID TEXT COLLATE RZ_CI PRIMARY KEY, LastName TEXT COLLATE RZ_CI,"
      " FirstName TEXT COLLATE RZ_CI);"
      "CREATE TABLE tblStudy (StudyGUID TEXT COLLATE RZ_CI PRIMARY KEY, PatientGUID TEXT COLLATE RZ_CI,"
      " SourceDB TEXT, CreationTime DATETIME, StudyName TEXT COLLATE RZ_CI);"
      "CREATE TABLE tblCustomFieldValues (ParentID TEXT COLLATE RZ_CI, SourceDB TEXT, FieldName TEXT COLLATE "
      "RZ_CI,"
      " FieldValue TEXT COLLATE RZ_CI);"
      "INSERT INTO tblPatient VALUES ('P1', '张', '伟'), ('P2', 'Müller', 'Anna'), ('P3', '李', '娜');"
      "INSERT INTO tblStudy VALUES ('S1', 'P1', 'db', '2021-07-01 10:00:00', 'one'),"
      " ('S2', 'P1', 'db', '2021-06-01 10:00:00', 'two'), ('S3', 'P2', 'db', '2021-05-01 10:00:00', 'three'),"
      " ('S4', 'P2', 'db', '2021-08-01 10:00:00', 'four'), ('S5', 'P3', 'db', '2021-09-01 10:00:00', 'five');"
      "INSERT INTO tblCustomFieldValues VALUES ('S1', 'db', 'Tags', 'b'), ('S1', 'db', 'Tags', 'A'),"
      " ('S1', 'db', 'Tags', 'c'), ('S3', 'db', 'Tags', 'x'), ('S1', 'db', 'Ward', 'W1'),"
      " ('s3', 'db', 'Ward', 'W3')");
}

// Uses row.at so that a row shorter than c throws std::out_of_range and fails the test, instead of
// reading past the row.
std::vector<std::string> Column(const Result& r, size_t c) {
  std::vector<std::string> out;
  for (const auto& row : r.rows) out.push_back(row.at(c));
  return out;
}

// The grouped condition of the first study of each patient, pointed at the
// temporary table as the query builder writes it.
const std::wstring kGrouped =
    L"WHERE (#_tblGR.tblStudy_StudyGUID = (SELECT TOP 1 tblStudy_StudyGUID FROM #_tblGR as tt\n"
    L"WHERE tt.tblStudy_PatientGUID = #_tblGR.tblStudy_PatientGUID AND tt.tblStudy_CreationTime =\n"
    L"   (SELECT MIN(tblStudy_CreationTime) AS tblStudy_CreationTime FROM #_tblGR AS kk\n"
    L"    WHERE (kk.tblStudy_PatientGUID = #_tblGR.tblStudy_PatientGUID)))\n)";

// Keeps studies whose creation day is not before 2021-05-01: DATEDIFF(dd, CreationTime,
// '05/01/2021') <= 0. S3 was created on that very day and gives 0, so all five studies pass. The
// four selected columns are the ones the declared-type checks below count.
const std::wstring kInner =
    L"SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID,tblStudy.PatientGUID AS tblStudy_PatientGUID,"
    L"tblStudy.CreationTime AS tblStudy_CreationTime,tblPatient.LastName AS tblPatient_LastName \n"
    L"FROM (tblStudy LEFT OUTER JOIN tblPatient ON tblStudy.PatientGUID=tblPatient.PatientGUID)\n"
    L"WHERE ((DATEDIFF(dd,tblStudy.CreationTime,'05/01/2021')<=0) AND tblStudy.StudyGUID IS NOT NULL)\n";

// The grouped condition keeps, for each patient, the study with the earliest CreationTime: S2
// (June) for P1, S3 (May) for P2 and S5 for P3. Ordered by time descending, this gives S5, S2, S3.
TEST(DialectListing, TemporaryTableBatchKeepsFirstStudyPerPatientAndDeclaredTypes) {
  Db db;
  CreateSample(db);
  const std::wstring data =
      L"IF OBJECT_ID('TempDB..#_tblGR','U') IS NOT NULL DROP TABLE #_tblGR\n"
      L"SELECT * INTO #_tblGR FROM (\n" +
      kInner + L") _U\nSELECT * FROM #_tblGR\n" + kGrouped + L"ORDER BY tblStudy_CreationTime DESC\n";
  // Both runs must give the same rows, names and types.
  for (int run = 0; run < 2; ++run) {  // the second run drops the first run's table
    Result r = db.Run(data);
    EXPECT_EQ(Column(r, 0), (std::vector<std::string>{"S5", "S2", "S3"}));
    EXPECT_EQ(Column(r, 2), (std::vector<std::string>{"2021-09-01 10:00:00", "2021-06-01 10:00:00",
                                                      "2021-05-01 10:00:00"}));
    // SELECT INTO must carry each source column's declared type into the temporary table, so
    // column 2 still reports DATETIME and not a bare value type.
    ASSERT_EQ(r.declTypes.size(), 4u);
    EXPECT_EQ(r.declTypes[2], "DATETIME");
    EXPECT_EQ(r.names[3], "tblPatient_LastName");
  }
  // The temporary table's text columns keep their collation.
  EXPECT_EQ(db.Scalar(L"SELECT COUNT(*) FROM #_tblGR WHERE tblPatient_LastName = N'MÜLLER'"), "2");

  // Builds the same batch into #_tblGRC. kGrouped still names #_tblGR, so the loops below point
  // each of its references at the new table.
  std::wstring count =
      L"IF OBJECT_ID('TempDB..#_tblGRC','U') IS NOT NULL DROP TABLE #_tblGRC\n"
      L"SELECT * INTO #_tblGRC FROM (\n" +
      kInner + L") _U\nSELECT COUNT(*) FROM #_tblGRC\n" + kGrouped;
  // Replaces the 8 characters "#_tblGR." with "#_tblGRC.". The next search resumes at p, where the
  // text now reads "#_tblGRC.", which no longer matches, so the loop cannot revisit a replacement.
  for (size_t p = count.find(L"#_tblGR.", count.find(L"SELECT COUNT")); p != std::wstring::npos;
       p = count.find(L"#_tblGR.", p))
    count.replace(p, 8, L"#_tblGRC.");
  // Replaces the 12 characters "FROM #_tblGR" before the lower-case alias "as tt" and leaves the
  // alias in place. std::wstring::find is case-sensitive, so the "AS" form needs its own loop.
  for (size_t p = count.find(L"FROM #_tblGR as"); p != std::wstring::npos;
       p = count.find(L"FROM #_tblGR a", p))
    count.replace(p, 12, L"FROM #_tblGRC");
  // The same replacement for the upper-case "AS kk" alias.
  for (size_t p = count.find(L"FROM #_tblGR AS"); p != std::wstring::npos;
       p = count.find(L"FROM #_tblGR AS", p))
    count.replace(p, 12, L"FROM #_tblGRC");
  // Stops before counting if any table reference followed by a blank survived. Such a reference
  // would read the first batch's table and could still give a plausible count.
  ASSERT_EQ(count.find(L"#_tblGR "), std::wstring::npos);
  // One first study for each of the three patients.
  EXPECT_EQ(db.Scalar(count), "3");
}

// Translate gets no connection here, and a SELECT INTO a temporary table is expected to throw
// _com_error.
TEST(DialectListing, SelectIntoNeedsTheConnection) {
  EXPECT_THROW(sqlite_dialect::Translate(L"SELECT * INTO #t FROM (SELECT 1 AS a) _U"), _com_error);
}

// Builds the listing's pivot. Tags come from the given multi-value form and Ward from MAX(CASE
// ...), grouped per study. The inner JOIN only yields S1 and S3, so the outer LEFT JOIN leaves
// NULL for S2, S4 and S5.
std::wstring Pivot(const std::wstring& multiValueForm) {
  return L"SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID,CFTTags_FieldValue,CFTWard_FieldValue \n"
         L"FROM (tblStudy LEFT OUTER JOIN (SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID, " +
         multiValueForm +
         L",MAX(CASE tblCustomFieldValues.FieldName WHEN N'Ward' THEN tblCustomFieldValues.FieldValue END) "
         L"AS "
         L"CFTWard_FieldValue FROM tblStudy JOIN tblCustomFieldValues ON "
         L"tblStudy.StudyGUID=tblCustomFieldValues.ParentID AND "
         L"tblStudy.SourceDB=tblCustomFieldValues.SourceDB "
         L"GROUP BY tblStudy.StudyGUID) _tblCF ON tblStudy.StudyGUID=_tblCF.tblStudy_StudyGUID)\n"
         L"ORDER BY tblStudy_StudyGUID\n";
}

// Both forms must produce the same text. The Tags values b, A, c come out in FieldValue order (A,
// b, c), each wrapped in the alias passed in, and concatenated with no separator.
TEST(DialectListing, CustomFieldPivotInBothForms) {
  const std::wstring stringAgg =
      L"(SELECT STRING_AGG(CONCAT('<CFTTags_FieldValue>', FieldValue, '</CFTTags_FieldValue>'), '') "
      L"WITHIN GROUP(ORDER BY FieldValue ASC)  FROM tblCustomFieldValues p2  WHERE p2.ParentID = "
      L"tblStudy.StudyGUID and FieldName = N'Tags') AS CFTTags_FieldValue";
  const std::wstring function =
      L"dbo.SelectCustField62(N'Tags', tblStudy.StudyGUID, 'CFTTags_FieldValue') as CFTTags_FieldValue";
  Db db;
  CreateSample(db);
  for (const auto& form : {stringAgg, function}) {
    Result r = db.Run(Pivot(form));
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

// Adds S6..S200 (195 rows from the recursive CTE) to the five sample studies, so the function runs
// for 200 rows.
TEST(DialectListing, CustomFieldQueryIsPreparedOncePerStatement) {
  Db db;
  CreateSample(db);
  db.Exec(
      "WITH RECURSIVE c(x) AS (SELECT 6 UNION ALL SELECT x + 1 FROM c WHERE x < 200)"
      " INSERT INTO tblStudy (StudyGUID) SELECT 'S' || x FROM c");
  // SQLite asks the authorizer while it prepares a statement, once for each SELECT.
  int prepared = 0;
  // The lambda captures nothing, so it converts to the plain callback pointer. It counts only
  // SQLITE_SELECT actions into the local counter passed as user data.
  sqlite3_set_authorizer(
      db.handle(),
      [](void* count, int action, const char*, const char*, const char*, const char*) {
        if (action == SQLITE_SELECT) ++*static_cast<int*>(count);
        return SQLITE_OK;
      },
      &prepared);
  const Result r = db.Run(L"SELECT StudyGUID, dbo.SelectCustField62(N'Tags', StudyGUID, 'T') FROM tblStudy");
  // Cleared right after the run, so only the statement under test is counted and no later call
  // reaches the pointer to the local counter.
  sqlite3_set_authorizer(db.handle(), nullptr, nullptr);
  ASSERT_EQ(r.rows.size(), 200u);
  EXPECT_EQ(r.rows[0][1], "<T>A</T><T>b</T><T>c</T>");
  EXPECT_LT(prepared, 10) << "the value query is prepared for every row";
  // sqlite3_next_stmt(db, nullptr) returns the connection's first unfinalized statement. A nullptr
  // here means the query kept for the custom-field function was finalized along with the statement
  // that used it.
  EXPECT_EQ(sqlite3_next_stmt(db.handle(), nullptr), nullptr) << "the kept query outlives its statement";
}

// Rows (k, v): (1,b), (2,a), (1,A), (3,NULL). With ORDER BY k DESC, v ASC, the NULL at k=3 is
// skipped, a comes from k=2, then A and b from k=1, giving "a,A,b". The separator may be N'' or
// plain text.
TEST(DialectListing, StringAggOrdersByEveryKeyAndSkipsNulls) {
  Db db;
  const wchar_t* values =
      L" FROM (SELECT 1 AS k, 'b' AS v UNION ALL SELECT 2, 'a' UNION ALL SELECT 1, 'A' UNION ALL SELECT 3, "
      L"NULL) x";
  EXPECT_EQ(
      db.Scalar(std::wstring(L"SELECT STRING_AGG(v, N',') WITHIN GROUP (ORDER BY k DESC, v ASC)") + values),
      "a,A,b");
  EXPECT_EQ(db.Scalar(std::wstring(L"SELECT STRING_AGG(v, '-') WITHIN GROUP (ORDER BY v DESC, k)") + values),
            "b-A-a");  // 'a' and 'A' tie on v, so k decides
  // A group whose only value is NULL aggregates to NULL, not to an empty string.
  EXPECT_EQ(db.Scalar(L"SELECT STRING_AGG(v, ',') FROM (SELECT NULL AS v) x"), "NULL");
}

TEST(DialectListing, PatientNamesAndOtherLibraryStatements) {
  Db db;
  CreateSample(db);
  Result names = db.Run(
      L"SELECT DISTINCT LastName,FirstName FROM (tblStudy LEFT OUTER JOIN tblPatient ON "
      L"tblStudy.PatientGUID=tblPatient.PatientGUID)\n WHERE tblStudy.StudyGUID IS NOT NULL");
  // P1 has two studies but one name pair, so DISTINCT gives one row per patient.
  EXPECT_EQ(names.rows.size(), 3u);
  Result since = db.Run(
      L"SELECT tblStudy.StudyGUID FROM tblStudy WHERE tblStudy.CreationTime >= '2021-07-01 10:00:00' "
      L"AND (DATEDIFF(DAY, tblStudy.CreationTime, {fn NOW()}) > 30) AND tblStudy.StudyGUID IN ('s1','S4')");
  // The date bound admits S1, S4 and S5. The IN list then keeps S1 through 's1' under the column's
  // RZ_CI collation, plus S4.
  EXPECT_EQ(Column(since, 0), (std::vector<std::string>{"S1", "S4"}));
  Result like =
      db.Run(L"SELECT tblPatient.PatientGUID FROM tblPatient WHERE (tblPatient.LastName LIKE N'%ÜLL%')");
  // 'Müller' matches the upper-case pattern because LastName is RZ_CI.
  EXPECT_EQ(Column(like, 0), (std::vector<std::string>{"P2"}));
}

// The pinyin function's statements, character for character as the library sends them.
std::wstring PinyinCreate() {
  const std::wstring n = L"fnCHNGetPYFirstLetter";
  const struct {
    wchar_t letter;
    wchar_t boundary;
  } table[] = {{L'A', 0x9A41}, {L'B', 0x7C3F}, {L'C', 0x932F}, {L'D', 0x9D7D}, {L'E', 0x6A32}, {L'F', 0x9C12},
               {L'G', 0x8142}, {L'H', 0x593B}, {L'J', 0x6508}, {L'K', 0x7A52}, {L'L', 0x9C73}, {L'M', 0x65C0},
               {L'N', 0x685B}, {L'O', 0x6F1A}, {L'P', 0x66DD}, {L'Q', 0x56D5}, {L'R', 0x9DB8}, {L'S', 0x8736},
               {L'T', 0x7C5C}, {L'W', 0x9DA9}, {L'X', 0x9442}, {L'Y', 0x97FB}, {L'Z', 0x505A}};
  // Creates a function that walks @str one character at a time. Each character in the range
  // 19968..19968+20901 becomes a letter from the boundary table; any other character is appended
  // as it is.
  std::wstring s = L"Create FUNCTION dbo." + n + L" ( @str NVARCHAR(4000) ) RETURNS NVARCHAR(4000) AS BEGIN ";
  s +=
      L"DECLARE @WORD NCHAR(1),@PY NVARCHAR(4000) SET @PY='' WHILE LEN(@STR)>0 BEGIN SET @WORD=LEFT(@STR,1) ";
  s += L"SET @PY=@PY+(CASE WHEN UNICODE(@WORD) BETWEEN 19968 AND 19968+20901 THEN ( SELECT TOP 1 PY FROM ( ";
  // Only the first row carries the column names PY and WORD. Each UNION ALL row after it takes its
  // names from this row.
  s += L"SELECT 'A' AS PY,N'" + std::wstring(1, table[0].boundary) + L"' AS WORD ";
  for (size_t i = 1; i < std::size(table); ++i)
    s += L"UNION ALL SELECT '" + std::wstring(1, table[i].letter) + L"',N'" +
         std::wstring(1, table[i].boundary) + L"' ";
  // Of the boundaries that sort at or after the character under the Chinese collation, TOP 1 with
  // ORDER BY PY ASC picks the alphabetically lowest letter.
  s += L") T WHERE WORD>=@WORD COLLATE CHINESE_PRC_CS_AS_KS_WS ORDER BY PY ASC ) ELSE @WORD END) ";
  // Drops the first character on each pass, and the loop ends when LEN(@STR) reaches 0. An empty
  // argument never enters the loop and returns the initial ''.
  s += L"SET @STR=RIGHT(@STR,LEN(@STR)-1) END RETURN @PY END ";
  return s;
}

// Drops the function only when it exists, so it also runs cleanly before the first CREATE.
const std::wstring kPinyinDrop =
    L"IF  EXISTS (SELECT * FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[fnCHNGetPYFirstLetter]') "
    L"AND type "
    L"in (N'FN', N'IF', N'TF', N'FS', N'FT')) DROP FUNCTION [dbo].[fnCHNGetPYFirstLetter] ";
const std::wstring kPinyinGrant = L"GRANT EXEC ON dbo.fnCHNGetPYFirstLetter TO marvo ";
const std::wstring kPinyinTest = L"EXEC dbo.fnCHNGetPYFirstLetter N'\u6D4B\u8BD5(Test)' ";

TEST(DialectPinyin, InstallStatementsAndInitials) {
  // A file database, so that a second connection below can open the same database.
  const std::string path = rz_test::NewTempFile(".db");
  {
    Db db(path);
    CreateSample(db);
    EXPECT_THROW(db.Run(kPinyinTest), _com_error);  // not created yet
    EXPECT_THROW(db.Run(kPinyinGrant), _com_error);
    db.Run(kPinyinDrop);
    db.Run(PinyinCreate());
    // This failure surfaces as std::runtime_error, not _com_error.
    EXPECT_THROW(db.Run(PinyinCreate()), std::runtime_error);  // exists already, as on the server
    db.Run(kPinyinGrant);
    // Through EXEC, the two leading characters give their initials "CS" and "(Test)" passes
    // through unchanged.
    EXPECT_EQ(db.Scalar(kPinyinTest), "CS(Test)");

    const struct {
      const wchar_t* name;
      const char* initials;
    } names[] = {{L"张伟", "ZW"}, {L"王芳", "WF"},       {L"李娜", "LN"},          {L"刘洋", "LY"},
                 {L"陈静", "CJ"}, {L"欧阳娜娜", "OYNN"}, {L"Zhang 张", "Zhang Z"}, {L"", ""}};
    // Non-CJK text is kept as is, "Zhang 张" gives "Zhang Z", and the empty name gives "".
    for (const auto& n : names)
      EXPECT_EQ(db.Scalar(std::wstring(L"SELECT dbo.fnCHNGetPYFirstLetter(N'") + n.name + L"')"), n.initials)
          << rz::ToUtf8(n.name);
    // The condition as the Chinese sorting method rewrites it.
    Result r = db.Run(
        L"SELECT PatientGUID FROM tblPatient WHERE (dbo.fnCHNGetPYFirstLetter([tblPatient].LastName) LIKE "
        L"N'%z%')");
    // The lower-case pattern matches only P1, whose surname gives the initial Z under the
    // case-insensitive LIKE.
    EXPECT_EQ(Column(r, 0), (std::vector<std::string>{"P1"}));

    // The full-pinyin function is a function of its own: statements that use
    // it fail until it is created; then it reads each character's syllable.
    EXPECT_THROW(db.Run(L"SELECT dbo.fnCHNGetPYFull(N'\u738B')"), _com_error);
    // The created body returns its argument unchanged, yet the checks below expect lower-case
    // syllables. So the result comes from the function as the dialect provides it once it exists,
    // not from this body.
    db.Run(
        L"Create FUNCTION dbo.fnCHNGetPYFull ( @str NVARCHAR(4000) ) RETURNS NVARCHAR(4000) AS BEGIN "
        L"RETURN @str END ");
    EXPECT_EQ(db.Scalar(L"SELECT dbo.fnCHNGetPYFull(N'\u738B\u82B3 Li')"), "wangfang Li");
    EXPECT_EQ(db.Scalar(L"EXEC dbo.fnCHNGetPYFull N'\u6D4B\u8BD5(Test)' "), "ceshi(Test)");
    db.Run(
        L"IF  EXISTS (SELECT * FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[fnCHNGetPYFull]') AND "
        L"type in (N'FN', N'IF', N'TF', N'FS', N'FT')) DROP FUNCTION [dbo].[fnCHNGetPYFull] ");
    EXPECT_THROW(db.Run(L"SELECT dbo.fnCHNGetPYFull(N'\u738B')"), _com_error);
    EXPECT_EQ(db.Scalar(kPinyinTest), "CS(Test)");  // the initials function stays

    // Another connection to the same database has the function too; its drop
    // removes it for everyone.
    Db other(path);
    // The function lives in the database file, so a connection opened after the CREATE sees it
    // too.
    EXPECT_EQ(other.Scalar(kPinyinTest), "CS(Test)");
    other.Run(kPinyinDrop);
    EXPECT_THROW(db.Run(kPinyinTest), _com_error);
  }
}

}  // namespace
