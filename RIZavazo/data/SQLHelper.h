// CSQLHelper: the single door through which the library sends SQL.
//
// A class of static operations. It keeps one prepared Command per SQL text and
// calling thread (the key is the pair of both, so no two keys collide), binds
// positional parameters ("P0", "P1", ...) from a vector of variants, runs
// queries into static recordsets or as non-queries, and turns every failure of
// the data-access seam (_com_error) into a CSQLException whose kind names the
// stage that failed.
//
// Thread-safety: every operation may be called from any thread. The command
// cache is guarded by its own lock, which is never held while a command is
// built or run; a cached command is only ever used by the thread whose id is
// in its key.
//
// Ownership: connections, commands and recordsets are shared pointers. The
// cache holds one reference on each cached command and none on connections:
// a cached command is detached from its connection after each run. It keeps
// at most GetCacheCapacity() commands and drops the least recently used one
// beyond that; it drops a command once the connection it last ran on has been
// destroyed, or has been closed (noticed at the next call of the thread that
// ran it). A parameter vector is borrowed for the call; null means no
// parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/Export.h"
#include "platform/com/ComError.h"
#include "platform/com/Variant.h"

class RZ_API CSQLHelper {
 public:
  enum ExceptionType : int32_t {
    InvalidConnection = 0,
    InvalidParameters = 1,
    DatabaseError = 2,
    ComponentError = 3,
    UnknownError = 4,
  };

  // The library's data-access failure: the stage's kind and, when a COM error
  // caused it, that error (HRESULT and the provider's description). what()
  // is ToString() in UTF-8.
  class CSQLException : public std::exception {
   public:
    explicit CSQLException(ExceptionType kind);
    CSQLException(const _com_error& error, ExceptionType kind);
    CSQLException(const CSQLException&) = default;
    CSQLException(CSQLException&& other) noexcept
        : std::exception(other), m_kind(other.m_kind), m_error(other.m_error), m_what(other.m_what) {}
    CSQLException& operator=(const CSQLException&) = default;
    CSQLException& operator=(CSQLException&& other) noexcept {
      m_kind = other.m_kind;
      m_error = other.m_error;
      m_what = other.m_what;
      return *this;
    }
    ~CSQLException() override = default;

    ExceptionType GetType() const noexcept { return m_kind; }
    const _com_error& GetError() const noexcept { return m_error; }
    // "CSQLHelper::CSQLException : " + the kind's text, then, when there is a
    // COM error, its system message and "(description)".
    std::wstring ToString() const;
    const char* what() const noexcept override { return m_what->c_str(); }

   private:
    ExceptionType m_kind;
    _com_error m_error;
    std::shared_ptr<const std::string> m_what;  // shared between copies
  };

  // The cache of prepared commands, keyed by calling thread and SQL text, in
  // order of use (most recent first).
  struct CmdCache {
    struct Key {
      DWORD thread = 0;
      std::wstring sql;
      auto operator<=>(const Key&) const = default;
    };
    struct Entry {
      Key key;
      ado::CommandPtr command;
      std::weak_ptr<ado::Connection> connection;  // the one it last ran on; none before its first run
      bool ran = false;
    };
    std::list<Entry> entries;
    std::map<Key, std::list<Entry>::iterator> commands;
    size_t capacity = kDefaultCacheCapacity;
    std::mutex lock;
  };

  // Commands kept unless the host sets another capacity: enough for the
  // statements of several listers refreshing on a few threads.
  static constexpr size_t kDefaultCacheCapacity = 128;

  CSQLHelper() = default;
  CSQLHelper(const CSQLHelper&) = default;
  CSQLHelper& operator=(const CSQLHelper&) { return *this; }
  CSQLHelper& operator=(CSQLHelper&&) noexcept { return *this; }

  // Opens a new connection (client-side cursors) from a complete connection
  // string. When the string asks for integrated security, the stored
  // integrated-security account of its server is impersonated while the
  // connection opens. Throws CSQLException: ComponentError when the
  // connection object cannot be made, InvalidConnection when opening fails.
  // Defined with the credentials it needs (credentials/).
  static ado::ConnectionPtr GetConnection(const std::wstring& connectionString);

  // Runs a query through the cached command of `sql` into a static recordset
  // (optimistic locking when `updatable`, else read-only).
  static ado::RecordsetPtr ExecuteRecordset(const ado::ConnectionPtr& connection, const std::wstring& sql,
                                            long cacheSize, const std::vector<_variant_t>* params,
                                            bool updatable);
  static ado::RecordsetPtr ExecuteRecordsetCmd(const ado::ConnectionPtr& connection,
                                               const ado::CommandPtr& command, long cacheSize,
                                               const std::vector<_variant_t>* params, bool updatable);
  // Runs a statement that returns no rows; returns the rows affected.
  static int32_t ExecuteNonQuery(const ado::ConnectionPtr& connection, const std::wstring& sql,
                                 const std::vector<_variant_t>* params);
  static int32_t ExecuteNonQuery(const ado::ConnectionPtr& connection, const ado::CommandPtr& command,
                                 const std::vector<_variant_t>* params);
  // The first column of the first row as a 32-bit integer; 0 when no row.
  static int32_t ExecuteGetCount(const ado::ConnectionPtr& connection, const std::wstring& sql,
                                 const std::vector<_variant_t>* params);
  // Drops every cached command.
  static void EmptyCache();
  // The most commands the cache keeps (0: no caching, every text
  // builds its command anew); a smaller capacity drops the least recently
  // used commands at once.
  static void SetCacheCapacity(size_t commands);
  static size_t GetCacheCapacity();

 protected:
  // Binds the values to the command's parameters in order (sizes of text
  // values follow their length). Nothing when params is null.
  static void SetParams(const ado::CommandPtr& command, const std::vector<_variant_t>* params);

  static ado::CommandPtr GetCachedCommand(const std::wstring& sql, const std::vector<_variant_t>* params);
  static ado::CommandPtr CreateCommand(const std::wstring& sql, const std::vector<_variant_t>* params);

  static CmdCache m_cache;

 private:
  // Runs `run` with the cached command of `sql`, then detaches the command
  // from `connection` and notes that connection for the cache.
  template <typename Run>
  static auto WithCachedCommand(const ado::ConnectionPtr& connection, const std::wstring& sql,
                                const std::vector<_variant_t>* params, Run run);
  // Drops, under the lock, entries whose connection is gone or closed.
  static void SweepLocked(DWORD thread);
  static void TrimLocked();
  // What both executions do first, each failure converted by its stage: the
  // null checks, the caller's connection (a database error, logged with
  // `failureLine`) and the parameters (invalid parameters).
  static void PrepareExecution(const ado::ConnectionPtr& connection, const ado::CommandPtr& command,
                               const std::vector<_variant_t>* params, const wchar_t* failureLine);
  // Logs `failureLine` with the error's description; the database error to throw.
  static CSQLException DatabaseFailure(const _com_error& e, const wchar_t* failureLine);
};
