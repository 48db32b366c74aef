#include "platform/settings/SettingsStore.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/sqlite/SqliteHandle.h"
#include "platform/text/WString.h"

namespace rz {

namespace {

// How long opening waits for another process's write transaction before it
// leaves the setting up of the file to the first write.
constexpr int kOpenBusyTimeoutMs = 1000;

// Storage layout. Keys are rows named by their folded (upper-case) full path,
// so that a key's descendants are the range of paths that start with
// "<path>\"; values hang off the folded path of their key.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS rz_keys("
    " fold TEXT PRIMARY KEY,"  // folded full path, "A\B\C"
    " parent TEXT NOT NULL,"   // folded full path of the parent, "" at the top
    " name TEXT NOT NULL,"     // the key's own name as first created
    " sort TEXT NOT NULL"      // folded name: the enumeration order
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS rz_keys_by_parent ON rz_keys(parent, sort);"
    "CREATE TABLE IF NOT EXISTS rz_values("
    " key TEXT NOT NULL,"      // folded full path of the key
    " fold TEXT NOT NULL,"     // folded value name
    " name TEXT NOT NULL,"     // the value's name as first set
    " type INTEGER NOT NULL,"  // REG_* code
    " data,"                   // INTEGER, TEXT (UTF-8) or BLOB by type
    " PRIMARY KEY(key, fold)"
    ") WITHOUT ROWID;";

using rz_sqlite::Exec;
using rz_sqlite::Statement;
using SqliteError = rz_sqlite::Error;

// Puts the file in write-ahead-log mode and creates the tables when absent.
// Writes only what is missing: a store that is set up is only read.
void SetUpFile(sqlite3* db) {
  // Write-ahead log: a commit is one append to the log, readers never
  // wait for writers, and a writer that dies mid-transaction leaves
  // frames without a commit mark that the next reader ignores. NORMAL
  // syncs at checkpoints only: a crash of any process loses nothing that
  // was committed; a power cut may lose the last commits but never
  // damages the file. The log files are kept when the last connection
  // closes, so that users who may only read the store can still open it.
  int persist = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  {
    Statement tables(
        db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('rz_keys', 'rz_values')");
    if (tables.Step() && tables.Int(0) == 2) return;
  }
  Exec(db, "BEGIN IMMEDIATE");
  try {
    Exec(db, kSchema);
    Exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// A key path split into its names; empty names are dropped.
struct KeyPath {
  std::vector<std::wstring> names;

  explicit KeyPath(std::wstring_view path) {
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(L'\\', start);
      if (end == std::wstring_view::npos) end = path.size();
      if (end > start) names.emplace_back(path.substr(start, end - start));
      start = end + 1;
    }
  }

  // The folded (upper-case, UTF-8) path of the first `count` names.
  std::string Fold(size_t count) const {
    std::wstring folded;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) folded += L'\\';
      folded += ToUpper(names[i]);
    }
    return ToUtf8(folded);
  }
  std::string Fold() const { return Fold(names.size()); }
};

std::string FoldName(std::wstring_view name) { return ToUtf8(ToUpper(name)); }

// Descendants of a key: folded paths in [prefix, limit).
struct DescendantRange {
  std::string prefix;
  std::string limit;
  explicit DescendantRange(const std::string& fold) {
    if (fold.empty()) {
      prefix = "";     // every key below the root
      limit = "\xF7";  // above every UTF-8 lead byte
    } else {
      prefix = fold + "\\";
      limit = fold + "]";  // ']' follows '\' in byte order
    }
  }
};

void CreateKeyChain(sqlite3* db, const KeyPath& path) {
  for (size_t i = 1; i <= path.names.size(); ++i) {
    Statement(db, "INSERT OR IGNORE INTO rz_keys(fold, parent, name, sort) VALUES(?1, ?2, ?3, ?4)")
        .Bind(1, path.Fold(i))
        .Bind(2, path.Fold(i - 1))
        .Bind(3, ToUtf8(path.names[i - 1]))
        .Bind(4, FoldName(path.names[i - 1]))
        .Run();
  }
}

std::optional<SettingValue> ReadValue(sqlite3* db, const std::string& key, std::wstring_view name) {
  Statement read(db, "SELECT type, data FROM rz_values WHERE key = ?1 AND fold = ?2");
  read.Bind(1, key).Bind(2, FoldName(name));
  if (!read.Step()) return std::nullopt;
  SettingValue value;
  value.type = static_cast<DWORD>(read.Int(0));
  switch (value.type) {
    case REG_DWORD:
      value.number = static_cast<uint32_t>(read.Int(1));
      break;
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ:
      value.text = FromUtf8(read.Text(1));
      break;
    default:
      value.bytes = read.Blob(1);
      break;
  }
  return value;
}

void WriteValue(sqlite3* db, const KeyPath& path, std::wstring_view name, const SettingValue& value) {
  CreateKeyChain(db, path);
  Statement write(db,
                  "INSERT INTO rz_values(key, fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                  "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  write.Bind(1, path.Fold()).Bind(2, FoldName(name)).Bind(3, ToUtf8(name)).Bind(4, int64_t{value.type});
  switch (value.type) {
    case REG_DWORD:
      write.Bind(5, int64_t{value.number});
      break;
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ:
      write.Bind(5, ToUtf8(value.text));
      break;
    default:
      write.BindBlob(5, value.bytes);
      break;
  }
  write.Run();
}

constexpr const char* kOtherTables = "the database holds other tables, not a settings store";

// True for a database that has tables, but not the store's: another
// program's, which the store must not write into.
bool HoldsOtherTables(sqlite3* db) {
  Statement tables(db,
                   "SELECT COUNT(*), COALESCE(SUM(name IN ('rz_keys', 'rz_values')), 0) FROM sqlite_master "
                   "WHERE type = 'table'");
  return tables.Step() && tables.Int(0) > 0 && tables.Int(1) == 0;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Makes a new store file at `path`: built whole in a file beside it, then
// linked into place, so that no process ever opens a store half made. When
// another process made it first, its file stays and true is returned.
bool CreateStoreFile(const std::string& path, std::string& error) {
  const std::string temp = path + ".creating-" + std::to_string(::getpid());
  auto removeTemp = [&] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((temp + suffix).c_str());
  };
  removeTemp();
  try {
    rz_sqlite::DatabasePtr db = rz_sqlite::Open(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    Exec(db.get(), "PRAGMA journal_mode=WAL");
    Exec(db.get(), "BEGIN IMMEDIATE");
    Exec(db.get(), kSchema);
    Exec(db.get(), "COMMIT");
  } catch (const SqliteError& e) {  // closed: its log is folded in and removed
    removeTemp();
    error = "cannot create the file: " + e.message();
    return false;
  }
  bool placed = ::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
  // File systems without hard links: a rename, unless the store appeared meanwhile.
  if (!placed && (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS))
    placed = FileExists(path) || ::rename(temp.c_str(), path.c_str()) == 0;
  if (!placed) error = std::string("cannot create the file: ") + std::strerror(errno);
  removeTemp();
  return placed;
}

std::mutex s_defaultMutex;
std::shared_ptr<SettingsStore> s_default;
thread_local std::shared_ptr<SettingsStore> t_default;  // a ThreadDefault's

// mkdir -p of the folder that holds `file`.
void CreateParentFolders(const std::string& file) {
  for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

// BEGIN IMMEDIATE ... COMMIT; rolled back when left by an exception.
class SettingsStore::Transaction {
 public:
  explicit Transaction(sqlite3* db) : m_db(db) { Exec(db, "BEGIN IMMEDIATE"); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (!m_done) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    Exec(m_db, "COMMIT");
    m_done = true;
  }

 private:
  sqlite3* m_db;
  bool m_done = false;
};

SettingValue SettingValue::Dword(uint32_t n) {
  SettingValue v;
  v.type = REG_DWORD;
  v.number = n;
  return v;
}

SettingValue SettingValue::String(std::wstring s, DWORD type) {
  SettingValue v;
  v.type = type;
  v.text = std::move(s);
  return v;
}

SettingValue SettingValue::MultiString(const std::vector<std::wstring>& strings) {
  SettingValue v;
  v.type = REG_MULTI_SZ;
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) v.text += L'\0';
    v.text += strings[i];
  }
  return v;
}

SettingValue SettingValue::Binary(std::vector<uint8_t> bytes) {
  SettingValue v;
  v.type = REG_BINARY;
  v.bytes = std::move(bytes);
  return v;
}

SettingsStore::SettingsStore(std::string path, sqlite3* db, bool writable)
    : m_path(std::move(path)), m_db(db), m_writable(writable) {}

SettingsStore::~SettingsStore() {
  if (m_db) sqlite3_close_v2(m_db);
}

std::shared_ptr<SettingsStore> SettingsStore::Open(const std::string& path, Access access,
                                                   int busyTimeoutMs) {
  auto failed = [&](const std::string& why) {
    std::shared_ptr<SettingsStore> store(new SettingsStore(path, nullptr, false));
    store->m_lastError = why;
    return store;
  };
  rz_sqlite::FileHeader header = rz_sqlite::ReadFileHeader(path);
  // A file another process is making (its first transaction still open)
  // is empty beside its log or journal: it is a store, busy.
  if (header.kind == rz_sqlite::FileHeader::kEmpty &&
      (FileExists(path + "-wal") || FileExists(path + "-journal")))
    header.kind = rz_sqlite::FileHeader::kDatabase;
  switch (header.kind) {
    case rz_sqlite::FileHeader::kMissing:
      if (access == Access::kReadOnly) return failed("there is no such file");
      if (std::string error; !CreateStoreFile(path, error)) return failed(error);
      break;
    case rz_sqlite::FileHeader::kUnreadable:
      return failed(std::strerror(header.error));
    case rz_sqlite::FileHeader::kNotRegular:
      return failed("it is not a file");
    case rz_sqlite::FileHeader::kEmpty:
      return failed("the file is empty, not a settings store");
    case rz_sqlite::FileHeader::kNotDatabase:
      return failed("the file is not a SQLite database, not a settings store");
    case rz_sqlite::FileHeader::kDatabase:
      break;
  }

  rz_sqlite::DatabasePtr owned;
  bool writable = false;
  bool setUpPending = false;
  std::string error;
  if (access == Access::kReadWrite && ::access(path.c_str(), W_OK) == 0 &&
      (!header.wal || rz_sqlite::SidecarsWritable(path))) {
    try {
      owned = rz_sqlite::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
      sqlite3* db = owned.get();
      if (HoldsOtherTables(db)) return failed(kOtherTables);
      // Opening does not wait long for another process's write transaction:
      // when the file is busy, the first write sets it up (and waits as any
      // write does). The store stays writable either way.
      sqlite3_busy_timeout(db, std::min(busyTimeoutMs, kOpenBusyTimeoutMs));
      try {
        SetUpFile(db);
        writable = true;
      } catch (const SqliteError& e) {
        error = e.what();
        writable = setUpPending = e.Busy();
      }
      sqlite3_busy_timeout(db, busyTimeoutMs);
    } catch (const SqliteError& e) {
      error = e.what();
    }
  }
  if (!writable) {
    // Read-only: the file is only read, never set up.
    try {
      owned = rz_sqlite::OpenReadOnly(path, SQLITE_OPEN_FULLMUTEX, rz_sqlite::Immutable::kWhereSafe);
      sqlite3_busy_timeout(owned.get(), busyTimeoutMs);
      if (HoldsOtherTables(owned.get())) return failed(kOtherTables);
    } catch (const SqliteError& e) {
      return failed(e.message());
    }
  }

  std::shared_ptr<SettingsStore> store(new SettingsStore(path, owned.release(), writable));
  store->m_setUpPending = setUpPending;
  store->m_lastError = error;
  return store;
}

void SettingsStore::SetUpIfPending() {
  if (!m_setUpPending) return;
  SetUpFile(m_db);
  m_setUpPending = false;
}

std::string SettingsStore::DefaultPath() {
  const std::string system = "/var/lib/rizavazo/settings.db";
  if (::access(system.c_str(), W_OK) == 0) return system;
  if (::access(system.c_str(), F_OK) != 0 && ::access("/var/lib/rizavazo", W_OK) == 0) return system;

  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/rizavazo/settings.db";
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
    home = env;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  return home + "/.local/share/rizavazo/settings.db";
}

SettingsStore::ThreadDefault::ThreadDefault(std::shared_ptr<SettingsStore> store)
    : m_previous(std::exchange(t_default, std::move(store))) {}

SettingsStore::ThreadDefault::~ThreadDefault() { t_default = std::move(m_previous); }

std::shared_ptr<SettingsStore> SettingsStore::Default() {
  if (t_default) return t_default;
  std::lock_guard<std::mutex> lock(s_defaultMutex);
  if (!s_default) {
    const char* env = std::getenv("RIZAVAZO_SETTINGS");
    std::string path = env != nullptr && env[0] != '\0' ? std::string(env) : DefaultPath();
    CreateParentFolders(path);
    s_default = Open(path);
  }
  return s_default;
}

void SettingsStore::SetDefault(std::shared_ptr<SettingsStore> store) {
  std::lock_guard<std::mutex> lock(s_defaultMutex);
  s_default = std::move(store);
}

std::string SettingsStore::LastError() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_lastError;
}

template <class Result, class Read>
Result SettingsStore::Reading(Result failed, Read read) const {
  if (!IsOpen()) return failed;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  try {
    return read();
  } catch (const SqliteError& e) {
    m_lastError = e.what();
    return failed;
  }
}

template <class Write>
bool SettingsStore::Writing(Write write) {
  if (!IsWritable()) return false;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_inSnapshot) {
    m_lastError = "a write inside a read snapshot of the settings store";
    return false;
  }
  if (m_batchDepth > 0) {
    // Inside this thread's batch: its transaction takes the write. Once one
    // write failed, none is tried: the batch is rolled back.
    if (m_batchFailed) return false;
    try {
      write();
      return true;
    } catch (const SqliteError& e) {
      m_lastError = e.what();
      m_batchFailed = true;
      return false;
    }
  }
  try {
    SetUpIfPending();
    Transaction transaction(m_db);
    write();
    transaction.Commit();
    return true;
  } catch (const SqliteError& e) {
    m_lastError = e.what();
    return false;
  }
}

bool SettingsStore::CheckReadable() const {
  return Reading(false, [&] {
    Statement(m_db, "SELECT 1 FROM rz_keys LIMIT 1").Step();
    Statement(m_db, "SELECT 1 FROM rz_values LIMIT 1").Step();
    return true;
  });
}

SettingsStore::WriteBatch::WriteBatch(SettingsStore& store) : m_store(store), m_lock(store.m_mutex) {
  if (m_store.m_batchDepth++ > 0) return;  // nested: the outer batch's transaction
  m_outer = true;
  m_store.m_batchFailed = false;
  if (!m_store.IsWritable()) {
    m_store.m_batchFailed = true;
    if (m_store.m_lastError.empty()) m_store.m_lastError = "the settings store cannot be written";
    return;
  }
  try {
    m_store.SetUpIfPending();
    Exec(m_store.m_db, "BEGIN IMMEDIATE");
  } catch (const SqliteError& e) {
    m_store.m_lastError = e.what();
    m_store.m_batchFailed = true;
  }
}

SettingsStore::WriteBatch::~WriteBatch() {
  if (m_outer && !m_done && m_store.m_db && !sqlite3_get_autocommit(m_store.m_db))
    sqlite3_exec(m_store.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  --m_store.m_batchDepth;
}

bool SettingsStore::WriteBatch::Commit() {
  if (m_done) return !m_store.m_batchFailed;
  m_done = true;
  if (!m_outer) return !m_store.m_batchFailed;
  if (m_store.m_batchFailed) {
    if (m_store.m_db && !sqlite3_get_autocommit(m_store.m_db))
      sqlite3_exec(m_store.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  try {
    Exec(m_store.m_db, "COMMIT");
    return true;
  } catch (const SqliteError& e) {
    m_store.m_lastError = e.what();
    m_store.m_batchFailed = true;
    if (!sqlite3_get_autocommit(m_store.m_db))
      sqlite3_exec(m_store.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
}

SettingsStore::ReadSnapshot::ReadSnapshot(const SettingsStore& store)
    : m_store(store), m_lock(store.m_mutex) {
  // Inside a write batch or another snapshot of this thread, reads already
  // share one transaction.
  if (!m_store.m_db || m_store.m_batchDepth > 0 || m_store.m_inSnapshot) return;
  try {
    // The snapshot is taken at the first read.
    Exec(m_store.m_db, "BEGIN");
    Statement(m_store.m_db, "SELECT COUNT(*) FROM sqlite_master").Step();
    m_began = m_store.m_inSnapshot = true;
  } catch (const SqliteError& e) {
    m_store.m_lastError = e.what();
    if (!sqlite3_get_autocommit(m_store.m_db))
      sqlite3_exec(m_store.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

SettingsStore::ReadSnapshot::~ReadSnapshot() {
  if (!m_began) return;
  m_store.m_inSnapshot = false;
  if (!sqlite3_get_autocommit(m_store.m_db) &&
      sqlite3_exec(m_store.m_db, "COMMIT", nullptr, nullptr, nullptr))
    sqlite3_exec(m_store.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SettingsStore::CreateKey(std::wstring_view path) {
  if (!IsWritable()) return false;
  // Opening an existing key is the common case: a read, no write transaction.
  if (KeyExists(path)) return true;
  return Writing([&] { CreateKeyChain(m_db, KeyPath(path)); });
}

bool SettingsStore::KeyExists(std::wstring_view path) const {
  const KeyPath key(path);
  if (IsOpen() && key.names.empty()) return true;
  return Reading(false, [&] {
    return Statement(m_db, "SELECT 1 FROM rz_keys WHERE fold = ?1").Bind(1, key.Fold()).Step();
  });
}

bool SettingsStore::DeleteKey(std::wstring_view path) {
  const KeyPath key(path);
  if (key.names.empty()) return false;  // the root stays
  return Writing([&] {
    const std::string fold = key.Fold();
    const DescendantRange below(fold);
    Statement(m_db, "DELETE FROM rz_values WHERE key = ?1 OR (key >= ?2 AND key < ?3)")
        .Bind(1, fold)
        .Bind(2, below.prefix)
        .Bind(3, below.limit)
        .Run();
    Statement(m_db, "DELETE FROM rz_keys WHERE fold = ?1 OR (fold >= ?2 AND fold < ?3)")
        .Bind(1, fold)
        .Bind(2, below.prefix)
        .Bind(3, below.limit)
        .Run();
  });
}

bool SettingsStore::DeleteSubkeys(std::wstring_view path) {
  return Writing([&] {
    const std::string fold = KeyPath(path).Fold();
    const DescendantRange below(fold);
    // Values of the root itself have key "" and so stay outside [prefix, limit)
    // only when the prefix is not empty; exclude them explicitly.
    Statement(m_db, "DELETE FROM rz_values WHERE key >= ?1 AND key < ?2 AND key <> ?3")
        .Bind(1, below.prefix)
        .Bind(2, below.limit)
        .Bind(3, fold)
        .Run();
    Statement(m_db, "DELETE FROM rz_keys WHERE fold >= ?1 AND fold < ?2 AND fold <> ?3")
        .Bind(1, below.prefix)
        .Bind(2, below.limit)
        .Bind(3, fold)
        .Run();
  });
}

std::vector<std::wstring> SettingsStore::GetSubkeyNames(std::wstring_view path) const {
  return Reading(std::vector<std::wstring>(), [&] {
    std::vector<std::wstring> names;
    Statement list(m_db, "SELECT name FROM rz_keys WHERE parent = ?1 AND fold <> '' ORDER BY sort, name");
    list.Bind(1, KeyPath(path).Fold());
    while (list.Step()) names.push_back(FromUtf8(list.Text(0)));
    return names;
  });
}

std::optional<std::wstring> SettingsStore::GetSubkeyName(std::wstring_view path, size_t index) const {
  return Reading(std::optional<std::wstring>(), [&]() -> std::optional<std::wstring> {
    Statement one(m_db,
                  "SELECT name FROM rz_keys WHERE parent = ?1 AND fold <> '' ORDER BY sort, name "
                  "LIMIT 1 OFFSET ?2");
    one.Bind(1, KeyPath(path).Fold()).Bind(2, static_cast<int64_t>(index));
    if (!one.Step()) return std::nullopt;
    return FromUtf8(one.Text(0));
  });
}

std::optional<SettingValue> SettingsStore::GetValue(std::wstring_view path, std::wstring_view name) const {
  return Reading(std::optional<SettingValue>(), [&] { return ReadValue(m_db, KeyPath(path).Fold(), name); });
}

bool SettingsStore::SetValue(std::wstring_view path, std::wstring_view name, const SettingValue& value) {
  return Writing([&] { WriteValue(m_db, KeyPath(path), name, value); });
}

bool SettingsStore::DeleteValue(std::wstring_view path, std::wstring_view name) {
  return Writing([&] {
    Statement(m_db, "DELETE FROM rz_values WHERE key = ?1 AND fold = ?2")
        .Bind(1, KeyPath(path).Fold())
        .Bind(2, FoldName(name))
        .Run();
  });
}

SettingValue SettingsStore::GetValueOrSet(std::wstring_view path, std::wstring_view name,
                                          const std::vector<DWORD>& accepted, const SettingValue& fallback,
                                          bool* stored) {
  if (stored) *stored = false;
  auto acceptable = [&](const std::optional<SettingValue>& v) {
    if (!v) return false;
    for (DWORD type : accepted) {
      if (v->type == type) return true;
    }
    return false;
  };
  // A value that is there is read without a write transaction.
  std::optional<SettingValue> value = GetValue(path, name);
  if (acceptable(value)) return *value;
  const KeyPath key(path);
  bool written = false;
  const bool committed = Writing([&] {
    // Another process may have stored the value since the first read.
    value = ReadValue(m_db, key.Fold(), name);
    if (acceptable(value)) return;  // nothing written: the commit is empty
    WriteValue(m_db, key, name, fallback);
    written = true;
  });
  if (!written && acceptable(value)) return *value;
  if (stored) *stored = committed && written;
  return fallback;
}

}  // namespace rz
