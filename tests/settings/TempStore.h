// A fresh settings file per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/settings/SettingsStore.h"
#include "tests/support/TempFolder.h"

// Gives each test a fresh folder and a store in it, installed as the default store, so code under
// test that opens keys without a store writes there.
class TempStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = std::make_unique<rz_test::TempFolder>("settings");
    m_dir = m_folder->Path().string();
    m_path = m_folder->File("settings.db");
    m_store = rz::SettingsStore::Open(m_path);
    // A store that cannot be written stops the test here, before it becomes the default.
    ASSERT_TRUE(m_store->IsWritable()) << m_store->LastError();
    rz::SettingsStore::SetDefault(m_store);
  }
  // The default is cleared first, so Default() no longer returns this store. The store is then
  // closed before its folder is removed.
  void TearDown() override {
    rz::SettingsStore::SetDefault(nullptr);
    m_store.reset();
    m_folder.reset();
  }

  std::unique_ptr<rz_test::TempFolder> m_folder;

  std::string m_dir;
  std::string m_path;
  std::shared_ptr<rz::SettingsStore> m_store;
};
