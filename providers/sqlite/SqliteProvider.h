// The SQLite provider of the data-access seam: the embedded default.
//
// Connection strings. "Provider=SQLite;Data Source=PATH" or a bare PATH (any
// string without '=') selects it; the seam's ConnectionString reads it, so a
// PATH holding ';' is written in braces ("Data Source={/a;b.db}"). PATH
// ":memory:" opens a private in-memory database (see Snapshots below).
// Opening never changes a database it only reads:
//   - a missing file is refused ("The database file does not exist"),
//     unless the string says "Mode=ReadWriteCreate": then it is created, in
//     WAL mode. "Mode=ReadWrite" (the default) and "Mode=Read" never create;
//   - an existing file keeps the journal mode it has (in rollback-journal
//     mode an open cursor's read transaction holds a shared lock, so writers
//     wait for it to close);
//   - a file this process cannot write, a file in WAL mode whose folder
//     cannot take the -wal and -shm files, and any file with "Mode=Read" are
//     opened read-only (writes through them fail);
//   - a file that is only read and in WAL mode, in a folder that cannot take
//     the -wal and -shm files, is read "immutable" (no locks, no log files)
//     where nobody can write it: on a file system mounted read-only, or in a
//     folder that grants nobody write access. Elsewhere (say, a folder of
//     another user, who may write the database meanwhile) opening fails with
//     an error that says so: immutable reading there could show a torn state
//     or miss the other's changes. "Immutable=yes" reads the file immutable
//     at once: only for a file nobody writes while it is open (an archive, a
//     copy); "Immutable=no" never does. See rz_sqlite::Immutable;
//   - an empty file, or one that is not a SQLite database, is refused with
//     an error that says so, and left as it is.
// "Cache MB=N" sets each SQLite connection's page cache (default 8, four
// times SQLite's own) and "Mmap MB=N" its memory-mapped I/O (default 0: off).
// Mapping a large file saves about a third of the CPU time of reads (no
// pread copies), but every page read stays resident in the process (as file
// pages), so it is left for a host to turn on.
//
// Source files: SqliteHandles (connections, statement cache, pool),
// SqliteValues (values and parameters), SqliteCursor (the cursor and its
// keyset), SqliteProvider.cpp (statements, connections, opening), dialect/
// (the SQL Server dialect bridge).
//
// SQL. Every command text is translated from the library's SQL Server dialect
// by sqlite_dialect::Translate (providers/sqlite/dialect/) into one or more
// SQLite statements, run in order on one SQLite connection; every new SQLite
// connection gets the dialect's native functions and collations first.
// Parameters ('?', bound by position) are converted to their declared type:
// adBSTR as text, adSmallInt and adInteger as integers, adDBTimeStamp as the
// text "YYYY-MM-DD HH:MM:SS".
//
// Values. NULL is VT_NULL; integers VT_I4 when they fit, else VT_I8; reals
// VT_R8; text VT_BSTR; blobs VT_ARRAY|VT_UI1. A column declared DATETIME,
// DATE, TIMESTAMP, SMALLDATETIME or DATETIME2 gives VT_DATE, whether the value
// is stored as date text or as a number (an automation day count, the
// platform's own date number); date text that does not parse comes back as
// text.
//
// Connections and snapshots. A seam Connection owns a small pool of SQLite
// connections to the same file, all in WAL mode. Each execution leases one
// pooled connection; the statements before the last run there in autocommit.
// When the last statement returns rows, its cursor keeps the leased
// connection for its whole life and runs the statement inside a read
// transaction (BEGIN ... COMMIT at close) of its own: the WAL snapshot taken
// at its first read stays fixed while the cursor is open, so
//   - writers in other connections and processes are never blocked by an open
//     listing, and never change what it shows;
//   - RecordCount counts with a second statement ("SELECT count(*) FROM
//     (...)") in the same transaction, and going back before the rows the
//     cursor keeps re-runs the statement in the same transaction: both see
//     exactly the rows of the snapshot.
// Updates through an updatable cursor are written on another pooled
// connection, in autocommit, and shown by the cursor from its own record of
// them. A statement executed again while an earlier cursor of it is open gets
// another pooled connection, so both stay valid. Prepared statements are kept
// per pooled connection, keyed by their text, and reused.
// While a cursor is open its snapshot keeps the WAL from being reset past it;
// the WAL is checkpointed and reused once the cursor closes. Transaction
// statements in command texts (BEGIN, COMMIT) are not supported: each
// execution leases its own SQLite connection. Explicit transactions
// (Connection::BeginTrans, CommitTrans, RollbackTrans) are: while one is open,
// every execution runs inside it on one connection kept for transactions, and
// cursors opened then read without a snapshot of their own (they see the
// transaction's writes).
// Snapshot scopes (Capabilities::snapshotScopes): between BeginSnapshot and
// EndSnapshot every execution shares one pooled connection inside one read
// transaction, begun at BeginSnapshot; the cursors they open keep it until
// they close. An execution that writes the file (anything but reads and
// temporary tables) runs on a connection of its own, and a snapshot no open
// cursor reads yet then moves on to include the write.
// An in-memory database has one connection only: cursors share it and see
// the connection's own later writes (Capabilities::stableSnapshot is false).
//
// Reading. A cursor steps its statement only when a block of rows is first
// asked for: opening a result and reading its first block steps about one
// block (64 rows), however large the result. It keeps the blocks it has read
// (the most recent 256, 16384 rows), so memory follows the rows read; rows it
// steps past to reach a later block are not kept.
// Keyset: when the result carries a column that is by itself the primary key
// of its base table (under a name no other column has), the cursor keeps the
// key of every row it steps past (8 bytes for an integer key, 16 for a GUID
// in registry form, the text otherwise). A block no longer kept is then read
// again by key ("SELECT * FROM (...) WHERE key IN (...)", 64 keys at a time,
// in the cursor's transaction, so from its snapshot), and Find on the key
// column searches the known keys first and steps on keeping only keys.
// Reads by key are used only where SQLite's plan for them is a search (no
// scan, no materialized subquery such as a grouped derived table in a join);
// otherwise, for results without such a key (aggregates, temporary tables),
// and when a key turns out to be shared by several rows, a block no longer
// kept is read again by re-running the statement from the start.
//
// Updates. Field values put and Update reach the base table of each changed
// column (sqlite3_column_table_name/origin_name), located by the table's
// primary key columns in the result, else by the result's other columns of
// that table, and by the original values of the changed columns (optimistic
// locking). Zero or several matching rows fail with the description ADO gives
// and change nothing.
//
// Thread-safety: as the seam: one thread at a time per connection and its
// objects; different connections on different threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RIZavazo/data/ado/Provider.h"

namespace sqlite_provider {

class SqliteProvider : public ado::provider::IProvider {
 public:
  std::wstring Name() const override { return L"SQLite"; }
  bool Accepts(const std::wstring& connectionString) const override;
  std::unique_ptr<ado::provider::IConnection> Open(const std::wstring& connectionString,
                                                   const std::wstring& user,
                                                   const std::wstring& password) override;
};

// The database path of a connection string this provider accepts; empty when
// it names none.
std::wstring DataSourceOf(const std::wstring& connectionString);

// Rows stepped by this provider's cursors since the process started; tests
// use it to see that a result is read block by block.
uint64_t RowsStepped();

// Rows, and an estimate of their bytes, that open cursors of this provider
// hold in memory right now; benchmarks use them to show that a listing keeps
// only the blocks it visited.
uint64_t ResidentRows();
uint64_t ResidentBytes();

// Bytes the keysets of open cursors hold, and rows read back by key since the
// process started.
uint64_t KeyBytes();
uint64_t RowsReadByKey();

}  // namespace sqlite_provider
