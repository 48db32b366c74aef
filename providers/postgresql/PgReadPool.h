// The read connections of one PostgreSQL connection (internal to the
// provider).
//
// A result read outside a transaction lives on a connection of its own, in
// a transaction that stays open while the result does: its cursor is then
// an ordinary one (no WITH HOLD), which the server computes only as far as
// it is read, and the transaction sees what was committed before it began,
// the main connection's own writes included. One result at a time uses a
// read connection. They open on demand with the main connection's keywords
// and settings, wait idle for the next result (a few of them), and close
// with the main connection. Thread-safe: Cancel comes from other threads.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "providers/postgresql/PgSession.h"

namespace pg_provider {

class PgReadPool {
 public:
  // `keywords` hold the login: never logged or shown. A read connection
  // that is lost makes `main` lost too. `settings` are the main
  // connection's own beyond kSessionSettings, set on each read connection.
  PgReadPool(const std::shared_ptr<PgSession>& main, PgSession::Keywords keywords,
             PgSession::Timeouts timeouts, std::string settings)
      : m_main(main),
        m_keywords(std::move(keywords)),
        m_timeouts(timeouts),
        m_settings(std::move(settings)) {}
  PgReadPool(const PgReadPool&) = delete;
  PgReadPool& operator=(const PgReadPool&) = delete;

  // An idle read connection, or a new one; the caller gives it back.
  std::shared_ptr<PgSession> Take();
  // Back from a result whose transaction ended; one that is lost or still
  // in a transaction is closed instead.
  void Give(const std::shared_ptr<PgSession>& session) noexcept;
  // Stops the statement running on any read connection.
  void Cancel();
  // Closes the idle connections; those in use close when given back.
  void Close() noexcept;

 private:
  static constexpr size_t kMaxIdle = 4;
  const std::weak_ptr<PgSession> m_main;
  const PgSession::Keywords m_keywords;
  const PgSession::Timeouts m_timeouts;
  const std::string m_settings;
  std::mutex m_mutex;
  std::vector<std::shared_ptr<PgSession>> m_idle;
  std::set<std::shared_ptr<PgSession>> m_busy;
  bool m_closed = false;
};

}  // namespace pg_provider
