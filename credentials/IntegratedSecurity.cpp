/*
 * Finds the domain account and password under which a connection with integrated security is
 * opened. On every cache miss, LookupLocalPassword loads the credential store and decides whether
 * the server may use it. It then tries the key in the server's section, then in the "(local)"
 * section, and caches the outcome per process. Touchpoint answers have a cache of their own. Both
 * caches time their entries with Now(), which SetTickSource can redirect.
 * GetIntegratedSecurityAccount splits the account it finds and hands it to a receiver, subject to
 * the SQLIntegratedSecurityEnabled setting.
 */
#include "credentials/IntegratedSecurity.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "credentials/CredentialStore.h"
#include "platform/logging/Log.h"
#include "platform/settings/SettingsStore.h"
#include "platform/system/System.h"
#include "platform/text/WString.h"

namespace WindowsUserManagement {
namespace {

CLogSite s_log(L"MVDB_RIZAVAZO", "MVDB/Credentials/LocalPasswords");

std::atomic<DWORD (*)()> s_tick{nullptr};

DWORD Now() {
  // The acquire load pairs with SetTickSource's release store, so a tick function installed on one
  // thread is seen whole on another; null means GetTickCount.
  DWORD (*tick)() = s_tick.load(std::memory_order_acquire);
  return tick ? tick() : GetTickCount();
}

struct PasswordCache {
  std::mutex lock;
  std::map<std::wstring, std::unique_ptr<CMemoryCacheItemDbPassword>> items;
};
struct TouchpointCache {
  std::mutex lock;
  std::map<std::wstring, std::pair<DWORD, bool>> items;  // server -> (stored at, answer)
};
// Function-local statics: each cache is built on first use, thread-safely, whatever the order of
// static initialisation.
PasswordCache& Passwords() {
  static PasswordCache cache;
  return cache;
}
TouchpointCache& Touchpoints() {
  static TouchpointCache cache;
  return cache;
}

std::wstring ComputerName() {
  // The buffer is zeroed and gethostname gets one byte less than its size, so the last byte stays
  // 0 and the name is terminated even when cut short.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return L"LOCALHOST";
  return rz::FromUtf8(host);
}

bool IsLocalServer(const std::wstring& server) {
  if (rz::EqualsNoCase(server, L"(local)") || rz::EqualsNoCase(server, L"localhost")) return true;
  const std::wstring host = ComputerName();
  // Matches the full host name or its first label: host db1.clinic.local also matches server DB1.
  // A host name without a dot compares whole, since substr(0, npos) takes all of it.
  return rz::EqualsNoCase(server, host) || rz::EqualsNoCase(server, host.substr(0, host.find(L'.')));
}

// The store's touchpoint answer for a server, cached for the lifetime.
bool HasTouchpoint(const CCredentialStore& store, const std::wstring& server) {
  const std::wstring key = rz::ToUpper(server);
  TouchpointCache& cache = Touchpoints();
  {
    std::lock_guard<std::mutex> lock(cache.lock);
    auto it = cache.items.find(key);
    // The unsigned subtraction survives the tick counter's wrap: stored at 4294967000 with now at
    // 200 gives 496 ms, so the entry is still fresh.
    if (it != cache.items.end() && static_cast<DWORD>(Now() - it->second.first) < kMemoryCacheLifetime)
      return it->second.second;
  }
  // The store is asked outside the lock; two threads missing at once both ask it, and the later
  // write wins.
  const bool answer = store.HasTouchpoint(server);
  std::lock_guard<std::mutex> lock(cache.lock);
  cache.items[key] = {Now(), answer};
  return answer;
}

// Step 4 of the lookup for one server: the key, else the common entry.
bool FindInEntry(const CCredentialStore& store, const std::wstring& server, const std::wstring& key,
                 std::wstring& account, std::wstring& password) {
  std::wstring keyPassword;
  // An entry with its own account wins outright, together with its own password.
  if (store.GetEntry(server, key, account, keyPassword)) {
    password = keyPassword;
    return true;
  }
  std::wstring commonPassword;
  if (!store.GetEntry(server, kKeyCommon, account, commonPassword)) return false;
  // A password stored under the key without an account still overrides the common password, while
  // the account comes from the common entry.
  password = keyPassword.empty() ? commonPassword : keyPassword;
  return true;
}

}  // namespace

bool IsIntegratedSecurity(const std::wstring& connectionString) {
  return connectionString.find(L"Integrated Security=SSPI") != std::wstring::npos ||
         connectionString.find(L"Integrated Security=True") != std::wstring::npos ||
         connectionString.find(L"Trusted_Connection=yes") != std::wstring::npos;
}

std::wstring GetServerName(const std::wstring& connectionString, bool onlyIfIntegrated) {
  if (onlyIfIntegrated && !IsIntegratedSecurity(connectionString)) return {};
  // The keyword is searched in a lower-cased copy, but the value is cut from the original string
  // at the same positions, so it keeps its case.
  const std::wstring lower = rz::ToLower(connectionString);
  size_t pos = lower.find(L"data source=");
  if (pos == std::wstring::npos) pos = lower.find(L"server=");
  if (pos == std::wstring::npos) return {};
  const size_t eq = connectionString.find(L'=', pos);
  const size_t semi = connectionString.find(L';', eq);
  // Without a ';' after the value, as in "Server=DB1", the name is empty.
  if (semi == std::wstring::npos) return {};
  // The cut starts at the '=' itself, which the next step strips: "Data Source= DB1 ;..." gives "=
  // DB1 ", then " DB1 ", then DB1 after Trim.
  std::wstring value = connectionString.substr(eq, semi - eq);
  const size_t first = value.find_first_not_of(L"=;");
  if (first == std::wstring::npos) return {};
  value = value.substr(first, value.find_last_not_of(L"=;") - first + 1);
  return rz::Trim(value);
}

bool SplitAccount(const std::wstring& account, std::wstring& user, std::wstring& domain) {
  std::wstring u, d;
  // A slash or backslash takes precedence over '@': a@b\c splits into domain a@b and user c.
  const size_t slash = account.find_first_of(L"\\/");
  if (slash != std::wstring::npos) {
    d = account.substr(0, slash);
    u = account.substr(slash + 1);
  } else {
    const size_t at = account.find(L'@');
    if (at == std::wstring::npos) return false;
    u = account.substr(0, at);
    d = account.substr(at + 1);
  }
  // user and domain are written only on success, so a failed split leaves the caller's strings as
  // they were.
  if (u.empty() || d.empty()) return false;
  user = std::move(u);
  domain = std::move(d);
  return true;
}

LocalPassword LookupLocalPassword(const std::wstring& server, const std::wstring& key,
                                  const std::wstring& defaultAccount) {
  // (DEFAULT) is looked up as kProductKey, so both spellings share one cache entry.
  const std::wstring lookupKey = rz::EqualsNoCase(key, kKeyDefault) ? std::wstring(kProductKey) : key;
  // The cache key uses the server as given, so an empty server gets an entry apart from its
  // resolved computer name.
  const std::wstring cacheKey = rz::ToUpper(server) + L"_KEY_" + rz::ToUpper(lookupKey);
  PasswordCache& cache = Passwords();
  {
    std::lock_guard<std::mutex> lock(cache.lock);
    auto it = cache.items.find(cacheKey);
    if (it != cache.items.end() && it->second->IsYoungerThan(Now(), kMemoryCacheLifetime))
      return {it->second->m_found, it->second->m_account, it->second->m_password};
  }

  // Outside the lock: read the store.
  LocalPassword result;
  // Every early exit returns defaultAccount with found false and no password.
  result.account = defaultAccount;
  std::wstring name = server.empty() ? rz::ToUpper(ComputerName()) : server;
  std::optional<CCredentialStore> store;
  try {
    store = CCredentialStore::Load(CCredentialStore::DefaultPath());
  } catch (const CredentialStoreError& e) {
    // Not cached: a store fixed meanwhile is read on the next lookup.
    RZ_LOG(s_log, 1, L"%s - %s", L"WindowsUserManagement::LookupLocalPassword", rz::FromUtf8(e.what()));
    return result;
  }
  // The machine's own server may always use the store; any other server needs touchpoint = yes in
  // its section and the LOCAL_PASSWORDS section enabled.
  const bool usable =
      IsLocalServer(name) || (HasTouchpoint(*store, name) && store->IsSectionEnabled(kLocalPasswordsSection));
  if (usable) {
    std::wstring account, password;
    bool found =
        !rz::EqualsNoCase(name, L"(local)") && FindInEntry(*store, name, lookupKey, account, password);
    if (!found) {
      // Cleared because a failed FindInEntry may have written part of an entry.
      account.clear();
      password.clear();
      found = FindInEntry(*store, L"(local)", lookupKey, account, password);
    }
    if (found) {
      result.found = true;
      result.account = account;
      result.password = password;
    }
    // This also applies when nothing was found: such a result keeps defaultAccount but carries the
    // store's default password.
    if (result.password.empty()) result.password = store->DefaultPassword();
  }

  // Both usable and unusable outcomes are cached, unlike a failed load; an entry a concurrent
  // lookup stored under the same key is replaced.
  std::lock_guard<std::mutex> lock(cache.lock);
  cache.items[cacheKey] = std::make_unique<CMemoryCacheItemDbPassword>(Now(), name, lookupKey, result.account,
                                                                       result.password, result.found);
  return result;
}

DWORD ReadIntegratedSecurityEnabled() {
  std::shared_ptr<rz::SettingsStore> settings = rz::SettingsStore::Default();
  // Without a settings store, or when the value is missing or of another type, the setting counts
  // as enabled; any number other than 0 enables too.
  if (!settings) return 1;
  const std::optional<rz::SettingValue> value =
      settings->GetValue(L"SOFTWARE\\Kandor\\Utilities\\Connection", L"SQLIntegratedSecurityEnabled");
  if (!value || value->type != REG_DWORD) return 1;
  return value->number;
}

bool GetIntegratedSecurityAccount(const std::wstring& server, bool administrative,
                                  rz::IIntegratedSecurityReceiver* receiver) {
  // Read before the lookup, but the lookup still runs and is cached when the setting is 0.
  const DWORD enabled = ReadIntegratedSecurityEnabled();
  LocalPassword found =
      LookupLocalPassword(server, administrative ? kKeyAdministrative : kKeyIntegratedSecurity);
  // The administrative key falls back to the integrated-security key only when nothing was found
  // under it.
  if (!found.found && administrative) found = LookupLocalPassword(server, kKeyIntegratedSecurity);
  CCacheRootCredentials credentials;
  // A found account that cannot be split, such as svc without a separator, makes the result
  // unusable.
  const bool usable = found.found && SplitAccount(found.account, credentials.userName, credentials.domain);
  if (!found.password.empty()) credentials.password = found.password;
  if (!usable || enabled == 0) return false;
  // True is returned even without a receiver; the credentials go only to a receiver that is given.
  if (receiver) receiver->SetCredentials(credentials.userName, credentials.domain, credentials.password);
  return true;
}

// Entries already cached keep the times of the old source, so switching sources can age or refresh
// them at once.
void SetTickSource(DWORD (*tick)()) { s_tick.store(tick, std::memory_order_release); }

// Each cache is cleared under its own lock, never both at once, so a lookup running meanwhile may
// refill one cache before the other is cleared.
void ClearMemoryCaches() {
  {
    std::lock_guard<std::mutex> lock(Passwords().lock);
    Passwords().items.clear();
  }
  std::lock_guard<std::mutex> lock(Touchpoints().lock);
  Touchpoints().items.clear();
}

}  // namespace WindowsUserManagement
