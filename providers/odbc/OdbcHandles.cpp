#include "providers/odbc/OdbcHandles.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/text/WString.h"

namespace odbc_provider {

std::u16string ToSqlText(std::wstring_view text) { return rz::ToUtf16(text); }

std::wstring FromSqlText(const SQLWCHAR* text, size_t units) {
  return rz::FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
}

std::wstring DiagnosticText(SQLSMALLINT handleType, SQLHANDLE handle, std::wstring* firstState) {
  std::wstring text;
  if (handle == SQL_NULL_HANDLE) return text;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::vector<SQLWCHAR> message(512);
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                                  static_cast<SQLSMALLINT>(message.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && static_cast<size_t>(length) >= message.size()) {
      message.resize(static_cast<size_t>(length) + 1);
      rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                          static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    std::wstring stateText = FromSqlText(state, 5);
    if (record == 1 && firstState) *firstState = stateText;
    if (!text.empty()) text += L"; ";
    text += rz::Format(
        L"SQLSTATE %s, native error %d: %s", stateText, static_cast<int>(native),
        FromSqlText(message.data(), std::min<size_t>(static_cast<size_t>(length), message.size())));
  }
  return text;
}

HRESULT HResultForState(std::wstring_view state) {
  return state.substr(0, 2) == L"42" ? DB_E_ERRORSINCOMMAND : E_FAIL;
}

void ThrowDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, std::wstring_view what) {
  std::wstring state;
  std::wstring records = DiagnosticText(handleType, handle, &state);
  if (records.empty()) records = L"the driver gave no diagnostic";
  throw _com_error(HResultForState(state), rz::Format(L"ODBC: %s failed: %s", std::wstring(what), records));
}

// ---------------------------------------------------------------------------

Environment::Environment() {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env)))
    throw _com_error(E_FAIL, L"ODBC: cannot allocate the environment handle");
  SQLRETURN rc = SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(rc)) {
    std::wstring text = DiagnosticText(SQL_HANDLE_ENV, m_env);
    SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    throw _com_error(E_FAIL, L"ODBC: cannot select ODBC 3: " + text);
  }
}

Environment::~Environment() { SQLFreeHandle(SQL_HANDLE_ENV, m_env); }

std::shared_ptr<Environment> Environment::Get() {
  // Kept for the process's life once created; each connection holds a share,
  // so the handle outlives every connection even during static destruction.
  static std::mutex mutex;
  static std::shared_ptr<Environment> environment;
  std::lock_guard<std::mutex> lock(mutex);
  if (!environment) environment.reset(new Environment());
  return environment;
}

ConnectionHandle::ConnectionHandle(const std::wstring& connectionString) : m_env(Environment::Get()) {
  Check(SQLAllocHandle(SQL_HANDLE_DBC, m_env->Handle(), &m_dbc), SQL_HANDLE_ENV, m_env->Handle(),
        L"allocating a connection handle");
  std::u16string text = ToSqlText(connectionString);
  SQLWCHAR completed[1024];
  SQLSMALLINT completedLength = 0;
  SQLRETURN rc = SQLDriverConnectW(m_dbc, nullptr, SqlPtr(text), static_cast<SQLSMALLINT>(text.size()),
                                   completed, static_cast<SQLSMALLINT>(std::size(completed)),
                                   &completedLength, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    // The connection string itself is never quoted: it may hold a password.
    std::wstring state;
    std::wstring records = DiagnosticText(SQL_HANDLE_DBC, m_dbc, &state);
    SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    m_dbc = SQL_NULL_HDBC;
    throw _com_error(E_FAIL, L"ODBC: connecting failed: " + (records.empty() ? L"no diagnostic" : records));
  }
  m_connected = true;
}

ConnectionHandle::~ConnectionHandle() {
  if (m_dbc == SQL_NULL_HDBC) return;
  if (m_connected) {
    // Ends an open transaction of a driver in manual-commit mode before
    // disconnecting; autocommit connections have none.
    SQLDisconnect(m_dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
}

StatementHandle::StatementHandle(std::shared_ptr<ConnectionHandle> connection)
    : m_connection(std::move(connection)) {
  odbc_provider::Check(SQLAllocHandle(SQL_HANDLE_STMT, m_connection->Handle(), &m_stmt), SQL_HANDLE_DBC,
                       m_connection->Handle(), L"allocating a statement handle");
}

StatementHandle::~StatementHandle() {
  if (m_stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
}

}  // namespace odbc_provider
