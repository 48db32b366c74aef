// The PostgreSQL provider of the data-access seam, over libpq.
//
// Connection strings with Provider=PostgreSQL select it:
//   Provider=PostgreSQL;Host=db1;Port=5432;Database=rizavazo;User ID=u;Password=p
// Host (or Server), Port, Database (or Initial Catalog), User ID (or UID)
// and Password (or PWD) take libpq's host, port, dbname, user and password;
// Service names a service of the pg_service.conf that libpq reads; libpq's
// own keywords for TLS and the session (sslmode, sslrootcert, passfile,
// application_name, target_session_attrs, ...) pass as they are. Without a
// password libpq looks in the password file (PGPASSFILE or ~/.pgpass). The
// pairs go to libpq as keyword and value arrays, never as a connection
// string of their own, so no value can add a keyword; a key the provider
// does not know fails the open (a misspelt key is never silently ignored).
//
// Statements are the library's SQL Server text, translated by the dialect
// bridge (dialect/PgDialect.h) into PostgreSQL statements run in order,
// after the bridge's setup statements ran once on each new connection.
// Results are scrollable server-side cursors read in blocks (PgCursor.h),
// outside a transaction each on a read connection of its own (PgReadPool.h)
// so that the server computes them only as far as they are read; explicit
// transactions, updates through results, cancel (of whatever runs on any of
// the connections) and the connection's timeouts work as the seam describes
// (PgSession.h). A site sizes the server's max_connections for one
// connection per workstation and one more per result it keeps open. A snapshot
// scope (IConnection::BeginSnapshot) is a REPEATABLE READ transaction. Inside
// a transaction, each statement runs under a savepoint, so that a failed one
// is undone alone and the transaction goes on, as on SQL Server (PostgreSQL
// would otherwise refuse every later statement until the rollback).
//
// Capabilities: scrollable, updatable, batches (the bridge splits them),
// the SQL Server dialect (through the bridge), stable snapshots, explicit
// transactions, snapshot scopes, several active results and cancel; no
// keyset (a scrollable result is read back by position on the server).
#pragma once

#include <memory>
#include <string>

#include "RIZavazo/data/ado/Provider.h"
#include "providers/postgresql/PgSession.h"

namespace pg_provider {

class PgProvider : public ado::provider::IProvider {
 public:
  std::wstring Name() const override { return L"PostgreSQL"; }
  // True for strings whose Provider is PostgreSQL.
  bool Accepts(const std::wstring& connectionString) const override;
  std::unique_ptr<ado::provider::IConnection> Open(const std::wstring& connectionString,
                                                   const std::wstring& user,
                                                   const std::wstring& password) override;
};

// The libpq keywords and values of a connection string, with `user` and
// `password` (when given) in place of those it names. Throws
// _com_error(adErrInvalidArgument) naming a key it does not know, or a
// timeout that is no number of seconds. The result holds secrets: never log
// or show it.
PgSession::Keywords LibpqKeywords(const std::wstring& connectionString, const std::wstring& user,
                                  const std::wstring& password);

}  // namespace pg_provider
