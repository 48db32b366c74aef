#include "RIZavazo/data/SQLHelper.h"

#include "platform/logging/Log.h"
#include "platform/system/System.h"
#include "platform/text/WString.h"

namespace {

CLogSite s_log(L"MVDB_RIZAVAZO_SQLHELPER", "MVDB/RIZavazo/SQLHelper");

constexpr long kNoRecords = static_cast<long>(ado::adCmdText) | ado::adExecuteNoRecords;  // 0x81

// The ADO type and size of a parameter of variant type `vt`; false when the
// type is not supported.
bool ParameterTypeOf(VARTYPE vt, ado::DataTypeEnum& type, long& size) {
  switch (vt) {
    case VT_NULL:
    case VT_BSTR: type = ado::adBSTR, size = 64; return true;
    case VT_I2: type = ado::adSmallInt, size = 2; return true;
    case VT_I4: type = ado::adInteger, size = 4; return true;
    case VT_DATE: type = ado::adDBTimeStamp, size = 8; return true;
    default: return false;
  }
}

}  // namespace

CSQLHelper::CmdCache CSQLHelper::m_cache;

std::wstring CSQLHelper::CSQLException::ToString() const {
  std::wstring text = L"CSQLHelper::CSQLException : ";
  switch (m_kind) {
    case InvalidConnection: text += L"Invalid connection"; break;
    case InvalidParameters: text += L"Invalid parameters passed to a SQL command"; break;
    case DatabaseError: text += L"Database error"; break;
    case ComponentError: text += L"Component error"; break;
    case UnknownError: text += L"Unknown error"; break;
    default: text += L"Unexpected error type"; break;
  }
  if (m_error.Error() != 0) {
    const std::wstring description = m_error.Description();
    text += rz::Format(L"%s (%s)", m_error.ErrorMessage(),
                       m_error.HasDescription() ? description.c_str() : static_cast<const wchar_t*>(nullptr));
  }
  return text;
}

ado::CommandPtr CSQLHelper::CreateCommand(const std::wstring& sql, const std::vector<_variant_t>* params) {
  try {
    ado::CommandPtr command = ado::Command::Create();
    command->PutCommandText(sql);
    command->PutCommandType(ado::adCmdText);
    if (params) {
      for (size_t i = 0; i < params->size(); ++i) {
        ado::DataTypeEnum type;
        long size;
        if (!ParameterTypeOf((*params)[i].vt(), type, size)) throw CSQLException(InvalidParameters);
        command->AppendParameter(command->CreateParameter(rz::Format(L"P%d", static_cast<int>(i)), type,
                                                          ado::adParamInput, size));
      }
    }
    command->PutPrepared(true);
    return command;
  } catch (const _com_error& e) {
    throw CSQLException(e, ComponentError);
  }
}

ado::CommandPtr CSQLHelper::GetCachedCommand(const std::wstring& sql, const std::vector<_variant_t>* params) {
  const std::wstring key = rz::Format(L"%s%x", sql, GetCurrentThreadId());
  {
    std::lock_guard<std::mutex> lock(m_cache.lock);
    auto it = m_cache.commands.find(key);
    if (it != m_cache.commands.end()) return it->second;
  }
  ado::CommandPtr command = CreateCommand(sql, params);  // outside the lock
  std::lock_guard<std::mutex> lock(m_cache.lock);
  m_cache.commands[key] = command;
  return command;
}

void CSQLHelper::SetParams(const ado::CommandPtr& command, const std::vector<_variant_t>* params) {
  if (!params) return;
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
  return ExecuteRecordsetCmd(connection, GetCachedCommand(sql, params), cacheSize, params, updatable);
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
  return ExecuteNonQuery(connection, GetCachedCommand(sql, params), params);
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
  if (!recordset) throw _com_error(E_POINTER);
  if (recordset->IsEOF()) return 0;
  recordset->MoveFirst();
  const int32_t count = recordset->GetField(static_cast<long>(0)).GetValue().ToInt32();
  recordset->Close();
  return count;
}

void CSQLHelper::EmptyCache() {
  std::map<std::wstring, ado::CommandPtr> dropped;
  {
    std::lock_guard<std::mutex> lock(m_cache.lock);
    dropped.swap(m_cache.commands);
  }
  // The commands are released here, outside the lock.
}
