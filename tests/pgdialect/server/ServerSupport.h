// What the server tests of the PostgreSQL bridge share: libpq results, a
// catalog read from the server, and running a translated batch.
#pragma once

#include <libpq-fe.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/WString.h"
#include "providers/postgresql/PgProvider.h"
#include "providers/postgresql/dialect/PgDialect.h"

namespace pg_test {

using Rows = std::vector<std::vector<std::string>>;

// A connection of the administrator that RIZAVAZO_TEST_PG_ADMIN names (the
// provider's connection string, as scripts/servers.sh env prints it), to
// `database` when given; null when the setting is missing.
inline PGconn* ConnectAdmin(const std::string& database = {}) {
  const char* admin = std::getenv("RIZAVAZO_TEST_PG_ADMIN");
  if (!admin || !*admin) return nullptr;
  pg_provider::PgSession::Keywords keywords = pg_provider::LibpqKeywords(rz::FromUtf8(admin), {}, {});
  if (!database.empty()) {
    bool set = false;
    for (auto& [key, value] : keywords)
      if (key == "dbname") {
        value = database;
        set = true;
      }
    if (!set) keywords.emplace_back("dbname", database);
  }
  const pg_provider::KeywordArrays arrays(keywords);
  PGconn* conn = PQconnectdbParams(arrays.keys(), arrays.values(), 0);
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  return conn;
}

struct PgResult {
  explicit PgResult(PGresult* r) : r(r) {}
  ~PgResult() { PQclear(r); }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  PGresult* r;
};

// The column types of the server's tables (temporary ones included).
class ServerCatalog : public pg_dialect::Catalog {
 public:
  explicit ServerCatalog(PGconn* c) : m_conn(c) {}
  std::string ColumnType(std::string_view table, std::string_view column) override {
    std::string t = rz::ToUtf8(rz::ToLower(rz::FromUtf8(std::string(table))));
    t = "\"" + t + "\"";
    const std::string c = rz::ToUtf8(rz::ToLower(rz::FromUtf8(std::string(column))));
    const char* values[] = {t.c_str(), c.c_str()};
    PgResult r(PQexecParams(m_conn,
                            "SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                            "to_regclass($1) AND attname = $2 AND NOT attisdropped",
                            2, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK || PQntuples(r.r) == 0) return "";
    return PQgetvalue(r.r, 0, 0);
  }

 private:
  PGconn* m_conn;
};

inline void Exec(PGconn* c, const std::string& sql) {
  PgResult r(PQexec(c, sql.c_str()));
  const auto status = PQresultStatus(r.r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error(PQresultErrorMessage(r.r) + std::string(" in ") + sql);
}

// Translates the batch, runs its statements in order with the parameters
// and gives the rows of the last one ("NULL" for null).
inline Rows Run(PGconn* conn, const std::wstring& batch, const std::vector<std::string>& parameters = {}) {
  ServerCatalog catalog(conn);
  Rows rows;
  for (const auto& st : pg_dialect::Translate(batch, &catalog)) {
    std::vector<const char*> values;
    for (int k = 0; k < st.parameterCount; ++k)
      values.push_back(parameters.at(st.firstParameter + k).c_str());
    PgResult r(
        PQexecParams(conn, st.sql.c_str(), st.parameterCount, nullptr, values.data(), nullptr, nullptr, 0));
    const auto status = PQresultStatus(r.r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      throw std::runtime_error(PQresultErrorMessage(r.r) + std::string(" in ") + st.sql);
    rows.clear();
    for (int i = 0; i < PQntuples(r.r); ++i) {
      rows.emplace_back();
      for (int j = 0; j < PQnfields(r.r); ++j)
        rows.back().push_back(PQgetisnull(r.r, i, j) ? "NULL" : PQgetvalue(r.r, i, j));
    }
  }
  return rows;
}

}  // namespace pg_test
