#include "providers/sqlite/SqliteProvider.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "RIZavazo/data/ado/ConnectionString.h"
#include "RIZavazo/data/ado/UpdatePlan.h"
#include "platform/sqlite/SqliteHandle.h"
#include "platform/text/SqlQuote.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"

namespace sqlite_provider {

using ado::provider::ColumnInfo;
using ado::provider::ICursor;
using ado::provider::ParamBinding;

namespace {

std::atomic<uint64_t> g_rowsStepped{0};
std::atomic<uint64_t> g_residentRows{0};
std::atomic<uint64_t> g_residentBytes{0};
std::atomic<uint64_t> g_keyBytes{0};
std::atomic<uint64_t> g_rowsReadByKey{0};

constexpr size_t kBlockRows = 64;       // rows stepped and kept together
constexpr size_t kKeptBlocks = 256;     // blocks a cursor keeps
constexpr size_t kIdleStatements = 32;  // prepared statements kept per SQLite connection
constexpr size_t kIdleConnections = 4;  // SQLite connections kept per pool

HRESULT ResultToHresult(int rc) {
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
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw _com_error(ResultToHresult(rc), message ? sqlite_dialect::EngineErrorText(message) : L"SQLite error");
}

void Exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) ThrowSqlite(db, rc);
}

std::string Quote(const std::wstring& name) { return rz::SqlQuoted(rz::ToUtf8(name), '"'); }

// ------------------------------------------------------------------ values

bool IsDateType(const char* declared) {
  if (!declared) return false;
  std::string t(declared);
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t.find("DATE") != std::string::npos || t.find("TIMESTAMP") != std::string::npos;
}

VARTYPE DeclaredVarType(const char* declared) {
  if (!declared || !*declared) return VT_EMPTY;
  std::string t(declared);
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (IsDateType(declared)) return VT_DATE;
  if (t.find("BIGINT") != std::string::npos) return VT_I8;
  if (t.find("INT") != std::string::npos) return VT_I4;
  if (t.find("BIT") != std::string::npos || t.find("BOOL") != std::string::npos) return VT_BOOL;
  if (t.find("CHAR") != std::string::npos || t.find("TEXT") != std::string::npos ||
      t.find("CLOB") != std::string::npos || t.find("GUID") != std::string::npos ||
      t.find("UNIQUEIDENTIFIER") != std::string::npos)
    return VT_BSTR;
  if (t.find("BLOB") != std::string::npos || t.find("BINARY") != std::string::npos ||
      t.find("IMAGE") != std::string::npos)
    return VT_ARRAY | VT_UI1;
  if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
      t.find("DOUB") != std::string::npos || t.find("NUMERIC") != std::string::npos ||
      t.find("DECIMAL") != std::string::npos || t.find("MONEY") != std::string::npos)
    return VT_R8;
  return VT_EMPTY;
}

_variant_t ReadValue(sqlite3_stmt* stmt, int column, bool isDate) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      return _variant_t::Null();
    case SQLITE_INTEGER: {
      const sqlite3_int64 v = sqlite3_column_int64(stmt, column);
      if (isDate) return _variant_t::Date(static_cast<double>(v));
      return _variant_t(static_cast<long>(v));
    }
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(stmt, column);
      if (isDate) return _variant_t::Date(v);
      return _variant_t(v);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const int bytes = sqlite3_column_bytes(stmt, column);
      std::wstring value = rz::FromUtf8(std::string_view(text ? text : "", static_cast<size_t>(bytes)));
      if (isDate) {
        COleDateTime date;
        if (date.ParseDateTime(value)) return _variant_t(date);
      }
      return _variant_t(std::move(value));
    }
    default: {
      const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
      const int bytes = sqlite3_column_bytes(stmt, column);
      return _variant_t(std::vector<uint8_t>(data, data + bytes));
    }
  }
}

void BindText(sqlite3_stmt* stmt, int index, const std::wstring& text) {
  const std::string utf8 = rz::ToUtf8(text);
  sqlite3_bind_text64(stmt, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Binds a value by its own variant type.
int BindVariant(sqlite3_stmt* stmt, int index, const _variant_t& v) {
  switch (v.vt()) {
    case VT_EMPTY:
    case VT_NULL:
      return sqlite3_bind_null(stmt, index);
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_BOOL:
      return sqlite3_bind_int64(stmt, index, v.ToInt64());
    case VT_R4:
    case VT_R8:
    case VT_CY:
      return sqlite3_bind_double(stmt, index, v.ToDouble());
    case VT_DATE:
      BindText(stmt, index, COleDateTime(v.date()).ToIsoString());
      return SQLITE_OK;
    case VT_ARRAY | VT_UI1:
      return sqlite3_bind_blob64(stmt, index, v.bytes().data(), v.bytes().size(), SQLITE_TRANSIENT);
    default:
      BindText(stmt, index, v.ToString());
      return SQLITE_OK;
  }
}

// Binds a parameter; the seam has given it its declared type already
// (ParamBinding), so it binds by its own variant type.
void BindParameter(sqlite3* db, sqlite3_stmt* stmt, int index, const ParamBinding& p) {
  const int rc = BindVariant(stmt, index, p.value);
  if (rc != SQLITE_OK) ThrowSqlite(db, rc);
}

// ------------------------------------------------------- SQLite connections

struct Settings {
  std::string path;  // UTF-8
  bool memory = false;
  bool readOnly = false;        // the file is opened without writing
  bool create = false;          // the next open creates the file, in WAL mode
  int64_t cacheKiB = 8 * 1024;  // page cache of each SQLite connection
  int64_t mmapBytes = 0;        // memory-mapped I/O: off unless asked for
};

// One SQLite connection and its idle prepared statements.
class Db {
 public:
  explicit Db(const Settings& settings) {
    int flags = SQLITE_OPEN_URI;
    if (settings.readOnly)
      flags |= SQLITE_OPEN_READONLY;
    else
      flags |= SQLITE_OPEN_READWRITE | (settings.create || settings.memory ? SQLITE_OPEN_CREATE : 0);
    try {
      m_db = rz_sqlite::Open(settings.path, flags).release();
    } catch (const rz_sqlite::Error& e) {
      throw _com_error(E_FAIL, rz::FromUtf8(e.what()));
    }
    try {
      sqlite3_extended_result_codes(m_db, 1);
      sqlite3_busy_timeout(m_db, 5000);
      // Only a database this provider creates is put in WAL mode; an existing
      // file keeps the journal mode it has.
      if (settings.create && !settings.memory) Exec(m_db, "PRAGMA journal_mode=WAL");
      const std::string tuning = "PRAGMA cache_size=-" + std::to_string(settings.cacheKiB) +
                                 ";PRAGMA mmap_size=" + std::to_string(settings.mmapBytes);
      Exec(m_db, tuning.c_str());
      sqlite_dialect::RegisterFunctions(m_db);
    } catch (...) {
      sqlite3_close_v2(m_db);
      throw;
    }
  }
  ~Db() {
    for (auto& entry : m_idle)
      for (sqlite3_stmt* s : entry.second) sqlite3_finalize(s);
    sqlite3_close_v2(m_db);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* handle() const { return m_db; }

  // A prepared statement of `sql`, reused when one is idle; the caller
  // returns it with Return.
  sqlite3_stmt* Checkout(const std::string& sql) {
    auto it = m_idle.find(sql);
    if (it != m_idle.end() && !it->second.empty()) {
      sqlite3_stmt* s = it->second.back();
      it->second.pop_back();
      --m_idleCount;
      return s;
    }
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(s);
      ThrowSqlite(m_db, rc);
    }
    if (!s) throw _com_error(DB_E_ERRORSINCOMMAND, L"The command text holds no statement.");
    return s;
  }
  void Return(sqlite3_stmt* s) {
    if (!s) return;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (m_idleCount >= kIdleStatements) {
      sqlite3_finalize(s);
      return;
    }
    m_idle[sqlite3_sql(s)].push_back(s);
    ++m_idleCount;
  }

 private:
  sqlite3* m_db = nullptr;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> m_idle;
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

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(Settings settings) : m_settings(std::move(settings)) {
    // Open one connection now, so that a bad path fails at Open.
    auto first = std::make_unique<Db>(m_settings);
    m_settings.create = false;  // later connections open the file made now
    if (m_settings.memory)
      m_shared = std::move(first);
    else
      m_idle.push_back(std::move(first));
  }

  bool memory() const { return m_settings.memory; }
  bool InTransaction() const { return m_inTransaction; }

  // An explicit transaction: while it is open every execution runs on its
  // one connection, inside it. That connection is kept apart from the idle
  // ones (cursors opened inside the transaction may still use it after the
  // end) and serves every later transaction.
  void Begin() {
    if (m_inTransaction) throw _com_error(E_FAIL, L"A transaction is already open on this connection.");
    if (!m_shared && !m_transactionDb) m_transactionDb = std::make_unique<Db>(m_settings);
    Exec(TransactionDb()->handle(), "BEGIN IMMEDIATE");
    m_inTransaction = true;
  }
  void End(bool commit) {
    if (!m_inTransaction) throw _com_error(E_FAIL, L"No transaction is open on this connection.");
    if (!commit) m_inTransaction = false;  // a failing rollback leaves nothing to end either
    Exec(TransactionDb()->handle(), commit ? "COMMIT" : "ROLLBACK");
    m_inTransaction = false;
  }

  // A connection for one execution: the open snapshot scope's, unless the
  // lease is for writing.
  Lease Acquire(bool write = false) {
    Lease lease;
    lease.pool = shared_from_this();
    if (m_shared || m_inTransaction) {
      lease.db = TransactionDb();
      return lease;
    }
    if (m_snapshot && !write) {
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
    if (!lease.owned) lease.owned = std::make_unique<Db>(m_settings);
    lease.db = lease.owned.get();
    return lease;
  }

  // Opens a read transaction that the executions until EndSnapshot share;
  // its snapshot is taken at once.
  void BeginSnapshot() {
    if (m_shared || m_snapshot) return;  // one connection anyway, or a scope already open
    Lease lease = Acquire(true);
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->db = std::move(lease.owned);
    Exec(snapshot->db->handle(), "BEGIN; SELECT count(*) FROM sqlite_master");
    snapshot->pool = shared_from_this();
    m_snapshot = std::move(snapshot);
  }
  void EndSnapshot() { m_snapshot.reset(); }
  // After a write in the scope: a snapshot no open result reads yet moves on
  // to include it.
  void RenewSnapshot() {
    if (!m_snapshot || m_snapshot.use_count() != 1) return;
    sqlite3* db = m_snapshot->db->handle();
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    Exec(db, "BEGIN; SELECT count(*) FROM sqlite_master");
  }

  void Release(std::unique_ptr<Db> db) {
    if (!sqlite3_get_autocommit(db->handle())) return;  // never pool a connection inside a transaction
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_idle.size() < kIdleConnections) m_idle.push_back(std::move(db));
  }

 private:
  Db* TransactionDb() const { return m_shared ? m_shared.get() : m_transactionDb.get(); }

  Settings m_settings;
  std::unique_ptr<Db> m_shared;  // memory mode
  std::unique_ptr<Db> m_transactionDb;
  bool m_inTransaction = false;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<Db>> m_idle;
  std::shared_ptr<Snapshot> m_snapshot;
};

Lease::~Lease() {
  if (owned && pool) pool->Release(std::move(owned));
}

Snapshot::~Snapshot() {
  if (!db) return;
  if (!sqlite3_get_autocommit(db->handle()) &&
      sqlite3_exec(db->handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  if (pool) pool->Release(std::move(db));
}

// Binds the statement's share of the batch parameters.
void BindShare(Db& db, sqlite3_stmt* stmt, const std::vector<ParamBinding>& params, int first) {
  const int markers = sqlite3_bind_parameter_count(stmt);
  for (int j = 0; j < markers; ++j) {
    const size_t index = static_cast<size_t>(first + j);
    if (index >= params.size())
      throw _com_error(DB_E_ERRORSINCOMMAND, L"No value given for one or more required parameters.");
    BindParameter(db.handle(), stmt, j + 1, params[index]);
  }
}

// ------------------------------------------------------------------ keyset

// The keys of the rows a cursor has stepped, in row order, in as few bytes as
// their form allows: 8 a row for integer keys, 16 for GUID text in its
// registry form ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case), the
// text itself otherwise.
class KeySet {
 public:
  size_t size() const { return m_size; }
  size_t bytes() const {
    return m_integers.capacity() * sizeof(int64_t) + m_guids.capacity() + m_text.capacity() +
           m_ends.capacity() * sizeof(uint64_t);
  }

  // Appends the key in column `col` of the statement's current row; false
  // when the value cannot serve as a key (NULL, a real, a blob, or not of
  // the storage class of the first key).
  bool Append(sqlite3_stmt* stmt, int col) {
    const int type = sqlite3_column_type(stmt, col);
    if (m_kind == Kind::kNone)
      m_kind = type == SQLITE_INTEGER ? Kind::kInteger : type == SQLITE_TEXT ? Kind::kGuid : Kind::kNone;
    if (m_kind == Kind::kInteger) {
      if (type != SQLITE_INTEGER) return false;
      m_integers.push_back(sqlite3_column_int64(stmt, col));
    } else if (m_kind == Kind::kGuid || m_kind == Kind::kText) {
      if (type != SQLITE_TEXT) return false;
      const std::string_view text = ColumnText(stmt, col);
      uint8_t guid[16];
      if (m_kind == Kind::kGuid && !ParseGuid(text, guid)) ToText();
      if (m_kind == Kind::kGuid) {
        m_guids.insert(m_guids.end(), guid, guid + 16);
      } else {
        m_text.append(text);
        m_ends.push_back(m_text.size());
      }
    } else {
      return false;
    }
    ++m_size;
    return true;
  }

  // Binds the key of `row` to parameter `index`.
  int Bind(sqlite3_stmt* stmt, int index, size_t row) const {
    switch (m_kind) {
      case Kind::kInteger:
        return sqlite3_bind_int64(stmt, index, m_integers[row]);
      case Kind::kGuid: {
        const std::string text = GuidText(&m_guids[row * 16]);
        return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
      case Kind::kText: {
        const std::string_view text = TextAt(row);
        return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      default:
        return sqlite3_bind_null(stmt, index);
    }
  }

  // The row in [start, start + n) whose key column `col` of the statement's
  // row holds; start + n when none does.
  size_t Locate(sqlite3_stmt* stmt, int col, size_t start, size_t n) const {
    const int type = sqlite3_column_type(stmt, col);
    if (m_kind == Kind::kInteger) {
      if (type != SQLITE_INTEGER) return start + n;
      const int64_t v = sqlite3_column_int64(stmt, col);
      for (size_t row = start; row < start + n; ++row)
        if (m_integers[row] == v) return row;
    } else if (m_kind == Kind::kGuid) {
      uint8_t guid[16];
      if (type != SQLITE_TEXT || !ParseGuid(ColumnText(stmt, col), guid)) return start + n;
      for (size_t row = start; row < start + n; ++row)
        if (std::memcmp(guid, &m_guids[row * 16], 16) == 0) return row;
    } else if (m_kind == Kind::kText) {
      if (type != SQLITE_TEXT) return start + n;
      const std::string_view text = ColumnText(stmt, col);
      for (size_t row = start; row < start + n; ++row)
        if (TextAt(row) == text) return row;
    }
    return start + n;
  }

  // A value as Recordset::Find compares it with keys of this set (a GUID by
  // its digits, a number by its value); nothing when the set cannot say.
  std::optional<std::vector<uint8_t>> Probe(const _variant_t& value) const {
    std::vector<uint8_t> probe;
    if (m_kind == Kind::kGuid && value.vt() == VT_BSTR) {
      std::wstring text = rz::Trim(value.bstrVal());
      if (text.size() == 36) text = L"{" + text + L"}";
      probe.resize(16);
      if (!ParseGuid(rz::ToUtf8(rz::ToUpper(text)), probe.data())) return std::nullopt;
      return probe;
    }
    if (m_kind == Kind::kInteger && (value.vt() == VT_R8 || value.vt() == VT_I4 || value.vt() == VT_I8)) {
      const double d = value.ToDouble();
      if (!(d >= -9.2e18 && d <= 9.2e18) || d != static_cast<double>(static_cast<int64_t>(d)))
        return std::nullopt;
      const int64_t v = static_cast<int64_t>(d);
      probe.resize(sizeof v);
      std::memcpy(probe.data(), &v, sizeof v);
      return probe;
    }
    return std::nullopt;
  }

  // The first row in [from, size()) whose key is the probe's.
  std::optional<size_t> Find(const std::vector<uint8_t>& probe, size_t from) const {
    for (size_t row = from; row < m_size; ++row)
      if (Matches(probe, row)) return row;
    return std::nullopt;
  }
  bool Matches(const std::vector<uint8_t>& probe, size_t row) const {
    if (m_kind == Kind::kGuid) return std::equal(probe.begin(), probe.end(), &m_guids[row * 16]);
    int64_t v;
    std::memcpy(&v, probe.data(), sizeof v);
    return m_integers[row] == v;
  }

 private:
  enum class Kind { kNone, kInteger, kGuid, kText };

  static std::string_view ColumnText(sqlite3_stmt* stmt, int col) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return {text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col))};
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // The registry form with upper-case digits only, so that GuidText gives
  // back the very bytes stored.
  static bool ParseGuid(std::string_view text, uint8_t* out) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    size_t n = 0;
    for (size_t i = 1; i < 37;) {
      if (i == 9 || i == 14 || i == 19 || i == 24) {
        if (text[i] != '-') return false;
        ++i;
        continue;
      }
      const int hi = Hex(text[i]), lo = Hex(text[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out[n++] = static_cast<uint8_t>(hi << 4 | lo);
      i += 2;
    }
    return n == 16;
  }
  static std::string GuidText(const uint8_t* guid) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "{";
    for (size_t i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
      text.push_back(kDigits[guid[i] >> 4]);
      text.push_back(kDigits[guid[i] & 15]);
    }
    text.push_back('}');
    return text;
  }

  std::string_view TextAt(size_t row) const {
    const size_t begin = row ? m_ends[row - 1] : 0;
    return std::string_view(m_text).substr(begin, m_ends[row] - begin);
  }

  // A key that is not a GUID in the compact form: every key becomes text.
  void ToText() {
    for (size_t row = 0; row < m_size; ++row) {
      m_text += GuidText(&m_guids[row * 16]);
      m_ends.push_back(m_text.size());
    }
    std::vector<uint8_t>().swap(m_guids);
    m_kind = Kind::kText;
  }

  Kind m_kind = Kind::kNone;
  size_t m_size = 0;
  std::vector<int64_t> m_integers;
  std::vector<uint8_t> m_guids;  // 16 bytes a row
  std::string m_text;            // kText: the keys one after another
  std::vector<uint64_t> m_ends;  // kText: where each key ends in m_text
};

// ------------------------------------------------------------------ cursor

class SqliteCursor : public ICursor {
 public:
  SqliteCursor(Lease lease, sqlite3_stmt* stmt, std::vector<ParamBinding> params, bool transaction,
               bool updatable)
      : m_lease(std::move(lease)),
        m_stmt(stmt),
        m_params(std::move(params)),
        m_transaction(transaction),
        m_updatable(updatable) {
    const int n = sqlite3_column_count(stmt);
    sqlite3* db = m_lease.db->handle();
    for (int i = 0; i < n; ++i) {
      ColumnInfo info;
      const char* name = sqlite3_column_name(stmt, i);
      info.name = rz::FromUtf8(name ? name : "");
      const char* table = sqlite3_column_table_name(stmt, i);
      const char* origin = sqlite3_column_origin_name(stmt, i);
      const char* database = sqlite3_column_database_name(stmt, i);
      const char* declared = sqlite3_column_decltype(stmt, i);
      if (table) info.baseTable = rz::FromUtf8(table);
      if (origin) info.baseColumn = rz::FromUtf8(origin);
      info.declaredType = DeclaredVarType(declared);
      if (table && origin) {
        int primaryKey = 0;
        if (sqlite3_table_column_metadata(db, database, table, origin, nullptr, nullptr, nullptr, &primaryKey,
                                          nullptr) == SQLITE_OK)
          info.isKey = primaryKey != 0;
      }
      m_columns.push_back(std::move(info));
      m_databases.push_back(database ? database : "main");
      m_isDate.push_back(IsDateType(declared));
    }
    ChooseKey();
  }

  ~SqliteCursor() override {
    for (const auto& entry : m_blocks) Release(entry.second);
    g_keyBytes.fetch_sub(m_keyBytesShown, std::memory_order_relaxed);
    m_lease.db->Return(m_stmt);
    if (m_transaction) {
      sqlite3* db = m_lease.db->handle();
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

  size_t ColumnCount() const override { return m_columns.size(); }
  const ColumnInfo& Column(size_t index) const override { return m_columns.at(index); }

  size_t Fetch(size_t first, size_t count, std::vector<_variant_t>& out) override {
    const size_t cols = m_columns.size();
    size_t delivered = 0;
    while (delivered < count) {
      const size_t row = first + delivered;
      if (m_countKnown && row >= m_count) break;
      const Block* block = GetBlock(row / kBlockRows);
      const size_t offset = row % kBlockRows;
      if (!block || offset >= block->rows) break;
      const size_t n = std::min(count - delivered, block->rows - offset);
      for (size_t r = offset; r < offset + n; ++r) {
        const size_t at = out.size();
        out.insert(out.end(), block->values.begin() + static_cast<std::ptrdiff_t>(r * cols),
                   block->values.begin() + static_cast<std::ptrdiff_t>((r + 1) * cols));
        if (!m_changes.empty()) {
          auto changed = m_changes.find(row - offset + r);
          if (changed != m_changes.end())
            for (const auto& c : changed->second) out[at + c.first] = c.second;
        }
      }
      delivered += n;
    }
    return delivered;
  }

  size_t RowCount() override {
    if (m_countKnown) return m_count;
    Db& db = *m_lease.db;
    const std::string sql = std::string("SELECT count(*) FROM (") + sqlite3_sql(m_stmt) + "\n)";
    sqlite3_stmt* counter = nullptr;
    size_t count = 0;
    try {
      counter = db.Checkout(sql);
    } catch (const _com_error&) {
      counter = nullptr;  // not a plain query: count by stepping a copy below
    }
    try {
      if (counter) {
        BindShare(db, counter, m_params, 0);
        const int rc = sqlite3_step(counter);
        if (rc != SQLITE_ROW) ThrowSqlite(db.handle(), rc);
        count = static_cast<size_t>(sqlite3_column_int64(counter, 0));
      } else {
        counter = db.Checkout(sqlite3_sql(m_stmt));
        BindShare(db, counter, m_params, 0);
        int rc;
        while ((rc = sqlite3_step(counter)) == SQLITE_ROW) ++count;
        if (rc != SQLITE_DONE) ThrowSqlite(db.handle(), rc);
      }
    } catch (...) {
      db.Return(counter);
      throw;
    }
    db.Return(counter);
    m_count = count;
    m_countKnown = true;
    return count;
  }

  void Update(size_t row, const std::vector<std::pair<size_t, _variant_t>>& changes) override {
    if (!m_updatable) ado::provider::errors::NotUpdatable();
    if (changes.empty()) return;
    std::vector<_variant_t> original;
    if (Fetch(row, 1, original) != 1) ado::provider::errors::NoCurrentRecord();
    std::vector<std::wstring> qualifiers;
    for (const std::string& database : m_databases) qualifiers.push_back(rz::FromUtf8(database));
    const std::vector<ado::provider::TableUpdate> plan =
        ado::provider::PlanUpdate(m_columns, qualifiers, changes, original);
    Lease writer = m_lease.pool->Acquire(true);
    Db& db = *writer.db;
    Exec(db.handle(), "SAVEPOINT rz_update");
    try {
      for (const ado::provider::TableUpdate& update : plan) WriteTable(db, update, changes, original);
      Exec(db.handle(), "RELEASE rz_update");
    } catch (...) {
      sqlite3_exec(db.handle(), "ROLLBACK TO rz_update", nullptr, nullptr, nullptr);
      sqlite3_exec(db.handle(), "RELEASE rz_update", nullptr, nullptr, nullptr);
      throw;
    }
    auto& shown = m_changes[row];
    for (const auto& change : changes) shown[change.first] = change.second;
  }

  FindStatus FindEqual(size_t column, const _variant_t& value, size_t from, size_t* row) override {
    if (!m_keysOn || static_cast<int>(column) != m_keyColumn || m_next != m_keys.size() || !m_changes.empty())
      return FindStatus::kUnsupported;
    const std::optional<std::vector<uint8_t>> probe = m_keys.Probe(value);
    if (!probe) return FindStatus::kUnsupported;
    if (const std::optional<size_t> found = m_keys.Find(*probe, from)) {
      *row = *found;
      return FindStatus::kFound;
    }
    // Step on keeping only the keys of the rows passed.
    FindStatus status = FindStatus::kNotFound;
    while (Step()) {
      if (!m_keysOn) {
        status = FindStatus::kUnsupported;
        break;
      }
      const size_t stepped = m_next - 1;
      if (stepped >= from && m_keys.Matches(*probe, stepped)) {
        *row = stepped;
        status = FindStatus::kFound;
        break;
      }
    }
    ShowKeyBytes();
    return status;
  }

 private:
  struct Block {
    size_t rows = 0;
    size_t bytes = 0;  // estimate of the memory the values hold
    std::vector<_variant_t> values;
    std::list<size_t>::iterator lru;
  };

  static void Release(const Block& block) {
    g_residentRows.fetch_sub(block.rows, std::memory_order_relaxed);
    g_residentBytes.fetch_sub(block.bytes, std::memory_order_relaxed);
  }

  // Runs one UPDATE of the plan.
  void WriteTable(Db& db, const ado::provider::TableUpdate& update,
                  const std::vector<std::pair<size_t, _variant_t>>& changes,
                  const std::vector<_variant_t>& original) {
    std::string sql = "UPDATE " + Quote(update.qualifier) + "." + Quote(update.table) + " SET ";
    for (size_t k = 0; k < update.set.size(); ++k)
      sql += (k ? ", " : "") + Quote(m_columns[update.set[k]].baseColumn) + " = ?";
    sql += " WHERE ";
    for (size_t k = 0; k < update.where.size(); ++k)
      sql += (k ? " AND " : "") + Quote(m_columns[update.where[k]].baseColumn) + " IS ?";
    sqlite3_stmt* stmt = db.Checkout(sql);
    int rc = SQLITE_OK;
    try {
      int index = 1;
      for (size_t column : update.set)
        if ((rc = BindVariant(stmt, index++, ado::provider::NewValue(changes, column))) != SQLITE_OK)
          ThrowSqlite(db.handle(), rc);
      for (size_t column : update.where)
        if ((rc = BindVariant(stmt, index++, original[column])) != SQLITE_OK) ThrowSqlite(db.handle(), rc);
      rc = sqlite3_step(stmt);
      if (rc != SQLITE_DONE) ThrowSqlite(db.handle(), rc);
    } catch (...) {
      db.Return(stmt);
      throw;
    }
    db.Return(stmt);
    ado::provider::CheckOneRowChanged(sqlite3_changes(db.handle()));
  }

  // The block of rows [index * kBlockRows, ...), read on first need; null when
  // it starts past the end.
  const Block* GetBlock(size_t index) {
    auto found = m_blocks.find(index);
    if (found != m_blocks.end()) {
      m_lru.splice(m_lru.begin(), m_lru, found->second.lru);
      return &found->second;
    }
    const size_t start = index * kBlockRows;
    if (m_countKnown && start >= m_count) return nullptr;
    if (m_next > start && m_keyReads && start < m_keys.size()) {
      Block block;
      if (ReadByKeys(start, block)) {
        // A block that reaches past the rows passed (a search stopped inside
        // it) goes on by stepping.
        const size_t cols = m_columns.size();
        while (block.rows < kBlockRows && m_next == start + block.rows && Step()) {
          for (size_t c = 0; c < cols; ++c)
            block.values.push_back(ReadValue(m_stmt, static_cast<int>(c), m_isDate[c]));
          ++block.rows;
        }
        ShowKeyBytes();
        return Keep(index, std::move(block));
      }
      m_keyReads = false;  // keys that do not single out rows: re-run from now on
    }
    if (m_done && m_next <= start) return nullptr;
    if (m_next > start) {
      // Go back: re-run the statement in the same transaction (same snapshot).
      sqlite3_reset(m_stmt);
      m_next = 0;
      m_done = false;
    }
    while (m_next < start) {
      if (!Step()) return nullptr;
    }
    Block block;
    const size_t cols = m_columns.size();
    block.values.reserve(kBlockRows * cols);
    while (block.rows < kBlockRows && Step()) {
      for (size_t c = 0; c < cols; ++c)
        block.values.push_back(ReadValue(m_stmt, static_cast<int>(c), m_isDate[c]));
      ++block.rows;
    }
    ShowKeyBytes();
    if (block.rows == 0) return nullptr;
    return Keep(index, std::move(block));
  }

  // Keeps a block read, dropping the least recently used one beyond the limit.
  const Block* Keep(size_t index, Block block) {
    block.bytes = block.values.capacity() * sizeof(_variant_t);
    for (const _variant_t& v : block.values)
      block.bytes += v.bstrVal().capacity() * sizeof(wchar_t) + v.bytes().capacity();
    g_residentRows.fetch_add(block.rows, std::memory_order_relaxed);
    g_residentBytes.fetch_add(block.bytes, std::memory_order_relaxed);
    if (m_blocks.size() >= kKeptBlocks) {
      const auto oldest = m_blocks.find(m_lru.back());
      Release(oldest->second);
      m_blocks.erase(oldest);
      m_lru.pop_back();
    }
    m_lru.push_front(index);
    block.lru = m_lru.begin();
    return &m_blocks.emplace(index, std::move(block)).first->second;
  }

  // Chooses the key the cursor remembers of each row it passes: a result
  // column that is by itself the primary key of its base table, under a name
  // no other result column has. Rows are read back by key only where the
  // read is a search by that key (no scan, no materialized subquery).
  void ChooseKey() {
    sqlite3* db = m_lease.db->handle();
    for (size_t i = 0; i < m_columns.size() && m_keyColumn < 0; ++i) {
      const ColumnInfo& c = m_columns[i];
      if (!c.isKey || c.name.empty()) continue;
      bool unique = true;
      for (size_t j = 0; j < m_columns.size(); ++j)
        if (j != i && rz::EqualsNoCase(m_columns[j].name, c.name)) unique = false;
      if (unique && PrimaryKeyWidth(db, m_databases[i], c.baseTable) == 1) m_keyColumn = static_cast<int>(i);
    }
    if (m_keyColumn < 0) return;
    m_keysOn = true;
    m_keySql = std::string("SELECT * FROM (\n") + sqlite3_sql(m_stmt) + "\n) WHERE " +
               Quote(m_columns[static_cast<size_t>(m_keyColumn)].name) + " IN (";
    for (size_t k = 0; k < kBlockRows; ++k) m_keySql += k ? ",?" : "?";
    m_keySql += ")";
    m_keyReads = SearchesByKey(db, m_keySql);
  }

  // The number of primary key columns of a table; 0 when unknown.
  static int PrimaryKeyWidth(sqlite3* db, const std::string& database, const std::wstring& table) {
    try {
      rz_sqlite::Statement info(
          db, "PRAGMA " + Quote(rz::FromUtf8(database)) + ".table_info(" + Quote(table) + ")");
      int width = 0;
      while (info.Step())
        if (info.Int(5) > 0) ++width;
      return width;
    } catch (const rz_sqlite::Error&) {
      return 0;
    }
  }

  // True when SQLite's plan for the read by key only searches: no table or
  // subquery is scanned or materialized, so a read costs a few lookups a row.
  static bool SearchesByKey(sqlite3* db, const std::string& sql) {
    try {
      rz_sqlite::Statement plan(db, "EXPLAIN QUERY PLAN " + sql);
      bool searches = true;
      while (plan.Step()) {
        const std::string d = plan.Text(3);
        if (d.starts_with("SCAN") || d.starts_with("MATERIALIZE") || d.find("AUTOMATIC") != std::string::npos)
          searches = false;
      }
      return searches;
    } catch (const rz_sqlite::Error&) {
      return false;
    }
  }

  // Reads the passed rows [start, start + 64) (fewer at the end of the known
  // keys) by their keys into `block`; false when the keys do not single out
  // one row each, and the rows must be read by stepping instead.
  bool ReadByKeys(size_t start, Block& block) {
    const size_t n = std::min(kBlockRows, m_keys.size() - start);
    const size_t cols = m_columns.size();
    Db& db = *m_lease.db;
    sqlite3_stmt* stmt = db.Checkout(m_keySql);
    bool ok = static_cast<size_t>(sqlite3_column_count(stmt)) == cols;
    size_t got = 0;
    try {
      const int own = sqlite3_bind_parameter_count(m_stmt);
      for (int j = 0; j < own; ++j) {
        if (static_cast<size_t>(j) >= m_params.size())
          throw _com_error(DB_E_ERRORSINCOMMAND, L"No value given for one or more required parameters.");
        BindParameter(db.handle(), stmt, j + 1, m_params[static_cast<size_t>(j)]);
      }
      for (size_t k = 0; k < kBlockRows; ++k) {
        const int index = own + 1 + static_cast<int>(k);
        const int rc = k < n ? m_keys.Bind(stmt, index, start + k) : sqlite3_bind_null(stmt, index);
        if (rc != SQLITE_OK) ThrowSqlite(db.handle(), rc);
      }
      block.values.assign(n * cols, _variant_t());
      std::vector<bool> filled(n, false);
      int rc = SQLITE_OK;
      while (ok && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const size_t k = m_keys.Locate(stmt, m_keyColumn, start, n) - start;
        if (k == n || filled[k]) {
          ok = false;  // a key that two rows share, or a row not asked for
          break;
        }
        filled[k] = true;
        ++got;
        for (size_t c = 0; c < cols; ++c)
          block.values[k * cols + c] = ReadValue(stmt, static_cast<int>(c), m_isDate[c]);
      }
      if (ok && rc != SQLITE_DONE) ThrowSqlite(db.handle(), rc);
    } catch (...) {
      db.Return(stmt);
      throw;
    }
    db.Return(stmt);
    if (!ok || got != n) return false;
    block.rows = n;
    g_rowsReadByKey.fetch_add(n, std::memory_order_relaxed);
    return true;
  }

  // Publishes the keyset's memory to the provider's counters.
  void ShowKeyBytes() {
    const size_t bytes = m_keys.bytes();
    if (bytes == m_keyBytesShown) return;
    if (bytes > m_keyBytesShown)
      g_keyBytes.fetch_add(bytes - m_keyBytesShown, std::memory_order_relaxed);
    else
      g_keyBytes.fetch_sub(m_keyBytesShown - bytes, std::memory_order_relaxed);
    m_keyBytesShown = bytes;
  }

  // Steps one row; false at the end. The row read is row m_next - 1.
  bool Step() {
    if (m_done) return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
      if (m_keysOn && m_next == m_keys.size() && !m_keys.Append(m_stmt, m_keyColumn)) {
        m_keysOn = m_keyReads = false;  // a row without a usable key: no keyset for this result
        m_keys = KeySet();
      }
      ++m_next;
      g_rowsStepped.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (rc != SQLITE_DONE) {
      const HRESULT hr = ResultToHresult(rc);
      std::wstring message = rz::FromUtf8(sqlite3_errmsg(m_lease.db->handle()));
      sqlite3_reset(m_stmt);
      m_next = 0;
      throw _com_error(hr, message);
    }
    m_done = true;
    m_count = m_next;
    m_countKnown = true;
    return false;
  }

  Lease m_lease;
  sqlite3_stmt* m_stmt;
  std::vector<ParamBinding> m_params;  // this statement's parameters, from its first marker
  bool m_transaction;
  bool m_updatable;
  std::vector<ColumnInfo> m_columns;
  std::vector<std::string> m_databases;
  std::vector<bool> m_isDate;

  size_t m_next = 0;  // rows stepped since the statement last started
  bool m_done = false;
  bool m_countKnown = false;
  size_t m_count = 0;
  std::unordered_map<size_t, Block> m_blocks;
  std::list<size_t> m_lru;
  std::unordered_map<size_t, std::unordered_map<size_t, _variant_t>> m_changes;  // row -> column -> value

  // Keyset: the key of every row stepped, from row 0 (see ChooseKey).
  int m_keyColumn = -1;
  bool m_keysOn = false;    // keys are recorded while stepping
  bool m_keyReads = false;  // passed rows are read back by key
  std::string m_keySql;
  KeySet m_keys;
  size_t m_keyBytesShown = 0;
};

// --------------------------------------------------------------- statement

// True when a translated statement may write the database file (anything
// but a read or a write of temporary tables); unknown forms count as writes.
bool WritesFile(const std::wstring& sql) {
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
    const std::shared_ptr<Pool> pool = m_pool.lock();
    if (!pool) throw _com_error(adErrObjectClosed, L"Operation is not allowed when the object is closed.");
    Lease lease = pool->Acquire();
    const std::vector<sqlite_dialect::Statement> statements =
        sqlite_dialect::Translate(m_sql, lease.db->handle());
    // A snapshot scope only reads: what writes the file runs on a connection of its own.
    bool renew = false;
    if (lease.snapshot &&
        std::any_of(statements.begin(), statements.end(),
                    [](const sqlite_dialect::Statement& st) { return WritesFile(st.sql); })) {
      lease = pool->Acquire(true);
      renew = true;
    }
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
    std::wstring translated;
    for (const auto& s : statements) {
      if (!translated.empty()) translated += L";\n";
      translated += s.sql;
    }
    ado::provider::NotifyStatement(m_sql, translated);
    if (statements.empty()) {
      if (rowsAffected) *rowsAffected = -1;
      return nullptr;
    }

    const sqlite3_int64 changesBefore = sqlite3_total_changes64(db.handle());
    bool wrote = false;
    for (size_t i = 0; i < statements.size(); ++i) {
      sqlite3_stmt* stmt = db.Checkout(rz::ToUtf8(statements[i].sql));
      const bool last = i + 1 == statements.size();
      try {
        BindShare(db, stmt, params, statements[i].firstParameter);
        if (last && sqlite3_column_count(stmt) > 0) {
          // The result: read lazily by its cursor, in a read transaction of its own.
          std::vector<ParamBinding> share;
          for (size_t k = static_cast<size_t>(statements[i].firstParameter); k < params.size(); ++k)
            share.push_back(params[k]);
          // Inside an explicit transaction, or a scope's snapshot, the
          // statement reads within the transaction already open.
          const bool transaction = !pool->memory() && !pool->InTransaction() && !lease.snapshot;
          if (transaction) Exec(db.handle(), "BEGIN");
          if (rowsAffected) *rowsAffected = -1;
          return std::make_unique<SqliteCursor>(std::move(lease), stmt, std::move(share), transaction,
                                                updatable);
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) ThrowSqlite(db.handle(), rc);
        if (!sqlite3_stmt_readonly(stmt)) wrote = true;
      } catch (...) {
        db.Return(stmt);
        throw;
      }
      db.Return(stmt);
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
    m_capabilities.stableSnapshot = !m_pool->memory();
    m_capabilities.transactions = true;
    m_capabilities.keysetCursors = true;
    m_capabilities.snapshotScopes = true;
  }
  ~SqliteConnection() override { m_pool->EndSnapshot(); }
  void BeginTransaction() override { m_pool->Begin(); }
  void CommitTransaction() override { m_pool->End(true); }
  void RollbackTransaction() override { m_pool->End(false); }
  void BeginSnapshot() override { m_pool->BeginSnapshot(); }
  void EndSnapshot() override { m_pool->EndSnapshot(); }
  std::unique_ptr<ado::provider::IStatement> Prepare(const std::wstring& sql) override {
    return std::make_unique<SqliteStatement>(m_pool, sql);
  }
  const ado::provider::Capabilities& GetCapabilities() const override { return m_capabilities; }

 private:
  std::shared_ptr<Pool> m_pool;
  ado::provider::Capabilities m_capabilities;
};

struct Registration {
  Registration() { ado::provider::RegisterProvider(std::make_shared<SqliteProvider>()); }
} g_registration;

}  // namespace

uint64_t RowsStepped() { return g_rowsStepped.load(std::memory_order_relaxed); }
uint64_t ResidentRows() { return g_residentRows.load(std::memory_order_relaxed); }
uint64_t ResidentBytes() { return g_residentBytes.load(std::memory_order_relaxed); }
uint64_t KeyBytes() { return g_keyBytes.load(std::memory_order_relaxed); }
uint64_t RowsReadByKey() { return g_rowsReadByKey.load(std::memory_order_relaxed); }

std::wstring DataSourceOf(const std::wstring& connectionString) {
  const std::wstring trimmed = rz::Trim(connectionString);
  if (trimmed.find(L'=') == std::wstring::npos) return trimmed;
  const ado::ConnectionString cs = ado::ConnectionString::Parse(trimmed);
  for (const wchar_t* key : {L"Data Source", L"DataSource", L"Database"})
    if (auto value = cs.Get(key)) return *value;
  return {};
}

bool SqliteProvider::Accepts(const std::wstring& connectionString) const {
  const std::wstring trimmed = rz::Trim(connectionString);
  if (trimmed.empty()) return false;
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
  bool ok = !text.empty() && text.size() <= 7;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') ok = false;
    n = n * 10 + (c - L'0');
  }
  if (!ok)
    throw _com_error(E_INVALIDARG, std::wstring(L"The connection string's ") + key +
                                       L" must be a whole number of megabytes.");
  return n * 1024 * 1024;
}

// Refuses a file that is not a SQLite database without writing to it, and
// tells whether it can be written. The header is read through SQLite's own
// file layer: closing a plain descriptor of the file would drop every POSIX
// lock this process holds on it, the locks of its open connections
// included, and another process could then take the database for unused
// (fold in and delete the write-ahead log under them). SQLite keeps such a
// descriptor open until the locks go.
bool CheckExistingFile(const std::string& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  std::unique_ptr<char[]> storage(new char[static_cast<size_t>(vfs->szOsFile)]());
  sqlite3_file* file = reinterpret_cast<sqlite3_file*>(storage.get());
  int outFlags = 0;
  if (vfs->xOpen(vfs, path.c_str(), file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY, &outFlags) !=
      SQLITE_OK) {
    if (file->pMethods) file->pMethods->xClose(file);
    return false;  // unreadable: SQLite's own open reports why
  }
  sqlite3_int64 size = 0;
  char header[16] = {};
  const bool sized = file->pMethods->xFileSize(file, &size) == SQLITE_OK;
  const int read = size > 0 ? file->pMethods->xRead(file, header, sizeof header, 0) : SQLITE_IOERR_SHORT_READ;
  file->pMethods->xClose(file);
  if (sized && size == 0)
    throw _com_error(E_FAIL, L"The file is empty, not a SQLite database: " + rz::FromUtf8(path));
  if (read != SQLITE_OK || std::memcmp(header, "SQLite format 3", 16) != 0)
    throw _com_error(E_FAIL, L"The file is not a SQLite database: " + rz::FromUtf8(path));
  return ::access(path.c_str(), W_OK) == 0;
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
  settings.cacheKiB = Megabytes(cs, L"Cache MB", settings.cacheKiB * 1024) / 1024;
  settings.mmapBytes = Megabytes(cs, L"Mmap MB", settings.mmapBytes);
  if (const std::optional<std::wstring> mode = cs.Get(L"Mode")) {
    if (rz::EqualsNoCase(rz::Trim(*mode), L"Read"))
      settings.readOnly = true;
    else if (!rz::EqualsNoCase(rz::Trim(*mode), L"ReadWrite"))
      throw _com_error(E_INVALIDARG, L"The connection string's Mode must be Read or ReadWrite.");
  }
  if (!settings.memory && settings.path.rfind("file:", 0) != 0) {
    struct stat info {};
    if (::stat(settings.path.c_str(), &info) == 0) {
      if (S_ISREG(info.st_mode) && !CheckExistingFile(settings.path)) settings.readOnly = true;
    } else if (!settings.readOnly) {
      settings.create = true;
    }
  }
  return std::make_unique<SqliteConnection>(std::move(settings));
}

}  // namespace sqlite_provider
