// Owners of libpq's objects (internal to the PostgreSQL provider): a
// connection (PQfinish) and a result (PQclear), and the texts of an error
// result.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

namespace pg_provider {

struct ConnDeleter {
  void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
struct ResultDeleter {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};
struct CancelDeleter {
  void operator()(PGcancel* cancel) const noexcept { PQfreeCancel(cancel); }
};

using ConnPtr = std::unique_ptr<PGconn, ConnDeleter>;
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;
using CancelPtr = std::unique_ptr<PGcancel, CancelDeleter>;

// The SQLSTATE of an error result ("" when it has none).
std::string SqlState(const PGresult* result);
// "message (SQLSTATE xxxxx)" of an error result, else the connection's last
// error; blanks at the end dropped.
std::wstring ErrorText(const PGconn* conn, const PGresult* result);

// A connection is gone: the server or the network went away, or the server
// ended the session (admin shutdown, crash, cannot connect now).
bool IsLostState(std::string_view state);

}  // namespace pg_provider
