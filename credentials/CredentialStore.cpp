/*
 * Loads a credential file and answers lookups from it. Load passes the path to ReadChecked, which
 * refuses anything but a small regular file owned by the effective user or root and closed to
 * group and others. Parse then walks the text line by line, tracking the current section. [store]
 * sets the default password and the enabled sections; each [server NAME] gathers a touchpoint flag
 * and per-key account and password values. Names and keys are stored uppercased, and every lookup
 * uppercases its argument, so matching ignores case. Each malformed line throws
 * CredentialStoreError naming the origin and line number.
 */
#include "credentials/CredentialStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/text/WString.h"

namespace WindowsUserManagement {
namespace {

std::string Where(const std::string& origin, size_t line) {
  return "credential store " + origin + ", line " + std::to_string(line) + ": ";
}

// Accepts yes/true/1 or no/false/0 in any case. The comma expression stores the flag, then returns
// true. For any other text, out is left untouched.
bool ParseYesNo(const std::wstring& value, bool& out) {
  const std::wstring v = rz::ToLower(value);
  if (v == L"yes" || v == L"true" || v == L"1") return out = true, true;
  if (v == L"no" || v == L"false" || v == L"0") return out = false, true;
  return false;
}

// The file's text, read from one descriptor whose status was checked.
// Opening does not wait (a FIFO or a device would block until written to),
// and no more than kMaxStoreBytes are read, whatever the file claims.
std::string ReadChecked(const std::string& path) {
  // O_NOCTTY keeps a terminal from becoming the controlling terminal, and O_CLOEXEC keeps the
  // descriptor out of child programs.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    throw CredentialStoreError("credential store " + path + ": cannot open: " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  // The checks use fstat on the open descriptor, so they describe the very file that is then read,
  // even if the path is swapped afterwards.
  if (fstat(fd, &st) != 0)
    throw CredentialStoreError("credential store " + path + ": cannot read: " + std::strerror(errno));
  std::string refusal;
  if (!S_ISREG(st.st_mode)) {
    refusal = "is not a regular file";
  } else if (st.st_uid != geteuid() && st.st_uid != 0) {
    refusal = "belongs to another user";
  } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    refusal = std::string("has group or other access (mode ") + mode +
              "); it must be readable by its owner only: chmod 600 " + path;
  } else if (st.st_size > static_cast<off_t>(CCredentialStore::kMaxStoreBytes)) {
    refusal = "is larger than " + std::to_string(CCredentialStore::kMaxStoreBytes / 1024) + " KiB";
  }
  if (!refusal.empty()) throw CredentialStoreError("credential store " + path + " refused: it " + refusal);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CredentialStoreError("credential store " + path + ": cannot read: " + std::strerror(errno));
    }
    if (n == 0) break;
    // The file grew after it was checked.
    if (text.size() + static_cast<size_t>(n) > CCredentialStore::kMaxStoreBytes)
      throw CredentialStoreError("credential store " + path + " refused: it is larger than " +
                                 std::to_string(CCredentialStore::kMaxStoreBytes / 1024) + " KiB");
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

// Search order: RIZAVAZO_CREDENTIALS if non-empty; the system file only if it exists;
// XDG_CONFIG_HOME; then HOME. With none of these set, the path is relative:
// ./.config/rizavazo/credentials.
std::string CCredentialStore::DefaultPath() {
  if (const char* env = std::getenv("RIZAVAZO_CREDENTIALS"); env && *env) return env;
  const std::string system = "/etc/rizavazo/credentials";
  if (access(system.c_str(), F_OK) == 0) return system;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::string(config) + "/rizavazo/credentials";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/rizavazo/credentials";
}

CCredentialStore CCredentialStore::Load(const std::string& path) { return Parse(ReadChecked(path), path); }

CCredentialStore CCredentialStore::Parse(const std::string& text, const std::string& origin) {
  CCredentialStore store;
  enum class Section { None, Store, Server } section = Section::None;
  Server* server = nullptr;
  std::istringstream in(text);
  std::string raw;
  size_t number = 0;
  while (std::getline(in, raw)) {
    ++number;
    const std::wstring line = rz::Trim(rz::FromUtf8(raw));
    // Lines are trimmed before this test, so indented blank lines and comments are skipped too.
    if (line.empty() || line[0] == L'#' || line[0] == L';') continue;
    if (line[0] == L'[') {
      if (line.back() != L']')
        throw CredentialStoreError(Where(origin, number) + "a section header must end with ']'");
      const std::wstring name = rz::Trim(line.substr(1, line.size() - 2));
      if (rz::EqualsNoCase(name, L"store")) {
        section = Section::Store;
      } else if (rz::StartsWithNoCase(name, L"server ") && !rz::Trim(name.substr(7)).empty()) {
        section = Section::Server;
        server = &store.m_servers[rz::ToUpper(rz::Trim(name.substr(7)))];
      } else {
        throw CredentialStoreError(Where(origin, number) +
                                   "unknown section (expected [store] or [server NAME])");
      }
      continue;
    }
    const size_t eq = line.find(L'=');
    if (eq == std::wstring::npos || eq == 0)
      throw CredentialStoreError(Where(origin, number) + "expected '[section]' or 'name = value'");
    const std::wstring name = rz::Trim(line.substr(0, eq));
    const std::wstring value = rz::Trim(line.substr(eq + 1));
    switch (section) {
      case Section::None:
        throw CredentialStoreError(Where(origin, number) + "a setting before the first section");
      case Section::Store:
        if (rz::EqualsNoCase(name, L"default password")) {
          store.m_defaultPassword = value;
        } else if (rz::EqualsNoCase(name, L"enabled sections")) {
          // The added comma also ends the last item. "a, ,b" adds A and B and skips the empty
          // piece; a repeated line adds to the same set.
          std::wstring list = value + L",";
          for (size_t start = 0, comma; (comma = list.find(L',', start)) != std::wstring::npos;
               start = comma + 1) {
            const std::wstring item = rz::Trim(list.substr(start, comma - start));
            if (!item.empty()) store.m_enabledSections.insert(rz::ToUpper(item));
          }
        } else {
          throw CredentialStoreError(
              Where(origin, number) +
              "unknown option of [store] (expected 'default password' or 'enabled sections')");
        }
        break;
      case Section::Server: {
        if (rz::EqualsNoCase(name, L"touchpoint")) {
          if (!ParseYesNo(value, server->touchpoint))
            throw CredentialStoreError(Where(origin, number) + "touchpoint must be yes or no");
          break;
        }
        // The name is split at its last blank, so "main db account" gives key MAIN DB and field
        // account. A name with no blank leaves the key empty and is refused.
        const size_t blank = name.find_last_of(L" \t");
        const std::wstring what = blank == std::wstring::npos ? L"" : rz::ToLower(name.substr(blank + 1));
        const std::wstring key =
            blank == std::wstring::npos ? L"" : rz::ToUpper(rz::Trim(name.substr(0, blank)));
        if (key.empty() || (what != L"account" && what != L"password"))
          throw CredentialStoreError(Where(origin, number) +
                                     "expected 'touchpoint', 'KEY account' or 'KEY password'");
        // operator[] creates the entry on its first mention. A later line for the same key and
        // field overwrites the value.
        Entry& entry = server->entries[key];
        (what == L"account" ? entry.account : entry.password) = value;
        break;
      }
    }
  }
  return store;
}

bool CCredentialStore::HasTouchpoint(const std::wstring& server) const {
  // An unknown server reports no touchpoint.
  auto it = m_servers.find(rz::ToUpper(server));
  return it != m_servers.end() && it->second.touchpoint;
}

bool CCredentialStore::IsSectionEnabled(const std::wstring& section) const {
  return m_enabledSections.count(rz::ToUpper(section)) != 0;
}

bool CCredentialStore::GetEntry(const std::wstring& server, const std::wstring& key, std::wstring& account,
                                std::wstring& password) const {
  auto s = m_servers.find(rz::ToUpper(server));
  if (s == m_servers.end()) return false;
  auto e = s->second.entries.find(rz::ToUpper(key));
  if (e == s->second.entries.end()) return false;
  // The password is written out whenever present, even if the account check below then returns
  // false. True needs a present, non-empty account.
  if (e->second.password) password = *e->second.password;
  if (!e->second.account || e->second.account->empty()) return false;
  account = *e->second.account;
  return true;
}

}  // namespace WindowsUserManagement
