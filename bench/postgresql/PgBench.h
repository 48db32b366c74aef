// What the PostgreSQL benchmarks share: the server the tests' settings name
// and a plain libpq connection to one of its databases.
#pragma once

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text/WString.h"
#include "providers/postgresql/PgProvider.h"

namespace pgbench {

// An environment setting, "" when it is not set.
inline std::wstring Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? rz::FromUtf8(value) : std::wstring();
}

// A libpq connection to the database of a connection string of the seam.
struct Libpq {
  explicit Libpq(const std::wstring& connectionString) {
    const auto keywords = pg_provider::LibpqKeywords(connectionString, L"", L"");
    const pg_provider::KeywordArrays arrays(keywords);
    conn = PQconnectdbParams(arrays.keys(), arrays.values(), 0);
  }
  ~Libpq() { PQfinish(conn); }
  Libpq(const Libpq&) = delete;
  Libpq& operator=(const Libpq&) = delete;
  bool Ok() const { return PQstatus(conn) == CONNECTION_OK; }
  void Run(const char* sql) const { PQclear(PQexec(conn, sql)); }
  // Reads the values of a row as the provider does: each one touched.
  static void Touch(const PGresult* result, int row) {
    for (int c = 0; c < PQnfields(result); ++c) benchmark::DoNotOptimize(*PQgetvalue(result, row, c));
  }
  PGconn* conn = nullptr;
};

}  // namespace pgbench
