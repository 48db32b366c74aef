// The SQLite provider's statements and connections, its registration with the
// seam, and the reading of its connection strings (see SqliteProvider.h).
#include "providers/sqlite/SqliteProvider.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "RIZavazo/data/ado/ConnectionString.h"
#include "platform/text/WString.h"
#include "providers/sqlite/SqliteCursor.h"
#include "providers/sqlite/SqliteHandles.h"
#include "providers/sqlite/SqliteValues.h"
#include "providers/sqlite/dialect/Dialect.h"

namespace sqlite_provider {

using ado::provider::ICursor;
using ado::provider::ParamBinding;

namespace {

// True when a translated statement may write the database file (anything
// but a read or a write of temporary tables); unknown forms count as writes.
bool WritesFile(const std::wstring& sql) {
  // Only the first 80 characters, trimmed and upper-cased, are inspected. For example, "  with t
  // as (...) select ..." starts with "WITH" and counts as a read.
  std::wstring head = rz::ToUpper(rz::Trim(sql.substr(0, 80)));
  for (const wchar_t* reading : {L"SELECT", L"WITH", L"VALUES", L"EXPLAIN"})
    if (head.rfind(reading, 0) == 0) return false;
  for (const wchar_t* temp : {L"CREATE TEMP ", L"CREATE TEMPORARY ", L"DROP TABLE IF EXISTS TEMP.",
                              L"DROP TABLE TEMP.", L"INSERT INTO TEMP.", L"DELETE FROM TEMP."})
    if (head.rfind(temp, 0) == 0) return false;
  return true;
}

class SqliteStatement : public ado::provider::IStatement {
 public:
  SqliteStatement(const std::shared_ptr<Pool>& pool, std::wstring sql)
      : m_pool(pool), m_sql(std::move(sql)) {}

  std::unique_ptr<ICursor> Execute(const std::vector<ParamBinding>& params, bool updatable,
                                   long* rowsAffected) override {
    // The statement holds the pool weakly, so once its connection is gone, executing fails as a
    // closed object.
    const std::shared_ptr<Pool> pool = m_pool.lock();
    if (!pool) throw _com_error(adErrObjectClosed, L"Operation is not allowed when the object is closed.");
    Lease lease = pool->Acquire();
    // Translation is given the leased connection's handle, so it runs against the database this
    // execution will use.
    const std::vector<sqlite_dialect::Statement> statements =
        sqlite_dialect::Translate(m_sql, lease.db->handle());
    // A snapshot scope only reads: what writes the file runs on a connection of its own.
    bool renew = false;
    // A statement that writes the file cannot run inside the shared read transaction. The
    // assignment destroys the snapshot lease and takes a connection of its own.
    if (lease.snapshot &&
        std::any_of(statements.begin(), statements.end(),
                    [](const sqlite_dialect::Statement& st) { return WritesFile(st.sql); })) {
      lease = pool->Acquire(true);
      renew = true;
    }
    // The destructor runs on every exit, including a throw or a returned cursor. Errors are
    // swallowed so a failed renewal cannot replace the execution's own result or exception.
    struct Renew {
      Pool* pool;
      bool on;
      ~Renew() {
        if (!on) return;
        try {
          pool->RenewSnapshot();
        } catch (const _com_error&) {
        }
      }
    } renewAfter{pool.get(), renew};
    Db& db = *lease.db;
    // Clears a Cancel left from an earlier call, so it does not interrupt this one.
    db.BeginCall();
    std::wstring translated;
    for (const auto& s : statements) {
      if (!translated.empty()) translated += L";\n";
      translated += s.sql;
    }
    ado::provider::NotifyStatement(m_sql, translated);
    // A text that translates to no statements affects no rows (-1) and opens no cursor.
    if (statements.empty()) {
      if (rowsAffected) *rowsAffected = -1;
      return nullptr;
    }

    // The running total of changes is sampled before the batch. For instance, two INSERTs adding 3
    // and 2 rows move it by 5.
    const sqlite3_int64 changesBefore = sqlite3_total_changes64(db.handle());
    bool wrote = false;
    for (size_t i = 0; i < statements.size(); ++i) {
      rz_sqlite::Statement statement = db.Checkout(rz::ToUtf8(statements[i].sql));
      sqlite3_stmt* stmt = statement.handle();
      const bool last = i + 1 == statements.size();
      // Each translated statement binds the parameters from its own firstParameter on, so '?'
      // markers are shared out across the batch by position.
      BindShare(db.handle(), stmt, params, statements[i].firstParameter);
      // Only the last statement can produce a cursor. Rows from earlier statements are stepped
      // through and discarded.
      if (last && sqlite3_column_count(stmt) > 0) {
        // The result: read lazily by its cursor, in a read transaction of its own.
        std::vector<ParamBinding> share;
        // The cursor gets its own copy of the bindings from this statement's offset onward.
        for (size_t k = static_cast<size_t>(statements[i].firstParameter); k < params.size(); ++k)
          share.push_back(params[k]);
        // Inside an explicit transaction, or a scope's snapshot, the
        // statement reads within the transaction already open.
        const bool transaction = !pool->memory() && !pool->InTransaction() && !lease.snapshot;
        if (transaction) Exec(db.handle(), "BEGIN");
        if (rowsAffected) *rowsAffected = -1;
        // The lease moves into the cursor, which keeps the connection, and through lease.pool the
        // pool, for as long as the cursor is open.
        return OpenCursor(std::move(lease), std::move(statement), std::move(share), transaction, updatable);
      }
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      // On failure the statement is not given back, so it is finalized as it goes out of scope.
      if (rc != SQLITE_DONE) ThrowSqlite(db.handle(), rc);
      // Only a statement that can change the database makes the count meaningful. A batch of reads
      // reports -1.
      if (!sqlite3_stmt_readonly(stmt)) wrote = true;
      db.Return(std::move(statement));
    }
    if (rowsAffected)
      *rowsAffected = wrote ? static_cast<long>(sqlite3_total_changes64(db.handle()) - changesBefore) : -1;
    return nullptr;
  }

 private:
  // Not owned: a statement kept by a cached command must not keep a closed
  // connection's files open. Cursors own their pool while they live.
  std::weak_ptr<Pool> m_pool;
  std::wstring m_sql;
};

class SqliteConnection : public ado::provider::IConnection {
 public:
  explicit SqliteConnection(Settings settings) : m_pool(std::make_shared<Pool>(std::move(settings))) {
    // An in-memory pool shares one connection, so cursors see its later writes and get no stable
    // snapshot.
    m_capabilities.stableSnapshot = !m_pool->memory();
    m_capabilities.transactions = true;
    m_capabilities.keysetCursors = true;
    m_capabilities.snapshotScopes = true;
    m_capabilities.cancel = true;
  }
  // Snapshot::pool and Pool::m_snapshot point at each other. Dropping the pool's reference here
  // breaks the cycle, so both can be freed once the last cursor lets go.
  ~SqliteConnection() override { m_pool->EndSnapshot(); }
  void BeginTransaction() override { m_pool->Begin(); }
  void CommitTransaction() override { m_pool->End(true); }
  void RollbackTransaction() override { m_pool->End(false); }
  void BeginSnapshot() override { m_pool->BeginSnapshot(); }
  void EndSnapshot() override { m_pool->EndSnapshot(); }
  void Cancel() override { m_pool->Cancel(); }
  std::unique_ptr<ado::provider::IStatement> Prepare(const std::wstring& sql) override {
    return std::make_unique<SqliteStatement>(m_pool, sql);
  }
  const ado::provider::Capabilities& GetCapabilities() const override { return m_capabilities; }

 private:
  std::shared_ptr<Pool> m_pool;
  ado::provider::Capabilities m_capabilities;
};

struct Registration {
  // The provider is registered during static initialization, before any connection string is
  // matched.
  Registration() { ado::provider::RegisterProvider(std::make_shared<SqliteProvider>()); }
} g_registration;

}  // namespace

std::wstring DataSourceOf(const std::wstring& connectionString) {
  const std::wstring trimmed = rz::Trim(connectionString);
  // A string without '=' is taken whole as a bare path.
  if (trimmed.find(L'=') == std::wstring::npos) return trimmed;
  const ado::ConnectionString cs = ado::ConnectionString::Parse(trimmed);
  // The first of these keys present wins, in this order.
  for (const wchar_t* key : {L"Data Source", L"DataSource", L"Database"})
    if (auto value = cs.Get(key)) return *value;
  return {};
}

bool SqliteProvider::Accepts(const std::wstring& connectionString) const {
  const std::wstring trimmed = rz::Trim(connectionString);
  if (trimmed.empty()) return false;
  // Any text without '=' is accepted as a path, whatever it names.
  if (trimmed.find(L'=') == std::wstring::npos) return true;  // a bare path
  const std::optional<std::wstring> provider = ado::ConnectionString::Parse(trimmed).Get(L"Provider");
  return provider && (rz::EqualsNoCase(*provider, L"SQLite") || rz::EqualsNoCase(*provider, L"SQLite3"));
}

namespace {

// A size in MB from the connection string, in bytes; `fallback` bytes when
// not given.
int64_t Megabytes(const ado::ConnectionString& cs, const wchar_t* key, int64_t fallback) {
  const std::optional<std::wstring> value = cs.Get(key);
  if (!value) return fallback;
  const std::wstring text = rz::Trim(*value);
  int64_t n = 0;
  // At most seven digits, so the largest value, 9,999,999 MB, is about 1.05e13 bytes and fits
  // int64_t. A non-digit anywhere rejects the value, and the meaningless n is then never used.
  bool ok = !text.empty() && text.size() <= 7;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') ok = false;
    n = n * 10 + (c - L'0');
  }
  if (!ok)
    throw _com_error(E_INVALIDARG, std::wstring(L"The connection string's ") + key +
                                       L" must be a whole number of megabytes.");
  // For example, "Mmap MB=256" gives 268,435,456 bytes.
  return n * 1024 * 1024;
}

// A yes/no value of the connection string; `fallback` when absent.
bool YesNo(const ado::ConnectionString& cs, const wchar_t* key, bool fallback) {
  const std::optional<std::wstring> value = cs.Get(key);
  if (!value) return fallback;
  const std::wstring text = rz::Trim(*value);
  for (const wchar_t* yes : {L"yes", L"true", L"1"})
    if (rz::EqualsNoCase(text, yes)) return true;
  for (const wchar_t* no : {L"no", L"false", L"0"})
    if (rz::EqualsNoCase(text, no)) return false;
  throw _com_error(E_INVALIDARG, std::wstring(L"The connection string's ") + key + L" must be yes or no.");
}

}  // namespace

std::unique_ptr<ado::provider::IConnection> SqliteProvider::Open(const std::wstring& connectionString,
                                                                 const std::wstring& /*user*/,
                                                                 const std::wstring& /*password*/) {
  Settings settings;
  const std::wstring path = DataSourceOf(connectionString);
  if (path.empty()) throw _com_error(E_INVALIDARG, L"The connection string names no Data Source.");
  settings.path = rz::ToUtf8(path);
  settings.memory = path == L":memory:";
  const ado::ConnectionString cs = ado::ConnectionString::Parse(rz::Trim(connectionString));
  // The default 8192 KiB becomes the fallback in bytes (8,388,608) and divides back to 8192.
  // "Cache MB=16" gives 16,384 KiB.
  settings.cacheKiB = Megabytes(cs, L"Cache MB", settings.cacheKiB * 1024) / 1024;
  settings.mmapBytes = Megabytes(cs, L"Mmap MB", settings.mmapBytes);
  bool create = false;
  // Without Mode the file is opened read-write and never created.
  if (const std::optional<std::wstring> mode = cs.Get(L"Mode")) {
    const std::wstring m = rz::Trim(*mode);
    if (rz::EqualsNoCase(m, L"Read"))
      settings.readOnly = true;
    else if (rz::EqualsNoCase(m, L"ReadWriteCreate"))
      create = true;
    else if (!rz::EqualsNoCase(m, L"ReadWrite"))
      throw _com_error(E_INVALIDARG,
                       L"The connection string's Mode must be Read, ReadWrite or ReadWriteCreate.");
  }
  // Without the key, settings.immutable keeps its default, kWhereSafe. "Immutable=yes" also makes
  // the open read-only.
  if (cs.Get(L"Immutable")) {
    if (YesNo(cs, L"Immutable", false)) {
      settings.readOnly = true;
      settings.immutable = rz_sqlite::Immutable::kAlways;
    } else {
      settings.immutable = rz_sqlite::Immutable::kNever;
    }
  }
  // "file:" URIs are left unchecked and handed to SQLite, which parses them since Db opens with
  // SQLITE_OPEN_URI.
  if (!settings.memory && settings.path.rfind("file:", 0) != 0) {
    const rz_sqlite::FileHeader header = rz_sqlite::ReadFileHeader(settings.path);
    const std::wstring path = rz::FromUtf8(settings.path);
    switch (header.kind) {
      // Mode=Read or Immutable=yes (both set readOnly) forbid creating even with ReadWriteCreate.
      case rz_sqlite::FileHeader::kMissing:
        // Only a caller that means to make a database makes one.
        if (!create || settings.readOnly)
          throw _com_error(E_FAIL, L"The database file does not exist: " + path);
        // Db's constructor sees create and puts the new file in WAL mode.
        settings.create = true;
        break;
      case rz_sqlite::FileHeader::kEmpty:
        throw _com_error(E_FAIL, L"The file is empty, not a SQLite database: " + path);
      case rz_sqlite::FileHeader::kNotDatabase:
        throw _com_error(E_FAIL, L"The file is not a SQLite database: " + path);
      case rz_sqlite::FileHeader::kDatabase:
        // A file this process cannot write, or a database in write-ahead-log
        // mode whose folder cannot take the log files, is only read.
        if (::access(settings.path.c_str(), W_OK) != 0 ||
            (header.wal && !rz_sqlite::SidecarsWritable(settings.path)))
          settings.readOnly = true;
        break;
      // These fall through, so SQLite's own open fails and Db's constructor reports its reason.
      case rz_sqlite::FileHeader::kUnreadable:
      case rz_sqlite::FileHeader::kNotRegular:
        break;  // SQLite's own open reports why
    }
  }
  return std::make_unique<SqliteConnection>(std::move(settings));
}

}  // namespace sqlite_provider
