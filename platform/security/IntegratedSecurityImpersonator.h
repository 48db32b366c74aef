// The integrated-security impersonator: while it impersonates, connections
// that the calling thread opens log on as a stored domain account instead of
// the process's own identity.
//
// Linux has no per-thread Windows logon token, so impersonation here is a
// per-thread note that data providers read when they open a connection: the
// ODBC provider then asks its driver for the noted domain account (see
// CurrentImpersonation). Providers that have no logon (SQLite) ignore it.
//
// Life cycle: construct; receive an account through SetCredentials (the
// credentials library hands it over); IsValid() is then true and
// ImpersonateNow() starts impersonating on the calling thread; RevertNow() or
// destruction ends it. The object is used by the thread that created it and
// must end its impersonation on that thread (a destructor on another thread
// leaves the creator's note alone). The password is held in memory only, is
// never written anywhere, and is wiped when the object ends.
#pragma once

#include <string>

#include "platform/Export.h"

namespace rz {

// Receives the account that the integrated-security lookup resolved. The
// credentials library calls SetCredentials (its second virtual operation,
// after the destructor) with the user name, the domain and the password.
class RZ_API IIntegratedSecurityReceiver {
 public:
  virtual ~IIntegratedSecurityReceiver() = default;
  virtual void SetCredentials(const std::wstring& user, const std::wstring& domain,
                              const std::wstring& password) = 0;
};

// A domain account as a connection is to log on with it.
struct RZ_API ImpersonatedAccount {
  std::wstring user;
  std::wstring domain;
  std::wstring password;
};

// The account the calling thread impersonates now, or null.
RZ_API const ImpersonatedAccount* CurrentImpersonation() noexcept;

}  // namespace rz

class RZ_API CCXIntegratedSecurityImpersonator : public rz::IIntegratedSecurityReceiver {
 public:
  // `revertOnDestruction`: destruction ends an impersonation still running
  // (always the case for GetConnection, which passes true). With false the
  // note stays on the thread until RevertNow() of another impersonator or the
  // thread's end.
  explicit CCXIntegratedSecurityImpersonator(bool revertOnDestruction);
  ~CCXIntegratedSecurityImpersonator() override;
  CCXIntegratedSecurityImpersonator(const CCXIntegratedSecurityImpersonator&) = delete;
  CCXIntegratedSecurityImpersonator& operator=(const CCXIntegratedSecurityImpersonator&) = delete;

  // Takes the account; an empty user name leaves the impersonator invalid.
  void SetCredentials(const std::wstring& user, const std::wstring& domain,
                      const std::wstring& password) override;

  // True once an account with a user name was received.
  bool IsValid() const noexcept { return m_valid; }
  // Starts impersonating on the calling thread; false when not valid or when
  // the thread already impersonates through another object.
  // `onlyIfNotImpersonating`: when true and this object already impersonates,
  // nothing changes and the answer is true.
  bool ImpersonateNow(bool onlyIfNotImpersonating);
  // True while this object impersonates.
  bool IsImpersonating() const noexcept { return m_impersonating; }
  // Ends the impersonation of this object, if any.
  void RevertNow() noexcept;

 private:
  rz::ImpersonatedAccount m_account;
  bool m_revertOnDestruction;
  bool m_valid = false;
  bool m_impersonating = false;
};
