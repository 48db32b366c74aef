// The SQL Server dialect bridge of the SQLite provider.
//
// The library writes its SQL in SQL Server's dialect. The SQLite provider
// runs that text with SQL Server's meaning in two steps:
//
//  1. Translate() turns the text (one statement or a batch) into SQLite
//     statements. It is a tokenizer plus a small rewriter: string literals
//     ('..', N'..'), [bracketed] and "quoted" names, numbers, comments and
//     operators are tokens, so a rewrite never touches the inside of a
//     literal or a name. Portable SQL comes back unchanged but where the
//     server's typing asks otherwise (operators, text compared without a
//     column: see Typing and Text below).
//  2. RegisterFunctions() installs, on every new connection, the native
//     functions and collations the translated text relies on (DATEDIFF,
//     GETDATE, LIKE with SQL Server's pattern classes, the ordered
//     STRING_AGG, the custom-field function, the pinyin-initials function,
//     the server's typed operators and conversions, the case-insensitive
//     collation "RZ_CI" and the case-sensitive "RZ_CS").
//
// Dates. A DATETIME value is stored as text "YYYY-MM-DD HH:MM:SS[.fff]"
// (always with the time, so that text order is date order). Text becomes a
// date as the server reads it under us_english with DATEFORMAT mdy (see
// ParseServerDate in DateText.h: '7/3/2021 14:5:9', '2021-07-03',
// '20210703', 'Jul 3 2021', '3 July 2021', '2021/07/03', times with AM/PM,
// '' for 1 January 1900), rounded as the target type rounds (datetime to
// 1/300 s: '23:59:59.999' is the next midnight). A literal compared with a
// date column or a date expression (as an operand of =, <>, <, >, <=, >=, in
// an IN list or a BETWEEN) is rewritten into the stored form; text that is
// no date fails with the server's error 241, a day the month lacks or a date
// outside the type's range with error 242. A date column is one whose
// declared type names DATE or TIMESTAMP, found through the tables and
// aliases the statement names (and the temporary tables an earlier SELECT
// INTO of the batch creates); date expressions are GETDATE() and its other
// names, DATEADD, CAST and CONVERT to a date type, and MIN, MAX, ISNULL and
// COALESCE of a date. GETDATE(), CURRENT_TIMESTAMP and {fn NOW()} are
// replaced by one literal, the local time when the batch is translated, that
// is when it starts to run. DATEDIFF counts unit boundaries as the server
// does and fails with its overflow error beyond the int range; DATEADD,
// DATEPART, DATENAME, YEAR, MONTH, DAY and ISDATE follow the server
// (DATEFIRST 7); CONVERT writes and reads the date styles 0-14, 20-23, 100-114,
// 120-127.
//
// Typing. Before a statement is written its expressions are read with their
// types (text, number, date; the declared types and collations of the
// columns in them): + - * / % run as rz_arith (text + text concatenates,
// text beside a number converts to it or fails with error 245, int results
// beyond the int range fail with error 8115, division by zero with 8134, a
// date plus a number moves by days); CAST and CONVERT convert as the server
// does; SUM and AVG of ints are ints (AVG truncated, both failing beyond the
// int range); ISNULL has its first argument's type; SUBSTRING, LEN and LIKE's
// '_' count UTF-16 units; UPPER, LOWER and REPLACE work on every letter, REPLACE
// under the collation. A value that INSERT or UPDATE assigns to a typed
// column is converted to the column's type (rz_assign: text to numbers and
// dates, error 8152 for text longer than a character column). CREATE TABLE
// and ALTER TABLE ... ADD keep the server's type names (they are the
// declared types the provider reads) and give text columns the database's
// collation RZ_CI, or the one a COLLATE names (_CS_ RZ_CS, _BIN BINARY);
// keys are then unique under it. A misspelt column, table or qualified name
// fails with the server's errors 207, 208 and 4104 ("name" is a name, never
// a string), a duplicate key with 2627 and NULL in a NOT NULL column with 515.
//
// Other forms: N'..' -> '..'; TOP n (also in nested subqueries) -> LIMIT n,
// TOP n PERCENT and TOP n WITH TIES -> LIMIT of a count of the same query;
// OFFSET n ROWS FETCH NEXT m ROWS ONLY -> LIMIT m OFFSET n;
// [name] and #temp names -> "quoted" names; dbo.<table> -> <table>;
// ISNULL -> ifnull; LEFT/RIGHT, LEN, CHARINDEX, CONCAT with the server's
// meaning; STRING_AGG ... WITHIN GROUP (ORDER BY ...) -> an ordered native
// aggregate; dbo.SelectCustField62 -> a native reading tblCustomFieldValues;
// @@MicrosoftVersion, sys.databases and db_name() answer as a server of major
// version 16 at compatibility level 150.
// IF OBJECT_ID('...') IS NOT NULL DROP TABLE t -> DROP TABLE IF EXISTS;
// SELECT ... INTO t FROM ... -> CREATE [TEMP] TABLE with the source's declared
// column types and collations, then INSERT ... SELECT.
// The pinyin functions: CREATE FUNCTION dbo.fnCHNGetPYFirstLetter (or
// dbo.fnCHNGetPYFull) records the function in the table rz_sql_functions of
// the database (its native
// implementation is registered on every connection, and statements that use
// it fail while the database has no such record); the server's DROP of the
// function deletes the record; GRANT is accepted and runs nothing; EXEC of
// the function selects its value.
//
// Text. The database's default collation is RZ_CI (ICU, root locale with
// the server's expansions ß = ss, æ = ae, œ = oe, secondary strength: letter
// case and width are ignored, accents are not; trailing blanks do not count,
// as the server pads the shorter text with blanks). Every text comparison,
// sort, grouping, DISTINCT and set operation uses it: a column's declared
// collation where a column takes part (so that an index declared with it
// serves the comparison), else the collation of the columns inside the
// expressions compared, else RZ_CI, written as COLLATE on the left operand
// (or inside MAX and MIN, and on the items of derived tables, DISTINCT and
// set operations). LIKE is replaced by a native version with SQL Server's
// classes ([abc], [a-z], [^a]) that compares characters as RZ_CI does: a
// character matches a literal one that the collation calls equal, and lies
// in a range [a-z] when it sorts between its ends (ü does, 1 does not);
// trailing blanks count in LIKE, as they do for the server's Unicode text. A
// pattern is read in time linear in its length.
//
// The pinyin function follows its server body: each character of U+4E00 to
// U+9FA5 gives the initial of the letter table's bucket it falls in (read
// from a table of readings, PinyinInitials.inc), any other character itself;
// the full-pinyin function gives the toneless syllable of each character
// that has one (rz::pinyin::Reading, the data the library also fills the
// server's reading table with), any other character itself; for both,
// NULL gives '', the argument is cut to 4000 UTF-16 units, and the body's
// LEN/RIGHT loop, which does not see trailing blanks, moves past one
// character plus as many characters as the argument has trailing blanks in
// each step.
//
// Limits. Chains of more than 32 operands joined by AND or OR inside
// parentheses are regrouped into nested chains of at most 32 (same meaning,
// same order), so that thousands of ranges or values stay within SQLite's
// expression depth of 1000. Parentheses nested deeper than 128 fail with the
// server's "Some part of your SQL statement is nested too deeply. ..." error;
// EngineErrorText() says SQLite's own limits in words.
//
// Thread-safety: Translate() is a pure function of its text and the state of
// `db`; it may be called from any thread, with the usual rule that one
// sqlite3 connection is used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "providers/sqlite/SqliteFunctions.h"

struct sqlite3;

namespace sqlite_dialect {

// One SQLite statement of a translated batch.
struct Statement {
  std::wstring sql;        // exactly one SQLite statement, no trailing ';'
  int firstParameter = 0;  // index (from 0) in the batch's parameters of its first '?'
  int parameterCount = 0;  // number of '?' markers it holds
};

// Translates SQL Server text into SQLite statements that the caller prepares
// and runs in order, on `db`, each one only after the previous one has run
// (a statement may read a temporary table that an earlier one creates).
// The list may be empty: a statement that has no effect on SQLite (GRANT:
// SQLite has no roles) translates to no statement at all; run nothing and
// report no result.
// Parameters of the batch ('?' markers, bound by position) are spread over
// the statements as firstParameter/parameterCount say.
//
// `db` is the connection the statements will run on. The translator reads
// from it: the declared column types of a `SELECT * INTO #t FROM (...)`
// source, so that the temporary table keeps them (a DATETIME column stays
// DATETIME), and whether the database holds the pinyin function. `db` may
// be null for a text-only translation; SELECT INTO then fails.
//
// Throws _com_error(DB_E_ERRORSINCOMMAND) with a description that names the
// construct it cannot translate; it never returns something else in its
// place. Cost is linear in the length of the text.
std::vector<Statement> Translate(const std::wstring& sqlServerText, sqlite3* db = nullptr);

// Plan rewrites (on by default, process-wide): with a connection, the
// translated statements are reshaped so that SQLite plans them as a server's
// optimizer would, with exactly the same rows: a LEFT OUTER JOIN to a table
// or grouped derived table that is unique on its join key and otherwise
// unused is dropped; a grouped derived table joined on its group key (the
// custom-field pivot) becomes per-row lookups; a temporary table filled by
// SELECT INTO gets indexes on the columns the batch correlates it on; an
// outer join that the WHERE clause makes inner is written inner; a count
// under a condition on a custom field reads the field's index first; the
// distinct names of an outer join are read from the joined table's index.
// Switching them off gives the plain translation (tests compare the two).
void SetPlanRewrites(bool enabled);
bool PlanRewritesEnabled();

// The statements' texts alone, for callers without parameters (tests, tools).
std::vector<std::wstring> TranslateText(const std::wstring& sqlServerText, sqlite3* db = nullptr);

// The stored text of an OLE automation date (days since 30 December 1899):
// "YYYY-MM-DD HH:MM:SS", always with the time, so that it compares with the
// stored values and the rewritten literals as a date. Use it to bind date
// parameters.
std::wstring StoredDateText(double oleDate);

// The description of an error that SQLite reports for a translated
// statement: SQLite's own text, except where it reports one of its limits,
// which are said in words a user can act on (the expression depth of 1000
// levels, the depth of its parser's stack, the number of SELECTs in a UNION,
// the number of parameters).
std::wstring EngineErrorText(const char* sqliteMessage);

// RegisterFunctions(sqlite3*), which installs the native functions and
// collations on a new connection, is declared in SqliteFunctions.h.

}  // namespace sqlite_dialect
