// The settings store: a small hierarchical store of keys and values that
// plays the registry's role (HKEY_LOCAL_MACHINE) for the library and its hosts.
//
// Keys are paths of names separated by "\" ("SOFTWARE\Kandor\Filters");
// empty names between separators are ignored. Key and value names compare
// without regard to case and keep the spelling they were created with.
// Values are DWORD numbers, texts (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) and
// byte strings (REG_BINARY). Texts are kept whole, whatever their length.
//
// Storage is one SQLite database file (write-ahead log) that several
// processes may share. Every write is one transaction (BEGIN IMMEDIATE,
// waiting up to 30 s for other writers), so it is atomic, concurrent writers
// lose nothing, and a process killed mid-write leaves every earlier value
// readable. A write that cannot get the file in that time returns false with
// the reason in LastError(); a store that another process keeps busy while
// it is opened stays writable, and its first write sets the file up. A read of a missing value that stores a
// default reads and writes in one transaction, so it never overwrites what another process stored.
// A WriteBatch makes many writes one transaction, and a ReadSnapshot many
// reads one view of the file.
//
// Opening refuses (IsOpen() false, the reason in LastError()) a file that
// cannot be read, that is empty, or that is no SQLite database, and never
// writes to it; a missing file is created whole (built beside it and linked
// into place), so no process ever sees a half-made store. A file this
// process may not write is opened read-only, and read immutable where its
// folder cannot take the write-ahead log's files and nobody can write it
// (see rz_sqlite::Immutable).
//
// The process-wide store (Default()) lives at the path in the environment
// variable RIZAVAZO_SETTINGS; without it, /var/lib/rizavazo/settings.db when
// that is writable, else $XDG_DATA_HOME/rizavazo/settings.db, else
// ~/.local/share/rizavazo/settings.db.
//
// Thread-safe: one store object may be used from several threads. Do not
// carry a store object across fork(); open a new one in the child.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"
#include "platform/com/ComError.h"

// Registry-style handles of the roots. Only HKEY_LOCAL_MACHINE is backed
// (by the process-wide store).
typedef struct HKEY__* HKEY;
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

// Value types, with the registry's codes.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

struct sqlite3;

namespace rz {

// One stored value.
struct RZ_API SettingValue {
  DWORD type = REG_NONE;
  uint32_t number = 0;         // REG_DWORD
  std::wstring text;           // REG_SZ, REG_EXPAND_SZ; REG_MULTI_SZ: the strings
                               // separated by L'\0' (no final terminator)
  std::vector<uint8_t> bytes;  // REG_BINARY

  static SettingValue Dword(uint32_t n);
  static SettingValue String(std::wstring s, DWORD type = REG_SZ);
  static SettingValue MultiString(const std::vector<std::wstring>& strings);
  static SettingValue Binary(std::vector<uint8_t> bytes);

  friend bool operator==(const SettingValue&, const SettingValue&) = default;
};

class RZ_API SettingsStore {
 public:
  enum class Access { kReadWrite, kReadOnly };

  // How long a write waits for other writers by default.
  static constexpr int kDefaultBusyTimeoutMs = 30000;

  // Opens (creating when absent and kReadWrite) the store file at `path`.
  // Never null: a store that could not be opened has IsOpen() false,
  // LastError() says why (the reason alone, without the path: "Permission
  // denied", "the file is empty, not a settings store", ...) and every
  // operation fails. kReadWrite falls back to read-only when the file
  // cannot be written (not when it is only busy). Each write waits up to
  // `busyTimeoutMs` for other processes' transactions.
  static std::shared_ptr<SettingsStore> Open(const std::string& path, Access access = Access::kReadWrite,
                                             int busyTimeoutMs = kDefaultBusyTimeoutMs);

  // The process-wide store, opened on first use from RIZAVAZO_SETTINGS or
  // DefaultPath().
  static std::shared_ptr<SettingsStore> Default();
  // Replaces the process-wide store (null: open it again from the
  // environment on next use). For hosts that keep settings elsewhere, and tests.
  static void SetDefault(std::shared_ptr<SettingsStore> store);
  // While it lives, Default() gives `store` on the thread that made it (and
  // on no other); for a thread that must read through another view of the
  // settings without disturbing the rest of the process.
  class ThreadDefault {
   public:
    explicit ThreadDefault(std::shared_ptr<SettingsStore> store);
    ~ThreadDefault();
    ThreadDefault(const ThreadDefault&) = delete;
    ThreadDefault& operator=(const ThreadDefault&) = delete;

   private:
    std::shared_ptr<SettingsStore> m_previous;
  };
  // The path Default() opens when RIZAVAZO_SETTINGS is not set.
  static std::string DefaultPath();

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;
  ~SettingsStore();

  bool IsOpen() const { return m_db != nullptr; }
  bool IsWritable() const { return m_db != nullptr && m_writable; }
  const std::string& Path() const { return m_path; }
  // The text of the last failure, for diagnostics.
  std::string LastError() const;

  // Creates the key and its missing ancestors. True when the key exists
  // afterwards; false when the store cannot be written or failed.
  bool CreateKey(std::wstring_view path);
  bool KeyExists(std::wstring_view path) const;
  // Deletes the key with its values and everything below it.
  bool DeleteKey(std::wstring_view path);
  // Deletes every subkey of the key and all their descendants; the key's own
  // values stay. True also when there was nothing to delete.
  bool DeleteSubkeys(std::wstring_view path);
  // The names of the key's direct subkeys, ordered by name without regard to
  // case ("Value0", "Value1", "Value10", "Value2").
  std::vector<std::wstring> GetSubkeyNames(std::wstring_view path) const;
  // The index-th name of GetSubkeyNames(path); empty past the last.
  std::optional<std::wstring> GetSubkeyName(std::wstring_view path, size_t index) const;

  // The value, or nothing when the key or the value is absent (or on failure).
  std::optional<SettingValue> GetValue(std::wstring_view path, std::wstring_view name) const;
  // Sets the value, creating the key when absent.
  bool SetValue(std::wstring_view path, std::wstring_view name, const SettingValue& value);
  bool DeleteValue(std::wstring_view path, std::wstring_view name);
  // Reads the store; false, with the reason in LastError(), when it cannot
  // be read (an answer of "absent" may then be a failure).
  bool CheckReadable() const;

  // One write transaction for everything the thread that makes it does
  // through the store until it ends: other processes see all of it or
  // nothing, and other threads' operations on the store wait for it. Reads
  // in it see its writes. Commit() makes it durable; a batch that ends
  // without Commit, or in which a write failed, leaves the store as it was.
  // Waits, as a write does, for other processes' transactions. Batches of
  // one thread may nest: the outermost commits.
  class WriteBatch {
   public:
    explicit WriteBatch(SettingsStore& store);
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;
    // True when every write of the batch was stored; false, with the reason
    // in LastError(), when nothing of it was.
    bool Commit();

   private:
    SettingsStore& m_store;
    std::unique_lock<std::recursive_mutex> m_lock;
    bool m_outer = false;
    bool m_done = false;
  };

  // One view of the file for every read that the thread that makes it does
  // through the store until it ends: what other processes commit meanwhile
  // is not seen. Other threads' operations on the store wait for it.
  class ReadSnapshot {
   public:
    explicit ReadSnapshot(const SettingsStore& store);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

   private:
    const SettingsStore& m_store;
    std::unique_lock<std::recursive_mutex> m_lock;
    bool m_began = false;
  };

  // Reads the value when it exists with one of the `accepted` types;
  // otherwise stores `fallback` in its place (when the store is writable)
  // and returns it. Read and write are one transaction, so a value another
  // process stores meanwhile is never overwritten. *stored tells whether the
  // fallback was written.
  SettingValue GetValueOrSet(std::wstring_view path, std::wstring_view name,
                             const std::vector<DWORD>& accepted, const SettingValue& fallback,
                             bool* stored = nullptr);

 private:
  SettingsStore(std::string path, sqlite3* db, bool writable);
  class Transaction;
  // Sets the file up when it was busy at open; throws when it still is.
  // Called under m_mutex before each write transaction.
  void SetUpIfPending();
  // Every operation runs through one of these two. Reading runs `read`
  // under the lock and returns its result; `failed` when the store is not
  // open or the file fails. Writing runs `write` as one write transaction
  // under the lock; false when the store cannot be written or the
  // transaction failed. A failure's text is kept for LastError().
  template <class Result, class Read>
  Result Reading(Result failed, Read read) const;
  template <class Write>
  bool Writing(Write write);

  std::string m_path;
  sqlite3* m_db = nullptr;
  bool m_writable = false;
  bool m_setUpPending = false;  // the file was busy at open: WAL mode and tables still to be made
  // Held by every operation, and by a batch or snapshot for its whole life.
  mutable std::recursive_mutex m_mutex;
  mutable std::string m_lastError;
  // Under m_mutex: the open write batches of the thread that holds it, and
  // whether a write of theirs failed (or their transaction did not begin).
  int m_batchDepth = 0;
  bool m_batchFailed = false;
  mutable bool m_inSnapshot = false;
};

}  // namespace rz
