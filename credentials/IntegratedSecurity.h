// The integrated-security side of connection opening: what a connection
// string asks for, and the domain account it is to be opened under, looked up
// among the machine's stored local passwords (CredentialStore.h) behind
// 30-second memory caches.
//
// Thread-safety: every function may be called from any thread. The password
// cache and the touchpoint cache each have their own lock; the store file is
// read outside both.
//
// Secrets: passwords found are handed to the receiver and kept in the memory
// cache; they are never logged or put into an error text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"
#include "platform/com/ComError.h"
#include "platform/security/IntegratedSecurityImpersonator.h"

namespace UTILS {

// An entry of a memory cache: the tick count at which it was stored.
class RZ_API CMemoryCacheItemBase {
 public:
  explicit CMemoryCacheItemBase(DWORD storedAt) : m_storedAt(storedAt) {}
  virtual ~CMemoryCacheItemBase() = default;
  DWORD GetStoredAt() const { return m_storedAt; }
  // True while fewer than `lifetime` ms have passed since it was stored
  // (tick counts wrap at 2^32).
  bool IsYoungerThan(DWORD now, DWORD lifetime) const {
    return static_cast<DWORD>(now - m_storedAt) < lifetime;
  }

 private:
  DWORD m_storedAt;
};

}  // namespace UTILS

namespace WindowsUserManagement {

// Lifetime of the memory caches' entries, in ms.
inline constexpr DWORD kMemoryCacheLifetime = 30000;

// Lookup keys.
inline constexpr wchar_t kKeyIntegratedSecurity[] = L"(INTSEC)";
inline constexpr wchar_t kKeyAdministrative[] = L"(ADMIN)";
inline constexpr wchar_t kKeyCommon[] = L"(COMMON)";
inline constexpr wchar_t kKeyDefault[] = L"(DEFAULT)";
// The product key that "(DEFAULT)" stands for.
inline constexpr wchar_t kProductKey[] = L"Cerebrix";
// The store section whose enabling lets remote servers be looked up.
inline constexpr wchar_t kLocalPasswordsSection[] = L"LOCAL_PASSWORDS";

// A looked-up password, as the memory cache keeps it.
class RZ_API CMemoryCacheItemDbPassword : public UTILS::CMemoryCacheItemBase {
 public:
  CMemoryCacheItemDbPassword(DWORD storedAt, std::wstring server, std::wstring key, std::wstring account,
                             std::wstring password, bool found)
      : CMemoryCacheItemBase(storedAt),
        m_server(std::move(server)),
        m_key(std::move(key)),
        m_account(std::move(account)),
        m_password(std::move(password)),
        m_found(found) {}
  std::wstring m_server;
  std::wstring m_key;
  std::wstring m_account;
  std::wstring m_password;
  bool m_found;
};

// An account split into its parts.
struct RZ_API CCacheRootCredentials {
  std::wstring userName;
  std::wstring password;
  std::wstring domain;
};

// The outcome of a local-password lookup.
struct RZ_API LocalPassword {
  bool found = false;
  std::wstring account;  // "DOMAIN\user", "DOMAIN/user" or "user@DOMAIN"
  std::wstring password;
};

// True when the string holds "Integrated Security=SSPI",
// "Integrated Security=True" or "Trusted_Connection=yes", exactly so written.
RZ_API bool IsIntegratedSecurity(const std::wstring& connectionString);

// The value of "Data Source=" (else "Server=") of the string, found without
// regard to case, up to the next ';' (empty when none follows), trimmed of
// '=', ';' and white space, in the string's own case. Empty when there is
// neither keyword, or when onlyIfIntegrated and the string does not ask for
// integrated security.
RZ_API std::wstring GetServerName(const std::wstring& connectionString, bool onlyIfIntegrated);

// Splits "DOMAIN\user", "DOMAIN/user" or "user@DOMAIN"; false (nothing set)
// without a separator or when user or domain is empty.
RZ_API bool SplitAccount(const std::wstring& account, std::wstring& user, std::wstring& domain);

// The stored account of `server` under `key` (see LookupLocalPassword); with
// the memory cache in front of the store.
RZ_API LocalPassword LookupLocalPassword(const std::wstring& server, const std::wstring& key,
                                         const std::wstring& defaultAccount = std::wstring());

// The integrated-security account of a server: "(ADMIN)" when
// `administrative` (falling back to "(INTSEC)"), else "(INTSEC)". When the
// account is usable and SQLIntegratedSecurityEnabled is not 0, hands user,
// domain and password to the receiver (when given) and returns true.
RZ_API bool GetIntegratedSecurityAccount(const std::wstring& server, bool administrative,
                                         rz::IIntegratedSecurityReceiver* receiver);

// The setting SQLIntegratedSecurityEnabled (REG_DWORD below HKEY_LOCAL_MACHINE
// "SOFTWARE\Kandor\Utilities\Connection"); 1 when missing or not a DWORD.
// Read only: a missing value is not written.
RZ_API DWORD ReadIntegratedSecurityEnabled();

// Testing hooks: the tick source of the caches (null: GetTickCount), and
// emptying both caches.
RZ_API void SetTickSource(DWORD (*tick)());
RZ_API void ClearMemoryCaches();

}  // namespace WindowsUserManagement
