#include <gtest/gtest.h>

#include "platform/settings/SettingsStore.h"
#include "tests/settings/TempStore.h"

namespace {

using rz::SettingValue;

class SettingsStoreTest : public TempStoreTest {};

TEST_F(SettingsStoreTest, DeleteKeyRemovesItsSubtreeOnly) {
  m_store->SetValue(L"A\\B", L"V", SettingValue::Dword(1));
  m_store->SetValue(L"A\\B\\C", L"V", SettingValue::Dword(2));
  m_store->SetValue(L"A\\B2", L"V", SettingValue::Dword(3));
  m_store->SetValue(L"A", L"V", SettingValue::Dword(4));

  EXPECT_FALSE(m_store->DeleteKey(L""));  // the root stays
  ASSERT_TRUE(m_store->DeleteKey(L"a\\b"));
  EXPECT_FALSE(m_store->KeyExists(L"A\\B"));
  EXPECT_FALSE(m_store->GetValue(L"A\\B\\C", L"V"));
  EXPECT_EQ(m_store->GetValue(L"A\\B2", L"V"), SettingValue::Dword(3));
  EXPECT_EQ(m_store->GetValue(L"A", L"V"), SettingValue::Dword(4));
  EXPECT_EQ(m_store->GetSubkeyNames(L"A"), std::vector<std::wstring>{L"B2"});
}

TEST_F(SettingsStoreTest, RootHoldsValuesAndTopLevelKeys) {
  m_store->SetValue(L"", L"RootValue", SettingValue::String(L"r"));
  m_store->CreateKey(L"Top");
  EXPECT_TRUE(m_store->KeyExists(L"\\"));
  EXPECT_EQ(m_store->GetSubkeyNames(L""), std::vector<std::wstring>{L"Top"});
  ASSERT_TRUE(m_store->DeleteSubkeys(L""));
  EXPECT_TRUE(m_store->GetSubkeyNames(L"").empty());
  EXPECT_EQ(m_store->GetValue(L"", L"RootValue"), SettingValue::String(L"r"));
}

TEST_F(SettingsStoreTest, ValuesReplaceAndDelete) {
  ASSERT_TRUE(m_store->SetValue(L"K", L"Name", SettingValue::Dword(1)));
  ASSERT_TRUE(m_store->SetValue(L"K", L"NAME", SettingValue::Binary({0, 255})));  // same value
  EXPECT_EQ(m_store->GetValue(L"K", L"name"), SettingValue::Binary({0, 255}));
  ASSERT_TRUE(m_store->DeleteValue(L"K", L"Name"));
  EXPECT_FALSE(m_store->GetValue(L"K", L"Name"));
  EXPECT_TRUE(m_store->KeyExists(L"K"));

  bool stored = false;
  EXPECT_EQ(m_store->GetValueOrSet(L"K", L"N", {REG_DWORD}, SettingValue::Dword(5), &stored),
            SettingValue::Dword(5));
  EXPECT_TRUE(stored);
  EXPECT_EQ(m_store->GetValueOrSet(L"K", L"N", {REG_DWORD}, SettingValue::Dword(6), &stored),
            SettingValue::Dword(5));
  EXPECT_FALSE(stored);
}

}  // namespace
