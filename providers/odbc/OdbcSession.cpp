#include "providers/odbc/OdbcSession.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>

#include "RIZavazo/data/ado/Provider.h"
#include "platform/text/WString.h"
#include "providers/odbc/OdbcProvider.h"

namespace odbc_provider {

namespace {

// How much longer than its timeout a call may take before it is stopped, so
// that a driver that enforces the timeout itself reports it first.
constexpr std::chrono::seconds kMargin{1};
// How long a driver has to return after SQLCancel before the call and its
// connection are given up.
constexpr std::chrono::seconds kGrace{2};
// How long the end of a session waits for the worker to disconnect.
constexpr std::chrono::seconds kCloseWait{5};

// Thrown on the worker when the call it runs was given up: unwinds the
// body without touching the caller's memory.
struct Abandoned {};

enum class Reason { kNone, kTimeout, kCancel };

}  // namespace

// What a caller and the worker share about one call.
struct CallState {
  std::function<void()> body;  // refers to the caller's memory: run only while the caller waits
  std::shared_ptr<StatementHandle> target;
  std::exception_ptr error;
  bool detachable = false;  // a cleanup that owns what it touches: may be left at any point
  bool started = false;
  bool done = false;
  bool abandoned = false;
  bool cancelRequested = false;
};

struct Session::State {
  std::mutex mutex;
  std::condition_variable work;     // the worker waits for tasks
  std::condition_variable changed;  // callers wait for their call
  std::deque<std::function<void()>> queue;
  std::shared_ptr<CallState> running;  // the call the worker runs
  std::shared_ptr<CallState> waiting;  // the call a caller waits for (for Cancel)
  bool inDriver = false;               // the worker is inside an ODBC function
  bool watch = false;                  // a caller stopping its call wants to hear of every step of the worker
  bool lost = false;
  std::wstring lostDetail;
  bool stop = false;
  bool exited = false;
  std::thread::id workerId;
};

namespace {
thread_local Session::State* t_worker = nullptr;
std::atomic<int> g_workers{0};

void WorkerLoop(std::shared_ptr<Session::State> state) {
  t_worker = state.get();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->work.wait(lock, [&] { return !state->queue.empty() || state->stop; });
      if (state->queue.empty()) break;
      task = std::move(state->queue.front());
      state->queue.pop_front();
    }
    try {
      task();
    } catch (...) {
      // Cleanups never throw on purpose; nothing is left to report to.
    }
  }
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->exited = true;
    state->changed.notify_all();
  }
  --g_workers;
}
}  // namespace

int LiveSessionThreads() { return g_workers.load(); }

bool Session::OnWorker() const { return t_worker == m_state.get(); }

Session::Session(Timeouts timeouts) : m_env(Environment::Get()), m_state(std::make_shared<State>()) {
  m_timeouts = timeouts;
  ++g_workers;
  m_worker = std::thread(WorkerLoop, m_state);
  m_state->workerId = m_worker.get_id();
}

std::shared_ptr<Session> Session::Connect(const std::wstring& connectionString, Timeouts timeouts) {
  std::shared_ptr<Session> session(new Session(timeouts));
  Session& s = *session;
  const auto started = std::chrono::steady_clock::now();
  s.Run(L"connecting", timeouts.connect, L"Connect Timeout", nullptr, false, [&] {
    SQLHENV env = s.m_env->Handle();
    odbc_provider::Check(s.Odbc([&] { return SQLAllocHandle(SQL_HANDLE_DBC, env, &s.m_dbc); }),
                         SQL_HANDLE_ENV, env, L"allocating a connection handle");
    const auto seconds = static_cast<SQLULEN>(timeouts.connect.count());
    s.Odbc([&] {
      return SQLSetConnectAttr(s.m_dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    });
    std::u16string text = ToSqlText(connectionString);
    SQLWCHAR completed[1024];
    SQLSMALLINT completedLength = 0;
    const SQLRETURN rc = s.Odbc([&] {
      return SQLDriverConnectW(s.m_dbc, nullptr, SqlPtr(text), static_cast<SQLSMALLINT>(text.size()),
                               completed, static_cast<SQLSMALLINT>(std::size(completed)), &completedLength,
                               SQL_DRIVER_NOPROMPT);
    });
    if (!SQL_SUCCEEDED(rc)) {
      // The connection string itself is never quoted: it may hold a password.
      std::wstring state;
      const std::wstring records = DiagnosticText(SQL_HANDLE_DBC, s.m_dbc, &state);
      const auto elapsed = std::chrono::steady_clock::now() - started;
      if (state == L"HYT00" || (timeouts.connect.count() > 0 && elapsed >= timeouts.connect))
        ado::provider::errors::TimedOut(rz::Format(L"connecting (Connect Timeout %d s): %s",
                                                   static_cast<int>(timeouts.connect.count()), records));
      throw _com_error(E_FAIL, L"ODBC: connecting failed: " + (records.empty() ? L"no diagnostic" : records));
    }
    s.m_connected = true;
    // Every other call of the connection; drivers that cannot bound them
    // ignore it, and the deadline of each call stands in.
    const auto command = static_cast<SQLULEN>(timeouts.command.count());
    s.Odbc([&] {
      return SQLSetConnectAttr(s.m_dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(command),
                               0);
    });
  });
  return session;
}

Session::~Session() {
  Finish(L"disconnecting", [env = m_env, dbc = m_dbc] {
    if (dbc == SQL_NULL_HDBC) return;
    SQLDisconnect(dbc);  // fails harmlessly on a connection that never opened
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  });
  std::unique_lock<std::mutex> lock(m_state->mutex);
  m_state->stop = true;
  m_state->work.notify_one();
  // The worker ends once its queue is done; unless this is the worker
  // itself, or a worker stuck in the driver, wait for that.
  if (!m_state->lost && !OnWorker())
    m_state->changed.wait_for(lock, kCloseWait, [&] { return m_state->exited; });
  const bool ended = m_state->exited && !OnWorker();
  lock.unlock();
  // A worker that left its loop is only moments from its end: waiting for
  // it lets the thread's own teardown finish before the caller goes on (a
  // process that exits next would otherwise tear the libraries' per-thread
  // state down under it).
  if (ended)
    m_worker.join();
  else
    m_worker.detach();
}

void Session::Finish(std::wstring_view what, std::function<void()> cleanup) noexcept {
  try {
    if (OnWorker()) {
      cleanup();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      if (m_state->lost) {
        // Whenever the worker gets to it (a driver that never returns keeps it).
        m_state->queue.push_back(std::move(cleanup));
        m_state->work.notify_one();
        return;
      }
    }
    Run(what, m_timeouts.command, L"Command Timeout", nullptr, true, cleanup);
  } catch (...) {
    // A cleanup that failed or was given up leaves nothing to report.
  }
}

void Session::SetCancelTarget(std::shared_ptr<StatementHandle> target) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (!m_state->running) return;
  m_state->running->target = std::move(target);
  if (m_state->watch) m_state->changed.notify_all();
}

// Both use only the worker's own state: once a call is given up, its caller
// may have ended the Session itself.
void Session::EnterDriver() {
  State* state = t_worker;
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->inDriver = true;
  if (state->watch) state->changed.notify_all();
}

void Session::LeaveDriver() {
  State* state = t_worker;
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->inDriver = false;
  if (state->running && state->running->abandoned && !state->running->detachable) throw Abandoned{};
}

void Session::Cancel() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (m_state->waiting && !m_state->waiting->done) {
    m_state->waiting->cancelRequested = true;
    m_state->changed.notify_all();
  }
}

void Session::Run(std::wstring_view what, std::chrono::seconds timeout, const wchar_t* timeoutName,
                  std::shared_ptr<StatementHandle> target, bool detachable,
                  const std::function<void()>& body) {
  auto call = std::make_shared<CallState>();
  call->body = body;
  call->target = std::move(target);
  call->detachable = detachable;
  std::unique_lock<std::mutex> lock(m_state->mutex);
  if (m_state->lost) {
    const std::wstring detail = m_state->lostDetail;
    lock.unlock();
    ado::provider::errors::ConnectionLost(detail);
  }
  if (!detachable) m_state->waiting = call;
  m_state->queue.push_back([state = m_state.get(), call] {
    {
      std::lock_guard<std::mutex> guard(state->mutex);
      if (call->abandoned && !call->detachable) return;
      state->running = call;
      call->started = true;
      if (state->watch) state->changed.notify_all();
    }
    std::exception_ptr error;
    bool abandoned = false;
    try {
      call->body();
    } catch (const Abandoned&) {
      abandoned = true;
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(state->mutex);
    state->running = nullptr;
    if (abandoned) return;
    call->error = error;
    call->done = true;
    state->changed.notify_all();
  });
  m_state->work.notify_one();

  // Wait for the call, its deadline or a cancel.
  using Clock = std::chrono::steady_clock;
  const auto deadline = timeout.count() > 0 ? Clock::now() + timeout + kMargin : Clock::time_point::max();
  Reason reason = Reason::kNone;
  while (!call->done) {
    if (call->cancelRequested) {
      reason = Reason::kCancel;
      break;
    }
    if (m_state->changed.wait_until(lock, deadline) == std::cv_status::timeout && !call->done &&
        !call->cancelRequested) {
      reason = Reason::kTimeout;
      break;
    }
  }
  const std::wstring whatText(what);
  auto fail = [&](const std::wstring& detail) {
    if (reason == Reason::kCancel) ado::provider::errors::Cancelled(whatText + detail);
    ado::provider::errors::TimedOut(
        rz::Format(L"%s (%s %d s)%s", whatText, timeoutName, static_cast<int>(timeout.count()), detail));
  };

  if (!call->done) {
    // Stop the statement of the call, once it runs and has one, from a
    // helper thread (SQLCancel may itself wait for the server); then give
    // the driver a grace to return.
    m_state->watch = true;
    bool cancelSent = false;
    auto graceEnd = Clock::now() + kGrace;
    while (!call->done) {
      if (!cancelSent && call->started && call->target) {
        std::thread([stop = call->target]() mutable {
          SQLCancel(stop->Handle());
          stop.reset();
        }).detach();
        cancelSent = true;
        graceEnd = Clock::now() + kGrace;
      }
      if (m_state->changed.wait_until(lock, graceEnd) == std::cv_status::timeout) break;
    }
    // Still running: give it up once the worker is inside the driver (code
    // of the call outside it ends soon; a cleanup may be left anywhere).
    m_state->changed.wait(lock, [&] { return call->done || m_state->inDriver || call->detachable; });
    m_state->watch = false;
    if (!call->done) {
      call->abandoned = true;
      m_state->lost = true;
      m_state->lostDetail =
          L"ODBC: the server did not answer while " + whatText + L", and the connection was given up.";
      if (m_state->waiting == call) m_state->waiting = nullptr;
      lock.unlock();
      fail(L": the server does not answer; the connection is given up");
    }
  }
  if (m_state->waiting == call) m_state->waiting = nullptr;
  lock.unlock();
  if (reason == Reason::kNone) {
    if (call->error) std::rethrow_exception(call->error);
    return;
  }
  // Stopped: whatever the driver made of the cancel (some statements end
  // with a result when cancelled), the call failed.
  std::wstring detail;
  if (call->error) {
    try {
      std::rethrow_exception(call->error);
    } catch (const _com_error& e) {
      detail = L": " + e.Description();
    } catch (...) {
    }
  }
  fail(detail);
}

void Session::CheckAlive(SQLHSTMT statement, std::wstring_view what) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc =
      Odbc([&] { return SQLGetConnectAttr(m_dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr); });
  std::wstring state, records;
  Odbc([&] {
    records = DiagnosticText(SQL_HANDLE_STMT, statement, &state);
    return SQLRETURN{SQL_SUCCESS};
  });
  if ((SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE) || IsLostState(state)) {
    std::wstring detail = L"ODBC: the connection died while " + std::wstring(what);
    if (!records.empty()) detail += L": " + records;
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      m_state->lost = true;
      m_state->lostDetail = detail;
    }
    ado::provider::errors::ConnectionLost(detail);
  }
}

void Session::Fail(SQLSMALLINT handleType, SQLHANDLE handle, std::wstring_view what) {
  std::wstring state;
  std::wstring records;
  Odbc([&] {
    records = DiagnosticText(handleType, handle, &state);
    return SQLRETURN{SQL_SUCCESS};
  });
  if (records.empty()) records = L"the driver gave no diagnostic";
  const std::wstring text = rz::Format(L"ODBC: %s failed: %s", std::wstring(what), records);
  bool lost = IsLostState(state);
  if (!lost && m_connected) {
    SQLUINTEGER dead = SQL_CD_FALSE;
    lost = SQL_SUCCEEDED(
               Odbc([&] { return SQLGetConnectAttr(m_dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr); })) &&
           dead == SQL_CD_TRUE;
  }
  if (lost) {
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      m_state->lost = true;
      m_state->lostDetail = text;
    }
    ado::provider::errors::ConnectionLost(text);
  }
  if (state == L"HYT00" || state == L"HYT01" || IsStatementTimeout(state, records))
    ado::provider::errors::TimedOut(text);
  if (state == L"HY008" || state == L"57014") ado::provider::errors::Cancelled(text);
  throw _com_error(HResultForState(state), text);
}

// ---------------------------------------------------------------------------

StatementHandle::StatementHandle(std::shared_ptr<Session> session) : m_session(std::move(session)) {
  const SQLHDBC dbc = m_session->Handle();
  m_session->Check(m_session->Odbc([&] { return SQLAllocHandle(SQL_HANDLE_STMT, dbc, &m_stmt); }),
                   SQL_HANDLE_DBC, dbc, L"allocating a statement handle");
}

StatementHandle::~StatementHandle() {
  if (m_stmt == SQL_NULL_HSTMT) return;
  m_session->Finish(L"freeing a statement", [stmt = m_stmt] { SQLFreeHandle(SQL_HANDLE_STMT, stmt); });
}

}  // namespace odbc_provider
