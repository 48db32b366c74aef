// CSQLHelper::GetConnection: the one operation of the SQL helper that needs
// the credentials library, and so lives beside it.
#include "RIZavazo/data/SQLHelper.h"
#include "credentials/IntegratedSecurity.h"
#include "platform/logging/Log.h"
#include "platform/security/IntegratedSecurityImpersonator.h"

namespace {
// Two log sites: the helper's own channel for entry and failure, and the general channel for the
// integrated-security notes.
CLogSite s_helperLog(L"MVDB_RIZAVAZO_SQLHELPER", "MVDB/RIZavazo/SQLHelper");
CLogSite s_log(L"MVDB_RIZAVAZO", "MVDB/RIZavazo/SQLHelper");
// Empty user and password for Open, so the connection relies on its connection string and on any
// impersonation started before it.
const std::wstring s_empty;

const wchar_t* Word(bool value) { return value ? L"true" : L"false"; }
}  // namespace

ado::ConnectionPtr CSQLHelper::GetConnection(const std::wstring& connectionString) {
  RZ_LOG(s_helperLog, 1, L"CSQLHelper::GetConnection");
  CCXIntegratedSecurityImpersonator impersonator(true);
  if (WindowsUserManagement::IsIntegratedSecurity(connectionString)) {
    const std::wstring server = WindowsUserManagement::GetServerName(connectionString, true);
    // An empty server is logged but still looked up; LookupLocalPassword then uses this machine's
    // name.
    if (server.empty()) RZ_LOG(s_log, 2, L"%s - got the empty server name", L"CSQLHelper::GetConnection");
    WindowsUserManagement::GetIntegratedSecurityAccount(server, false, &impersonator);
  }

  ado::ConnectionPtr connection;
  try {
    connection = ado::Connection::Create();
    connection->PutCursorLocation(ado::adUseClient);
  } catch (const _com_error& e) {
    // A failure to create or set up the connection object is reported as ComponentError, and one
    // on opening as InvalidConnection.
    throw CSQLException(e, ComponentError);
  }
  try {
    if (impersonator.IsValid()) {
      // Impersonation starts before Open, so the connection is opened under the account handed to
      // the impersonator; the return value of GetIntegratedSecurityAccount is not checked, and
      // IsValid decides instead.
      impersonator.ImpersonateNow(false);
      RZ_LOG(s_log, 2, L"%s - impersonator.IsValid() = '%s', impersonator.IsImpersonating() = '%s'",
             L"CSQLHelper::GetConnection", Word(impersonator.IsValid()),
             Word(impersonator.IsImpersonating()));
    }
    connection->Open(connectionString, s_empty, s_empty, ado::adOptionUnspecified);
  } catch (const _com_error& e) {
    RZ_LOG(s_helperLog, 1, L"CSQLHelper::GetConnection failed: %s", e.Description());
    throw CSQLException(e, InvalidConnection);
  }
  return connection;
}
