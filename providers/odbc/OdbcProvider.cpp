/*
 * Turns an ODBC connection string into a live connection and runs its statements. Accepts picks
 * the strings this provider takes, and DriverConnectionString rewrites a string for the driver
 * manager. Open connects a Session, fills one shared ConnectionInfo from the driver's answers, and
 * wraps both in an OdbcConnection. Every OdbcStatement that connection prepares shares the same
 * Session and info. A statement keeps one prepared handle between executions and gives it up to an
 * OdbcCursor when a result has columns. Transactions switch autocommit off and keep the open state
 * on the Session.
 */
#include "providers/odbc/OdbcProvider.h"

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <stdexcept>

#include "RIZavazo/data/ado/ConnectionString.h"
#include "platform/com/ComError.h"
#include "platform/text/WString.h"
#include "providers/odbc/OdbcCursor.h"
#include "providers/odbc/OdbcHandles.h"
#include "providers/odbc/OdbcSession.h"
#include "providers/odbc/OdbcValues.h"

namespace odbc_provider {

namespace {

// A failed SQLGetInfoW gives an empty string. The driver reports bytes, so halving gives
// characters, capped at 255 to stay within the buffer: a reported 600 bytes gives 300, cut to 255,
// and a negative count gives 0.
std::wstring InfoText(Session& session, SQLUSMALLINT type) {
  SQLWCHAR buffer[256] = {};
  SQLSMALLINT bytes = 0;
  const SQLHDBC dbc = session.Handle();
  if (!SQL_SUCCEEDED(session.Odbc([&] { return SQLGetInfoW(dbc, type, buffer, sizeof(buffer), &bytes); })))
    return {};
  std::wstring text = FromSqlText(
      buffer,
      std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(bytes, 0)) / 2, std::size(buffer) - 1));
  // Rebuilding from c_str ends the text at its first null, so a length that counted a terminator
  // leaves none in the result.
  return std::wstring(text.c_str());
}

template <class T>
T InfoValue(Session& session, SQLUSMALLINT type) {
  // The caller must pick a T as wide as the driver's answer for that type. A failed call gives 0,
  // which reads as no flags set and matches no SQL_CB_ or SQL_TC_ value tested against it.
  T value = 0;
  const SQLHDBC dbc = session.Handle();
  if (!SQL_SUCCEEDED(session.Odbc([&] { return SQLGetInfoW(dbc, type, &value, sizeof(value), nullptr); })))
    return 0;
  return value;
}

// Whether the driver runs two statements of one prepared text, each with its
// result: some say they do and refuse (MariaDB prepares one statement only).
bool RunsBatches(const std::shared_ptr<Session>& session) {
  // The probe's handle is freed when probe leaves scope. A failed prepare or execute counts as no
  // batch support, and each of the two results must report exactly one column.
  StatementHandle probe(session);
  const SQLHSTMT h = probe.Handle();
  std::u16string text = ToSqlText(L"SELECT 1; SELECT 2");
  if (!SQL_SUCCEEDED(
          probe.Odbc([&] { return SQLPrepareW(h, SqlPtr(text), static_cast<SQLINTEGER>(text.size())); })) ||
      !SQL_SUCCEEDED(probe.Odbc([&] { return SQLExecute(h); })))
    return false;
  SQLSMALLINT columns = 0;
  const bool first = SQL_SUCCEEDED(probe.Odbc([&] { return SQLNumResultCols(h, &columns); })) && columns == 1;
  const bool second = first && SQL_SUCCEEDED(probe.Odbc([&] { return SQLMoreResults(h); })) &&
                      SQL_SUCCEEDED(probe.Odbc([&] { return SQLNumResultCols(h, &columns); })) &&
                      columns == 1;
  probe.Odbc([&] { return SQLFreeStmt(h, SQL_CLOSE); });
  return second;
}

// Holds the SQL text and at most one idle prepared handle. While a cursor owns the last handle,
// the next Execute prepares a new one.
class OdbcStatement : public ado::provider::IStatement {
 public:
  OdbcStatement(std::wstring sql, std::shared_ptr<Session> session,
                std::shared_ptr<const ConnectionInfo> info)
      : m_sql(std::move(sql)), m_session(std::move(session)), m_info(std::move(info)) {}

  std::unique_ptr<ado::provider::ICursor> Execute(const std::vector<ado::provider::ParamBinding>& params,
                                                  bool updatable, long* rowsAffected) override {
    return m_session->Call(L"executing a statement", nullptr,
                           [&] { return Run(params, updatable, rowsAffected); });
  }

 private:
  // On the worker.
  std::unique_ptr<ado::provider::ICursor> Run(const std::vector<ado::provider::ParamBinding>& params,
                                              bool updatable, long* rowsAffected) {
    // A handle whose last execution left no open result is reused as it is
    // prepared; one that went to a cursor stays with the cursor.
    std::shared_ptr<StatementHandle> stmt = std::move(m_idle);
    if (!stmt) stmt = Prepare();
    // Lets a call that times out or is cancelled send SQLCancel to this handle; it is ignored when
    // no call is running.
    m_session->SetCancelTarget(stmt);
    const SQLHSTMT h = stmt->Handle();
    ParameterBuffers buffers;
    // Earlier bindings may point at the buffers of a previous Run, which are gone, so they are
    // cleared before binding anew.
    stmt->Odbc([&] { return SQLFreeStmt(h, SQL_RESET_PARAMS); });
    for (size_t i = 0; i < params.size(); ++i)
      buffers.BindTyped(h, static_cast<SQLUSMALLINT>(i + 1), params[i]);
    ado::provider::NotifyStatement(m_sql, m_sql);
    SQLRETURN rc = stmt->Odbc([&] { return SQLExecute(h); });
    // SQL_NO_DATA here, for example from a DELETE that matched no rows, is no error: the loop
    // below then skips reading columns and counts 0 rows.
    if (rc != SQL_NO_DATA) stmt->Check(rc, L"executing a statement");

    // Results that only count rows (DROP, INSERT, SELECT INTO of a batch) are
    // passed over; the first result with columns is the cursor.
    long affected = -1;
    SQLSMALLINT columns = 0;
    // Example: "INSERT …; SELECT a, b …" gives a first result with 0 columns and a count of 3, so
    // affected becomes 3; SQLMoreResults then reaches the SELECT with 2 columns and the loop stops
    // there.
    for (;;) {
      if (rc != SQL_NO_DATA)
        stmt->Check(stmt->Odbc([&] { return SQLNumResultCols(h, &columns); }),
                    L"reading the result's columns");
      if (columns > 0) break;
      SQLLEN count = -1;
      // Counts of all results are summed; an unknown count (negative or failed) is skipped, and
      // affected stays -1 when no result gave one.
      if (rc != SQL_NO_DATA && SQL_SUCCEEDED(stmt->Odbc([&] { return SQLRowCount(h, &count); })) &&
          count >= 0)
        affected = (affected < 0 ? 0 : affected) + static_cast<long>(count);
      else if (rc == SQL_NO_DATA && affected < 0)
        affected = 0;
      rc = stmt->Odbc([&] { return SQLMoreResults(h); });
      if (rc == SQL_NO_DATA) break;
      stmt->Check(rc, L"reading the next result");
    }
    // The parameter buffers die when Run returns, so neither an idle handle nor a cursor may keep
    // pointing at them.
    stmt->Odbc([&] { return SQLFreeStmt(h, SQL_RESET_PARAMS); });
    // No result had columns: the handle is closed and kept for the next Execute, and no cursor is
    // returned.
    if (columns == 0) {
      if (rowsAffected) *rowsAffected = affected;
      stmt->Odbc([&] { return SQLFreeStmt(h, SQL_CLOSE); });
      m_idle = std::move(stmt);
      return nullptr;
    }
    // The counts of the row-only results before the cursor are not reported.
    if (rowsAffected) *rowsAffected = -1;
    // The driver may have given another cursor type than the one asked for
    // (SQL Server does for batches); such a result is read forward.
    bool scrollable = false;
    if (m_info->capabilities.scrollable) {
      SQLULEN type = SQL_CURSOR_FORWARD_ONLY;
      scrollable = SQL_SUCCEEDED(stmt->Odbc(
                       [&] { return SQLGetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr); })) &&
                   type != SQL_CURSOR_FORWARD_ONLY;
    }
    // The cursor takes the handle and m_idle stays empty.
    return std::make_unique<OdbcCursor>(std::move(stmt), m_info, scrollable, updatable);
  }

  // Failing to set the static read-only cursor attributes throws, but a failed timeout setting
  // does not. A timeout of 0 seconds means no query timeout in ODBC.
  std::shared_ptr<StatementHandle> Prepare() {
    auto stmt = std::make_shared<StatementHandle>(m_session);
    const SQLHSTMT h = stmt->Handle();
    if (m_info->capabilities.scrollable) {
      stmt->Check(stmt->Odbc([&] {
        return SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
      }),
                  L"asking for a static cursor");
      stmt->Check(stmt->Odbc([&] {
        return SQLSetStmtAttr(h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
      }),
                  L"asking for a read-only cursor");
    }
    // The driver's own query timeout where it has one (drivers without one
    // say so and keep none: the call's deadline stands in).
    const auto seconds = static_cast<SQLULEN>(m_session->GetTimeouts().command.count());
    stmt->Odbc(
        [&] { return SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0); });
    std::u16string text = ToSqlText(m_sql);
    stmt->Check(
        stmt->Odbc([&] { return SQLPrepareW(h, SqlPtr(text), static_cast<SQLINTEGER>(text.size())); }),
        L"preparing a statement");
    return stmt;
  }

  std::wstring m_sql;
  std::shared_ptr<Session> m_session;
  std::shared_ptr<const ConnectionInfo> m_info;
  std::shared_ptr<StatementHandle> m_idle;
};

// Every statement it prepares shares its Session and info. The open-transaction flag lives on the
// Session.
class OdbcConnection : public ado::provider::IConnection {
 public:
  OdbcConnection(std::shared_ptr<Session> session, std::shared_ptr<const ConnectionInfo> info)
      : m_session(std::move(session)), m_info(std::move(info)) {}

  std::unique_ptr<ado::provider::IStatement> Prepare(const std::wstring& sql) override {
    return std::make_unique<OdbcStatement>(sql, m_session, m_info);
  }
  const ado::provider::Capabilities& GetCapabilities() const override { return m_info->capabilities; }
  void Cancel() override { m_session->Cancel(); }

  // Manual-commit mode from the begin to the commit or rollback.
  void BeginTransaction() override {
    if (!m_info->capabilities.transactions) ado::provider::errors::NoTransactions();
    if (m_session->InTransaction()) throw _com_error(E_FAIL, L"ODBC: a transaction is already open");
    m_session->Call(L"starting a transaction", nullptr, [&] {
      const SQLHDBC dbc = m_session->Handle();
      m_session->Check(m_session->Odbc([&] {
        return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                 0);
      }),
                       SQL_HANDLE_DBC, dbc, L"starting a transaction");
    });
    // Set only after autocommit was switched off without error.
    m_session->SetInTransaction(true);
  }
  void CommitTransaction() override { End(SQL_COMMIT); }
  void RollbackTransaction() override { End(SQL_ROLLBACK); }

 private:
  // A failed commit throws through Fail before the flag is cleared or autocommit restored, so the
  // transaction stays open for a rollback. A failed rollback first clears the flag and restores
  // autocommit, and only then reports its error.
  void End(SQLSMALLINT completion) {
    if (!m_session->InTransaction()) throw _com_error(E_FAIL, L"ODBC: no transaction is open");
    m_session->Call(
        completion == SQL_COMMIT ? L"committing a transaction" : L"rolling back a transaction", nullptr, [&] {
          const SQLHDBC dbc = m_session->Handle();
          const SQLRETURN rc = m_session->Odbc([&] { return SQLEndTran(SQL_HANDLE_DBC, dbc, completion); });
          if (!SQL_SUCCEEDED(rc) && completion == SQL_COMMIT)
            m_session->Fail(SQL_HANDLE_DBC, dbc, L"committing a transaction");  // still open
          m_session->SetInTransaction(false);
          m_session->Check(m_session->Odbc([&] {
            return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
          }),
                           SQL_HANDLE_DBC, dbc, L"ending a transaction");
          if (!SQL_SUCCEEDED(rc)) m_session->Fail(SQL_HANDLE_DBC, dbc, L"rolling back a transaction");
        });
  }

  std::shared_ptr<Session> m_session;
  std::shared_ptr<const ConnectionInfo> m_info;
};

}  // namespace

// Any Provider key not starting with MSDASQL rejects the string wherever it stands:
// "Server=a;Provider=SQLOLEDB" is refused, and a string without Driver, DSN or Server is too.
bool OdbcProvider::Accepts(const std::wstring& connectionString) const {
  bool odbc = false;
  const ado::ConnectionString parsed = ado::ConnectionString::Parse(connectionString);
  for (const auto& [key, value] : parsed.Pairs()) {
    if (rz::EqualsNoCase(key, L"provider") && !rz::StartsWithNoCase(value, L"MSDASQL"))
      return false;  // another provider's string
    if (rz::EqualsNoCase(key, L"driver") || rz::EqualsNoCase(key, L"dsn") || rz::EqualsNoCase(key, L"server"))
      odbc = true;
  }
  return odbc;
}

// The string passes unchanged unless an account is given or it holds seam keys. Otherwise it is
// rewritten pair by pair, with each value quoted anew.
std::wstring DriverConnectionString(const std::wstring& connectionString, const std::wstring& user,
                                    const std::wstring& password, const rz::ImpersonatedAccount* account) {
  std::wstring text;
  const ado::ConnectionString parsed = ado::ConnectionString::Parse(connectionString);
  const bool seamKeys = std::any_of(parsed.Pairs().begin(), parsed.Pairs().end(), [](const auto& pair) {
    return ado::ConnectionString::IsSeamKey(pair.first);
  });
  if (!account && !seamKeys) {
    text = connectionString;
  } else {
    // Written again from its pairs, without what the driver must not see.
    bool microsoft = false;
    for (const auto& [key, value] : parsed.Pairs()) {
      const std::wstring k = rz::ToLower(key);
      if (ado::ConnectionString::IsSeamKey(key)) continue;  // read by the provider itself
      if (account && (k == L"trusted_connection" || k == L"integrated security" || k == L"uid" ||
                      k == L"pwd" || k == L"user id" || k == L"password" || k == L"authentication"))
        continue;
      if (k == L"driver") {
        const std::wstring driver = rz::ToLower(value);
        // "ODBC Driver for SQL Server" matches by its two phrases; a FreeTDS name does not. With
        // several Driver keys, the last one decides.
        microsoft = driver.find(L"msodbcsql") != std::wstring::npos ||
                    (driver.find(L"odbc driver") != std::wstring::npos &&
                     driver.find(L"sql server") != std::wstring::npos);
      }
      std::wstring written = value;
      // A closing brace is doubled inside the braces: a}b becomes {a}}b}.
      if (k == L"driver") {  // a driver's name or path always in braces
        rz::ReplaceAll(written, L"}", L"}}");
        written = L"{" + written + L"}";
      } else {
        written = ado::QuoteConnectionValue(written);
      }
      text += key + L"=" + written + L";";
    }
    if (!account) {
      // Only the seam's keys were left out.
    } else if (microsoft) {
      text += L"Trusted_Connection=yes;";
    } else {
      const std::wstring login =
          account->domain.empty() ? account->user : account->domain + L"\\" + account->user;
      text += L"UID=" + ado::QuoteConnectionValue(login) + L";";
      text += L"PWD=" + ado::QuoteConnectionValue(account->password) + L";";
    }
  }
  // Added after everything else, with a separator if needed: "DSN=x" with user u becomes
  // "DSN=x;UID=u;".
  if (!user.empty() || !password.empty()) {
    if (!text.empty() && text.back() != L';') text += L';';
    if (!user.empty()) text += L"UID=" + ado::QuoteConnectionValue(user) + L";";
    if (!password.empty()) text += L"PWD=" + ado::QuoteConnectionValue(password) + L";";
  }
  return text;
}

std::unique_ptr<ado::provider::IConnection> OdbcProvider::Open(const std::wstring& connectionString,
                                                               const std::wstring& user,
                                                               const std::wstring& password) {
  ado::ConnectionString::TimeoutSettings timeouts;
  // A bad timeout value fails with adErrInvalidArgument before any connection is tried.
  try {
    timeouts = ado::ConnectionString::Parse(connectionString).Timeouts();
  } catch (const std::invalid_argument& e) {
    throw _com_error(adErrInvalidArgument, rz::FromUtf8(e.what()));
  }
  const std::wstring text =
      DriverConnectionString(connectionString, user, password, rz::CurrentImpersonation());
  std::shared_ptr<Session> session = Session::Connect(text, timeouts);
  auto info = session->Call(L"reading the driver's properties", nullptr, [&] {
    Session& s = *session;
    auto info = std::make_shared<ConnectionInfo>();
    info->dbmsName = InfoText(s, SQL_DBMS_NAME);
    info->identifierQuote = rz::Trim(InfoText(s, SQL_IDENTIFIER_QUOTE_CHAR));
    info->blockRows = m_options.blockRows;
    // True only when both commit and rollback preserve cursors and the option does not forbid it.
    info->cursorsSurviveTransactions =
        !m_options.noUpdateTransactions &&
        InfoValue<SQLUSMALLINT>(s, SQL_CURSOR_COMMIT_BEHAVIOR) == SQL_CB_PRESERVE &&
        InfoValue<SQLUSMALLINT>(s, SQL_CURSOR_ROLLBACK_BEHAVIOR) == SQL_CB_PRESERVE;
    const auto getData = InfoValue<SQLUINTEGER>(s, SQL_GETDATA_EXTENSIONS);
    info->getDataBound = (getData & SQL_GD_BOUND) != 0;
    info->getDataInBlock = info->getDataBound && (getData & SQL_GD_BLOCK) != 0;
    ado::provider::Capabilities& caps = info->capabilities;
    // Needs static cursors that also fetch by absolute position.
    caps.scrollable = !m_options.forwardOnly &&
                      (InfoValue<SQLUINTEGER>(s, SQL_SCROLL_OPTIONS) & SQL_SO_STATIC) &&
                      (InfoValue<SQLUINTEGER>(s, SQL_STATIC_CURSOR_ATTRIBUTES1) & SQL_CA1_ABSOLUTE);
    caps.updatable = true;
    // The driver's claim is checked by running a real two-statement probe on this connection.
    caps.batches =
        (InfoValue<SQLUINTEGER>(s, SQL_BATCH_SUPPORT) & SQL_BS_SELECT_EXPLICIT) != 0 && RunsBatches(session);
    caps.sqlServerDialect = info->dbmsName == L"Microsoft SQL Server";
    caps.stableSnapshot = caps.scrollable;
    caps.transactions = InfoValue<SQLUSMALLINT>(s, SQL_TXN_CAPABLE) != SQL_TC_NONE;
    const auto activities = InfoValue<SQLUSMALLINT>(s, SQL_MAX_CONCURRENT_ACTIVITIES);
    // SQL_MAX_CONCURRENT_ACTIVITIES 0 means no stated limit and leaves this true; 1 makes it
    // false, and that also turns scrollable off below.
    caps.multipleActiveResults = !m_options.singleActiveResult && activities != 1;
    // A result read whole at once needs no scrollable server cursor.
    if (!caps.multipleActiveResults) caps.scrollable = false;
    caps.cancel = true;
    return info;
  });
  return std::make_unique<OdbcConnection>(std::move(session), std::move(info));
}

namespace {
// Makes the provider available to Connection::Open.
const bool g_registered = [] {
  // Runs once during this file's static initialization, with default OdbcOptions.
  ado::provider::RegisterProvider(std::make_shared<OdbcProvider>());
  return true;
}();
}  // namespace

}  // namespace odbc_provider
