// A fresh settings store and credential store file per test, the memory
// caches emptied and a test clock in place of the tick count.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "credentials/IntegratedSecurity.h"
#include "platform/settings/SettingsStore.h"

inline DWORD g_testNow = 1000;

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rz-creds-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_settings = rz::SettingsStore::Open(m_dir + "/settings.db");
    rz::SettingsStore::SetDefault(m_settings);
    m_storePath = m_dir + "/credentials";
    setenv("RIZAVAZO_CREDENTIALS", m_storePath.c_str(), 1);
    g_testNow = 1000;
    WindowsUserManagement::SetTickSource([] { return g_testNow; });
    WindowsUserManagement::ClearMemoryCaches();
  }
  void TearDown() override {
    WindowsUserManagement::SetTickSource(nullptr);
    WindowsUserManagement::ClearMemoryCaches();
    unsetenv("RIZAVAZO_CREDENTIALS");
    rz::SettingsStore::SetDefault(nullptr);
    m_settings.reset();
    std::filesystem::remove_all(m_dir);
  }

  // Writes the store file with the given mode.
  void WriteStore(const std::string& text, mode_t mode = 0600) {
    {
      std::ofstream out(m_storePath, std::ios::trunc);
      out << text;
    }
    ASSERT_EQ(chmod(m_storePath.c_str(), mode), 0);
  }
  void SetEnabledSetting(uint32_t value) {
    ASSERT_TRUE(m_settings->SetValue(L"SOFTWARE\\Kandor\\Utilities\\Connection",
                                     L"SQLIntegratedSecurityEnabled", rz::SettingValue::Dword(value)));
  }

  std::string m_dir;
  std::string m_storePath;
  std::shared_ptr<rz::SettingsStore> m_settings;
};

// A store with a remote server DB1 (a touchpoint), the local entries and a
// default password. Passwords all contain "SECRET" so that tests can look for it.
inline const char* const kSampleStore = R"(# test store
[store]
default password = DefaultSECRET
enabled sections = LOCAL_PASSWORDS

[server DB1]
touchpoint = yes
(INTSEC) account = CORP\svc
(INTSEC) password = IntsecSECRET
(COMMON) account = CORP\shared
(COMMON) password = CommonSECRET
Cerebrix account = product@CORP

[server DB2]
touchpoint = yes
(COMMON) account = CORP/common2

[server (local)]
(INTSEC) account = LOCALDOM\localsvc
(INTSEC) password = LocalSECRET
(ADMIN) account = LOCALDOM\admin
)";
