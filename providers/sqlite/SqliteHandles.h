// The SQLite connections behind one seam Connection: the settings read from
// the connection string, one SQLite connection with its cache of prepared
// statements (Db), the pool that leases them to executions and cursors and
// keeps the explicit transaction and the snapshot scope, and the conversion
// of SQLite failures into _com_error. Internal to the SQLite provider.
//
// Ownership: a Pool belongs to its seam Connection and to every Lease taken
// from it (cursors keep their lease, so a pool outlives its connection while
// a cursor is open). A Lease owns the Db it took and gives it back; a
// Snapshot owns the Db its scope reads on and is shared by the leases of the
// scope. Not thread-safe beyond the seam's rule: one thread at a time per
// connection and its objects.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/sqlite/SqliteHandle.h"

namespace sqlite_provider {

// The HRESULT of a SQLite result code.
HRESULT ResultToHresult(int rc);
// Throws the connection's last error (or the text of `rc` without a
// connection) as _com_error, in the server's wording where the dialect knows it.
[[noreturn]] void ThrowSqlite(sqlite3* db, int rc);
// True for SQLITE_INTERRUPT (a Cancel stopped the statement).
inline bool Interrupted(int rc) { return (rc & 0xff) == SQLITE_INTERRUPT; }
// Throws an error of the sqlite3 layer as ThrowSqlite does.
[[noreturn]] void ThrowSqlite(const rz_sqlite::Error& e);
// Runs statements that return no rows; throws as ThrowSqlite.
void Exec(sqlite3* db, const char* sql);

class Db;

// The SQLite connections of one pool that exist right now, for Cancel: it
// stops their calls from another thread. A connection is in it from its
// opening to just before its closing.
class Handles {
 public:
  void Add(Db* db);
  void Remove(Db* db);
  // Db::Cancel on each.
  void CancelAll();

 private:
  std::mutex m_mutex;
  std::vector<Db*> m_dbs;
};

struct Settings {
  std::string path;  // UTF-8
  bool memory = false;
  bool readOnly = false;  // the file is opened without writing
  // When a file that is only read may be opened immutable (see rz_sqlite::Immutable).
  rz_sqlite::Immutable immutable = rz_sqlite::Immutable::kWhereSafe;
  bool create = false;          // the next open creates the file, in WAL mode
  int64_t cacheKiB = 8 * 1024;  // page cache of each SQLite connection
  int64_t mmapBytes = 0;        // memory-mapped I/O: off unless asked for
};

// One SQLite connection and its idle prepared statements.
class Db {
 public:
  // `handles`, when given, holds the connection while it is open.
  explicit Db(const Settings& settings, std::shared_ptr<Handles> handles = nullptr);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* handle() const { return m_db.get(); }
  // The file is read immutable: without locks or log files.
  bool immutable() const { return m_immutable; }

  // A prepared statement of `sql`, reused when one is idle; the caller gives
  // it back with Return once it is done (a statement not given back, after a
  // failure, is finalized). Throws _com_error when `sql` does not prepare or
  // holds no statement.
  rz_sqlite::Statement Checkout(const std::string& sql);
  void Return(rz_sqlite::Statement s);

  // A call of the seam (an execution, a fetch, a count, a find) begins on
  // this connection: a Cancel that came before it is forgotten.
  void BeginCall() { m_cancelled.store(false, std::memory_order_relaxed); }
  // From any thread: the statement stepped on this connection right now
  // stops with SQLITE_INTERRUPT, within a thousand virtual machine steps.
  // Unlike sqlite3_interrupt, this outlives neither the call nor a statement
  // that a lazily read cursor keeps open between calls: the next call runs.
  void Cancel() { m_cancelled.store(true, std::memory_order_relaxed); }

 private:
  static int OnProgress(void* self);

  std::atomic<bool> m_cancelled{false};
  std::shared_ptr<Handles> m_handles;
  rz_sqlite::DatabasePtr m_db;  // closed after the idle statements are finalized
  bool m_immutable = false;
  std::unordered_map<std::string, std::vector<rz_sqlite::Statement>> m_idle;
  size_t m_idleCount = 0;
};

class Pool;

// A read transaction shared by the statements of one snapshot scope and the
// cursors they open; committed, and its connection given back, when the last
// of them lets go.
struct Snapshot {
  std::shared_ptr<Pool> pool;
  std::unique_ptr<Db> db;
  ~Snapshot();
};

// A pooled connection held by one execution or cursor; given back on destruction.
struct Lease {
  std::shared_ptr<Pool> pool;
  std::unique_ptr<Db> owned;           // null in memory mode, where the pool's one connection is shared
  std::shared_ptr<Snapshot> snapshot;  // set when the connection is a snapshot scope's
  Db* db = nullptr;
  Lease() = default;
  Lease(Lease&&) = default;
  Lease& operator=(Lease&&) = default;
  ~Lease();
};

// The SQLite connections of one seam Connection.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens one connection at once, so that a bad path fails at Open.
  explicit Pool(Settings settings);

  bool memory() const { return m_settings.memory; }
  bool InTransaction() const { return m_inTransaction; }

  // An explicit transaction: while it is open every execution runs on its
  // one connection, inside it. That connection is kept apart from the idle
  // ones (cursors opened inside the transaction may still use it after the
  // end) and serves every later transaction.
  void Begin();
  void End(bool commit);

  // A connection for one execution: the open snapshot scope's, unless the
  // lease is for writing.
  Lease Acquire(bool write = false);

  // Opens a read transaction that the executions until EndSnapshot share;
  // its snapshot is taken at once.
  void BeginSnapshot();
  void EndSnapshot() { m_snapshot.reset(); }
  // After a write in the scope: a snapshot no open result reads yet moves on
  // to include it.
  void RenewSnapshot();

  // Takes back a connection a lease or a snapshot held.
  void Release(std::unique_ptr<Db> db);

  // Stops the calls that run on the pool's connections (any thread).
  void Cancel() { m_handles->CancelAll(); }

 private:
  Db* TransactionDb() const { return m_shared ? m_shared.get() : m_transactionDb.get(); }

  Settings m_settings;
  std::shared_ptr<Handles> m_handles = std::make_shared<Handles>();
  std::unique_ptr<Db> m_shared;  // memory mode
  std::unique_ptr<Db> m_transactionDb;
  bool m_inTransaction = false;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<Db>> m_idle;
  std::shared_ptr<Snapshot> m_snapshot;
};

}  // namespace sqlite_provider
