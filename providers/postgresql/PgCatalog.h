// What the PostgreSQL provider reads of a server's catalog, cached per
// connection (internal to the provider): the types of columns for the
// dialect bridge, and the base tables of result columns (their schema, their
// column names, their primary key) for updates.
#pragma once

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "providers/postgresql/PgSession.h"
#include "providers/postgresql/dialect/PgDialect.h"

namespace pg_provider {

struct TableInfo {
  std::wstring schema;  // empty for a temporary table (found through pg_temp)
  std::wstring name;
  std::map<int, std::wstring> columns;  // by attribute number
  std::set<int> key;                    // attribute numbers of the primary key
};

class PgCatalog : public pg_dialect::Catalog {
 public:
  explicit PgCatalog(std::shared_ptr<PgSession> session) : m_session(std::move(session)) {}

  // The type of table.column (see pg_dialect::Catalog), with its modifiers
  // ("character varying(64)", "timestamp(3) without time zone"): a #name
  // is a temporary table of this session, named with or without its '#';
  // other names are those the search path finds (temporary tables first),
  // matched as written first and else without regard to case.
  std::string ColumnType(std::string_view table, std::string_view column) override;
  // From the server's foreign keys (validated, of one column, onto a
  // primary key or unique constraint of one column) and NOT NULL; tables
  // as the search path finds them.
  bool AlwaysReferences(std::string_view table, std::string_view column, std::string_view referenced,
                        std::string_view key) override;
  // From the server's unique indexes of one column (no predicate, no
  // expression, the column's own collation) and its attributes; tables as
  // the search path finds them.
  bool UniqueColumn(std::string_view table, std::string_view column) override;
  // From the column's NOT NULL; tables as the search path finds them.
  bool NotNull(std::string_view table, std::string_view column) override;
  std::vector<std::string> ColumnNames(std::string_view table) override;

  // The table of a result column (PQftable); null for oid 0 or a table that
  // is gone. Read again when `attribute` is not among its columns yet.
  const TableInfo* Table(Oid table, int attribute);

  // Forgets what it read: tables were created, dropped or altered.
  void Forget();

 private:
  std::shared_ptr<PgSession> m_session;
  std::map<std::pair<std::string, std::string>, std::string> m_types;
  std::map<Oid, TableInfo> m_tables;
  // Whether `sql` (one of the static questions below) finds a row for
  // `values` ($1, $2, ... as text), asked once until Forget.
  bool Finds(const wchar_t* what, const std::string& sql, const std::vector<std::string>& values);
  std::map<std::pair<const std::string*, std::string>, bool> m_answers;
  std::map<std::string, std::vector<std::string>> m_columnNames;
};

}  // namespace pg_provider
