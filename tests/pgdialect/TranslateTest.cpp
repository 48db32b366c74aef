// SQL Server text through the PostgreSQL bridge, compared as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/text/WString.h"
#include "providers/postgresql/dialect/PgDialect.h"
#include "providers/postgresql/dialect/PgPlanRewrite.h"

namespace {

// Column types of a small schema, as the server's catalog names them.
class TableCatalog : public pg_dialect::Catalog {
 public:
  std::string ColumnType(std::string_view table, std::string_view column) override {
    static const std::map<std::string, std::string> kTypes = {
        {"tblpatient.lastname", "character varying"},
        {"tblpatient.firstname", "character varying"},
        {"tblpatient.birthdate", "timestamp without time zone"},
        {"tblstudy.studyguid", "character varying"},
        {"tblstudy.creationtime", "timestamp without time zone"},
        {"tblstudy.duration", "integer"},
        {"tblstudy.studyname", "text"}};
    auto it =
        kTypes.find(rz::ToUtf8(rz::ToLower(rz::FromUtf8(std::string(table) + "." + std::string(column)))));
    return it == kTypes.end() ? "" : it->second;
  }
};

std::string Joined(const std::wstring& text, pg_dialect::Catalog* catalog = nullptr) {
  TableCatalog tables;
  std::string out;
  for (const auto& s : pg_dialect::Translate(text, catalog ? catalog : &tables))
    out += (out.empty() ? "" : " ; ") + s.sql;
  return out;
}

// Each case: SQL Server text and its statements, joined with " ; ".
TEST(PgDialectTranslate, RewritesTheServerForms) {
  const struct {
    const wchar_t* tsql;
    const char* pg;
  } cases[] = {
      // Names, N'..', TOP (also in a subquery, and WITH TIES).
      {L"SELECT TOP 10 [Last Name], dbo.tblPatient.FirstName FROM dbo.tblPatient WHERE LastName = "
       L"N'O''Brien'",
       "SELECT \"last name\", tblPatient.FirstName FROM tblPatient WHERE LastName = 'O''Brien' LIMIT 10"},
      {L"SELECT a FROM t WHERE x IN (SELECT TOP (5) y FROM u ORDER BY y) ORDER BY a",
       "SELECT a FROM t WHERE x IN (SELECT y FROM u ORDER BY y NULLS FIRST LIMIT (5)) ORDER BY a NULLS "
       "FIRST"},
      {L"SELECT TOP 3 WITH TIES a FROM t ORDER BY a",
       "SELECT a FROM t ORDER BY a NULLS FIRST FETCH FIRST 3 ROWS WITH TIES"},
      // NULL sorts first, as on SQL Server: in every ORDER BY, and in the indexes that serve them.
      {L"SELECT a, ROW_NUMBER() OVER (PARTITION BY p ORDER BY b DESC ROWS UNBOUNDED PRECEDING) FROM t "
       L"ORDER BY a DESC, (b + 1) ASC, c NULLS LAST",
       "SELECT a, ROW_NUMBER() OVER (PARTITION BY p ORDER BY b DESC NULLS LAST ROWS UNBOUNDED PRECEDING) "
       "FROM t "
       "ORDER BY a DESC NULLS LAST, (b + 1) ASC NULLS FIRST, c NULLS LAST"},
      {L"SELECT a FROM t WHERE b = ? ORDER BY a", "SELECT a FROM t WHERE b = $1 ORDER BY a NULLS FIRST"},
      {L"CREATE UNIQUE INDEX ixA ON t (a, b DESC, c ASC)",
       "CREATE UNIQUE INDEX ixA ON t (a NULLS FIRST, b DESC NULLS LAST, c ASC NULLS FIRST)"},
      {L"SELECT TOP 50 PERCENT a FROM t WHERE b > 1 ORDER BY a",
       "SELECT a FROM t WHERE b > 1 ORDER BY a NULLS FIRST LIMIT (SELECT CAST(ceil(count(*) * (50) / 100.0) "
       "AS bigint) "
       "FROM "
       "(SELECT a FROM t WHERE b > 1) AS rz_percent)"},
      // + by type: text columns, literals and parameters beside text concatenate; numbers add.
      {L"SELECT LastName + ', ' + FirstName, Duration + 1, ? + LastName, Duration + ?, ISNULL(LastName, N'') "
       L"+ "
       L"FirstName FROM tblPatient, tblStudy",
       "SELECT LastName || ', ' || FirstName, Duration + 1, $1 || LastName, Duration + $2, "
       "COALESCE(LastName, '') "
       "|| FirstName FROM tblPatient, tblStudy"},
      {L"SELECT p.LastName + CAST(s.Duration AS NVARCHAR(10)) FROM tblPatient p JOIN tblStudy s ON 1=1",
       "SELECT p.LastName || CAST(s.Duration AS varchar(10)) FROM tblPatient p JOIN tblStudy s ON 1=1"},
      // Dates: the server's literal forms beside a date, DATEDIFF, DATEADD, the clock, date + days.
      {L"SELECT * FROM tblStudy WHERE CreationTime > '7/3/2021 14:5:9' AND DATEDIFF(dd, CreationTime, "
       L"GETDATE()) < "
       L"7 AND CreationTime + 1 < CURRENT_TIMESTAMP",
       "SELECT * FROM tblStudy WHERE CreationTime > '2021-07-03 14:05:09' AND rz_datediff_day(CreationTime, "
       "LOCALTIMESTAMP(3)) < 7 AND CreationTime + INTERVAL '1 day' * 1 < LOCALTIMESTAMP(3)"},
      {L"SELECT DATEADD(mm, 2, BirthDate), {fn NOW()} FROM tblPatient WHERE BirthDate BETWEEN '12-30-1899 "
       L"14:05:09' AND '20210703'",
       "SELECT (CAST(BirthDate AS timestamp(3)) + trunc(CAST(2 AS numeric)) * INTERVAL '1 month'), "
       "LOCALTIMESTAMP(3) FROM tblPatient WHERE BirthDate BETWEEN '1899-12-30 14:05:09' AND '2021-07-03 "
       "00:00:00'"},
      {L"SELECT 1 FROM tblStudy WHERE CreationTime NOT IN ('7/3/2021', '12-30-1899 14:05:09')",
       "SELECT 1 FROM tblStudy WHERE CreationTime NOT IN ('2021-07-03 00:00:00', '1899-12-30 14:05:09')"},
      {L"SELECT CAST('7/3/2021 2:05PM' AS DATETIME), CONVERT(DATE, '12-30-1899'), CAST('7/3' AS NVARCHAR(8))",
       "SELECT CAST('2021-07-03 14:05:00' AS timestamp(3)), CAST('1899-12-30 00:00:00' AS date), CAST('7/3' "
       "AS "
       "varchar(8))"},
      // Text without a column compares under the database's collation; beside a column, under the column's.
      {L"SELECT CASE WHEN N'abc' = N'AB' + 'C' THEN 1 END, CASE WHEN ? <> 'x' THEN 2 END FROM tblPatient "
       L"WHERE "
       L"LastName = 'x'",
       "SELECT CASE WHEN 'abc' = ('AB' || 'C') COLLATE rz_ci THEN 1 END, CASE WHEN $1 <> ('x') COLLATE rz_ci "
       "THEN 2 "
       "END FROM tblPatient WHERE LastName = 'x'"},
      {L"SELECT CASE N'x' WHEN N'X' THEN 1 END, CASE LastName WHEN N'X' THEN 1 END, ISDATE('7/3/2021'), "
       L"ISDATE('2021-02-30') FROM tblPatient",
       "SELECT CASE ('x') COLLATE rz_ci WHEN 'X' THEN 1 END, CASE LastName WHEN 'X' THEN 1 END, 1, 0 FROM "
       "tblPatient"},
      // A literal beside a text column stays text.
      {L"SELECT 1 FROM tblPatient WHERE LastName = '7/3/2021'",
       "SELECT 1 FROM tblPatient WHERE LastName = '7/3/2021'"},
      // The temporary-table batch, parameters numbered per statement.
      {L"IF OBJECT_ID('tempdb..#t') IS NOT NULL DROP TABLE #t\nSELECT StudyGUID AS g INTO #t FROM tblStudy "
       L"WHERE "
       L"StudyName LIKE ?\nSELECT * FROM #t WHERE g = ?",
       "DROP TABLE IF EXISTS \"#t\" ; CREATE TEMP TABLE \"#t\" AS SELECT StudyGUID AS g FROM tblStudy WHERE "
       "rz_like(StudyName, $1) ; SELECT * FROM \"#t\" WHERE g = $1"},
      {L"SELECT TOP 5 a INTO #top FROM t ORDER BY a",
       "CREATE TEMP TABLE \"#top\" AS SELECT a FROM t ORDER BY a NULLS FIRST LIMIT 5"},
      {L"UPDATE STATISTICS dbo.tblStudy", "ANALYZE tblStudy"},
      {L"SELECT STRING_AGG(FieldValue, N', ') WITHIN GROUP (ORDER BY FieldValue DESC) FROM "
       L"tblCustomFieldValues",
       "SELECT string_agg(CAST(FieldValue AS text), ', ' ORDER BY FieldValue DESC NULLS LAST) FROM "
       "tblCustomFieldValues"},
      // LIKE with its operands, NOT and ESCAPE.
      {L"SELECT a FROM t WHERE b NOT LIKE '%[a-c]%' ESCAPE '!' AND UPPER(c) + 'x' LIKE N'A_' OR d LIKE ? + "
       L"'%'",
       "SELECT a FROM t WHERE NOT rz_like(b, '%[a-c]%', '!') AND rz_like(UPPER(c) || 'x', 'A_') OR "
       "rz_like(d, $1 "
       "|| '%')"},
      // The version probes.
      {L"select @@MicrosoftVersion/0x01000000", "select 268436456/16777216"},
      {L"SELECT compatibility_level FROM sys.databases WHERE name = db_name()",
       "SELECT compatibility_level FROM (SELECT CAST(current_database() AS text) AS name, 150 AS "
       "compatibility_level) AS databases WHERE name = CAST(current_database() AS text)"},
      // Table definitions: types, the collation of text columns, IDENTITY.
      {L"CREATE TABLE #w (ID INT IDENTITY(1,1) PRIMARY KEY, Name NVARCHAR(50) NOT NULL, Code VARCHAR(10) "
       L"COLLATE "
       L"Latin1_General_CS_AS, At DATETIME, Note NVARCHAR(MAX))",
       "CREATE TEMP TABLE \"#w\" (ID integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, Name varchar(50) "
       "COLLATE "
       "rz_ci NOT NULL, Code varchar(10) COLLATE \"C\", At timestamp(3), Note text COLLATE rz_ci)"},
      {L"SELECT dbo.SelectCustField62(N'Tags', tblStudy.StudyGUID, 'T') FROM tblStudy -- ? in a comment",
       "SELECT SelectCustField62('Tags', tblStudy.StudyGUID, 'T') FROM tblStudy"},
      {L"EXEC dbo.fnCHNGetPYFirstLetter N'x'", "SELECT fnCHNGetPYFirstLetter('x')"},
      // Literals PostgreSQL reads as the server does: backslashes, a literal right after a word.
      {L"SELECT 'a\\b''c', E'x' FROM t", "SELECT E'a\\\\b''c', E 'x' FROM t"},
  };
  for (const auto& c : cases) EXPECT_EQ(Joined(c.tsql), c.pg) << rz::ToUtf8(c.tsql);
}

// A column declared NOT NULL keeps PostgreSQL's place of NULL in a sort and
// in an index; any other term gets SQL Server's.
TEST(PgDialectTranslate, PlacesNullAsSqlServerWhereAColumnMayHoldIt) {
  struct NullCatalog : TableCatalog {
    bool NotNull(std::string_view table, std::string_view column) override {
      return (table == "TBLSTUDY" || table == "tblStudy") && (column == "StudyGUID" || column == "studyguid");
    }
  } catalog;
  const struct {
    const wchar_t* tsql;
    const char* pg;
  } cases[] = {
      {L"SELECT s.StudyName FROM tblStudy s ORDER BY s.CreationTime DESC, s.StudyGUID DESC",
       "SELECT s.StudyName FROM tblStudy s ORDER BY s.CreationTime DESC NULLS LAST, s.StudyGUID DESC"},
      {L"SELECT StudyName FROM tblStudy ORDER BY StudyGUID, StudyName",
       "SELECT StudyName FROM tblStudy ORDER BY StudyGUID, StudyName NULLS FIRST"},
      // An output's name, or a column two tables have: its place is not known.
      {L"SELECT StudyGUID AS g FROM tblStudy ORDER BY g",
       "SELECT StudyGUID AS g FROM tblStudy ORDER BY g NULLS FIRST"},
      {L"CREATE UNIQUE INDEX ixC ON tblStudy (CreationTime, StudyGUID)",
       "CREATE UNIQUE INDEX ixC ON tblStudy (CreationTime NULLS FIRST, StudyGUID)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Joined(c.tsql, &catalog), c.pg) << rz::ToUtf8(c.tsql);
}

// Queries a read connection reads whole rather than through a cursor:
// aggregates alone (one row) and pick lists (SELECT DISTINCT that a LIMIT can
// follow).
TEST(PgDialectTranslate, TellsQueriesOfOneRowAndPickLists) {
  const struct {
    const wchar_t* tsql;
    bool oneRow, pickList;
  } cases[] = {
      {L"SELECT COUNT(*) FROM t WHERE a IN (SELECT a FROM u GROUP BY a)", true, false},
      {L"SELECT COUNT(DISTINCT a) AS n, MAX(b) m FROM t", true, false},
      {L"SELECT COUNT(*) FROM t GROUP BY a", false, false},
      {L"SELECT COUNT(*) + 1 FROM t", false, false},
      {L"SELECT a, COUNT(*) FROM t", false, false},
      {L"SELECT COUNT(*) FROM t UNION ALL SELECT COUNT(*) FROM u", false, false},
      {L"SELECT DISTINCT LastName, FirstName FROM t WHERE b = 1", false, true},
      {L"SELECT DISTINCT a FROM t ORDER BY a", false, true},
      {L"SELECT DISTINCT TOP 5 a FROM t", false, false},
      {L"SELECT a FROM t", false, false},
  };
  TableCatalog catalog;
  for (const auto& c : cases) {
    const auto statements = pg_dialect::Translate(c.tsql, &catalog);
    ASSERT_EQ(1u, statements.size()) << rz::ToUtf8(c.tsql);
    EXPECT_EQ(statements[0].oneRow, c.oneRow) << statements[0].sql;
    EXPECT_EQ(statements[0].pickList, c.pickList) << statements[0].sql;
  }
}

// The plan rewrites: each case's text, what its statements must contain
// (joined with " ; "), and what they must not.
TEST(PgDialectTranslate, WritesShapesPostgreSqlPlansWell) {
  // Every study has its patient (a foreign key, NOT NULL) when `enforced`.
  struct ReferenceCatalog : TableCatalog {
    bool enforced = true;
    bool AlwaysReferences(std::string_view table, std::string_view column, std::string_view referenced,
                          std::string_view key) override {
      return enforced && table == "tblstudy" && column == "patientguid" && referenced == "tblpatient" &&
             key == "patientguid";
    }
  };
  // A first/last filter as the query builder writes it: the listing into #t, then its grouped condition.
  const std::wstring kIntoGrouped =
      L"SELECT * INTO #t FROM (SELECT StudyGUID AS g, PatientGUID AS p, CreationTime AS c FROM tblStudy) "
      L"_U\n";
  auto grouped = [](const wchar_t* extreme) {
    return L"FROM #t WHERE (#t.g = (SELECT TOP 1 g FROM #t as tt WHERE tt.p = #t.p AND tt.c = (SELECT " +
           std::wstring(extreme) + L"(c) AS c FROM #t AS kk WHERE (kk.p = #t.p))))";
  };
  const std::wstring kGroupedMax = grouped(L"MAX"), kGroupedMin = grouped(L"MIN");
  const std::wstring from =
      L"FROM ((tblStudy LEFT OUTER JOIN tblPatient ON tblStudy.PatientGUID=tblPatient.PatientGUID) LEFT "
      L"OUTER "
      L"JOIN (SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID, MAX(CASE tblCustomFieldValues.FieldName WHEN "
      L"N'Diagnosis' THEN tblCustomFieldValues.FieldValue END) AS CFT_FieldValue FROM tblStudy JOIN "
      L"tblCustomFieldValues ON tblStudy.StudyGUID=tblCustomFieldValues.ParentID GROUP BY "
      L"tblStudy.StudyGUID) "
      L"_tblCF ON tblStudy.StudyGUID=_tblCF.tblStudy_StudyGUID)";
  const struct {
    std::wstring tsql;
    bool enforced;
    std::vector<const char*> has, hasNot;
  } cases[] = {
      // Names: from the patients that a row of the listing reaches, only with the foreign key.
      {L"SELECT DISTINCT LastName,FirstName " + from + L" WHERE tblStudy.Duration > 5",
       true,
       {"SELECT DISTINCT rz_b.LastName, rz_b.FirstName FROM tblPatient AS rz_b WHERE EXISTS (SELECT 1 FROM "
        "((",
        "WHERE (tblStudy.Duration > 5) AND tblStudy.PatientGUID = rz_b.PatientGUID)"},
       {}},
      {L"SELECT DISTINCT LastName,FirstName " + from, false, {}, {"rz_b"}},
      {L"SELECT DISTINCT LastName,tblStudy.StudyName " + from, true, {}, {"rz_b"}},
      // Custom-field columns read per row; a join nothing reads is left to the planner.
      {L"SELECT tblStudy.StudyName, CFT_FieldValue " + from + L" ORDER BY tblStudy.CreationTime",
       true,
       {"LEFT OUTER JOIN LATERAL (SELECT  MAX(CASE tblCustomFieldValues.FieldName WHEN 'Diagnosis' THEN "
        "tblCustomFieldValues.FieldValue END) AS CFT_FieldValue FROM tblStudy AS rz_g JOIN "
        "tblCustomFieldValues "
        "ON rz_g.StudyGUID=tblCustomFieldValues.ParentID WHERE rz_g.StudyGUID = tblStudy.StudyGUID) _tblCF "
        "ON "
        "TRUE) ORDER BY tblStudy.CreationTime"},
       {"GROUP BY"}},
      {L"SELECT COUNT(*) " + from, true, {"GROUP BY tblStudy.StudyGUID) _tblCF ON"}, {"LATERAL"}},
      {L"SELECT CFT_FieldValue " + from, true, {}, {"LATERAL"}},
      {L"SELECT COUNT(*) FROM tblStudy LEFT JOIN (SELECT tblStudy.StudyGUID AS k, COUNT(*) AS n FROM "
       L"tblStudy "
       L"GROUP BY tblStudy.StudyGUID) c ON tblStudy.StudyGUID = c.k WHERE n > 1",
       true,
       {},
       {"LATERAL"}},
      // A condition on a custom field: first the studies that have a value of the field that meets it.
      {L"SELECT COUNT(*) " + from + L" WHERE ((rz_like(CFT_FieldValue, N'%epi%')))",
       true,
       {"WHERE tblStudy.StudyGUID IN (SELECT tblCustomFieldValues.ParentID FROM tblCustomFieldValues WHERE "
        "tblCustomFieldValues.FieldName = 'Diagnosis' AND rz_like(tblCustomFieldValues.FieldValue , "
        "'%epi%')) "
        "AND (((rz_like(CFT_FieldValue, '%epi%'))))"},
       {}},
      {L"SELECT COUNT(*) " + from + L" WHERE CFT_FieldValue IN ('a', 'b') OR tblStudy.Duration > 1",
       true,
       {},
       {"ParentID FROM", "LATERAL"}},
      // A first/last filter: its temporary table and grouped condition become one statement, each
      // group's key in group order, then the listing's rows by key and group.
      {kIntoGrouped + L"SELECT COUNT(*) " + kGroupedMax,
       true,
       {"SELECT COUNT(*) FROM (SELECT DISTINCT ON (rz_k.p) rz_k.p AS rz_p, rz_k.g AS rz_g FROM (SELECT "
        "StudyGUID AS g, PatientGUID AS p, CreationTime AS c FROM tblStudy) AS rz_k WHERE rz_k.p IS NOT NULL "
        "AND rz_k.c IS NOT NULL ORDER BY rz_k.p DESC, rz_k.c DESC NULLS LAST) AS rz_grp CROSS JOIN LATERAL "
        "(SELECT * FROM "
        "(SELECT StudyGUID AS g, PatientGUID AS p, CreationTime AS c FROM tblStudy) AS rz_u WHERE rz_u.g = "
        "rz_grp.rz_g AND rz_u.p = rz_grp.rz_p OFFSET 0) AS rz_t"},
       {"CREATE", "_U", "#t"}},
      {kIntoGrouped + L"SELECT * " + kGroupedMin + L" ORDER BY #t.c DESC, g",
       true,
       {"SELECT rz_t.* FROM (SELECT DISTINCT ON (rz_k.p)", "ORDER BY rz_k.p, rz_k.c NULLS FIRST) AS rz_grp",
        "OFFSET 0) AS rz_t\nORDER BY rz_t.c DESC NULLS LAST, g NULLS FIRST"},
       {"CREATE", "#t"}},
      // Where the batch goes on to use the table, it stays: an index on its group and extreme, and its
      // statistics.
      {kIntoGrouped + L"SELECT COUNT(*) " + kGroupedMax + L"\nDROP TABLE #t",
       true,
       {"_U ; CREATE INDEX ON \"#t\" (\"p\", \"c\") ; ANALYZE \"#t\" ; SELECT COUNT(*)"},
       {"DISTINCT ON"}},
  };
  for (const auto& c : cases) {
    ReferenceCatalog catalog;
    catalog.enforced = c.enforced;
    std::string out;
    for (const auto& s : pg_dialect::Translate(c.tsql, &catalog)) out += (out.empty() ? "" : " ; ") + s.sql;
    for (const char* part : c.has)
      EXPECT_NE(std::string::npos, out.find(part)) << out << "\nmissing: " << part;
    for (const char* part : c.hasNot)
      EXPECT_EQ(std::string::npos, out.find(part)) << out << "\nhas: " << part;
  }
}

TEST(PgDialectTranslate, SpreadsTheBatchParametersOverItsStatements) {
  const auto statements =
      pg_dialect::Translate(L"UPDATE t SET a = ? WHERE b = ?; DELETE FROM t WHERE c = ? SELECT 1");
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0].sql, "UPDATE t SET a = $1 WHERE b = $2");
  EXPECT_EQ(statements[1].sql, "DELETE FROM t WHERE c = $1");
  EXPECT_EQ(std::make_pair(statements[1].firstParameter, statements[1].parameterCount), std::make_pair(2, 1));
  EXPECT_EQ(std::make_pair(statements[2].firstParameter, statements[2].parameterCount), std::make_pair(3, 0));
}

TEST(PgDialectTranslate, RefusesWhatItCannotTranslateByName) {
  const struct {
    const wchar_t* tsql;
    const wchar_t* named;
  } cases[] = {
      {L"DECLARE @x INT", L"DECLARE"},
      {L"SELECT TOP 10 PERCENT a FROM t WHERE b = ?", L"PERCENT"},
      {L"SELECT TOP 10 PERCENT a FROM t WHERE b IN (SELECT TOP 1 PERCENT c FROM u)", L"PERCENT inside"},
      {L"SELECT a FROM t WITH (NOLOCK)", L"NOLOCK"},
      {L"CREATE PROCEDURE p AS SELECT 1", L"PROCEDURE"},
      {L"CREATE FUNCTION dbo.other() RETURNS INT AS BEGIN RETURN 1 END", L"other"},
      {L"SELECT CONVERT(VARCHAR(10), d, 101) FROM t", L"CONVERT with a style"},
      {L"SELECT * FROM sys.objects", L"sys.objects"},
      {L"IF OBJECT_ID('t') IS NOT NULL SELECT 1", L"IF without a DROP"},
      {L"SELECT CAST(a AS GEOGRAPHY) FROM t", L"GEOGRAPHY"},
      {L"SELECT a FROM t WHERE b = @p", L"@p"},
      {L"SELECT DATEDIFF(fortnight, a, b) FROM t", L"fortnight"},
      {L"SELECT TOP 5 a FROM t UNION SELECT b FROM u", L"UNION"},
      {L"SELECT 1 FROM tblStudy WHERE CreationTime > '2021-02-30'",
       nullptr},  // the server's out-of-range date
      {L"SELECT 'abc", L"unterminated"},
      {L"SELECT $1 FROM t", L"'$'"},
      {L"SELECT $a$ x $a$", L"'$'"},
      {L"SELECT a::int FROM t", L"':'"},
  };
  TableCatalog catalog;
  const std::wstring deep = L"SELECT " + std::wstring(200, L'(') + L"1" + std::wstring(200, L')');
  EXPECT_THROW(pg_dialect::Translate(deep), _com_error);
  for (const auto& c : cases) {
    try {
      pg_dialect::Translate(c.tsql, &catalog);
      ADD_FAILURE() << "translated: " << rz::ToUtf8(c.tsql);
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), DB_E_ERRORSINCOMMAND) << rz::ToUtf8(c.tsql);
      if (c.named) {
        EXPECT_NE(e.Description().find(c.named), std::wstring::npos)
            << rz::ToUtf8(c.tsql) << ": " << rz::ToUtf8(e.Description());
      }
    }
  }
}

// What each statement tells the provider: where a query's rows can be read
// (a cursor, a read connection), what waits for readers, what makes the
// catalog's cache stale, what changes only the connection's own temporary
// tables, and the names that show a temporary table.
TEST(PgDialectTranslate, DescribesEachStatementForTheProvider) {
  const struct {
    const wchar_t* tsql;
    bool query, locks, changesCatalog, temporaryOnly;
    const char* named;  // one of the names the statement uses, or null
  } cases[] = {
      {L"SELECT a FROM [My Table] WHERE b = 'INTO x'", true, false, false, false, "my table"},
      {L"(SELECT a FROM t) UNION ALL SELECT b FROM u", true, false, false, false, "u"},
      {L"SELECT a INTO #t FROM u", false, false, true, true, "#t"},
      {L"SELECT a INTO t FROM u", false, false, true, false, "t"},
      {L"INSERT INTO t (a) SELECT b FROM \"Odd\"\"Name\"", false, false, false, false, "odd\"name"},
      {L"INSERT INTO #t (a) SELECT b FROM u", false, false, false, true, "#t"},
      {L"UPDATE t SET a = 1 WHERE b IN (SELECT b FROM u)", false, false, false, false, "u"},
      {L"DELETE FROM #t WHERE a IN (SELECT a FROM u)", false, false, false, true, "#t"},
      {L"DROP TABLE #t", false, true, true, true, "#t"},
      {L"IF OBJECT_ID('TempDB..#t','U') IS NOT NULL DROP TABLE #t", false, true, true, true, "#t"},
      {L"DROP TABLE #t, u", false, true, true, false, "u"},
      {L"ALTER TABLE t ADD c INT", false, true, true, false, "t"},
      {L"CREATE TABLE t (a INT)", false, false, true, false, nullptr},
      {L"CREATE TABLE #t (a INT)", false, false, true, true, nullptr},
      {L"-- a comment naming DROP\nSELECT 1", true, false, false, false, nullptr},
  };
  TableCatalog catalog;
  for (const auto& c : cases) {
    const auto statements = pg_dialect::Translate(c.tsql, &catalog);
    ASSERT_FALSE(statements.empty()) << rz::ToUtf8(c.tsql);
    const pg_dialect::Statement& s = statements.back();
    EXPECT_EQ(s.query, c.query) << s.sql;
    EXPECT_EQ(s.locks, c.locks) << s.sql;
    EXPECT_EQ(s.changesCatalog, c.changesCatalog) << s.sql;
    EXPECT_EQ(s.temporaryOnly, c.temporaryOnly) << s.sql;
    if (c.named) {
      EXPECT_TRUE(std::binary_search(s.names.begin(), s.names.end(), std::string(c.named)))
          << s.sql << " lacks " << c.named;
    }
    EXPECT_FALSE(std::binary_search(s.names.begin(), s.names.end(), std::string("into x"))) << s.sql;
  }
}

// Where the provider can add its key to a query's order.
TEST(PgDialectTranslate, TellsWhereAQueryTakesOneMoreSortTerm) {
  const struct {
    const wchar_t* tsql;
    int end;  // -1: none; 0: an ORDER BY of its own; 1: after an ascending last term; 2: descending
  } cases[] = {
      {L"SELECT a FROM t", 0},
      {L"SELECT a FROM t ORDER BY a DESC, b", 1},
      {L"SELECT a FROM t ORDER BY a, b DESC", 2},
      {L"SELECT a FROM t WHERE b IN (SELECT TOP 1 c FROM u ORDER BY c DESC) ORDER BY a", 1},
      {L"SELECT TOP 5 a FROM t ORDER BY a", -1},
      {L"SELECT a FROM t ORDER BY a OFFSET 5 ROWS", -1},
      {L"SELECT a FROM t UNION SELECT b FROM u", 0},
      {L"SELECT a INTO #x FROM t", -1},
      {L"UPDATE t SET a = 1", -1},
  };
  TableCatalog catalog;
  for (const auto& c : cases) {
    const auto statements = pg_dialect::Translate(c.tsql, &catalog);
    ASSERT_FALSE(statements.empty()) << rz::ToUtf8(c.tsql);
    const std::optional<pg_dialect::SortEnd>& end = statements.back().sortEnd;
    const int got = !end ? -1 : !end->sorted ? 0 : end->descending ? 2 : 1;
    EXPECT_EQ(c.end, got) << statements.back().sql;
  }
}

// A custom field's per-row aggregate reads the values alone, with the
// outer row's columns, where the study key is unique; and only the values of
// its fields where every column is one field's CASE.
TEST(PgDialectTranslate, ReadsARowsCustomFieldsFromTheValuesAlone) {
  struct KeyCatalog : TableCatalog {
    bool unique = true;
    bool UniqueColumn(std::string_view table, std::string_view column) override {
      return unique && table == "tblstudy" && column == "studyguid";
    }
  } catalog;
  auto listing = [](const std::wstring& columns) {
    return L"SELECT tblStudy.StudyName, CFT_A FROM (tblStudy LEFT OUTER JOIN (SELECT tblStudy.StudyGUID AS "
           L"tblStudy_StudyGUID, " +
           columns +
           L" FROM tblStudy JOIN tblCustomFieldValues ON tblStudy.StudyGUID=tblCustomFieldValues.ParentID "
           L"AND "
           L"tblStudy.SourceDB=tblCustomFieldValues.SourceDB WHERE tblStudy.Duration > 0 GROUP BY "
           L"tblStudy.StudyGUID) _tblCF ON tblStudy.StudyGUID=_tblCF.tblStudy_StudyGUID) ORDER BY CFT_A";
  };
  const std::wstring twoFields =
      L"MAX(CASE tblCustomFieldValues.FieldName WHEN 'Ward' THEN tblCustomFieldValues.FieldValue END) AS "
      L"CFT_A, "
      L"MIN(CASE tblCustomFieldValues.FieldName WHEN 'Diagnosis' THEN tblCustomFieldValues.FieldValue END) "
      L"AS "
      L"CFT_B";
  std::string out = Joined(listing(twoFields), &catalog);
  EXPECT_NE(std::string::npos,
            out.find("FROM tblCustomFieldValues WHERE (tblStudy.StudyGUID=tblCustomFieldValues.ParentID AND "
                     "tblStudy.SourceDB=tblCustomFieldValues.SourceDB) AND ( tblStudy.Duration > 0) AND "
                     "tblCustomFieldValues.FieldName IN ('Diagnosis', 'Ward')) _tblCF ON TRUE"))
      << out;
  EXPECT_EQ(std::string::npos, out.find("rz_g")) << out;
  // A column that is not one field's CASE: every value of the study is read.
  out = Joined(listing(L"MAX(tblCustomFieldValues.FieldValue) AS CFT_A"), &catalog);
  EXPECT_NE(std::string::npos,
            out.find("tblCustomFieldValues.SourceDB) AND ( tblStudy.Duration > 0)) _tblCF"))
      << out;
  // A key that may repeat: the study row is joined again.
  catalog.unique = false;
  out = Joined(listing(twoFields), &catalog);
  EXPECT_NE(std::string::npos, out.find("FROM tblStudy AS rz_g JOIN tblCustomFieldValues")) << out;
}

// The count of a first/last filter counts the groups' chosen keys where the
// listing gives at most one row per key, and looks the rows up otherwise.
TEST(PgDialectTranslate, CountsTheGroupsWhereTheListingHasOneRowPerKey) {
  struct KeyCatalog : TableCatalog {
    bool UniqueColumn(std::string_view table, std::string_view column) override {
      return (table == "tblpatient" && column == "patientguid") ||
             (table == "tblstudy" && column == "studyguid");
    }
    std::vector<std::string> ColumnNames(std::string_view table) override {
      if (table != "tblpatient") return {};
      return {"patientguid", "lastname"};
    }
  } catalog;
  const std::wstring custom =
      L"LEFT OUTER JOIN (SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID, MAX(CASE v.FieldName WHEN 'D' THEN "
      L"v.FieldValue END) AS CFT_V FROM tblStudy JOIN tblCustomFieldValues v ON "
      L"tblStudy.StudyGUID=v.ParentID "
      L"GROUP BY tblStudy.StudyGUID) _tblCF ON tblStudy.StudyGUID=_tblCF.tblStudy_StudyGUID";
  const struct {
    std::wstring key;   // the listing's output g, and its custom field where it has one
    std::wstring from;  // its FROM clause
    bool groups;        // counted as groups
  } cases[] = {
      {L"tblStudy.StudyGUID AS g, CFT_V",
       L"((tblStudy LEFT OUTER JOIN tblPatient ON tblStudy.PatientGUID=tblPatient.PatientGUID) " + custom +
           L")",
       true},
      {L"s.StudyGUID AS g", L"tblStudy AS s LEFT JOIN tblPatient ON s.PatientGUID = tblPatient.PatientGUID",
       true},
      // A key that repeats, a join that may repeat rows, a join on a column that is not unique.
      {L"tblStudy.StudyName AS g, CFT_V", L"(tblStudy " + custom + L")", false},
      {L"tblStudy.StudyGUID AS g", L"tblStudy JOIN tblCustomFieldValues v ON v.ParentID = tblStudy.StudyGUID",
       false},
      {L"tblStudy.StudyGUID AS g",
       L"tblStudy LEFT JOIN tblCustomFieldValues v ON v.ParentID = tblStudy.StudyGUID", false},
  };
  for (const auto& c : cases) {
    const std::wstring batch =
        L"SELECT * INTO #t FROM (SELECT " + c.key +
        L", tblStudy.PatientGUID AS p, tblStudy.CreationTime AS c "
        L"FROM " +
        c.from +
        L" WHERE tblStudy.Duration > 5) _U\n"
        L"SELECT COUNT(*) FROM #t WHERE (#t.g = (SELECT TOP 1 g FROM #t as tt WHERE tt.p = #t.p AND tt.c = "
        L"(SELECT MAX(c) AS c FROM #t AS kk WHERE (kk.p = #t.p))))";
    const std::string out = Joined(batch, &catalog);
    EXPECT_EQ(c.groups, out.starts_with("SELECT COUNT(rz_grp.rz_g) FROM (SELECT DISTINCT ON")) << out;
    EXPECT_EQ(!c.groups, out.find("CROSS JOIN LATERAL") != std::string::npos) << out;
  }
}

// The keys of a sorted listing without the joins that neither the key, the
// WHERE nor the ORDER BY names, on the translated (PostgreSQL) text.
TEST(PgDialectTranslate, WritesTheKeysWithoutTheJoinsTheyDoNotNeed) {
  struct KeyCatalog : TableCatalog {
    bool UniqueColumn(std::string_view table, std::string_view column) override {
      return table == "tblpatient" && column == "patientguid";
    }
    std::vector<std::string> ColumnNames(std::string_view table) override {
      if (table != "tblpatient") return {};
      return {"patientguid", "lastname", "firstname"};
    }
  } catalog;
  const std::string select =
      "SELECT tblStudy.CreationTime AS c, tblPatient.LastName AS n, CFT_V, tblStudy.StudyGUID AS "
      "tblStudy_StudyGUID FROM ((tblStudy LEFT OUTER JOIN tblPatient ON "
      "tblStudy.PatientGUID=tblPatient.PatientGUID) "
      "LEFT OUTER JOIN LATERAL (SELECT  MAX(CASE v.FieldName WHEN 'D' THEN v.FieldValue END) AS CFT_V FROM "
      "tblCustomFieldValues v WHERE v.ParentID = tblStudy.StudyGUID) _tblCF ON TRUE)";
  const struct {
    std::string tail;  // after the FROM clause
    const char* keys;  // null: none written
  } cases[] = {
      {" WHERE tblStudy.Duration > $1 ORDER BY tblStudy.CreationTime DESC, \"tblstudy_studyguid\" DESC",
       "SELECT tblStudy.StudyGUID AS \"tblstudy_studyguid\" FROM tblStudy WHERE tblStudy.Duration > $1 ORDER "
       "BY "
       "tblStudy.CreationTime DESC, (tblStudy.StudyGUID) DESC"},
      // An output's name in the sort stands for its expression; what the sort names stays.
      {" ORDER BY c, \"tblstudy_studyguid\"",
       "SELECT tblStudy.StudyGUID AS \"tblstudy_studyguid\" FROM tblStudy ORDER BY (tblStudy.CreationTime), "
       "(tblStudy.StudyGUID)"},
      {" ORDER BY tblPatient.LastName, \"tblstudy_studyguid\"",
       "SELECT tblStudy.StudyGUID AS \"tblstudy_studyguid\" FROM (tblStudy LEFT OUTER JOIN tblPatient ON "
       "tblStudy.PatientGUID=tblPatient.PatientGUID) ORDER BY tblPatient.LastName, (tblStudy.StudyGUID)"},
      {" WHERE LastName LIKE 'a%' ORDER BY CFT_V, \"tblstudy_studyguid\"", nullptr},
      {" ORDER BY CFT_V, \"tblstudy_studyguid\"",
       "SELECT tblStudy.StudyGUID AS \"tblstudy_studyguid\" FROM ( tblStudy LEFT OUTER JOIN LATERAL (SELECT  "
       "MAX(CASE v.FieldName WHEN 'D' THEN v.FieldValue END) AS CFT_V FROM tblCustomFieldValues v WHERE "
       "v.ParentID = tblStudy.StudyGUID) _tblCF ON TRUE) ORDER BY CFT_V, (tblStudy.StudyGUID)"},
      // No sort, a limit, another key: none.
      {"", nullptr},
      {" ORDER BY c LIMIT 5", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> keys =
        pg_dialect::KeysStatement(select + c.tail, "tblstudy_studyguid", &catalog);
    EXPECT_EQ(c.keys ? std::optional<std::string>(c.keys) : std::nullopt, keys) << c.tail;
  }
  EXPECT_EQ(std::nullopt, pg_dialect::KeysStatement(select + " ORDER BY c", "c2", &catalog));
}

}  // namespace
