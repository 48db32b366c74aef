// One PostgreSQL connection and the waiting for its server (internal to the
// PostgreSQL provider).
//
// Every statement goes to the server with libpq's asynchronous calls; the
// calling thread then waits on the connection's socket with the Command
// Timeout as its deadline, and on a wake-up that IConnection::Cancel gives
// from another thread. When the deadline passes or a cancel comes, the
// server is asked to cancel the statement (PQcancel, from a helper thread,
// since it connects to the server and may itself wait). A server that then
// answers gives the timeout or cancel error and the connection stays
// usable; one that does not answer within a short grace (stopped, or gone
// without closing the socket) is given up: the caller gets the error at
// once and every later call fails with errors::ConnectionLost. So does
// every call after the server or the network went away.
//
// Opening works the same way (PQconnectStartParams, the Connect Timeout as
// the deadline). One thread at a time uses a session, as the seam says;
// Cancel is the one exception.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "RIZavazo/data/ado/ConnectionString.h"
#include "RIZavazo/data/ado/Provider.h"
#include "providers/postgresql/PgHandles.h"
#include "providers/postgresql/PgValues.h"

namespace pg_provider {

class PgCursor;

// What every connection sets first: texts in the forms the provider reads,
// whatever the server's defaults; and no JIT compilation: a listing's
// statements read a screen of rows from a cursor, and the planner's estimate
// for the whole result (a per-row lookup over every row) would make the
// server spend more time compiling than reading the rows.
inline constexpr const char* kSessionSettings =
    "SET DateStyle = ISO, MDY; SET bytea_output = hex; SET IntervalStyle = postgres; SET jit = off";

// What every connection also sets where a unique key of the database's
// tables compares under a nondeterministic collation (a case-insensitive
// ICU one): no hash joins or hash aggregates. Hashing such a value first
// computes its collation key, which costs the server several times what
// its planner assumes (grouping a million GUID keys by hash: 2.1 s under
// the case-insensitive collation, 0.42 s byte by byte); sorts, merges and
// index searches take their place.
inline constexpr const char* kNoHashPlans = "SET enable_hashjoin = off; SET enable_hashagg = off";

// Whether a unique index of a table on the connection's search path has a
// column under a nondeterministic collation.
inline constexpr const char* kNondeterministicKeys =
    "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_index i "
    "JOIN pg_catalog.pg_class c ON c.oid = i.indrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey) "
    "JOIN pg_catalog.pg_collation k ON k.oid = a.attcollation "
    "WHERE i.indisunique AND NOT k.collisdeterministic "
    "AND n.nspname = ANY (pg_catalog.current_schemas(false)))";

class PgSession {
 public:
  using Timeouts = ado::ConnectionString::TimeoutSettings;
  using Keywords = std::vector<std::pair<std::string, std::string>>;

  // Connects with the libpq keywords and values given (never expanded as a
  // connection string of their own). Throws _com_error: DB_E_ABORTLIMITREACHED
  // when the Connect Timeout passed, else E_FAIL with libpq's message.
  static std::shared_ptr<PgSession> Connect(const Keywords& keywords, Timeouts timeouts);
  ~PgSession();
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;

  // Runs one statement (several only without parameters) and returns its
  // last result. `what` names the work in errors. Throws _com_error: a lost
  // connection, a timeout and a cancel as the seam's errors; SQL the server
  // refuses (SQLSTATE class 42) DB_E_ERRORSINCOMMAND; else E_FAIL.
  ResultPtr Exec(std::wstring_view what, const std::string& sql, const std::vector<Param>& params = {});

  // Thread-safe: stops the statement running right now, if any.
  void Cancel();

  const Timeouts& GetTimeouts() const { return m_timeouts; }
  // The keywords that reach this same server as this connection did: libpq's
  // values in use (a service and a password file read already), with the
  // host and port it chose among those given. They hold the login: never
  // log or show them.
  Keywords Reconnection() const;
  bool Lost() const;
  // Throws errors::ConnectionLost when the connection is lost, or when the
  // server ended it while it was idle (looked at without waiting).
  void CheckAlive();
  // No transaction is open, nothing runs, and the server has sent nothing
  // since (looked at without waiting).
  bool Idle() const;
  // This connection's loss is `main`'s too: a read connection's loss ends
  // the connection it reads for.
  void ShareLossWith(const std::shared_ptr<PgSession>& main) { m_lossFollower = main; }
  // A name for a new server-side cursor of this connection.
  std::string NextCursorName();

  // The transaction block the connection is in: an explicit transaction
  // (IConnection::BeginTransaction) or that of a snapshot scope
  // (BeginSnapshot), a REPEATABLE READ transaction.
  enum class Block { kNone, kTransaction, kSnapshot };
  Block CurrentBlock() const { return m_block; }
  bool InBlock() const { return m_block != Block::kNone; }
  void SetBlock(Block block) { m_block = block; }

  // Runs `body`, one statement's work. Inside a block, its failure undoes
  // only what it did (a savepoint around it), as SQL Server ends a failed
  // statement without ending its transaction; outside one, it runs as it is.
  template <class F>
  auto Statement(F&& body) -> decltype(body()) {
    if (!InBlock()) return body();
    Exec(L"marking a statement", "SAVEPOINT rz_statement");
    try {
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        Exec(L"ending a statement", "RELEASE SAVEPOINT rz_statement");
      } else {
        auto result = body();
        Exec(L"ending a statement", "RELEASE SAVEPOINT rz_statement");
        return result;
      }
    } catch (...) {
      if (!Lost()) {
        try {
          Exec(L"undoing a statement", "ROLLBACK TO SAVEPOINT rz_statement; RELEASE SAVEPOINT rz_statement");
        } catch (...) {
          // The statement's own error is the one to report.
        }
      }
      throw;
    }
  }

  // Cursors declared inside the block: the block's rollback removes them on
  // the server, so they are read whole before it.
  void AddBlockCursor(PgCursor* cursor) { m_blockCursors.insert(cursor); }
  void RemoveBlockCursor(PgCursor* cursor) { m_blockCursors.erase(cursor); }
  std::set<PgCursor*> TakeBlockCursors() { return std::exchange(m_blockCursors, {}); }

 private:
  PgSession(ConnPtr conn, Timeouts timeouts);
  enum class Reason { kNone, kTimeout, kCancel };
  // Why a call is being stopped, and until when it waits for the server.
  struct Stop {
    Reason reason = Reason::kNone;
    std::shared_future<void> cancelSent;
    std::chrono::steady_clock::time_point deadline;
  };
  ResultPtr Wait(std::wstring_view what);
  ResultPtr Results(std::wstring_view what, bool broken, const Stop& stop);
  // Asks the server to cancel; ready once the server has taken the request.
  std::shared_future<void> SendCancel();
  // Marks the connection lost (every later call fails with `detail`).
  void GiveUp(const std::wstring& detail);
  [[noreturn]] void Lose(const std::wstring& detail);
  [[noreturn]] void Stopped(Reason reason, std::wstring_view what, const std::wstring& detail);

  ConnPtr m_conn;
  Timeouts m_timeouts;
  int m_wake = -1;  // eventfd that Cancel writes
  mutable std::mutex m_mutex;
  bool m_running = false;
  bool m_cancelRequested = false;
  bool m_lost = false;
  std::wstring m_lostDetail;
  Block m_block = Block::kNone;
  unsigned m_cursors = 0;
  std::set<PgCursor*> m_blockCursors;
  std::weak_ptr<PgSession> m_lossFollower;
};

// libpq's two NULL-ended arrays of keywords and values (PQconnectdbParams,
// PQconnectStartParams), pointing into `keywords`, which must outlive them.
class KeywordArrays {
 public:
  explicit KeywordArrays(const PgSession::Keywords& keywords) {
    for (const auto& [key, value] : keywords) {
      m_keys.push_back(key.c_str());
      m_values.push_back(value.c_str());
    }
    m_keys.push_back(nullptr);
    m_values.push_back(nullptr);
  }
  const char* const* keys() const { return m_keys.data(); }
  const char* const* values() const { return m_values.data(); }

 private:
  std::vector<const char*> m_keys, m_values;
};

}  // namespace pg_provider
