// The credential store reader: any text either loads or fails with
// CredentialStoreError whose text names the line and a fixed reason, never a
// value of the file; reading the same text from a file (mode 600) comes to
// the same outcome; a loaded store answers every lookup.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "credentials/CredentialStore.h"
#include "fuzz/FuzzSupport.h"

using WindowsUserManagement::CCredentialStore;
using WindowsUserManagement::CredentialStoreError;

namespace {

// The reason after "credential store <origin>, line N: ", which must be one
// of the parser's own texts.
bool IsFixedReason(const std::string& message, const std::string& origin) {
  const std::string prefix = "credential store " + origin + ", line ";
  if (message.rfind(prefix, 0) != 0) return false;
  size_t pos = prefix.size();
  while (pos < message.size() && message[pos] >= '0' && message[pos] <= '9') ++pos;
  if (message.compare(pos, 2, ": ") != 0) return false;
  const std::string reason = message.substr(pos + 2);
  for (const char* fixed :
       {"a section header must end with ']'", "unknown section (expected [store] or [server NAME])",
        "expected '[section]' or 'name = value'", "a setting before the first section",
        "unknown option of [store] (expected 'default password' or 'enabled sections')",
        "touchpoint must be yes or no", "expected 'touchpoint', 'KEY account' or 'KEY password'"})
    if (reason == fixed) return true;
  return false;
}

const std::string& StoreFile() {
  static const std::string path = [] {
    char folder[] = "/tmp/rz-fuzz-credentials-XXXXXX";
    rz_fuzz::Expect(mkdtemp(folder) != nullptr, "a temporary folder");
    return std::string(folder) + "/credentials";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool parsed = false;
  std::string failure;
  try {
    const CCredentialStore store = CCredentialStore::Parse(text, "fuzz");
    parsed = true;
    std::wstring account, password;
    for (const wchar_t* server : {L"DB1", L"db1.clinic.local", L"(local)", L""})
      for (const wchar_t* key : {L"(INTSEC)", L"(ADMIN)", L"(COMMON)", L""}) {
        (void)store.GetEntry(server, key, account, password);
        (void)store.HasTouchpoint(server);
      }
    (void)store.IsSectionEnabled(L"LOCAL_PASSWORDS");
  } catch (const CredentialStoreError& e) {
    failure = e.what();
    rz_fuzz::Expect(IsFixedReason(failure, "fuzz"), "a parse error names its line and a fixed reason");
  }

  // The same text from a file.
  const std::string& path = StoreFile();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  rz_fuzz::Expect(fd >= 0 && fchmod(fd, 0600) == 0, "the store file is written");
  rz_fuzz::Expect(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
                  "the store file is written");
  close(fd);
  try {
    (void)CCredentialStore::Load(path);
    rz_fuzz::Expect(parsed, "a file loads exactly when its text parses");
  } catch (const CredentialStoreError& e) {
    rz_fuzz::Expect(!parsed, "a file loads exactly when its text parses");
    rz_fuzz::Expect(IsFixedReason(e.what(), path), "a load error names its line and a fixed reason");
  }
  return 0;
}
