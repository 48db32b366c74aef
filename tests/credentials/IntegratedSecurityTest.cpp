// Connection-string inspection, the credential store file and the lookup of
// the integrated-security account with its memory cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "credentials/CredentialStore.h"
#include "credentials/IntegratedSecurity.h"
#include "platform/text/WString.h"
#include "tests/credentials/CredentialsFixture.h"

using namespace WindowsUserManagement;

namespace {

// Counts calls as well as keeping the last values, so a test can tell "never called" from "called
// with empty strings".
struct Receiver : rz::IIntegratedSecurityReceiver {
  void SetCredentials(const std::wstring& u, const std::wstring& d, const std::wstring& p) override {
    ++calls;
    user = u, domain = d, password = p;
  }
  int calls = 0;
  std::wstring user, domain, password;
};

// Key and value must match the spelling shown exactly: a lowercase key or value, "true" or "Yes"
// is not integrated, and plain UID/PWD never is.
TEST(ConnectionString, IntegratedMarkersMatchExactly) {
  const struct {
    const wchar_t* text;
    bool integrated;
  } cases[] = {
      {L"Provider=SQLOLEDB;Data Source=DB1;Integrated Security=SSPI;", true},
      {L"Data Source=DB1;Integrated Security=True;", true},
      {L"Driver={FreeTDS};Server=DB1;Trusted_Connection=yes;", true},
      {L"Data Source=DB1;integrated security=sspi;", false},
      {L"Data Source=DB1;Integrated Security=true;", false},
      {L"Server=DB1;Trusted_Connection=Yes;", false},
      {L"Server=DB1;UID=u;PWD=p;", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsIntegratedSecurity(c.text), c.integrated) << rz::ToUtf8(c.text);
}

// With onlyIfIntegrated set, a string with no marker gives an empty name. A value counts only when
// a ';' follows it, so a trailing Data Source without one gives empty. Keys match without case,
// spaces around the value are trimmed, Data Source wins over Server, and a ",1433" port stays in
// the name.
TEST(ConnectionString, ServerNameExtraction) {
  const struct {
    const wchar_t* text;
    bool onlyIfIntegrated;
    const wchar_t* server;
  } cases[] = {
      {L"Server=DB1;Trusted_Connection=yes", true, L"DB1"},
      {L"Server=DB1;Trusted_Connection=yes", false, L"DB1"},
      {L"Server=DB1;User ID=u;", true, L""},
      {L"Server=DB1;User ID=u;", false, L"DB1"},
      {L"Integrated Security=SSPI;Data Source=db1.Clinic.local", true, L""},  // no ';' after the value
      {L"Integrated Security=SSPI;Data Source=db1.Clinic.local;", true, L"db1.Clinic.local"},
      {L"Server=OTHER;Integrated Security=SSPI;DATA SOURCE= DB1\\INST ;", true,
       L"DB1\\INST"},  // data source wins
      {L"SERVER=DB1,1433;Trusted_Connection=yes;", true, L"DB1,1433"},
      {L"Driver={FreeTDS};Trusted_Connection=yes;", true, L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetServerName(c.text, c.onlyIfIntegrated), c.server)
        << rz::ToUtf8(c.text) << " " << c.onlyIfIntegrated;
}

// Backslash, slash and @ forms all give user svc and domain CORP; no separator, or an empty user
// or domain, makes the account unusable.
TEST(Account, BothFormsSplitAndABareUserIsNotUsable) {
  const struct {
    const wchar_t* account;
    bool usable;
  } cases[] = {{L"CORP\\svc", true}, {L"CORP/svc", true}, {L"svc@CORP", true}, {L"svc", false},
               {L"CORP\\", false},   {L"@CORP", false},   {L"", false}};
  for (const auto& c : cases) {
    std::wstring user = L"-", domain = L"-";
    EXPECT_EQ(SplitAccount(c.account, user, domain), c.usable) << rz::ToUtf8(c.account);
    if (c.usable) {
      EXPECT_EQ(user, L"svc");
      EXPECT_EQ(domain, L"CORP");
    }
  }
}

// A store with group read access is refused, its message giving the mode in octal and the chmod
// 600 hint; only 0600 loads.
TEST_F(CredentialsTest, StoreFileThatOthersCanReadIsRefused) {
  WriteStore(kSampleStore, 0644);
  try {
    CCredentialStore::Load(m_storePath);
    FAIL() << "a store readable by others was accepted";
  } catch (const CredentialStoreError& e) {
    EXPECT_NE(std::string(e.what()).find("0644"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos) << e.what();
  }
  WriteStore(kSampleStore, 0640);
  EXPECT_THROW(CCredentialStore::Load(m_storePath), CredentialStoreError);
  // The lookup then finds nothing, and tells no secret.
  EXPECT_FALSE(LookupLocalPassword(L"DB1", kKeyIntegratedSecurity).found);
  WriteStore(kSampleStore, 0600);
  EXPECT_NO_THROW(CCredentialStore::Load(m_storePath));
}

// Each case starts from a removed path, since a FIFO or folder left behind would change the next
// case.
TEST_F(CredentialsTest, StoreThatIsNotASmallRegularFileIsRefusedAtOnce) {
  // A FIFO nobody writes to would block the reader forever; a huge file
  // would be read whole into memory.
  const struct {
    const char* what;
    std::function<void()> make;
    const char* message;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(mkfifo(m_storePath.c_str(), 0600), 0); }, "is not a regular file"},
      {"folder", [&] { ASSERT_EQ(mkdir(m_storePath.c_str(), 0700), 0); }, "is not a regular file"},
      {"300 MB",
       [&] {
         WriteStore(kSampleStore);
         // off_t{300} << 20 is 300 × 1,048,576 = 314,572,800 bytes, far over the limit.
         ASSERT_EQ(truncate(m_storePath.c_str(), off_t{300} << 20), 0);  // sparse: costs no disk
       },
       "is larger than 1024 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(m_storePath);
    c.make();
    try {
      CCredentialStore::Load(m_storePath);
      ADD_FAILURE() << "accepted";
    } catch (const CredentialStoreError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // Cleared so the lookup reads the refused store again rather than a cached answer.
    WindowsUserManagement::ClearMemoryCaches();
    EXPECT_FALSE(LookupLocalPassword(L"DB1", kKeyIntegratedSecurity).found);
  }
  // A store just under the limit is read.
  std::filesystem::remove_all(m_storePath);
  const std::string sample = kSampleStore;
  // The newlines pad the file to exactly kMaxStoreBytes, so a store of that size is accepted and
  // only larger ones are refused.
  WriteStore(sample + std::string(CCredentialStore::kMaxStoreBytes - sample.size(), '\n'));
  EXPECT_NO_THROW(CCredentialStore::Load(m_storePath));
}

// A missing file gives a message with the store path and "cannot open". Each malformed text must
// name its line and the problem, and no message may repeat a value, so the marker never shows.
TEST_F(CredentialsTest, MissingOrMalformedStoreIsAClearError) {
  try {
    CCredentialStore::Load(m_storePath);
    FAIL();
  } catch (const CredentialStoreError& e) {
    EXPECT_NE(std::string(e.what()).find(m_storePath + ": cannot open"), std::string::npos) << e.what();
  }
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[store]\ndefault password = xSECRETx\nDB1 (INTSEC) xSECRETx\n",
       "line 3: expected '[section]' or 'name = value'"},
      {"(INTSEC) password = xSECRETx\n", "line 1: a setting before the first section"},
      {"[server DB1]\n(INTSEC) passwort = xSECRETx\n", "line 2: expected 'touchpoint'"},
      {"[server DB1\n", "line 1: a section header must end with ']'"},
      {"[servers]\n", "line 1: unknown section"},
      {"[server DB1]\ntouchpoint = maybe\n", "line 2: touchpoint must be yes or no"},
  };
  for (const auto& c : cases) {
    WriteStore(c.text);
    try {
      CCredentialStore::Load(m_storePath);
      ADD_FAILURE() << c.text;
    } catch (const CredentialStoreError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }
  }
}

// DBX is a touchpoint with no entries of its own; DB4 has an account but no touchpoint line.
// Worked: DB2 asks for (INTSEC), has only a (COMMON) account without a password, so the store's
// default password fills in. DBX falls back to the (local) section, while the absent DB3 and
// non-touchpoint DB4 give not found although (local) exists. (DEFAULT) takes DB1's account line
// that has no bracketed key.
TEST_F(CredentialsTest, LookupFallsBackToCommonDefaultAndLocal) {
  WriteStore(std::string(kSampleStore) +
             "\n[server DBX]\ntouchpoint = yes\n\n[server DB4]\n(INTSEC) account = CORP\\x\n");
  const struct {
    const wchar_t* server;
    const wchar_t* key;
    bool found;
    const wchar_t* account;
    const wchar_t* password;
  } cases[] = {
      {L"DB1", L"(INTSEC)", true, L"CORP\\svc", L"IntsecSECRET"},
      {L"db1", L"(intsec)", true, L"CORP\\svc", L"IntsecSECRET"},          // names without case
      {L"DB1", L"(ADMIN)", true, L"CORP\\shared", L"CommonSECRET"},        // (COMMON) of the server
      {L"DB1", L"(DEFAULT)", true, L"product@CORP", L"DefaultSECRET"},     // the product key
      {L"DB2", L"(INTSEC)", true, L"CORP/common2", L"DefaultSECRET"},      // default password
      {L"DBX", L"(INTSEC)", true, L"LOCALDOM\\localsvc", L"LocalSECRET"},  // (local) fallback
      {L"localhost", L"(INTSEC)", true, L"LOCALDOM\\localsvc", L"LocalSECRET"},
      {L"(local)", L"(ADMIN)", true, L"LOCALDOM\\admin", L"DefaultSECRET"},
      {L"", L"(INTSEC)", true, L"LOCALDOM\\localsvc", L"LocalSECRET"},  // this computer
      {L"DB3", L"(INTSEC)", false, L"", L""},                           // no touchpoint
      {L"DB4", L"(INTSEC)", false, L"", L""},                           // no touchpoint either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rz::ToUtf8(std::wstring(c.server) + L" " + c.key));
    // An empty name, localhost and (local) all resolve to the (local) section.
    const LocalPassword found = LookupLocalPassword(c.server, c.key);
    EXPECT_EQ(found.found, c.found);
    EXPECT_EQ(found.account, c.account);
    EXPECT_EQ(found.password, c.password);
  }
}

// "enabled sections = LOCAL_PASSWORDS" is 19 + 15 = 34 characters, so exactly that value is
// swapped for OTHER.
TEST_F(CredentialsTest, RemoteServersNeedTheLocalPasswordsSection) {
  std::string text = kSampleStore;
  text.replace(text.find("enabled sections = LOCAL_PASSWORDS"), 34, "enabled sections = OTHER");
  WriteStore(text);
  EXPECT_FALSE(LookupLocalPassword(L"DB1", kKeyIntegratedSecurity).found);
  EXPECT_TRUE(LookupLocalPassword(L"localhost", kKeyIntegratedSecurity).found);  // local servers need none
}

// The first lookup fills the cache and the file is then deleted, so any later success comes from
// memory: 10,000 ticks later the item is still served, at 30,000 it has expired.
TEST_F(CredentialsTest, LookupsWithinThirtySecondsReadTheStoreOnce) {
  WriteStore(kSampleStore);
  ASSERT_TRUE(LookupLocalPassword(L"DB1", kKeyIntegratedSecurity).found);
  std::filesystem::remove(m_storePath);  // a second read of the store would find nothing now
  g_testNow += 10000;
  const LocalPassword again = LookupLocalPassword(L"DB1", kKeyIntegratedSecurity);
  EXPECT_TRUE(again.found);
  EXPECT_EQ(again.password, L"IntsecSECRET");
  g_testNow += 20000;  // 30 s after the first lookup: the item has expired
  EXPECT_FALSE(LookupLocalPassword(L"DB1", kKeyIntegratedSecurity).found);
}

// Worked: from 0xFFFFF000 to 0x1000 the gap modulo 2^32 is 0x2000, 8,192 ticks, under the 30,000
// limit, so the cached item is still served.
TEST_F(CredentialsTest, CacheAgeSurvivesTheTickCountWrapping) {
  WriteStore(kSampleStore);
  g_testNow = 0xFFFFF000u;
  ASSERT_TRUE(LookupLocalPassword(L"DB1", kKeyIntegratedSecurity).found);
  std::filesystem::remove(m_storePath);
  g_testNow = 0x1000u;  // 8 s later, after the wrap
  EXPECT_TRUE(LookupLocalPassword(L"DB1", kKeyIntegratedSecurity).found);
}

// The account is split before it reaches the receiver. For the administrative case (ADMIN) comes
// first, so (local) yields admin, not localsvc. With the setting at 0 the result is false and the
// receiver is never called; at 1 a null receiver is accepted.
TEST_F(CredentialsTest, AccountGoesToTheReceiverUnlessTheSettingIsOff) {
  WriteStore(kSampleStore);
  Receiver receiver;
  EXPECT_TRUE(GetIntegratedSecurityAccount(L"DB1", false, &receiver));
  EXPECT_EQ(receiver.calls, 1);
  EXPECT_EQ(receiver.user, L"svc");
  EXPECT_EQ(receiver.domain, L"CORP");
  EXPECT_EQ(receiver.password, L"IntsecSECRET");

  // (ADMIN) is looked up first for the administrative account.
  EXPECT_TRUE(GetIntegratedSecurityAccount(L"(local)", true, &receiver));
  EXPECT_EQ(receiver.user, L"admin");
  EXPECT_EQ(receiver.domain, L"LOCALDOM");

  SetEnabledSetting(0);
  Receiver off;
  EXPECT_FALSE(GetIntegratedSecurityAccount(L"DB1", false, &off));
  EXPECT_EQ(off.calls, 0);
  SetEnabledSetting(1);
  EXPECT_TRUE(GetIntegratedSecurityAccount(L"DB1", false, nullptr));
}

// The (local) entry exists, but "svc" has no domain, so it is refused before the receiver is
// called.
TEST_F(CredentialsTest, BareUserNameIsNotUsable) {
  WriteStore("[server (local)]\n(INTSEC) account = svc\n(INTSEC) password = pSECRET\n");
  Receiver receiver;
  EXPECT_FALSE(GetIntegratedSecurityAccount(L"(local)", false, &receiver));
  EXPECT_EQ(receiver.calls, 0);
}

// With no stored value the setting reads as 1 and reading does not create it; a string "0" is
// ignored as not a DWORD, and only a DWORD 0 turns it off.
TEST_F(CredentialsTest, SettingDefaultsToOnAndIsNotWritten) {
  EXPECT_EQ(ReadIntegratedSecurityEnabled(), 1u);
  EXPECT_FALSE(
      m_settings->GetValue(L"SOFTWARE\\Kandor\\Utilities\\Connection", L"SQLIntegratedSecurityEnabled"));
  ASSERT_TRUE(m_settings->SetValue(L"SOFTWARE\\Kandor\\Utilities\\Connection",
                                   L"SQLIntegratedSecurityEnabled", rz::SettingValue::String(L"0")));
  EXPECT_EQ(ReadIntegratedSecurityEnabled(), 1u);  // not a DWORD
  SetEnabledSetting(0);
  EXPECT_EQ(ReadIntegratedSecurityEnabled(), 0u);
}

}  // namespace
