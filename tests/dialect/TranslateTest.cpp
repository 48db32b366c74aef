// Translation of SQL Server text: the SQLite text that comes out, and the
// constructs that must fail rather than run as something else.
#include <gtest/gtest.h>

#include "DialectTestSupport.h"

using sqlite_dialect::Translate;
using sqlite_dialect::TranslateText;

namespace {

// Each case is text that SQLite already accepts. It must come back as exactly one statement,
// identical to its input. The last case checks that "--" inside a string literal is not taken for
// a comment, while the real comment after it is kept.
TEST(DialectTranslate, PortableSqlPassesThroughUnchanged) {
  const wchar_t* cases[] = {
      L"SELECT a, b FROM t WHERE x = 1 ORDER BY a",
      L"SELECT COUNT(*) FROM (tblStudy LEFT OUTER JOIN tblPatient ON "
      L"tblStudy.PatientGUID=tblPatient.PatientGUID)\n",
      L"INSERT INTO tblPatient (PatientGUID,LastName) VALUES (?,?)",
      L"UPDATE tblVersion SET Version = '3.1'",
      L"DELETE FROM tblStudy WHERE tblStudy.StudyGUID = ?",
      L"SELECT \"quoted name\" FROM t -- a comment\nWHERE y <> 'a -- b'",
  };
  for (const wchar_t* sql : cases) {
    std::wstring expected = sql;
    while (!expected.empty() && expected.back() == L'\n') expected.pop_back();
    auto out = TranslateText(sql);
    // ASSERT rather than EXPECT, so out[0] is never read when the text split into no statements or
    // into several.
    ASSERT_EQ(out.size(), 1u) << rz::ToUtf8(sql);
    EXPECT_EQ(out[0], expected);
  }
}

// Each case pairs one SQL Server statement with the exact SQLite text it must become. N prefixes
// are dropped. TOP moves to a LIMIT at the end of its own query level, so nested subqueries each
// get theirs. Bracketed names become double-quoted with "]]" unescaped, and the dbo schema is
// removed, even before a function name. Names starting with # are quoted, and OFFSET/FETCH becomes
// LIMIT then OFFSET.
TEST(DialectTranslate, RewritesDialectForms) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"SELECT N'O''Brien', n'x' FROM t", L"SELECT 'O''Brien', 'x' FROM t"},
      {L"SELECT TOP 5 a FROM t ORDER BY a", L"SELECT a FROM t ORDER BY a LIMIT 5"},
      {L"SELECT a FROM t WHERE a = (SELECT TOP (1) b FROM u WHERE c IN (SELECT TOP 2 d FROM v)) AND e = 1",
       L"SELECT a FROM t WHERE a = (SELECT b FROM u WHERE c IN (SELECT d FROM v LIMIT 2) LIMIT 1) AND e = 1"},
      {L"SELECT [a b].[c]]d] FROM [a b]", L"SELECT \"a b\".\"c]d\" FROM \"a b\""},
      {L"UPDATE STATISTICS dbo.tblStudy", L"ANALYZE \"tblStudy\""},
      {L"SELECT #_tblGR.x FROM #_tblGR", L"SELECT \"#_tblGR\".x FROM \"#_tblGR\""},
      // Operators go through the native that types them as the server does.
      {L"SELECT ISNULL(a, 'x') + 'y' FROM dbo.t", L"SELECT rz_arith('+', ifnull(a, 'x'), 'y', 'vv') FROM t"},
      {L"select @@MicrosoftVersion/0x01000000", L"select rz_arith('/', 268436456,0x01000000, '?i')"},
      {L"SELECT a FROM t ORDER BY a OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY",
       L"SELECT a FROM t ORDER BY a LIMIT 5 OFFSET 10"},
      {L"SELECT [dbo].[t].a, dbo.SelectCustField62(N'f', t.g, 'S') FROM [dbo].[t]",
       L"SELECT \"t\".a, SelectCustField62('f', t.g, 'S') FROM \"t\""},
  };
  for (const auto& c : cases) {
    // No database handle is passed here, unlike the date-literal test below, so none of these
    // rewrites depends on declared column types.
    auto out = TranslateText(c.in);
    ASSERT_EQ(out.size(), 1u) << rz::ToUtf8(c.in);
    EXPECT_EQ(rz::ToUtf8(out[0]), rz::ToUtf8(c.out));
  }
  // GETDATE() and its other names: the batch's time, one literal for all.
  auto now = TranslateText(L"SELECT DATEDIFF(DAY, c, {fn NOW()}), GETDATE(), CURRENT_TIMESTAMP FROM t");
  ASSERT_EQ(now.size(), 1u);
  // The time literal's text is not fixed, so it is located as the first quote followed by the
  // digit 2. That assumes the batch time's literal starts with that digit.
  const size_t quote = now[0].find(L"'2");
  // The length is the closing quote's index minus the opening one, plus one, so both quotes are
  // kept. With quotes at 30 and 50 that is 21 characters.
  const std::wstring literal = now[0].substr(quote, now[0].find(L'\'', quote + 1) - quote + 1);
  // DATEDIFF becomes datediff with its unit as a lowercase quoted word, and all three spellings of
  // the current time must give the identical literal.
  EXPECT_EQ(now[0],
            L"SELECT datediff('day', c, " + literal + L"), " + literal + L", " + literal + L" FROM t");
}

// A literal is read as a date only where it is compared with a date column
// (by the declared types of the tables the statement names) or with
// GETDATE().
TEST(DialectTranslate, DateLiteralsBesideDateOperandsOnly) {
  // These tables give the translator declared types to look up: t.d is DATETIME and u.e is DATE,
  // while a, n and note are not date columns.
  dialect_test::Db db;
  db.Exec("CREATE TABLE t (a TEXT, d DATETIME, n INTEGER, note TEXT); CREATE TABLE u (e DATE, a TEXT)");
  // Converted literals take the form 'YYYY-MM-DD HH:MM:SS'. The sources are month/day/year with
  // unpadded parts, dashed month-day-year and compact yyyymmdd. Date-only values get midnight, and
  // an empty string against a date column becomes 1900-01-01. The match works through aliases,
  // dbo, brackets, IN, NOT IN, BETWEEN and a parenthesised aggregate. A literal compared with
  // another literal is left as it is, but the comparison gains COLLATE RZ_CI.
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"SELECT a FROM t WHERE d >= '7/3/2021 14:5:9' AND t.d IN ('12-30-1899 14:05:09', '2021-07-03')",
       L"SELECT a FROM t WHERE d >= '2021-07-03 14:05:09' AND t.d IN ('1899-12-30 14:05:09', '2021-07-03 "
       L"00:00:00')"},
      {L"SELECT a FROM t WHERE d BETWEEN '1/2/2020' AND '1/3/2020' AND n = 2 OR n IN ('1/4/2020')",
       L"SELECT a FROM t WHERE d BETWEEN '2020-01-02 00:00:00' AND '2020-01-03 00:00:00' AND n = 2 OR n IN "
       L"('1/4/2020')"},
      {L"SELECT x.a FROM dbo.t AS x JOIN u y ON 1 = 1 WHERE '20200102' < x.d AND y.e NOT IN ('1/2/0500') AND "
       L"[y].[a] = '1/2/2020'",
       L"SELECT x.a FROM t AS x JOIN u y ON 1 = 1 WHERE '2020-01-02 00:00:00' < x.d AND y.e NOT IN "
       L"('0500-01-02 "
       L"00:00:00') AND \"y\".\"a\" = '1/2/2020'"},
      {L"SELECT a FROM t WHERE (MAX(d)) > '1/2/2020' OR '' = d OR 'x' = '1/2/2020'",
       L"SELECT a FROM t WHERE (MAX(d)) > '2020-01-02 00:00:00' OR '1900-01-01 00:00:00' = d OR 'x' COLLATE "
       L"RZ_CI = '1/2/2020'"},
      // Not compared, or compared with text: left alone.
      {L"SELECT a FROM t WHERE d BETWEEN 1 AND 2 AND a LIKE '1/2/2020' AND a = '2021-07-03'",
       L"SELECT a FROM t WHERE d BETWEEN 1 AND 2 AND a LIKE '1/2/2020' AND a = '2021-07-03'"},
      {L"SELECT '7/3/2021' AS x", L"SELECT '7/3/2021' AS x"},
      {L"UPDATE t SET note = '7/3/2021' WHERE d < '7/3/2021'",
       L"UPDATE t SET note = '7/3/2021' WHERE d < '2021-07-03 00:00:00'"},
  };
  for (const auto& c : cases) {
    // The handle lets the translator read the declared types of t and u.
    auto out = TranslateText(c.in, db.handle());
    ASSERT_EQ(out.size(), 1u) << rz::ToUtf8(c.in);
    EXPECT_EQ(rz::ToUtf8(out[0]), rz::ToUtf8(c.out));
  }
  // A temporary table that an earlier statement of the batch creates keeps
  // its column types for the statements after it.
  auto batch = TranslateText(
      L"SELECT * INTO #g FROM (SELECT d AS t_d FROM t) _U SELECT * FROM #g WHERE #g.t_d < '1/2/2020'",
      db.handle());
  // The SELECT ... INTO statement yields two statements and the query after it one, hence three.
  ASSERT_EQ(batch.size(), 3u);
  // t_d is only an alias of t.d, so converting '1/2/2020' here needs the column type carried over
  // from the SELECT ... INTO earlier in the same batch.
  EXPECT_EQ(batch[2], L"SELECT * FROM \"#g\" WHERE \"#g\".t_d < '2020-01-02 00:00:00'");
}

// Statements split at a newline as well as at a semicolon. Each one records where its parameters
// start in the caller's single parameter list and how many it takes: 1 from 0, 2 from 1, then 1
// from 3.
TEST(DialectTranslate, SplitsBatchesAndSpreadsParameters) {
  auto out = Translate(
      L"SELECT ? FROM t\nUPDATE t SET a = ? WHERE b = ?;\nSELECT a FROM t UNION ALL SELECT ? FROM u");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].sql, L"SELECT ? FROM t");
  EXPECT_EQ(out[1].sql, L"UPDATE t SET a = ? WHERE b = ?");
  EXPECT_EQ(out[2].sql, L"SELECT a FROM t UNION ALL SELECT ? FROM u");
  EXPECT_EQ(out[0].firstParameter, 0);
  EXPECT_EQ(out[0].parameterCount, 1);
  EXPECT_EQ(out[1].firstParameter, 1);
  EXPECT_EQ(out[1].parameterCount, 2);
  EXPECT_EQ(out[2].firstParameter, 3);
  EXPECT_EQ(out[2].parameterCount, 1);
  // A GRANT yields no statement at all rather than an error.
  EXPECT_TRUE(Translate(L"GRANT EXEC ON dbo.fnCHNGetPYFirstLetter TO marvo ").empty());
}

// Each construct must raise a _com_error with DB_E_ERRORSINCOMMAND whose description contains the
// named text. TOP (?) is refused where TOP (1) works, and TOP is refused inside a UNION. An
// OBJECT_ID test followed by a drop of a different table names the tested one.
TEST(DialectTranslate, UnsupportedConstructsFailNamingThem) {
  const struct {
    const wchar_t* sql;
    const wchar_t* named;
  } cases[] = {
      {L"SELECT a FROM t CROSS APPLY f(t.x)", L"APPLY"},
      {L"SELECT TOP 1 WITH TIES a FROM t", L"WITH TIES"},
      {L"SELECT TRY_CAST(a AS INT) FROM t", L"TRY_CAST"},
      {L"SELECT TOP (?) a FROM t", L"TOP"},
      {L"SELECT TOP 1 a FROM t UNION SELECT b FROM u", L"UNION"},
      {L"SELECT @x", L"@x"},
      {L"SELECT @@SPID", L"@@SPID"},
      {L"SELECT DATEDIFF(fortnight, a, b) FROM t", L"fortnight"},
      {L"SELECT {fn UCASE(a)} FROM t", L"UCASE"},
      {L"SELECT dbo.SomeFunction(a) FROM t", L"dbo.SomeFunction"},
      {L"SELECT CAST(a AS geography) FROM t", L"geography"},
      {L"SELECT name FROM sys.tables", L"sys.tables"},
      {L"DECLARE @a INT", L"DECLARE"},
      {L"IF 1 = 1 SELECT 1", L"IF"},
      {L"IF OBJECT_ID('tempdb..#a') IS NOT NULL DROP TABLE #b", L"#a"},
      {L"EXEC sp_who", L"sp_who"},
      {L"Create FUNCTION dbo.fnOther ( @a INT ) RETURNS INT AS BEGIN RETURN 1 END", L"fnOther"},
      {L"SELECT 'unterminated", L"unterminated"},
  };
  for (const auto& c : cases) {
    try {
      Translate(c.sql);
      // ADD_FAILURE rather than FAIL, so the loop goes on to the remaining cases.
      ADD_FAILURE() << "no error for " << rz::ToUtf8(c.sql);
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), DB_E_ERRORSINCOMMAND) << rz::ToUtf8(c.sql);
      // Only containment is checked, so the description may say more around the name.
      EXPECT_NE(e.Description().find(c.named), std::wstring::npos)
          << rz::ToUtf8(c.sql) << " -> " << rz::ToUtf8(e.Description());
    }
  }
}

}  // namespace

namespace {

// Every prefix of the library's longer statements either translates or fails
// with the dialect's error: the translator never reads past its tokens.
TEST(DialectTranslate, TruncatedStatementsFailCleanly) {
  // Any exception other than _com_error leaves the test body and fails it. The statements mix
  // escaped brackets, double quotes, strings, line and block comments and ODBC escapes, so the
  // cuts land inside each kind of token.
  dialect_test::Db db;
  db.Exec("CREATE TABLE tblStudy (StudyGUID TEXT, PatientGUID TEXT, CreationTime DATETIME)");
  const std::wstring statements[] = {
      L"IF OBJECT_ID('TempDB..#_tblGR','U') IS NOT NULL DROP TABLE #_tblGR\nSELECT * INTO #_tblGR FROM (\n"
      L"SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID \nFROM tblStudy\n) _U\nSELECT * FROM #_tblGR\n"
      L"WHERE (#_tblGR.tblStudy_StudyGUID = (SELECT TOP 1 tblStudy_StudyGUID FROM #_tblGR as tt))ORDER BY "
      L"1\n",
      L"IF  EXISTS (SELECT * FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[fnCHNGetPYFirstLetter]') "
      L"AND "
      L"type in (N'FN', N'IF', N'TF', N'FS', N'FT')) DROP FUNCTION [dbo].[fnCHNGetPYFirstLetter] ",
      L"SELECT (SELECT STRING_AGG(CONCAT('<S>', v, '</S>'), '') WITHIN GROUP(ORDER BY v ASC)  FROM t p2  "
      L"WHERE "
      L"p2.ParentID = tblStudy.StudyGUID and FieldName = N'x') AS S, DATEDIFF(dd,GETDATE(),c), {fn NOW()} "
      L"FROM t",
      L"Create FUNCTION dbo.fnCHNGetPYFirstLetter ( @str NVARCHAR(4000) ) RETURNS NVARCHAR(4000) AS BEGIN "
      L"END ",
      L"EXEC dbo.fnCHNGetPYFirstLetter N'x' ",
      L"SELECT compatibility_level FROM sys.databases WHERE name = db_name() AND [a]]b] = \"q\" -- c\n/* d "
      L"*/",
  };
  for (const auto& sql : statements) {
    // n runs up to and including sql.size(), so the empty prefix and the whole statement are both
    // tried. A 100-character statement gives 101 translations.
    for (size_t n = 0; n <= sql.size(); ++n) {
      std::wstring prefix = sql.substr(0, n);
      try {
        sqlite_dialect::Translate(prefix, db.handle());
      } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DB_E_ERRORSINCOMMAND) << rz::ToUtf8(prefix);
      }
    }
  }
}

}  // namespace
