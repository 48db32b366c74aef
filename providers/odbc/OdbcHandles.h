// ODBC handles with owners, and the conversion of ODBC diagnostics into
// _com_error.
//
// One environment serves the process; every connection holds it, every
// statement holds its connection, so handles are always freed child first
// whatever order their owners are destroyed in. Not thread-safe beyond what
// the driver manager guarantees: a connection and its statements are used by
// one thread at a time.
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
// The HRESULT of a failure whose first diagnostic record has `state`.
HRESULT HResultForState(std::wstring_view state);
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

// An open connection handle; disconnects and frees on destruction.
class ConnectionHandle {
 public:
  // Connects with SQLDriverConnect (no prompt); throws _com_error.
  explicit ConnectionHandle(const std::wstring& connectionString);
  ~ConnectionHandle();
  ConnectionHandle(const ConnectionHandle&) = delete;
  ConnectionHandle& operator=(const ConnectionHandle&) = delete;
  SQLHDBC Handle() const { return m_dbc; }
  // An explicit transaction of the seam is open (manual-commit mode): an
  // update through a cursor then writes inside it and commits nothing.
  bool InTransaction() const { return m_inTransaction; }
  void SetInTransaction(bool open) { m_inTransaction = open; }

 private:
  std::shared_ptr<Environment> m_env;
  SQLHDBC m_dbc = SQL_NULL_HDBC;
  bool m_connected = false;
  bool m_inTransaction = false;
};

// A statement handle of a connection; keeps the connection alive.
class StatementHandle {
 public:
  explicit StatementHandle(std::shared_ptr<ConnectionHandle> connection);
  ~StatementHandle();
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;
  SQLHSTMT Handle() const { return m_stmt; }
  void Check(SQLRETURN rc, std::wstring_view what) const {
    odbc_provider::Check(rc, SQL_HANDLE_STMT, m_stmt, what);
  }

 private:
  std::shared_ptr<ConnectionHandle> m_connection;
  SQLHSTMT m_stmt = SQL_NULL_HSTMT;
};

}  // namespace odbc_provider
