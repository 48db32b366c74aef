/*
 * Implements the helper's statement path: GetCachedCommand finds or builds the prepared command of
 * the calling thread and SQL text, WithCachedCommand runs it and then detaches it from the
 * caller's connection, and PrepareExecution attaches that connection and binds parameters before
 * each run. Every COM failure becomes a CSQLException whose kind names the failing stage. The
 * shared cache is a most-recent-first list plus a map from key to list position, both changed only
 * under its lock.
 */
#include "RIZavazo/data/SQLHelper.h"

#include <iterator>

#include "platform/logging/Log.h"
#include "platform/system/System.h"
#include "platform/text/WString.h"

namespace {

CLogSite s_log(L"MVDB_RIZAVAZO_SQLHELPER", "MVDB/RIZavazo/SQLHelper");

// Options for Execute: the text is a command, and no recordset is built for its result.
constexpr long kNoRecords = static_cast<long>(ado::adCmdText) | ado::adExecuteNoRecords;  // 0x81

// The ADO type and size of a parameter of variant type `vt`; false when the
// type is not supported.
bool ParameterTypeOf(VARTYPE vt, ado::DataTypeEnum& type, long& size) {
  // A NULL value is declared as text, like a string; any other variant type, for example VT_R8 or
  // VT_BOOL, makes CreateCommand refuse the statement.
  switch (vt) {
    case VT_NULL:
    case VT_BSTR:
      type = ado::adBSTR, size = 64;
      return true;
    case VT_I2:
      type = ado::adSmallInt, size = 2;
      return true;
    case VT_I4:
      type = ado::adInteger, size = 4;
      return true;
    case VT_DATE:
      type = ado::adDBTimeStamp, size = 8;
      return true;
    default:
      return false;
  }
}

}  // namespace

CSQLHelper::CmdCache CSQLHelper::m_cache;

// m_what is built last from ToString, which reads m_kind and m_error, so the members' declared
// order must stay kind, error, text.
CSQLHelper::CSQLException::CSQLException(ExceptionType kind)
    : m_kind(kind),
      m_error(S_OK),  // NOLINT(bugprone-throw-keyword-missing): a member, not a throw
      m_what(std::make_shared<const std::string>(rz::ToUtf8(ToString()))) {}

CSQLHelper::CSQLException::CSQLException(const _com_error& error, ExceptionType kind)
    : m_kind(kind),
      m_error(error),  // NOLINT(bugprone-throw-keyword-missing): a member, not a throw
      m_what(std::make_shared<const std::string>(rz::ToUtf8(ToString()))) {}

std::wstring CSQLHelper::CSQLException::ToString() const {
  std::wstring text = L"CSQLHelper::CSQLException : ";
  switch (m_kind) {
    case InvalidConnection:
      text += L"Invalid connection";
      break;
    case InvalidParameters:
      text += L"Invalid parameters passed to a SQL command";
      break;
    case DatabaseError:
      text += L"Database error";
      break;
    case ComponentError:
      text += L"Component error";
      break;
    case UnknownError:
      text += L"Unknown error";
      break;
    default:
      text += L"Unexpected error type";
      break;
  }
  // The parts are separated so that the text reads as one message: "Database
  // error: IDispatch error #3092 (no such table: x)".
  if (m_error.Error() != 0) {
    text += L": ";
    text += m_error.ErrorMessage();
    // The bracketed part needs a description that is present and non-empty, so a bare HRESULT
    // yields "Database error: <system message>" alone.
    const std::wstring description = m_error.Description();
    if (m_error.HasDescription() && !description.empty()) text += L" (" + description + L")";
  }
  return text;
}

// Parameters are declared as P0, P1, ... from the types of the values passed now; later calls with
// the same text reuse these declarations and only bind new values.
ado::CommandPtr CSQLHelper::CreateCommand(const std::wstring& sql, const std::vector<_variant_t>* params) {
  try {
    ado::CommandPtr command = ado::Command::Create();
    command->PutCommandText(sql);
    command->PutCommandType(ado::adCmdText);
    if (params) {
      for (size_t i = 0; i < params->size(); ++i) {
        ado::DataTypeEnum type;
        long size;
        // This CSQLException passes through, since the catch below converts only _com_error into
        // ComponentError.
        if (!ParameterTypeOf((*params)[i].vt(), type, size)) throw CSQLException(InvalidParameters);
        command->AppendParameter(
            command->CreateParameter(rz::Format(L"P%d", static_cast<int>(i)), type, ado::adParamInput, size));
      }
    }
    command->PutPrepared(true);
    return command;
  } catch (const _com_error& e) {
    throw CSQLException(e, ComponentError);
  }
}

ado::CommandPtr CSQLHelper::GetCachedCommand(const std::wstring& sql, const std::vector<_variant_t>* params) {
  CmdCache::Key key{GetCurrentThreadId(), sql};
  {
    std::lock_guard<std::mutex> lock(m_cache.lock);
    // Stale entries are dropped first, so a hit is never a command whose last connection was
    // destroyed or, for this thread, closed.
    SweepLocked(key.thread);
    auto it = m_cache.commands.find(key);
    if (it != m_cache.commands.end()) {
      m_cache.entries.splice(m_cache.entries.begin(), m_cache.entries, it->second);  // now the most recent
      return it->second->command;
    }
  }
  ado::CommandPtr command = CreateCommand(sql, params);  // outside the lock
  std::lock_guard<std::mutex> lock(m_cache.lock);
  // With capacity 0 the fresh command is handed out uncached, and WithCachedCommand later finds no
  // entry to update.
  if (m_cache.capacity == 0) return command;
  // An entry for this key may have appeared while the lock was released; it is replaced rather
  // than duplicated, since the map holds one list position per key.
  auto it = m_cache.commands.find(key);
  if (it != m_cache.commands.end()) {
    m_cache.entries.erase(it->second);
    m_cache.commands.erase(it);
  }
  m_cache.entries.push_front(CmdCache::Entry{key, command, {}, false});
  m_cache.commands.emplace(std::move(key), m_cache.entries.begin());
  // Example: capacity 2 holding [B, A] and a new C gives [C, B, A], and trimming drops A from the
  // back.
  TrimLocked();
  return command;
}

// Entries not yet run are kept, as their weak connection is empty by design; a closed connection
// of another thread is left for that thread's next call.
void CSQLHelper::SweepLocked(DWORD thread) {
  for (auto it = m_cache.entries.begin(); it != m_cache.entries.end();) {
    bool gone = false;
    if (it->ran) {
      const ado::ConnectionPtr connection = it->connection.lock();
      // A connection is only asked for its state by the thread that ran the
      // command on it, never while another thread may be closing it.
      gone = !connection || (it->key.thread == thread && connection->GetState() != ado::adStateOpen);
    }
    if (gone) {
      // The map entry goes first because its key is read from the list entry about to be erased.
      m_cache.commands.erase(it->key);
      it = m_cache.entries.erase(it);
    } else {
      ++it;
    }
  }
}

void CSQLHelper::TrimLocked() {
  while (m_cache.entries.size() > m_cache.capacity) {
    m_cache.commands.erase(m_cache.entries.back().key);
    m_cache.entries.pop_back();
  }
}

template <typename Run>
auto CSQLHelper::WithCachedCommand(const ado::ConnectionPtr& connection, const std::wstring& sql,
                                   const std::vector<_variant_t>* params, Run run) {
  const ado::CommandPtr command = GetCachedCommand(sql, params);
  // Whatever the run does, the cached command must not keep the caller's
  // connection alive; the cache notes which connection it ran on.
  struct Detach {
    const ado::CommandPtr& command;
    const ado::ConnectionPtr& connection;
    const std::wstring& sql;
    // Runs when run returns or throws, so a failing statement still lets go of the caller's
    // connection.
    ~Detach() {
      bool detached = true;
      try {
        command->PutRefActiveConnection(nullptr);
      } catch (...) {
        detached = false;
      }
      const CmdCache::Key key{GetCurrentThreadId(), sql};
      std::lock_guard<std::mutex> lock(m_cache.lock);
      auto it = m_cache.commands.find(key);
      // The entry is matched again by key and by command, because another call may have emptied,
      // trimmed or replaced the cache while the lock was free; an entry holding another command is
      // left alone.
      if (it == m_cache.commands.end() || it->second->command != command) return;
      // A command still bound to a connection, or one run without any, is not kept.
      if (!detached || !connection) {
        m_cache.entries.erase(it->second);
        m_cache.commands.erase(it);
        return;
      }
      it->second->connection = connection;
      it->second->ran = true;
    }
  } detach{command, connection, sql};
  // Detach's destructor runs after run(command) has produced its value and before the caller
  // receives it.
  return run(command);
}

void CSQLHelper::SetCacheCapacity(size_t commands) {
  std::list<CmdCache::Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(m_cache.lock);
    // Lowering the capacity trims at once from the least recently used end; raising it changes
    // nothing until new commands arrive.
    m_cache.capacity = commands;
    while (m_cache.entries.size() > m_cache.capacity) {
      m_cache.commands.erase(m_cache.entries.back().key);
      dropped.splice(dropped.begin(), m_cache.entries, std::prev(m_cache.entries.end()));
    }
  }
  // The commands are released here, outside the lock.
}

size_t CSQLHelper::GetCacheCapacity() {
  std::lock_guard<std::mutex> lock(m_cache.lock);
  return m_cache.capacity;
}

void CSQLHelper::SetParams(const ado::CommandPtr& command, const std::vector<_variant_t>* params) {
  if (!params) return;
  // Binding is by position, so the vector's order must match P0, P1, ... of the text; a string's
  // size is set to its own length, for example 3 for "abc", rather than the declared 64.
  for (size_t i = 0; i < params->size(); ++i) {
    const _variant_t& value = (*params)[i];
    ado::Parameter& parameter = command->GetParameter(static_cast<int32_t>(i));
    parameter.PutValue(value);
    if (value.vt() == VT_BSTR) parameter.PutSize(static_cast<long>(value.bstrVal().size()));
  }
}

CSQLHelper::CSQLException CSQLHelper::DatabaseFailure(const _com_error& e, const wchar_t* failureLine) {
  RZ_LOG(s_log, 1, failureLine, e.Description());
  return CSQLException(e, DatabaseError);
}

void CSQLHelper::PrepareExecution(const ado::ConnectionPtr& connection, const ado::CommandPtr& command,
                                  const std::vector<_variant_t>* params, const wchar_t* failureLine) {
  // Both null checks carry E_POINTER so that ErrorHresult reports a code; the kind tells whether
  // the command or the connection was missing.
  if (!command) throw CSQLException(_com_error(E_POINTER), ComponentError);
  if (!connection) throw CSQLException(_com_error(E_POINTER), InvalidConnection);
  try {
    command->PutRefActiveConnection(connection);
  } catch (const _com_error& e) {
    throw DatabaseFailure(e, failureLine);
  }
  try {
    SetParams(command, params);
  } catch (const _com_error& e) {
    throw CSQLException(e, InvalidParameters);
  }
}

ado::RecordsetPtr CSQLHelper::ExecuteRecordset(const ado::ConnectionPtr& connection, const std::wstring& sql,
                                               long cacheSize, const std::vector<_variant_t>* params,
                                               bool updatable) {
  if (CMVLogManager::IsLogging()) rz::LongTrace(rz::Format(L"CSQLHelper::ExecuteRecordset: %s", sql));
  // The lambda captures by reference and runs inside WithCachedCommand's call, while every
  // argument is still alive.
  return WithCachedCommand(connection, sql, params, [&](const ado::CommandPtr& command) {
    return ExecuteRecordsetCmd(connection, command, cacheSize, params, updatable);
  });
}

ado::RecordsetPtr CSQLHelper::ExecuteRecordsetCmd(const ado::ConnectionPtr& connection,
                                                  const ado::CommandPtr& command, long cacheSize,
                                                  const std::vector<_variant_t>* params, bool updatable) {
  static const wchar_t kFailure[] = L"CSQLHelper::ExecuteRecordset failed: %s";
  PrepareExecution(connection, command, params, kFailure);
  ado::RecordsetPtr recordset;
  try {
    recordset = ado::Recordset::Create();
    recordset->PutCacheSize(cacheSize);
  } catch (const _com_error& e) {
    throw CSQLException(e, ComponentError);
  }
  try {
    // A static cursor gives a fixed set of rows that can be moved over freely; adLockOptimistic
    // permits writing rows back, adLockReadOnly refuses it.
    recordset->Open(command, ado::adOpenStatic, updatable ? ado::adLockOptimistic : ado::adLockReadOnly,
                    ado::adCmdText);
  } catch (const _com_error& e) {
    throw DatabaseFailure(e, kFailure);
  }
  return recordset;
}

int32_t CSQLHelper::ExecuteNonQuery(const ado::ConnectionPtr& connection, const std::wstring& sql,
                                    const std::vector<_variant_t>* params) {
  if (CMVLogManager::IsLogging()) rz::LongTrace(rz::Format(L"CSQLHelper::ExecuteNonQuery: %s", sql));
  return WithCachedCommand(connection, sql, params, [&](const ado::CommandPtr& command) {
    return ExecuteNonQuery(connection, command, params);
  });
}

int32_t CSQLHelper::ExecuteNonQuery(const ado::ConnectionPtr& connection, const ado::CommandPtr& command,
                                    const std::vector<_variant_t>* params) {
  static const wchar_t kFailure[] = L"CSQLHelper::ExecuteNonQuery failed: %s";
  PrepareExecution(connection, command, params, kFailure);
  long affected = 0;
  try {
    command->Execute(&affected, kNoRecords);
  } catch (const _com_error& e) {
    throw DatabaseFailure(e, kFailure);
  }
  return static_cast<int32_t>(affected);
}

int32_t CSQLHelper::ExecuteGetCount(const ado::ConnectionPtr& connection, const std::wstring& sql,
                                    const std::vector<_variant_t>* params) {
  ado::RecordsetPtr recordset = ExecuteRecordset(connection, sql, 1, params, false);
  // This null case throws a bare _com_error, not a CSQLException.
  if (!recordset) throw _com_error(E_POINTER);
  // An empty result returns 0 without calling Close.
  if (recordset->IsEOF()) return 0;
  recordset->MoveFirst();
  // Example: "SELECT COUNT(*) FROM t" over 12 rows returns 12.
  const int32_t count = recordset->GetField(static_cast<long>(0)).GetValue().ToInt32();
  recordset->Close();
  return count;
}

void CSQLHelper::EmptyCache() {
  std::list<CmdCache::Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(m_cache.lock);
    // Swapping takes every entry out in one step; the map, whose positions pointed into that list,
    // is cleared with it.
    dropped.swap(m_cache.entries);
    m_cache.commands.clear();
  }
  // The commands are released here, outside the lock.
}
