// The SQL Server dialect bridge of the PostgreSQL provider.
//
// The library writes its SQL in SQL Server's dialect; the PostgreSQL provider
// runs that text with SQL Server's meaning. Translate() turns one command
// text (a statement or a batch) into PostgreSQL statements that the provider
// runs in order; SetupStatements() are the functions and the collation the
// translated text relies on, which the provider installs in a database once.
//
// What it writes: N'..' -> '..'; TOP n -> LIMIT n (WITH TIES -> FETCH FIRST
// n ROWS WITH TIES); [name], "name" and #temp -> "name" in lower case (so
// that every spelling finds the object PostgreSQL folded); dbo. dropped;
// '+' -> '||' where the server concatenates; ISNULL -> COALESCE; DATEDIFF
// -> rz_datediff_<unit>() counting unit boundaries; DATEADD, DATEPART,
// DATENAME; GETDATE(), {fn NOW()}, CURRENT_TIMESTAMP -> LOCALTIMESTAMP(3);
// the server's date literals beside a date -> ISO text (rounded, and
// range-checked, as the column's type); IF OBJECT_ID(...) ... DROP ->
// DROP ... IF EXISTS; SELECT ... INTO #t -> CREATE TEMP TABLE "#t" AS;
// STRING_AGG ... WITHIN GROUP -> string_agg(... ORDER BY ...); LIKE ->
// rz_like() (case folded with ICU, the server's classes); the version
// probes answer 16 and level 150; the pinyin function is created as an SQL
// function; '?' -> $1, $2, ... per statement.
//
// Thread-safety: Translate() is a pure function of its text and of what the
// catalog answers; it may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pg_dialect {

// What the translator asks of the database it translates for (the provider
// answers from the server's catalog, tests from a table of their own).
class Catalog {
 public:
  virtual ~Catalog() = default;
  // The type of table.column as PostgreSQL names it in lower case ("text",
  // "integer", "smallint", "timestamp without time zone", ..., with the
  // precision where the catalog keeps one: "timestamp(3) without time zone"
  // is the server's datetime, with its range and rounding); empty when
  // there is no such column. `table` is as the statement names it, without
  // brackets or the dbo. schema; a #temporary table keeps its '#'.
  virtual std::string ColumnType(std::string_view table, std::string_view column) = 0;
  // True when every row of `table` has a `column` that is not NULL and
  // names a row of `referenced` by its `key`, a key of one column: a
  // foreign key the server enforces. False when that is not known.
  virtual bool AlwaysReferences(std::string_view table, std::string_view column, std::string_view referenced,
                                std::string_view key) {
    (void)table, (void)column, (void)referenced, (void)key;
    return false;
  }
  // True when no two rows of `table` have equal `column`s: a unique index
  // (or primary key) of that column alone, under its collation, for every
  // row. False when that is not known.
  virtual bool UniqueColumn(std::string_view table, std::string_view column) {
    (void)table, (void)column;
    return false;
  }
  // True when `table`'s `column` is declared NOT NULL. False when that is
  // not known.
  virtual bool NotNull(std::string_view table, std::string_view column) {
    (void)table, (void)column;
    return false;
  }
  // The names of `table`'s columns in lower case; none when unknown.
  virtual std::vector<std::string> ColumnNames(std::string_view table) {
    (void)table;
    return {};
  }
};

// Where a query's rows can take one more sort term.
struct SortEnd {
  bool sorted = false;      // after its own ORDER BY (else as an ORDER BY of its own)
  bool descending = false;  // the direction of its last sort term
};

// One PostgreSQL statement of a translated batch, in UTF-8, with what the
// provider needs to know of it to choose where and how it runs (read from
// the statement's own tokens, so that no one else scans its text).
struct Statement {
  std::string sql;         // exactly one statement, no trailing ';'; parameters as $1, $2, ...
  int firstParameter = 0;  // index (from 0) in the batch's '?' parameters of this statement's $1
  int parameterCount = 0;  // number of parameters it uses
  // A query a cursor can hold: SELECT, WITH, VALUES or TABLE without an
  // INTO or a writing word (INSERT, UPDATE, DELETE, MERGE) at its top level.
  bool query = false;
  // Its first word may take a lock that waits for other transactions:
  // ALTER, DROP, TRUNCATE, LOCK, REINDEX, CLUSTER, VACUUM, REFRESH.
  bool locks = false;
  // It may change what the catalog says: anything but INSERT, UPDATE,
  // DELETE, SET and a SELECT or WITH query.
  bool changesCatalog = true;
  // A query of one row: a SELECT of aggregates alone (COUNT(*), MAX(x) AS
  // m, ...), without GROUP BY, HAVING or a set operation at its top level.
  bool oneRow = false;
  // A pick list: a SELECT DISTINCT at its top level that one more LIMIT
  // can follow (see sortEnd). Its readers read it whole.
  bool pickList = false;
  // What it changes is only the bridge's #temporary tables, which no other
  // connection sees: CREATE TEMP TABLE, DROP TABLE [IF EXISTS], INSERT INTO,
  // UPDATE, DELETE FROM, TRUNCATE, CREATE INDEX ON and ANALYZE of such tables.
  bool temporaryOnly = false;
  // For a query, where one more sort term can go; unset when none can (a
  // LIMIT, OFFSET, FETCH, FOR or INTO at its top level, a compound query
  // after its ORDER BY, a $tag$ body).
  std::optional<SortEnd> sortEnd;
  // The words and names it uses outside literals and comments, as
  // PostgreSQL reads them: quoted ones as written (a #temporary table of the
  // bridge's keeps its '#'), the others in lower case; each once.
  std::vector<std::string> names;
};

// Translates SQL Server text into PostgreSQL statements, to be run in order,
// each only after the previous one has run. The list may be empty (a
// statement without effect on PostgreSQL). Throws
// _com_error(DB_E_ERRORSINCOMMAND) with a description that names the
// construct it cannot translate; it never returns something else in its
// place.
std::vector<Statement> Translate(const std::wstring& sqlServerText, Catalog* catalog = nullptr);

// The statements that prepare a database for translated text (its functions
// and collation), each safe to run again.
std::vector<std::string> SetupStatements();

}  // namespace pg_dialect
