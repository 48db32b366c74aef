/*
 * Hands out read connections for results: Take reuses the most recently returned idle one or opens
 * a new one, Give puts one back, and Cancel and Close act on the busy and idle sets under one
 * mutex.
 */
#include "providers/postgresql/PgReadPool.h"

namespace pg_provider {

std::shared_ptr<PgSession> PgReadPool::Take() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_idle.empty()) {
      std::shared_ptr<PgSession> session = std::move(m_idle.back());
      m_idle.pop_back();
      // One that lost its connection, sits in a transaction or has unread input is dropped, and
      // closes when its last owner lets go.
      if (!session->Idle()) continue;
      m_busy.insert(session);
      return session;
    }
  }
  // Opened outside the lock, so a slow connect does not hold up Give or Cancel.
  std::shared_ptr<PgSession> session = PgSession::Connect(m_keywords, m_timeouts);
  if (const std::shared_ptr<PgSession> main = m_main.lock()) session->ShareLossWith(main);
  // Its transactions stay open while results are read, as long as the user
  // keeps them; a query declared again reads its rows in the same order.
  session->Exec(L"setting up a read connection",
                std::string(kSessionSettings) + m_settings +
                    "; SET idle_in_transaction_session_timeout = 0; SET synchronize_seqscans = off");
  std::lock_guard<std::mutex> lock(m_mutex);
  m_busy.insert(session);
  return session;
}

void PgReadPool::Give(const std::shared_ptr<PgSession>& session) noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_busy.erase(session);
  if (!m_closed && m_idle.size() < kMaxIdle && session->Idle()) m_idle.push_back(session);
}

void PgReadPool::Cancel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const std::shared_ptr<PgSession>& session : m_busy) session->Cancel();
}

void PgReadPool::Close() noexcept {
  std::vector<std::shared_ptr<PgSession>> idle;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    // The swapped-out sessions close when the local vector is destroyed, after the mutex is
    // released.
    idle.swap(m_idle);
  }
}

}  // namespace pg_provider
