// One ODBC connection and the thread that makes its driver calls (internal
// to the provider).
//
// Every driver call of a connection runs on the connection's own worker
// thread, inside a Call: the calling thread hands the call over and waits
// for it with a deadline (Connect Timeout for opening, Command Timeout for
// each statement, fetch and update) and for IConnection::Cancel. When the
// deadline passes or a cancel comes, the statement of the call is cancelled
// with SQLCancel, sent from a helper thread because it may itself wait for
// the server. A driver that then returns gives the timeout or cancel error
// to the caller, and the connection stays usable. A driver that does not
// return within a short grace (a server that stopped answering: no driver
// here can interrupt a read from it) is given up: the caller gets the error
// at once and the connection is lost from then on (every later call fails
// with errors::ConnectionLost). The worker stays in the driver until the
// driver returns; it never touches the caller's memory after that, and then
// runs the cleanups left to it (Finish) and ends.
//
// Ownership: the provider's connection, its statements and its cursors share
// the Session; the worker shares only its queue and state, so the Session
// ends when its last owner goes, on whatever thread that is. Statement
// handles and the memory a driver writes (bound buffers) are freed on the
// worker, after whatever call it is in.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "RIZavazo/data/ado/ConnectionString.h"
#include "providers/odbc/OdbcHandles.h"

namespace odbc_provider {

class StatementHandle;

class Session {
 public:
  using Timeouts = ado::ConnectionString::TimeoutSettings;

  // Connects with SQLDriverConnect (no prompt) within the connect timeout.
  // Throws _com_error: DB_E_ABORTLIMITREACHED when the timeout passed, else
  // E_FAIL with the driver's diagnostics (never the connection string).
  static std::shared_ptr<Session> Connect(const std::wstring& connectionString, Timeouts timeouts);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SQLHDBC Handle() const { return m_dbc; }
  const Timeouts& GetTimeouts() const { return m_timeouts; }

  // Runs `body` (driver calls through Odbc) on the worker and returns what
  // it returns; `what` names the work in errors. `target` is the statement
  // SQLCancel stops; a body may name it later with SetCancelTarget. Within a
  // body (on the worker) a Call runs the body at once.
  template <class F>
  auto Call(std::wstring_view what, std::shared_ptr<StatementHandle> target, F&& body) -> decltype(body()) {
    using Result = decltype(body());
    if (OnWorker()) return body();
    if constexpr (std::is_void_v<Result>) {
      Run(what, m_timeouts.command, L"Command Timeout", std::move(target), false, [&] { body(); });
    } else {
      std::optional<Result> result;
      Run(what, m_timeouts.command, L"Command Timeout", std::move(target), false,
          [&] { result.emplace(body()); });
      return std::move(*result);
    }
  }
  // Within a body: the statement that SQLCancel stops from now on.
  void SetCancelTarget(std::shared_ptr<StatementHandle> target);

  // Within a body: runs one ODBC function of this connection and returns its
  // SQLRETURN. The call can be given up only while it is in such a function;
  // after it was, nothing of the Session is touched again.
  template <class F>
  SQLRETURN Odbc(F&& function) {
    EnterDriver();
    const SQLRETURN rc = function();
    LeaveDriver();
    return rc;
  }

  // Within a body: throws the failure of an ODBC call with the diagnostics
  // of `handle`. A lost connection (SQLSTATE class 08, a server that shut
  // down, or SQL_ATTR_CONNECTION_DEAD) throws errors::ConnectionLost and
  // marks the session lost; a timeout (HYT00, HYT01, a statement timeout)
  // errors::TimedOut; a cancelled statement (HY008) errors::Cancelled;
  // SQLSTATE class 42 DB_E_ERRORSINCOMMAND; anything else E_FAIL.
  [[noreturn]] void Fail(SQLSMALLINT handleType, SQLHANDLE handle, std::wstring_view what);
  void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, std::wstring_view what) {
    if (!SQL_SUCCEEDED(rc)) Fail(handleType, handle, what);
  }
  // Within a body, after SQL_NO_DATA at the end of rows: throws
  // errors::ConnectionLost unless the connection is alive, so that a
  // connection that died is never taken for the end of the rows.
  void CheckAlive(SQLHSTMT statement, std::wstring_view what);

  // Thread-safe: stops the call that runs now (see the top of this file).
  void Cancel();
  // Runs `cleanup` (closing, freeing: it must own what it touches, and make
  // plain ODBC calls) on the worker and waits for it, within the Command
  // Timeout; never throws. On a lost connection it only queues it: the
  // worker runs it when the driver lets it go. On the worker it runs at once.
  void Finish(std::wstring_view what, std::function<void()> cleanup) noexcept;
  bool OnWorker() const;

  // An explicit transaction of the seam is open (manual-commit mode); only
  // the connection's own thread reads and writes this.
  bool InTransaction() const { return m_inTransaction; }
  void SetInTransaction(bool open) { m_inTransaction = open; }

 public:
  struct State;  // shared with the worker

 private:
  explicit Session(Timeouts timeouts);
  void Run(std::wstring_view what, std::chrono::seconds timeout, const wchar_t* timeoutName,
           std::shared_ptr<StatementHandle> target, bool detachable, const std::function<void()>& body);
  static void EnterDriver();
  static void LeaveDriver();

  std::shared_ptr<Environment> m_env;
  std::shared_ptr<State> m_state;
  // Joined when the session ends with its worker done, so that the thread
  // (and what libraries keep per thread) is gone before the session is;
  // left to end by itself when the worker is stuck in the driver.
  std::thread m_worker;
  SQLHDBC m_dbc = SQL_NULL_HDBC;
  bool m_connected = false;  // written and read on the worker
  Timeouts m_timeouts;
  bool m_inTransaction = false;
};

// A statement handle of a session; keeps the session alive. Made within a
// body; freed on the worker when its last owner lets it go.
class StatementHandle {
 public:
  explicit StatementHandle(std::shared_ptr<Session> session);
  ~StatementHandle();
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;
  SQLHSTMT Handle() const { return m_stmt; }
  Session& GetSession() const { return *m_session; }
  const std::shared_ptr<Session>& SharedSession() const { return m_session; }
  // Within a body.
  SQLRETURN Odbc(const std::function<SQLRETURN()>& function) const { return m_session->Odbc(function); }
  void Check(SQLRETURN rc, std::wstring_view what) const {
    m_session->Check(rc, SQL_HANDLE_STMT, m_stmt, what);
  }

 private:
  std::shared_ptr<Session> m_session;
  SQLHSTMT m_stmt = SQL_NULL_HSTMT;
};

}  // namespace odbc_provider
