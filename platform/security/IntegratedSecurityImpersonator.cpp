/*
 * Keeps a per-thread note of the impersonated account, and provides the impersonator object that
 * sets and clears that note. The note points into an impersonator's own account. Each object
 * therefore clears the note only when it points to its own account, and must clear it before that
 * account is destroyed.
 */
#include "platform/security/IntegratedSecurityImpersonator.h"

#include <cstring>

namespace rz {
namespace {
thread_local const ImpersonatedAccount* t_current = nullptr;

void Wipe(std::wstring& secret) noexcept {
  // explicit_bzero overwrites the characters in a way that cannot be removed as a dead store;
  // clear alone would leave them in the buffer.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size() * sizeof(wchar_t));
  secret.clear();
}
}  // namespace

const ImpersonatedAccount* CurrentImpersonation() noexcept { return t_current; }

namespace detail {
void SetCurrentImpersonation(const ImpersonatedAccount* account) noexcept { t_current = account; }
}  // namespace detail

}  // namespace rz

CCXIntegratedSecurityImpersonator::CCXIntegratedSecurityImpersonator(bool revertOnDestruction)
    : m_revertOnDestruction(revertOnDestruction) {}

CCXIntegratedSecurityImpersonator::~CCXIntegratedSecurityImpersonator() {
  if (m_revertOnDestruction)
    RevertNow();
  else if (m_impersonating && rz::CurrentImpersonation() == &m_account)
    rz::detail::SetCurrentImpersonation(nullptr);  // the note must not outlive the account it points to
  rz::Wipe(m_account.password);
}

void CCXIntegratedSecurityImpersonator::SetCredentials(const std::wstring& user, const std::wstring& domain,
                                                       const std::wstring& password) {
  RevertNow();
  rz::Wipe(m_account.password);
  m_account.user = user;
  m_account.domain = domain;
  m_account.password = password;
  m_valid = !user.empty();
}

bool CCXIntegratedSecurityImpersonator::ImpersonateNow(bool onlyIfNotImpersonating) {
  if (m_impersonating) {
    if (onlyIfNotImpersonating) return true;
    // Reverting this object's own note first means the check below fails only when another
    // object's note is on this thread.
    RevertNow();
  }
  if (!m_valid || rz::CurrentImpersonation() != nullptr) return false;
  rz::detail::SetCurrentImpersonation(&m_account);
  m_impersonating = true;
  return true;
}

void CCXIntegratedSecurityImpersonator::RevertNow() noexcept {
  if (!m_impersonating) return;
  if (rz::CurrentImpersonation() == &m_account) rz::detail::SetCurrentImpersonation(nullptr);
  m_impersonating = false;
}
