// The backends the entity tests run on: the SQLite provider and, when built,
// the ODBC provider, over the database server the environment names
// (RIZAVAZO_TEST_ODBC, see tests/odbc/OdbcTestSupport.h) or else Debian's
// SQLite ODBC driver. Each case gets a new, empty database.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "RIZavazo/data/EntityDALC.h"

namespace entity_test {

struct Backend {
  std::string name;
  std::function<std::wstring()> newDatabase;  // connection string of a new database
  std::string skip;                           // why the backend cannot run here; empty when it can
  // Why updates through a recordset whose columns carry aliases (the entity
  // layer's SELECT names) cannot reach their table; empty when they can.
  std::string noAliasedUpdates;
  // Why the server refuses the entity layer's INSERT, whose column list
  // names each column with its table (SQL Server's form); empty when it runs.
  std::string noQualifiedInsert;
  std::wstring dateType = L"DATETIME";  // the type of a date and time column
};

std::vector<Backend> Backends();
inline void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

// Hands out one connection.
class FixedConnection : public IDBConnectionProvider {
 public:
  explicit FixedConnection(ado::ConnectionPtr connection) : m_connection(std::move(connection)) {}
  ado::ConnectionPtr GetConnection() override { return m_connection; }

 private:
  ado::ConnectionPtr m_connection;
};

}  // namespace entity_test
