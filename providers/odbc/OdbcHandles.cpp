/*
 * Converts text between wide strings and the driver's UTF-16, joins every diagnostic record of a
 * handle into one text, maps SQLSTATEs to HRESULTs and to lost-connection and timeout tests, and
 * holds the process's single ODBC 3 environment. ThrowDiagnostics builds its message with
 * DiagnosticText and picks its HRESULT from the first record's state through HResultForState.
 * Environment::Get creates the environment on its first call and hands out shares of it.
 */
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
  // Records are numbered from 1; the loop ends at the first call that does not succeed, normally
  // SQL_NO_DATA after the last record.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::vector<SQLWCHAR> message(512);
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                                  static_cast<SQLSMALLINT>(message.size()), &length);
    // A truncated message reports its full length in characters, so the buffer grows to that plus
    // the terminator and the record is read again: a 600-character message gets 601.
    if (rc == SQL_SUCCESS_WITH_INFO && static_cast<size_t>(length) >= message.size()) {
      message.resize(static_cast<size_t>(length) + 1);
      rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                          static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    // An SQLSTATE is five characters; the sixth slot of `state` holds the terminator.
    std::wstring stateText = FromSqlText(state, 5);
    if (record == 1 && firstState) *firstState = stateText;
    if (!text.empty()) text += L"; ";
    // The min keeps the copy within the buffer should the second read still report more than it
    // holds.
    text += rz::Format(
        L"SQLSTATE %s, native error %d: %s", stateText, static_cast<int>(native),
        FromSqlText(message.data(), std::min<size_t>(static_cast<size_t>(length), message.size())));
  }
  return text;
}

HRESULT HResultForState(std::wstring_view state) {
  // With no diagnostic record the state is empty and the result is E_FAIL.
  return state.substr(0, 2) == L"42" ? DB_E_ERRORSINCOMMAND : E_FAIL;
}

bool IsLostState(std::wstring_view state) {
  return state.substr(0, 2) == L"08" || state == L"57P01" || state == L"57P02" || state == L"57P03";
}

bool IsStatementTimeout(std::wstring_view state, std::wstring_view text) {
  return state == L"57014" && text.find(L"statement timeout") != std::wstring_view::npos;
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
  // The ODBC version must be set before any connection handle is allocated from this environment.
  SQLRETURN rc = SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(rc)) {
    std::wstring text = DiagnosticText(SQL_HANDLE_ENV, m_env);
    // The constructor throws here, so the destructor will not run and the handle is freed now.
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
  // The lock lets only one of several concurrent first calls create the environment.
  std::lock_guard<std::mutex> lock(mutex);
  if (!environment) environment.reset(new Environment());
  return environment;
}

}  // namespace odbc_provider
