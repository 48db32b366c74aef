// The process's ODBC environment, text to and from the driver, and ODBC
// diagnostics as text and HRESULT. Connections and statements are in
// OdbcSession.h.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/com/ComError.h"

namespace odbc_provider {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager must use 2-byte SQLWCHAR");

// Wide text to and from the driver's UTF-16 SQLWCHAR.
std::u16string ToSqlText(std::wstring_view text);
std::wstring FromSqlText(const SQLWCHAR* text, size_t units);
inline SQLWCHAR* SqlPtr(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// Throws _com_error for a failed ODBC call: the description names `what`
// and holds SQLSTATE, native error and message of every diagnostic record of
// the handle. SQLSTATE class 42 (syntax, access) gives DB_E_ERRORSINCOMMAND,
// anything else E_FAIL.
[[noreturn]] void ThrowDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, std::wstring_view what);
// The HRESULT of a failure whose first diagnostic record has `state`
// (lost connections, timeouts and cancels are told apart by the session).
HRESULT HResultForState(std::wstring_view state);
// SQLSTATEs of a connection that is gone: class 08 (communication link
// failure, connection not open, ...) and PostgreSQL's server shutdowns
// (57P01 admin_shutdown, 57P02 crash_shutdown, 57P03 cannot_connect_now).
bool IsLostState(std::wstring_view state);
// PostgreSQL's query_canceled (57014) for its statement_timeout.
bool IsStatementTimeout(std::wstring_view state, std::wstring_view text);
// The diagnostic records of a handle as one text ("" when there are none).
std::wstring DiagnosticText(SQLSMALLINT handleType, SQLHANDLE handle, std::wstring* firstState = nullptr);

inline void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, std::wstring_view what) {
  if (!SQL_SUCCEEDED(rc)) ThrowDiagnostics(handleType, handle, what);
}

// The process's ODBC 3 environment, created on first use.
class Environment {
 public:
  static std::shared_ptr<Environment> Get();
  ~Environment();
  SQLHENV Handle() const { return m_env; }

 private:
  Environment();
  SQLHENV m_env = SQL_NULL_HENV;
};

}  // namespace odbc_provider
