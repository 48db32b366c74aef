// The SQL Server dialect bridge of the SQLite provider.
//
// The library writes its SQL in SQL Server's dialect. The SQLite provider
// runs that text with SQL Server's meaning in two steps:
//
//  1. Translate() turns the text (one statement or a batch) into SQLite
//     statements. It is a tokenizer plus a small rewriter: string literals
//     ('..', N'..'), [bracketed] and "quoted" names, numbers, comments and
//     operators are tokens, so a rewrite never touches the inside of a
//     literal or a name. Plain portable SQL comes back unchanged.
//  2. RegisterFunctions() installs, on every new connection, the native
//     functions and collations the translated text relies on (DATEDIFF,
//     GETDATE, LIKE with SQL Server's pattern classes, the ordered
//     STRING_AGG, the custom-field function, the pinyin-initials function,
//     the case-insensitive collation "RZ_CI").
//
// Dates. A DATETIME value is stored as text "YYYY-MM-DD HH:MM:SS" (always
// with the time, so that text order is date order). A literal compared with a
// date column or a date expression (as an operand of =, <>, <, >, <=, >=, in
// an IN list or a BETWEEN) is converted as the server converts it: a date
// ('7/3/2021 14:5:9', '12-30-1899 14:05:09', '2021-07-03', '20210703', ''
// for 1 January 1900) is rewritten into the stored form; text that is no
// date fails with the server's "Conversion failed when converting date
// and/or time from character string."; a date outside the column type's
// range (before 1753 for DATETIME) fails with the server's out-of-range
// error. A date column is one whose declared type names DATE or TIMESTAMP,
// found through the tables and aliases the statement names (and the
// temporary tables an earlier SELECT INTO of the batch creates); date
// expressions are GETDATE() and its other names, and MIN, MAX, ISNULL and
// COALESCE of a date. Literals compared with anything else (a text column:
// City = '2021-07-03'), and literals elsewhere (SET a = '...', SELECT lists,
// LIKE patterns) are left as written. GETDATE(), CURRENT_TIMESTAMP and
// {fn NOW()} are replaced by one literal, the local time when the batch is
// translated, that is when it starts to run: every row and every statement of
// the batch sees the same time, also when a cursor runs its statement again.
// DATEDIFF reads the stored form, the literal forms above and numbers (OLE
// automation dates, the provider's numeric form; a number outside the years
// 1 to 9999 fails with the server's arithmetic overflow error), counts unit
// boundaries as the server does, and fails with the server's overflow error
// when the count leaves the range of an int.
//
// Other forms: N'..' -> '..'; TOP n (also in nested subqueries) -> LIMIT n;
// [name] and #temp names -> "quoted" names; dbo.<table> -> <table>;
// ISNULL -> ifnull; LEFT/RIGHT, LEN, CHARINDEX, CONCAT and SUBSTRING with the
// server's meaning; '+' next to a string literal -> '||' (between two
// columns it stays '+'); STRING_AGG ... WITHIN GROUP (ORDER BY ...) -> an
// ordered native aggregate; dbo.SelectCustField62 -> a native reading
// tblCustomFieldValues; @@MicrosoftVersion, sys.databases and db_name()
// answer as a server of major version 16 at compatibility level 150.
// IF OBJECT_ID('...') IS NOT NULL DROP TABLE t -> DROP TABLE IF EXISTS;
// SELECT ... INTO t FROM ... -> CREATE [TEMP] TABLE with the source's declared
// column types and collations, then INSERT ... SELECT.
// The pinyin function: CREATE FUNCTION dbo.fnCHNGetPYFirstLetter records the
// function in the table rz_sql_functions of the database (its native
// implementation is registered on every connection, and statements that use
// it fail while the database has no such record); the server's DROP of the
// function deletes the record; GRANT is accepted and runs nothing; EXEC of
// the function selects its value.
//
// Text. Text columns of the sample schema are declared COLLATE RZ_CI (ICU,
// root locale, secondary strength: letter case and width are ignored, accents
// are not; trailing blanks do not count, as the server pads the shorter text
// with blanks), so that =, <, IN, DISTINCT and ORDER BY agree with a SQL
// Server database in its default case-insensitive collation. LIKE is replaced
// by a native version with SQL Server's classes ([abc], [a-z], [^a]) that
// compares characters as RZ_CI does: a character matches a literal one that
// the collation calls equal, and lies in a range [a-z] when it sorts between
// its ends (ü does, 1 does not); trailing blanks count in LIKE, as they do for
// the server's Unicode text. A pattern is read in time linear in its length.
//
// The pinyin function follows its server body: NULL gives '', the argument is
// cut to 4000 UTF-16 units, and the body's LEN/RIGHT loop, which does not see
// trailing blanks, moves past one character plus as many characters as the
// argument has trailing blanks in each step.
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
