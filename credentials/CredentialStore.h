// The credential store: the machine's stored local passwords, read from one
// text file that only its owner may read.
//
// The file's path comes from the environment variable RIZAVAZO_CREDENTIALS;
// without it, /etc/rizavazo/credentials when that file exists, else
// $XDG_CONFIG_HOME/rizavazo/credentials (~/.config/rizavazo/credentials).
//
// Format (UTF-8; blank lines and lines starting with '#' or ';' are skipped;
// names of sections, servers, keys and options compare without regard to
// case; a value is the rest of its line after '=', with white space trimmed
// from both ends):
//
//   [store]
//   default password = <the password of accounts stored without one>
//   enabled sections = LOCAL_PASSWORDS      (comma list; none when absent)
//
//   [server DB1.CLINIC.LOCAL]               (one section per server)
//   touchpoint = yes                        (this machine may reach it: yes/no)
//   (INTSEC) account = CORP\svc_list        (account of a lookup key)
//   (INTSEC) password = <its password>
//   (COMMON) account = CORP\shared          (the entry every key falls back to)
//   (COMMON) password = <its password>
//
//   [server (local)]                        (accounts of the local server,
//   (INTSEC) account = svc@CORP              the fallback of every server)
//
// Load refuses a file that is not a regular file (a FIFO, a device or a
// folder: it never waits for one to be written to), that is larger than
// kMaxStoreBytes, that belongs to another user than the process's (root
// excepted), or that its group or others may read, write or execute (as ssh
// and libpq treat their secret files). Error
// texts name the file, the line and what is wrong, never a value from the
// file.
//
// A loaded store is immutable and may be shared between threads.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/Export.h"

namespace WindowsUserManagement {

// A store file that is missing, unsafe or malformed; what() says which and why.
class RZ_API CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RZ_API CCredentialStore {
 public:
  // The largest store file Load reads: far above any real store (a few
  // lines per server), small enough that a wrong file costs nothing.
  static constexpr size_t kMaxStoreBytes = 1024 * 1024;

  // The path the store is read from (see above).
  static std::string DefaultPath();
  // Reads and checks the file; throws CredentialStoreError.
  static CCredentialStore Load(const std::string& path);
  // Reads the text of a store (no file checks); `origin` names it in errors.
  static CCredentialStore Parse(const std::string& text, const std::string& origin);

  // True when the server's section says touchpoint = yes.
  bool HasTouchpoint(const std::wstring& server) const;
  // True when `section` is among the enabled sections.
  bool IsSectionEnabled(const std::wstring& section) const;
  // The account and password stored for the server under the lookup key;
  // false when no account is stored there (the password may be set alone).
  bool GetEntry(const std::wstring& server, const std::wstring& key, std::wstring& account,
                std::wstring& password) const;
  const std::wstring& DefaultPassword() const { return m_defaultPassword; }

 private:
  struct Entry {
    std::optional<std::wstring> account;
    std::optional<std::wstring> password;
  };
  struct Server {
    bool touchpoint = false;
    std::map<std::wstring, Entry> entries;  // by upper-cased key
  };
  std::map<std::wstring, Server> m_servers;  // by upper-cased name
  std::set<std::wstring> m_enabledSections;  // upper-cased
  std::wstring m_defaultPassword;
};

}  // namespace WindowsUserManagement
