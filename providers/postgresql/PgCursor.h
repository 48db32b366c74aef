// The cursor of one PostgreSQL result (internal to the provider).
//
// A query's result is a server-side SCROLL cursor. Outside a transaction it
// lives on a read connection (PgReadPool.h), in a transaction of its own
// that stays open while the result does: an ordinary cursor, which the
// server computes only as far as it is read, so the first block of a large
// result comes without the rest. The transaction is REPEATABLE READ, READ
// ONLY unless the result is updatable, and reads the snapshot of the scope
// it opened in (BeginSnapshot); a read that a cancel or a timeout stopped
// leaves the cursor unusable on the server, so it is declared again in the
// same snapshot and the result reads on. Inside an explicit transaction, and for a query that
// reads this connection's temporary tables, the cursor is declared on the
// main connection WITH HOLD (it outlives the transaction; the server then
// stores the rest of it at the commit). Either way it holds the snapshot of
// the moment it was opened.
//
// Rows come to the client in blocks (FETCH FORWARD n), as large as the
// caller asks, from 64 up to ConnectionInfo::blockRows; only the last block
// is kept. A block that continues the last one is fetched forward; a jump,
// back or ahead, positions the server's cursor first (MOVE ABSOLUTE), and
// the count is the server's (MOVE FORWARD ALL), so a large result is never
// copied to the client. Keys first: a read-only sorted result on a read
// connection whose rows carry a key (a column that is by itself its table's
// primary key) is declared with that key as the last term of its ORDER BY,
// and beside it runs a second cursor of the keys alone, which the server
// computes without the joins and columns it does not need. A far jump reads
// its block's keys there and the block's rows by key (in the keys' order);
// a count and a find by the key read the keys alone. Keys that turn out not
// to single out one row each leave the result to its own cursor for good.
// A result that cannot be a cursor (a statement with
// RETURNING, SHOW, ...) is held whole, and so is a cursor after ReadAll and
// one whose first block was all of it (its read connection is free again).
//
// Columns name their base table and column (PQftable, PQftablecol) and
// whether it is part of the table's primary key, from the catalog. Updates
// run the seam's update plan (UpdatePlan.h) on the main connection, in a
// transaction of their own (a savepoint within a transaction block); the
// cursor shows the values it wrote over what its snapshot holds.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Provider.h"
#include "providers/postgresql/PgCatalog.h"
#include "providers/postgresql/PgReadPool.h"
#include "providers/postgresql/PgSession.h"
#include "providers/postgresql/dialect/PgDialect.h"

namespace pg_provider {

// What a connection's statements and cursors share.
struct ConnectionInfo {
  ConnectionInfo(std::shared_ptr<PgSession> s, std::shared_ptr<PgReadPool> r)
      : session(std::move(s)), readers(std::move(r)), catalog(session) {}
  std::shared_ptr<PgSession> session;  // the main connection
  std::shared_ptr<PgReadPool> readers;
  PgCatalog catalog;
  ado::provider::Capabilities capabilities;
  size_t blockRows = 1024;
  // Open results on read connections.
  std::set<PgCursor*> readCursors;
  // The snapshot a scope exported for the results opened in it ("" outside
  // a scope), and whether the scope wrote (its results then stay on the
  // main connection, which sees the writes).
  std::string scopeSnapshot;
  bool scopeWrote = false;
  // The names of this connection's temporary tables; unknown after a
  // statement that may have created or dropped one.
  std::optional<std::set<std::string>> temporaryTables;
};

class PgCursor : public ado::provider::ICursor {
 public:
  // The server-side cursor `name`, just declared on the main connection:
  // reads its first block.
  PgCursor(std::shared_ptr<ConnectionInfo> info, std::string name, bool updatable);
  // Declares the query `statement` as a cursor on a read connection, in a
  // transaction that reads the scope's snapshot when one is open, and reads
  // its first block. Its sortEnd (the bridge's reading of the query) says
  // where the key can break the ties of its order; unset: keys first stays
  // off. A result of one row (aggregates alone) or a pick list of at most
  // kWholeRows rows is not declared but read whole, so that the server may
  // compute it with parallel workers, which it never does for a cursor.
  // Null when the server refuses a read connection. Throws _com_error; the
  // read connection is free again then.
  static std::unique_ptr<PgCursor> OnReader(std::shared_ptr<ConnectionInfo> info,
                                            const pg_dialect::Statement& statement,
                                            const std::vector<Param>& params, bool updatable);
  static constexpr int kWholeRows = 100000;
  // A result read whole.
  PgCursor(std::shared_ptr<ConnectionInfo> info, ResultPtr rows, bool updatable);
  ~PgCursor() override;

  size_t ColumnCount() const override { return m_columns.size(); }
  const ado::provider::ColumnInfo& Column(size_t index) const override { return m_columns.at(index); }
  size_t Fetch(size_t first, size_t count, std::vector<_variant_t>& out) override;
  size_t RowCount() override;
  FindStatus FindEqual(size_t column, const _variant_t& value, size_t from, size_t* row) override;
  void Update(size_t row, const std::vector<std::pair<size_t, _variant_t>>& changes) override;
  // Reads every row into memory and closes the server's cursor.
  void ReadAll() override;
  // The server's cursor ended with its transaction: rows not read yet are
  // an error from now on, never the end of the result.
  void Abandon() noexcept;
  // Reads the rest of a result on a read connection and frees the
  // connection (its transaction would block a change of the tables it
  // reads); a result that fails to is abandoned.
  void Settle() noexcept;

 private:
  PgCursor(std::shared_ptr<ConnectionInfo> info, std::shared_ptr<PgSession> reader, std::string name,
           bool updatable, std::string query, std::vector<Param> params, int keyColumn);
  void ReadFirstBlock();
  void Describe(const PGresult* result);
  // Keeps the rows of `result` as the block from `first`.
  void Keep(const PGresult* result, size_t first);
  // The same with the result's rows in `order` (result row of each block row).
  void Keep(const PGresult* result, size_t first, const std::vector<int>& order);
  // Keys first (see above): whether `row` is read through the keys, and the
  // read itself (false when the keys do not single out the block's rows,
  // which then leaves keys first for good; no block when past the end).
  bool FarFromCursor(size_t row) const;
  bool LoadByKeys(size_t row, size_t rows, bool& loaded);
  void KeysTo(size_t row);
  // Makes the block hold `row`, reading up to `want` rows from it; false
  // when there is no such row.
  bool Load(size_t row, size_t want);
  void MoveTo(size_t row);
  // Runs a statement on the cursor; on a read connection, a cursor that a
  // cancel or a timeout stopped is declared again (Reopen) before the error
  // goes on, so that the next read reads.
  ResultPtr Run(std::wstring_view what, const std::string& sql, const std::vector<Param>& params = {});
  void Reopen() noexcept;
  void Close() noexcept;

  std::shared_ptr<ConnectionInfo> m_info;
  std::shared_ptr<PgSession> m_session;  // where the cursor is: main or a read connection
  bool m_onReader = false;
  std::string m_query;  // on a read connection: the query and its parameters
  std::vector<Param> m_params;
  int m_keyColumn = -1;    // the key column while keys first is on, else -1
  std::string m_keysName;  // the cursor of the keys, once declared
  size_t m_keysPosition = 0;
  std::string m_name;  // empty once closed or for a result read whole
  bool m_updatable;
  std::vector<ado::provider::ColumnInfo> m_columns;
  std::vector<std::wstring> m_qualifiers;  // per column: its table's schema
  std::vector<Oid> m_types;

  // The block: rows [m_blockFirst, m_blockFirst + m_blockRows), row after row.
  std::vector<_variant_t> m_block;
  size_t m_blockFirst = 0;
  size_t m_blockRows = 0;
  bool m_whole = false;  // the block holds every row
  bool m_gone = false;   // see Abandon
  std::wstring m_goneWhy;
  size_t m_position = 0;  // the row the server's next FETCH FORWARD returns
  bool m_countKnown = false;
  size_t m_count = 0;
  std::map<size_t, std::map<size_t, _variant_t>> m_changes;
};

}  // namespace pg_provider
