// A fresh settings file per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/settings/SettingsStore.h"

class TempStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rz-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_path = m_dir + "/settings.db";
    m_store = rz::SettingsStore::Open(m_path);
    ASSERT_TRUE(m_store->IsWritable()) << m_store->LastError();
    rz::SettingsStore::SetDefault(m_store);
  }
  void TearDown() override {
    rz::SettingsStore::SetDefault(nullptr);
    m_store.reset();
    std::filesystem::remove_all(m_dir);
  }

  std::string m_dir;
  std::string m_path;
  std::shared_ptr<rz::SettingsStore> m_store;
};
