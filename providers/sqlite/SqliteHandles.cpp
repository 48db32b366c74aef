// SQLite connections, their statement caches and pools (see SqliteHandles.h).
#include "providers/sqlite/SqliteHandles.h"

#include <algorithm>

#include "RIZavazo/data/ado/Provider.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"

namespace sqlite_provider {

namespace {
// Caps the statement cache of one Db across all SQL texts together, not per text; Return drops any
// statement that would exceed it.
constexpr size_t kIdleStatements = 32;  // prepared statements kept per SQLite connection
// Caps only the connections kept idle. Acquire opens a new one whenever none is idle, so more may
// be open at once, and Release drops the surplus.
constexpr size_t kIdleConnections = 4;  // SQLite connections kept per pool
}  // namespace

HRESULT ResultToHresult(int rc) {
  // Extended result codes are switched on in Db's constructor, so the primary code is in the low
  // byte: SQLITE_CONSTRAINT_UNIQUE (2067) & 0xff is 19, SQLITE_CONSTRAINT, giving
  // DB_E_INTEGRITYVIOLATION.
  switch (rc & 0xff) {
    case SQLITE_ERROR:
      return DB_E_ERRORSINCOMMAND;
    case SQLITE_CONSTRAINT:
      return DB_E_INTEGRITYVIOLATION;
    case SQLITE_NOMEM:
      return E_OUTOFMEMORY;
    default:
      return E_FAIL;
  }
}

[[noreturn]] void ThrowSqlite(sqlite3* db, int rc) {
  // An interrupt caused by Cancel is reported through the seam as a cancellation rather than as an
  // engine error with SQLite's wording.
  if (Interrupted(rc)) ado::provider::errors::Cancelled(L"the statement was interrupted");
  // Without a connection there is no last error to ask for, so the generic text of the code stands
  // in.
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw _com_error(ResultToHresult(rc), message ? sqlite_dialect::EngineErrorText(message) : L"SQLite error");
}

[[noreturn]] void ThrowSqlite(const rz_sqlite::Error& e) {
  if (Interrupted(e.code())) ado::provider::errors::Cancelled(L"the statement was interrupted");
  throw _com_error(ResultToHresult(e.code()), sqlite_dialect::EngineErrorText(e.message().c_str()));
}

void Exec(sqlite3* db, const char* sql) {
  try {
    rz_sqlite::Exec(db, sql);
  } catch (const rz_sqlite::Error& e) {
    ThrowSqlite(e);
  }
}

// ------------------------------------------------------------------ Handles

void Handles::Add(Db* db) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dbs.push_back(db);
}

void Handles::Remove(Db* db) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Erase-remove drops every entry for this Db, so an Add made twice is fully undone.
  m_dbs.erase(std::remove(m_dbs.begin(), m_dbs.end(), db), m_dbs.end());
}

void Handles::CancelAll() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The lock is held while each Cancel runs. A Db being destroyed blocks in Remove until this loop
  // ends, so no pointer here can dangle during the loop.
  for (Db* db : m_dbs) db->Cancel();
}

// ------------------------------------------------------------------ Db

Db::Db(const Settings& settings, std::shared_ptr<Handles> handles) : m_handles(std::move(handles)) {
  try {
    if (settings.readOnly && !settings.memory) {
      // A read-only open of a file reports through m_immutable whether it chose immutable reading.
      // An in-memory database always takes the read-write branch.
      m_db = rz_sqlite::OpenReadOnly(settings.path, SQLITE_OPEN_URI, settings.immutable, &m_immutable);
    } else {
      m_db =
          rz_sqlite::Open(settings.path, SQLITE_OPEN_URI | SQLITE_OPEN_READWRITE |
                                             (settings.create || settings.memory ? SQLITE_OPEN_CREATE : 0));
    }
  } catch (const rz_sqlite::Error& e) {
    std::wstring text = rz::FromUtf8(e.what());
    // The hint is added only when a read-only open fails for want of the -wal/-shm sidecar files.
    if (settings.readOnly && rz_sqlite::IsSidecarFailure(e.code()))
      text +=
          L" (\"Immutable=yes\" in the connection string reads it without them, when nobody writes it "
          L"while it is open)";
    throw _com_error(E_FAIL, text);
  }
  sqlite3* db = m_db.get();
  sqlite3_extended_result_codes(db, 1);
  // A connection meeting another's lock retries for up to 5000 ms before failing with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  // Only a database this provider creates is put in WAL mode; an existing
  // file keeps the journal mode it has.
  if (settings.create && !settings.memory) Exec(db, "PRAGMA journal_mode=WAL");
  const std::string tuning = "PRAGMA cache_size=-" + std::to_string(settings.cacheKiB) +
                             ";PRAGMA mmap_size=" + std::to_string(settings.mmapBytes);
  Exec(db, tuning.c_str());
  sqlite_dialect::RegisterFunctions(db);
  // SQLite calls OnProgress every 1000 virtual machine steps. A nonzero return stops the running
  // statement with SQLITE_INTERRUPT.
  sqlite3_progress_handler(db, 1000, &Db::OnProgress, this);
  // Registered last, after every step that can throw. A constructor that throws runs no
  // destructor, so an earlier Add would leave a dangling pointer in Handles.
  if (m_handles) m_handles->Add(this);
}

Db::~Db() {
  // Out of reach of Cancel before it closes (the idle statements go first).
  if (m_handles) m_handles->Remove(this);
  // The idle statements are finalized here, before m_db closes the connection they were prepared
  // on.
  m_idle.clear();
}

int Db::OnProgress(void* self) {
  return static_cast<Db*>(self)->m_cancelled.load(std::memory_order_relaxed) ? 1 : 0;
}

rz_sqlite::Statement Db::Checkout(const std::string& sql) {
  // Idle statements are keyed by exact SQL text, so texts differing only in spacing are prepared
  // separately.
  auto it = m_idle.find(sql);
  if (it != m_idle.end() && !it->second.empty()) {
    rz_sqlite::Statement s = std::move(it->second.back());
    it->second.pop_back();
    --m_idleCount;
    return s;
  }
  try {
    rz_sqlite::Statement s(m_db.get(), sql, SQLITE_PREPARE_PERSISTENT);
    // SQLite prepares no statement for text that is only whitespace or comments.
    if (!s.handle()) throw _com_error(DB_E_ERRORSINCOMMAND, L"The command text holds no statement.");
    return s;
  } catch (const rz_sqlite::Error& e) {
    // ThrowSqlite never returns, so control cannot fall off the end without a value.
    ThrowSqlite(e);
  }
}

void Db::Return(rz_sqlite::Statement s) {
  if (!s.handle()) return;
  // Reset before caching, so the next Checkout of the text starts from the first row. Its bindings
  // are left to the next binder.
  s.Reset();
  if (m_idleCount >= kIdleStatements) return;  // finalized as it goes
  // sqlite3_sql gives back the text the statement was prepared from, which is the key Checkout
  // looks up.
  m_idle[sqlite3_sql(s.handle())].push_back(std::move(s));
  ++m_idleCount;
}

// ------------------------------------------------------- leases, snapshots

Lease::~Lease() {
  // Only a Db this lease took from the pool goes back. The shared, transaction and snapshot
  // connections are borrowed, so owned is null for them.
  if (owned && pool) pool->Release(std::move(owned));
}

Snapshot::~Snapshot() {
  if (!db) return;
  // The read transaction is ended first; ROLLBACK is tried only when COMMIT fails. Release refuses
  // a connection still inside a transaction.
  if (!sqlite3_get_autocommit(db->handle()) && !rz_sqlite::TryExec(db->handle(), "COMMIT"))
    rz_sqlite::TryExec(db->handle(), "ROLLBACK");
  if (pool) pool->Release(std::move(db));
}

// ------------------------------------------------------------------ Pool

Pool::Pool(Settings settings) : m_settings(std::move(settings)) {
  auto first = std::make_unique<Db>(m_settings, m_handles);
  // Only the first open may create the file and put it in WAL mode; every later Db opens the file
  // that now exists.
  m_settings.create = false;  // later connections open the file made now
  if (first->immutable())
    m_settings.immutable = rz_sqlite::Immutable::kAlways;  // and read it as this one does
  // Each open of ":memory:" makes a separate empty database, so an in-memory pool must keep and
  // share this single connection.
  if (m_settings.memory)
    m_shared = std::move(first);
  else
    m_idle.push_back(std::move(first));
}

void Pool::Begin() {
  if (m_inTransaction) throw _com_error(E_FAIL, L"A transaction is already open on this connection.");
  // The transaction connection is opened on the first Begin and then kept for every later
  // transaction.
  if (!m_shared && !m_transactionDb) m_transactionDb = std::make_unique<Db>(m_settings, m_handles);
  // IMMEDIATE takes the write lock at once, so a conflicting writer fails here, at Begin, rather
  // than at the first write.
  Exec(TransactionDb()->handle(), "BEGIN IMMEDIATE");
  m_inTransaction = true;
}

void Pool::End(bool commit) {
  if (!m_inTransaction) throw _com_error(E_FAIL, L"No transaction is open on this connection.");
  // A failing commit leaves the transaction marked open, so the caller can still commit again or
  // roll back.
  if (!commit) m_inTransaction = false;  // a failing rollback leaves nothing to end either
  Exec(TransactionDb()->handle(), commit ? "COMMIT" : "ROLLBACK");
  m_inTransaction = false;
}

Lease Pool::Acquire(bool write) {
  Lease lease;
  lease.pool = shared_from_this();
  // Such leases borrow the pool's connection, so owned stays null and nothing is released when the
  // lease ends.
  if (m_shared || m_inTransaction) {
    lease.db = TransactionDb();
    return lease;
  }
  if (m_snapshot && !write) {
    // Holding the snapshot keeps its read transaction and connection alive after EndSnapshot,
    // until this lease and any cursor it feeds let go.
    lease.snapshot = m_snapshot;
    lease.db = m_snapshot->db.get();
    return lease;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_idle.empty()) {
      lease.owned = std::move(m_idle.back());
      m_idle.pop_back();
    }
  }
  // With no idle connection a new one is opened, so concurrent leases are not limited to
  // kIdleConnections.
  if (!lease.owned) lease.owned = std::make_unique<Db>(m_settings, m_handles);
  lease.db = lease.owned.get();
  return lease;
}

void Pool::BeginSnapshot() {
  if (m_shared || m_snapshot) return;  // one connection anyway, or a scope already open
  Lease lease = Acquire(true);
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->db = std::move(lease.owned);
  // BEGIN alone is deferred. The read of sqlite_master starts the read transaction, fixing the
  // snapshot now rather than at the scope's first query.
  Exec(snapshot->db->handle(), "BEGIN; SELECT count(*) FROM sqlite_master");
  snapshot->pool = shared_from_this();
  m_snapshot = std::move(snapshot);
}

void Pool::RenewSnapshot() {
  // A use count of 1 means only the pool holds the snapshot, so no lease or cursor is reading from
  // it and it may move on.
  if (!m_snapshot || m_snapshot.use_count() != 1) return;
  sqlite3* db = m_snapshot->db->handle();
  // The old read transaction ends before the next BEGIN, which fails inside an open transaction.
  if (!rz_sqlite::TryExec(db, "COMMIT")) rz_sqlite::TryExec(db, "ROLLBACK");
  Exec(db, "BEGIN; SELECT count(*) FROM sqlite_master");
}

void Pool::Release(std::unique_ptr<Db> db) {
  // Such a connection is simply destroyed, which closes it, instead of being pooled.
  if (!sqlite3_get_autocommit(db->handle())) return;  // never pool a connection inside a transaction
  std::lock_guard<std::mutex> lock(m_mutex);
  // A connection beyond kIdleConnections is destroyed with the unique_ptr when this returns.
  if (m_idle.size() < kIdleConnections) m_idle.push_back(std::move(db));
}

}  // namespace sqlite_provider
