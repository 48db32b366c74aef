/*
 * Answers the dialect bridge's and the cursor's questions about tables and columns by querying
 * pg_catalog through the session, and keeps each answer until Forget. ColumnType, ColumnNames and
 * Table each have their own map. AlwaysReferences, UniqueColumn and NotNull share Finds, whose map
 * is keyed by the question and its values. A table the server does not find gives an empty, false
 * or null answer rather than an error; every such answer is cached except Table's.
 */
#include "providers/postgresql/PgCatalog.h"

#include <cstdlib>

#include "platform/text/WString.h"

namespace pg_provider {

std::string PgCatalog::ColumnType(std::string_view table, std::string_view column) {
  std::string name(table);
  // Only the part after the last '.' is kept unless the name starts with '#': "dbo.Orders" becomes
  // "Orders", while "#work.x" stays whole.
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && name[0] != '#') name.erase(0, dot + 1);
  const auto key = std::make_pair(name, std::string(column));
  // The key is the name as written, so the same table in another case is asked again.
  if (const auto found = m_types.find(key); found != m_types.end()) return found->second;
  const bool temporary = !name.empty() && name[0] == '#';
  // "#work" gives name "#work", bare "work" and $4 true, which limits the search to this session's
  // temporary schema. A name without '#' passes itself as both $1 and $2.
  const std::string bare = temporary ? name.substr(1) : name;
  // A temporary table may carry its '#' in its name or not, as the bridge
  // writes it.
  static const std::string kSql =
      "SELECT lower(pg_catalog.format_type(a.atttypid, a.atttypmod)) FROM pg_catalog.pg_class c "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
      "WHERE lower(c.relname) IN (lower($1), lower($2)) AND lower(a.attname) = lower($3) "
      "AND CASE WHEN $4 THEN n.oid = pg_catalog.pg_my_temp_schema() "
      "ELSE n.oid = pg_catalog.pg_my_temp_schema() OR n.nspname = ANY (pg_catalog.current_schemas(false)) "
      "END "
      "ORDER BY n.oid = pg_catalog.pg_my_temp_schema() DESC, c.relname IN ($1, $2) DESC, a.attname = $3 DESC "
      "LIMIT 1";
  ResultPtr result = m_session->Exec(L"reading a column's type", kSql,
                                     {{type_oid::kText, name},
                                      {type_oid::kText, bare},
                                      {type_oid::kText, std::string(column)},
                                      {type_oid::kBool, temporary ? "true" : "false"}});
  // No matching column gives an empty type, and that answer is cached too.
  std::string type = PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
  m_types.emplace(key, type);
  return type;
}

bool PgCatalog::Finds(const wchar_t* what, const std::string& sql, const std::vector<std::string>& values) {
  std::string joined;
  // {"t", "c"} joins to "t\nc\n".
  for (const std::string& value : values) joined += value + '\n';
  // A question is told apart by the address of its static SQL string, not by its text.
  const auto id = std::make_pair(&sql, std::move(joined));
  if (const auto found = m_answers.find(id); found != m_answers.end()) return found->second;
  std::vector<Param> params;
  for (const std::string& value : values) params.push_back({type_oid::kText, value});
  ResultPtr result = m_session->Exec(what, sql, params);
  const bool finds = PQntuples(result.get()) > 0;
  // False answers are kept as well, so a question answered false is not asked again until Forget.
  m_answers.emplace(id, finds);
  return finds;
}

bool PgCatalog::AlwaysReferences(std::string_view table, std::string_view column, std::string_view referenced,
                                 std::string_view key) {
  // Only a validated foreign key of exactly one column, whose referencing column is NOT NULL,
  // counts. Names are lower-cased and quoted for to_regclass. A table it cannot find gives NULL,
  // so no row and false.
  static const std::string kSql =
      "SELECT 1 FROM pg_catalog.pg_constraint k "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = k.conkey[1] "
      "JOIN pg_catalog.pg_attribute r ON r.attrelid = k.confrelid AND r.attnum = k.confkey[1] "
      "WHERE k.contype = 'f' AND k.convalidated AND cardinality(k.conkey) = 1 AND a.attnotnull "
      "AND k.conrelid = pg_catalog.to_regclass(pg_catalog.quote_ident(lower($1))) "
      "AND k.confrelid = pg_catalog.to_regclass(pg_catalog.quote_ident(lower($3))) "
      "AND lower(a.attname) = lower($2) AND lower(r.attname) = lower($4)";
  return Finds(L"reading a foreign key", kSql,
               {std::string(table), std::string(column), std::string(referenced), std::string(key)});
}

bool PgCatalog::UniqueColumn(std::string_view table, std::string_view column) {
  // indkey[0] with indnkeyatts = 1 is the index's only key column. Partial indexes, expression
  // indexes and indexes under a collation other than the column's own are left out.
  static const std::string kSql =
      "SELECT 1 FROM pg_catalog.pg_index i "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0] "
      "WHERE i.indrelid = pg_catalog.to_regclass(pg_catalog.quote_ident(lower($1))) AND i.indisunique "
      "AND i.indisvalid AND i.indnkeyatts = 1 AND i.indpred IS NULL AND i.indexprs IS NULL "
      "AND i.indcollation[0] = a.attcollation AND lower(a.attname) = lower($2)";
  return Finds(L"reading a unique index", kSql, {std::string(table), std::string(column)});
}

bool PgCatalog::NotNull(std::string_view table, std::string_view column) {
  static const std::string kSql =
      "SELECT 1 FROM pg_catalog.pg_attribute a "
      "WHERE a.attrelid = pg_catalog.to_regclass(pg_catalog.quote_ident(lower($1))) AND a.attnum > 0 "
      "AND NOT a.attisdropped AND a.attnotnull AND lower(a.attname) = lower($2)";
  return Finds(L"reading a column's NOT NULL", kSql, {std::string(table), std::string(column)});
}

std::vector<std::string> PgCatalog::ColumnNames(std::string_view table) {
  const std::string name(table);
  // Keyed by the table name as written. An unknown table gives an empty list, and that is cached
  // too.
  if (const auto found = m_columnNames.find(name); found != m_columnNames.end()) return found->second;
  static const std::string kSql =
      "SELECT lower(a.attname) FROM pg_catalog.pg_attribute a "
      "WHERE a.attrelid = pg_catalog.to_regclass(pg_catalog.quote_ident(lower($1))) AND a.attnum > 0 "
      "AND NOT a.attisdropped";
  ResultPtr result = m_session->Exec(L"reading a table's columns", kSql, {{type_oid::kText, name}});
  std::vector<std::string> names;
  for (int r = 0; r < PQntuples(result.get()); ++r) names.emplace_back(PQgetvalue(result.get(), r, 0));
  m_columnNames.emplace(name, names);
  return names;
}

const TableInfo* PgCatalog::Table(Oid table, int attribute) {
  // Oid 0 marks a result column that comes from no table.
  if (table == InvalidOid) return nullptr;
  // A cached table is reused only if it already has `attribute`, so a column added since the last
  // read makes it read again.
  if (const auto found = m_tables.find(table);
      found != m_tables.end() && found->second.columns.count(attribute) > 0)
    return &found->second;
  // One row per live column. The last field is true for a primary-key column and false when the
  // table has no primary key (coalesce turns the LEFT JOIN's NULL into false). Schema, name and
  // persistence repeat on every row and are read from the first.
  static const std::string kSql =
      "SELECT n.nspname, c.relname, c.relpersistence = 't', a.attnum, a.attname, "
      "coalesce(a.attnum = ANY (i.indkey), false) FROM pg_catalog.pg_class c "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
      "LEFT JOIN pg_catalog.pg_index i ON i.indrelid = c.oid AND i.indisprimary WHERE c.oid = $1";
  ResultPtr result =
      m_session->Exec(L"reading a table's columns", kSql, {{type_oid::kOid, std::to_string(table)}});
  PGresult* r = result.get();
  // A table that is gone is also dropped from the cache.
  if (PQntuples(r) == 0) {
    m_tables.erase(table);
    return nullptr;
  }
  TableInfo info;
  // Booleans arrive as the text "t" or "f".
  info.schema = std::string_view(PQgetvalue(r, 0, 2)) == "t" ? L"" : rz::FromUtf8(PQgetvalue(r, 0, 0));
  info.name = rz::FromUtf8(PQgetvalue(r, 0, 1));
  for (int i = 0; i < PQntuples(r); ++i) {
    const int number = std::atoi(PQgetvalue(r, i, 3));
    info.columns[number] = rz::FromUtf8(PQgetvalue(r, i, 4));
    if (std::string_view(PQgetvalue(r, i, 5)) == "t") info.key.insert(number);
  }
  // The pointer points into the map's node. It stays there until Forget or an erase, and a reread
  // of the same oid replaces what it points to.
  return &(m_tables[table] = std::move(info));
}

// Pointers returned by Table must not be used after this.
void PgCatalog::Forget() {
  m_types.clear();
  m_tables.clear();
  m_answers.clear();
  m_columnNames.clear();
}

}  // namespace pg_provider
