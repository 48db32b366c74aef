/*
 * Runs one libpq connection in non-blocking mode so that any statement can be cancelled or timed
 * out. Connect opens it against a connect deadline. Exec sends a query, and Wait polls the socket
 * together with an eventfd that Cancel writes from other threads. Results then collects every
 * result and turns errors, cancels and timeouts into the provider's errors. The mutex guards the
 * running, cancel and lost flags those threads share; a lost session refuses later Exec calls and
 * passes its loss on.
 */
#include "providers/postgresql/PgSession.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include "platform/com/ComError.h"
#include "platform/text/Format.h"
#include "platform/text/WString.h"

namespace pg_provider {

namespace {

using Clock = std::chrono::steady_clock;

// How long the server has to answer a cancel before the connection is given up.
constexpr std::chrono::seconds kGrace{2};

Clock::time_point DeadlineAfter(std::chrono::seconds timeout) {
  // A timeout of zero or less means no deadline: time_point::max, which MillisecondsUntil turns
  // into an endless poll.
  return timeout.count() > 0 ? Clock::now() + timeout : Clock::time_point::max();
}

int MillisecondsUntil(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Caps one wait at a minute so the caller re-checks its state; 90 s left gives 60000, and a
  // passed deadline gives 0, an immediate poll.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

void Drain(int fd) {
  uint64_t count = 0;
  // The eventfd is non-blocking: reads empty its counter until one fails, leaving no stale wake-up
  // for the next poll.
  while (read(fd, &count, sizeof(count)) > 0) {
  }
}

}  // namespace

PgSession::PgSession(ConnPtr conn, Timeouts timeouts) : m_conn(std::move(conn)), m_timeouts(timeouts) {
  // Written by Cancel to wake Wait's poll from another thread.
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wake < 0) throw _com_error(E_FAIL, L"PostgreSQL: cannot create the wake-up of a connection");
}

PgSession::~PgSession() {
  if (m_wake >= 0) close(m_wake);
  // PQfinish (ConnPtr) sends the server a goodbye without waiting for it.
}

std::shared_ptr<PgSession> PgSession::Connect(const Keywords& keywords, Timeouts timeouts) {
  const KeywordArrays arrays(keywords);
  // The last argument 0 keeps libpq from reading any value as a connection string of its own.
  ConnPtr conn(PQconnectStartParams(arrays.keys(), arrays.values(), 0));
  if (!conn) throw _com_error(E_OUTOFMEMORY, L"PostgreSQL: out of memory connecting");
  const auto deadline = DeadlineAfter(timeouts.connect);
  PostgresPollingStatusType status =
      PQstatus(conn.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
    pollfd fd{PQsocket(conn.get()), static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT),
              0};
    const int ready = poll(&fd, 1, MillisecondsUntil(deadline));
    if (ready < 0 && errno != EINTR) break;
    // Each poll waits at most a minute, so a zero return times out only once the deadline itself
    // has passed.
    if (ready == 0 && Clock::now() >= deadline)
      ado::provider::errors::TimedOut(rz::Format(L"PostgreSQL: connecting (Connect Timeout %d s)",
                                                 static_cast<int>(timeouts.connect.count())));
    if (ready > 0) status = PQconnectPoll(conn.get());
  }
  if (PQstatus(conn.get()) != CONNECTION_OK)
    throw _com_error(E_FAIL, L"PostgreSQL: connecting failed: " + ErrorText(conn.get(), nullptr));
  if (PQsetnonblocking(conn.get(), 1) != 0)
    throw _com_error(E_FAIL, L"PostgreSQL: connecting failed: " + ErrorText(conn.get(), nullptr));
  // The server's notices ("... does not exist, skipping" of DROP ... IF
  // EXISTS) tell nothing a caller acts on; libpq would print them on stderr.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  return std::shared_ptr<PgSession>(new PgSession(std::move(conn), timeouts));
}

bool PgSession::Lost() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lost;
}

PgSession::Keywords PgSession::Reconnection() const {
  PGconn* conn = m_conn.get();
  Keywords keywords;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfo(conn), &PQconninfoFree);
  for (const PQconninfoOption* o = options.get(); o && o->keyword; ++o) {
    const std::string keyword = o->keyword;
    // Skips the options that say where to connect, so the host, address and port actually reached
    // replace them; with several hosts or a service, read connections go to that same server.
    if (!o->val || keyword == "service" || keyword == "host" || keyword == "hostaddr" || keyword == "port")
      continue;
    keywords.emplace_back(keyword, o->val);
  }
  const char* host = PQhost(conn);
  const char* address = PQhostaddr(conn);
  if (host && *host) keywords.emplace_back("host", host);
  if (address && *address) keywords.emplace_back("hostaddr", address);
  if (const char* port = PQport(conn); port && *port) keywords.emplace_back("port", port);
  return keywords;
}

void PgSession::CheckAlive() {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_lost) {
      const std::wstring detail = m_lostDetail;
      lock.unlock();
      ado::provider::errors::ConnectionLost(detail);
    }
  }
  PGconn* conn = m_conn.get();
  pollfd fd{PQsocket(conn), POLLIN, 0};
  if (fd.fd < 0 || PQstatus(conn) == CONNECTION_BAD)
    Lose(L"PostgreSQL: the connection is gone: " + ErrorText(conn, nullptr));
  // A server that ends a session says why, then closes it: the end of the
  // stream comes with a later read.
  for (int reads = 0; reads < 4 && poll(&fd, 1, 0) > 0; ++reads) {
    // Up to four rounds let a pending goodbye be read and then the closed stream be noticed.
    if (!PQconsumeInput(conn) || PQstatus(conn) == CONNECTION_BAD)
      Lose(L"PostgreSQL: the server ended the connection: " + ErrorText(conn, nullptr));
  }
}

bool PgSession::Idle() const {
  if (Lost() || PQtransactionStatus(m_conn.get()) != PQTRANS_IDLE) return false;
  // An idle session hears from the server when it ends (a shutdown, an idle
  // limit), or seldom else: either way it is not taken for the next result.
  pollfd fd{PQsocket(m_conn.get()), POLLIN, 0};
  // Pending input on an idle connection is taken as a sign that it is ending, so the session is
  // not reused.
  return fd.fd >= 0 && poll(&fd, 1, 0) == 0;
}

// Counts per session, so each name is unique on this connection only: rz_c1, rz_c2 and so on.
std::string PgSession::NextCursorName() { return "rz_c" + std::to_string(++m_cursors); }

void PgSession::Cancel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A cancel with no statement running is dropped; Exec also clears any stale request before it
  // sends.
  if (!m_running) return;
  m_cancelRequested = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(m_wake, &one, sizeof(one));
}

void PgSession::GiveUp(const std::wstring& detail) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lost = true;
    m_lostDetail = detail;
  }
  // Passes the loss on to the follower, if it still exists, which marks it lost in turn.
  if (const std::shared_ptr<PgSession> follower = m_lossFollower.lock()) follower->GiveUp(detail);
}

void PgSession::Lose(const std::wstring& detail) {
  GiveUp(detail);
  ado::provider::errors::ConnectionLost(detail);
}

void PgSession::Stopped(Reason reason, std::wstring_view what, const std::wstring& detail) {
  // A stop started by Cancel reports a cancel; one started by the command deadline reports a
  // timeout.
  if (reason == Reason::kCancel)
    ado::provider::errors::Cancelled(L"PostgreSQL: " + std::wstring(what) + detail);
  ado::provider::errors::TimedOut(rz::Format(L"PostgreSQL: %s (Command Timeout %d s)%s", std::wstring(what),
                                             static_cast<int>(m_timeouts.command.count()), detail));
}

std::shared_future<void> PgSession::SendCancel() {
  PGcancel* cancel = PQgetCancel(m_conn.get());
  // Without a cancel object the future is empty, and Results then skips waiting for the cancel to
  // be taken.
  if (!cancel) return {};
  // Owns its copy of what it needs: it may outlive the session when the
  // server does not answer.
  std::promise<void> sent;
  std::shared_future<void> done = sent.get_future().share();
  // PQcancel blocks until the server answers, so it runs on a detached thread that frees the
  // object and fulfils the future when done.
  std::thread([cancel, sent = std::move(sent)]() mutable {
    char error[256];
    PQcancel(cancel, error, sizeof(error));
    PQfreeCancel(cancel);
    sent.set_value();
  }).detach();
  return done;
}

ResultPtr PgSession::Exec(std::wstring_view what, const std::string& sql, const std::vector<Param>& params) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_lost) {
      const std::wstring detail = m_lostDetail;
      lock.unlock();
      ado::provider::errors::ConnectionLost(detail);
    }
    m_running = true;
    m_cancelRequested = false;
    // Drained under the lock so a wake-up left from an earlier cancel does not stop this
    // statement.
    Drain(m_wake);
  }
  // Clears m_running on every exit, throws included, so a later Cancel no longer writes to the
  // eventfd.
  struct Running {
    PgSession& session;
    ~Running() {
      std::lock_guard<std::mutex> lock(session.m_mutex);
      session.m_running = false;
    }
  } running{*this};

  PGconn* conn = m_conn.get();
  int sent = 0;
  if (params.empty()) {
    sent = PQsendQuery(conn, sql.c_str());
  } else {
    std::vector<Oid> types;
    std::vector<const char*> values;
    for (const Param& p : params) {
      types.push_back(p.type);
      // A parameter with no text goes as SQL NULL; all values and the result travel in text
      // format.
      values.push_back(p.text ? p.text->c_str() : nullptr);
    }
    sent = PQsendQueryParams(conn, sql.c_str(), static_cast<int>(params.size()), types.data(), values.data(),
                             nullptr, nullptr, 0);
  }
  if (!sent) {
    const std::wstring text = ErrorText(conn, nullptr);
    if (PQstatus(conn) == CONNECTION_BAD)
      Lose(L"PostgreSQL: the connection died while " + std::wstring(what) + L": " + text);
    throw _com_error(E_FAIL, L"PostgreSQL: " + std::wstring(what) + L" failed: " + text);
  }
  return Wait(what);
}

ResultPtr PgSession::Wait(std::wstring_view what) {
  PGconn* conn = m_conn.get();
  Stop stop;
  stop.deadline = DeadlineAfter(m_timeouts.command);
  auto begin = [&](Reason why) {
    stop.reason = why;
    stop.cancelSent = SendCancel();
    stop.deadline = Clock::now() + kGrace;
  };
  bool broken = false;
  for (;;) {
    // The rest of the request may still wait in libpq's buffer (non-blocking).
    const int flushed = PQflush(conn);
    // A negative flush or no socket means the connection broke; Results then reports it lost.
    if (flushed < 0 || PQsocket(conn) < 0) {
      broken = true;
      break;
    }
    if (flushed == 0 && !PQisBusy(conn)) break;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      Drain(m_wake);
      // Only the first stop counts: a cancel during a timeout's grace period keeps the timeout as
      // the reason.
      if (m_cancelRequested && stop.reason == Reason::kNone) begin(Reason::kCancel);
      m_cancelRequested = false;
    }
    pollfd fds[2] = {{PQsocket(conn), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0},
                     {m_wake, POLLIN, 0}};
    if (poll(fds, 2, MillisecondsUntil(stop.deadline)) < 0 && errno != EINTR) {
      broken = true;
      break;
    }
    // Example: with Command Timeout 30 s the cancel goes out at 30 s and the deadline moves to 32
    // s; if the call is still busy then, the connection is given up.
    if (Clock::now() >= stop.deadline) {
      if (stop.reason == Reason::kNone) {
        begin(Reason::kTimeout);
        continue;
      }
      // No answer to the cancel either: the server is stopped or gone.
      GiveUp(L"PostgreSQL: the server did not answer while " + std::wstring(what) +
             L", and the connection was given up.");
      Stopped(stop.reason, what, L": the server does not answer; the connection is given up");
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) && !PQconsumeInput(conn)) {
      broken = true;
      break;
    }
  }
  return Results(what, broken, stop);
}

ResultPtr PgSession::Results(std::wstring_view what, bool broken, const Stop& stop) {
  PGconn* conn = m_conn.get();
  const std::wstring whatText(what);
  // Every result of the request; the first error wins, else the last result.
  ResultPtr last;
  ResultPtr error;
  // Reads every result of the request, since libpq needs them all taken before the next query; a
  // query with several statements gives several.
  while (!broken && PQstatus(conn) != CONNECTION_BAD) {
    ResultPtr result(PQgetResult(conn));
    if (!result) break;
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
      // Only the first error is kept; notices are skipped and any other result replaces the
      // previous one.
      if (!error) error = std::move(result);
    } else if (status != PGRES_NONFATAL_ERROR) {
      last = std::move(result);
    }
  }
  if (broken || PQstatus(conn) == CONNECTION_BAD)
    Lose(L"PostgreSQL: the connection died while " + whatText + L": " + ErrorText(conn, error.get()));
  // A call that was stopped fails, whatever the server made of the cancel
  // (the statement may have ended first); but only once the server has
  // taken the cancel, which would otherwise stop the next statement.
  auto stopped = [&](const std::wstring& detail) {
    // A cancel still in flight could land on the next statement, so a connection whose cancel was
    // not taken by the grace deadline is given up.
    if (stop.cancelSent.valid() && stop.cancelSent.wait_until(stop.deadline) != std::future_status::ready)
      GiveUp(L"PostgreSQL: the server did not take the cancel of " + whatText +
             L", and the connection was given up.");
    Stopped(stop.reason, what, detail);
  };
  if (error) {
    const std::string state = SqlState(error.get());
    const std::wstring text = ErrorText(conn, error.get());
    // Connection-class states mark the session lost before anything else is reported.
    if (IsLostState(state)) Lose(L"PostgreSQL: the connection died while " + whatText + L": " + text);
    if (stop.reason != Reason::kNone) stopped(L": " + text);
    // The state of a cancelled statement, raised by a statement_timeout too; only the message text
    // tells the two apart.
    if (state == "57014") {
      if (text.find(L"statement timeout") != std::wstring::npos)
        ado::provider::errors::TimedOut(L"PostgreSQL: " + whatText + L": " + text);
      ado::provider::errors::Cancelled(L"PostgreSQL: " + whatText + L": " + text);
    }
    // Class 42 states map to DB_E_ERRORSINCOMMAND, every other state to E_FAIL.
    throw _com_error(state.substr(0, 2) == "42" ? DB_E_ERRORSINCOMMAND : E_FAIL,
                     L"PostgreSQL: " + whatText + L" failed: " + text);
  }
  if (stop.reason != Reason::kNone) stopped(L"");
  if (!last) throw _com_error(E_FAIL, L"PostgreSQL: " + whatText + L" gave no result");
  return last;
}

}  // namespace pg_provider
