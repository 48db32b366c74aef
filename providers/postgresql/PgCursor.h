// The cursor of one PostgreSQL result (internal to the provider).
//
// A query's result is a server-side cursor, DECLARE ... SCROLL CURSOR WITH
// HOLD: it outlives the transaction that declared it (the connection's
// later statements commit as they run, and an explicit transaction's commit
// keeps it), and it holds the snapshot of the moment it was opened. Rows
// come to the client in blocks (FETCH FORWARD n), as large as the caller
// asks, from 64 up to ConnectionInfo::blockRows; only the last block is
// kept. A block that continues the last one is fetched forward; a jump, back
// or ahead, positions the server's cursor first (MOVE ABSOLUTE), and the
// count is the server's (MOVE FORWARD ALL), so a large result is never
// copied to the client. A result that cannot be a cursor (a statement with
// RETURNING, SHOW, ...) is held whole, and so is a cursor after ReadAll.
//
// Columns name their base table and column (PQftable, PQftablecol) and
// whether it is part of the table's primary key, from the catalog. Updates
// run the seam's update plan (UpdatePlan.h) on the same connection, in a
// transaction of their own (a savepoint within a transaction block); the cursor shows
// the values it wrote over what its snapshot holds.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Provider.h"
#include "providers/postgresql/PgCatalog.h"
#include "providers/postgresql/PgSession.h"

namespace pg_provider {

// What a connection's statements and cursors share.
struct ConnectionInfo {
  explicit ConnectionInfo(std::shared_ptr<PgSession> s) : session(std::move(s)), catalog(session) {}
  std::shared_ptr<PgSession> session;
  PgCatalog catalog;
  ado::provider::Capabilities capabilities;
  size_t blockRows = 1024;
};

class PgCursor : public ado::provider::ICursor {
 public:
  // The server-side cursor `name`, just declared: reads its first block.
  PgCursor(std::shared_ptr<ConnectionInfo> info, std::string name, bool updatable);
  // A result read whole.
  PgCursor(std::shared_ptr<ConnectionInfo> info, ResultPtr rows, bool updatable);
  ~PgCursor() override;

  size_t ColumnCount() const override { return m_columns.size(); }
  const ado::provider::ColumnInfo& Column(size_t index) const override { return m_columns.at(index); }
  size_t Fetch(size_t first, size_t count, std::vector<_variant_t>& out) override;
  size_t RowCount() override;
  void Update(size_t row, const std::vector<std::pair<size_t, _variant_t>>& changes) override;
  // Reads every row into memory and closes the server's cursor.
  void ReadAll() override;
  // The server's cursor ended with its transaction: rows not read yet are
  // an error from now on, never the end of the result.
  void Abandon() noexcept;

 private:
  void Describe(const PGresult* result);
  // Keeps the rows of `result` as the block from `first`.
  void Keep(const PGresult* result, size_t first);
  // Makes the block hold `row`, reading up to `want` rows from it; false
  // when there is no such row.
  bool Load(size_t row, size_t want);
  void MoveTo(size_t row);
  void Close() noexcept;

  std::shared_ptr<ConnectionInfo> m_info;
  std::string m_name;  // empty once closed or for a result read whole
  bool m_updatable;
  std::vector<ado::provider::ColumnInfo> m_columns;
  std::vector<std::wstring> m_qualifiers;  // per column: its table's schema
  std::vector<Oid> m_types;

  // The block: rows [m_blockFirst, m_blockFirst + m_blockRows), row after row.
  std::vector<_variant_t> m_block;
  size_t m_blockFirst = 0;
  size_t m_blockRows = 0;
  bool m_whole = false;   // the block holds every row
  bool m_gone = false;    // see Abandon
  size_t m_position = 0;  // the row the server's next FETCH FORWARD returns
  bool m_countKnown = false;
  size_t m_count = 0;
  std::map<size_t, std::map<size_t, _variant_t>> m_changes;
};

}  // namespace pg_provider
