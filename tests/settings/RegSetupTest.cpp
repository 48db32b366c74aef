/*
 * Tests RegSetup, a registry-style key over the temporary store that TempStoreTest installs as the
 * default. A RegSetup made on HKEY_LOCAL_MACHINE writes into m_store, which the cases inspect
 * directly through Stored, GetValue and KeyExists. The cases cover the creation of ancestor keys,
 * and reads that store their default when a value is missing or has another type. They also cover
 * names that compare without case, listing and deleting subkeys, read-only and unopenable stores,
 * and how the default store's path comes from the environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/text/WString.h"
#include "tests/settings/TempStore.h"
#include "utilities/RegSetup.h"

namespace {

using rz::SettingValue;

class RegSetupTest : public TempStoreTest {
 protected:
  // Reads the raw stored value, past RegSetup, so a check sees what was written rather than what
  // RegSetup reads back; empty when the value is absent.
  std::optional<SettingValue> Stored(const std::wstring& key, const std::wstring& name) {
    return m_store->GetValue(key, name);
  }
};

TEST_F(RegSetupTest, OpeningCreatesTheKeyWithItsAncestors) {
  RegSetup key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kandor\\Filters");
  EXPECT_TRUE(key.IsReadable());
  EXPECT_TRUE(key.IsWritable());
  EXPECT_TRUE(m_store->KeyExists(L"SOFTWARE\\Kandor\\Filters"));
  EXPECT_EQ(m_store->GetSubkeyNames(L"SOFTWARE"), std::vector<std::wstring>{L"Kandor"});
}

// A missing value reads as the default, and the default is written as a Dword.
TEST_F(RegSetupTest, ReadNumberReturnsStoredDwordElseWritesTheDefault) {
  RegSetup key(HKEY_LOCAL_MACHINE, L"K");
  EXPECT_EQ(key.ReadNumber(L"Absent", 7u), 7u);
  EXPECT_EQ(Stored(L"K", L"Absent"), SettingValue::Dword(7));

  key.WriteNumber(L"Present", 42);
  EXPECT_EQ(key.ReadNumber(L"Present", 7u), 42u);
  EXPECT_EQ(Stored(L"K", L"Present"), SettingValue::Dword(42));

  // A value of another type reads as the default, which replaces it.
  key.WriteText(L"Text", L"12");
  // "12" stored as text is not parsed: the read gives the default 3, and Dword 3 replaces the
  // text.
  EXPECT_EQ(key.ReadNumber(L"Text", 3u), 3u);
  EXPECT_EQ(Stored(L"K", L"Text"), SettingValue::Dword(3));
}

// Defaults are stored as Dword 1 or 0, and any nonzero number reads as true, as 5 does below.
TEST_F(RegSetupTest, ReadFlagStoresItsDefaultAsZeroOrOne) {
  RegSetup key(HKEY_LOCAL_MACHINE, L"K");
  EXPECT_TRUE(key.ReadFlag(L"On", true));
  EXPECT_FALSE(key.ReadFlag(L"Off", false));
  EXPECT_EQ(Stored(L"K", L"On"), SettingValue::Dword(1));
  EXPECT_EQ(Stored(L"K", L"Off"), SettingValue::Dword(0));

  key.WriteNumber(L"Five", 5);
  EXPECT_TRUE(key.ReadFlag(L"Five", false));
  key.WriteFlag(L"Written", true);
  EXPECT_EQ(Stored(L"K", L"Written"), SettingValue::Dword(1));
}

// String types read as text: an expandable string comes back unexpanded, and a multi-string gives
// its first entry. An empty string is a stored value, not an absent one. A number, binary data or
// an absent value reads as the default, which is stored as a plain string.
TEST_F(RegSetupTest, ReadTextByStoredType) {
  m_store->SetValue(L"K", L"Sz", SettingValue::String(L"plain"));
  m_store->SetValue(L"K", L"Expand", SettingValue::String(L"%SystemRoot%\\x", REG_EXPAND_SZ));
  m_store->SetValue(L"K", L"Multi", SettingValue::MultiString({L"first", L"second"}));
  m_store->SetValue(L"K", L"Empty", SettingValue::String(L""));
  m_store->SetValue(L"K", L"Number", SettingValue::Dword(9));
  m_store->SetValue(L"K", L"Bytes", SettingValue::Binary({1, 2, 3}));
  RegSetup key(HKEY_LOCAL_MACHINE, L"K");

  struct Case {
    const wchar_t* name;
    const wchar_t* expected;
    bool defaultStored;
  } cases[] = {
      {L"Sz", L"plain", false},    {L"Expand", L"%SystemRoot%\\x", false},  // not expanded
      {L"Multi", L"first", false}, {L"Empty", L"", false},
      {L"Number", L"dflt", true},  {L"Bytes", L"dflt", true},
      {L"Absent", L"dflt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << rz::ToUtf8(c.name));
    EXPECT_EQ(key.ReadText(c.name, L"dflt"), c.expected);
    if (c.defaultStored) {
      EXPECT_EQ(Stored(L"K", c.name), SettingValue::String(L"dflt"));
    }
  }
  // The value types that were read as texts are left as they were.
  EXPECT_EQ(Stored(L"K", L"Expand")->type, REG_EXPAND_SZ);
  EXPECT_EQ(Stored(L"K", L"Multi")->type, REG_MULTI_SZ);
}

// A text of 3002 characters, the last two outside ASCII, must come back whole through WriteText,
// ReadText and the store.
TEST_F(RegSetupTest, LongTextsAreKeptAndReadWhole) {
  RegSetup key(HKEY_LOCAL_MACHINE, L"K");
  std::wstring text;
  for (int i = 0; i < 3000; ++i) text += static_cast<wchar_t>(L'a' + i % 26);
  text += L"\u00e9\u4e2d";  // beyond ASCII too
  ASSERT_TRUE(key.WriteText(L"Long", text));
  EXPECT_EQ(key.ReadText(L"Long", L"dflt"), text);
  EXPECT_EQ(Stored(L"K", L"Long"), SettingValue::String(text));
}

TEST_F(RegSetupTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
  // Key and value names match without case, but keep the spelling they were created with.
  RegSetup key(HKEY_LOCAL_MACHINE, L"Software\\Stra\u00dfe\\\u00c9t\u00e9");
  key.WriteNumber(L"Count", 4);
  // Folding is per character: "STRASSE" is another key than "Straße".
  RegSetup other(HKEY_LOCAL_MACHINE, L"SOFTWARE\\STRASSE\\\u00e9T\u00c9");
  EXPECT_EQ(other.ReadNumber(L"COUNT", 0), 0u);
  // The trailing backslash is ignored, and "SOFTWARE" finds the key created as "Software".
  RegSetup upper(HKEY_LOCAL_MACHINE, L"SOFTWARE\\STRA\u00dfE\\\u00e9T\u00c9\\");
  EXPECT_EQ(upper.ReadNumber(L"count", 0), 4u);
  // Both spellings are listed as created, with STRASSE first because names are ordered without
  // case.
  EXPECT_EQ(m_store->GetSubkeyNames(L"software"), (std::vector<std::wstring>{L"STRASSE", L"Stra\u00dfe"}));
}

// The order is by name without case and not by number: value10 comes before Value2.
TEST_F(RegSetupTest, SubkeysEnumerateInNameOrderWithoutCase) {
  RegSetup key(HKEY_LOCAL_MACHINE, L"Values");
  for (const wchar_t* name : {L"Value2", L"value10", L"Value1", L"Value0", L"b", L"A"}) {
    key.OpenSubkey(name);
  }
  std::vector<std::wstring> names;
  // GetSubkeyName returns nothing past the last index, and that ends the loop.
  for (DWORD i = 0;; ++i) {
    std::optional<std::wstring> name = key.GetSubkeyName(i);
    if (!name) break;
    names.push_back(*name);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"b", L"Value0", L"Value1", L"value10", L"Value2"}));
  EXPECT_FALSE(key.GetSubkeyName(6));
}

// DeleteSubkeys removes every descendant but keeps the key's own values. KeyOther shares the text
// "Key" and must survive, so deletion goes by whole path parts, not by string prefix.
TEST_F(RegSetupTest, DeleteSubkeysIsRecursiveAndKeepsOwnValuesAndSiblings) {
  RegSetup key(HKEY_LOCAL_MACHINE, L"Root\\Key");
  key.WriteText(L"Own", L"stays");
  RegSetup child = key.OpenSubkey(L"Child");
  child.WriteNumber(L"N", 1);
  child.OpenSubkey(L"Grandchild").WriteNumber(L"N", 2);
  RegSetup sibling(HKEY_LOCAL_MACHINE, L"Root\\KeyOther");  // shares the name's prefix
  sibling.WriteNumber(L"N", 3);
  sibling.OpenSubkey(L"Sub");

  ASSERT_TRUE(key.DeleteSubkeys());
  EXPECT_EQ(key.ReadText(L"Own", L""), L"stays");
  EXPECT_FALSE(key.GetSubkeyName(0));
  EXPECT_FALSE(m_store->KeyExists(L"Root\\Key\\Child\\Grandchild"));
  EXPECT_FALSE(m_store->GetValue(L"Root\\Key\\Child\\Grandchild", L"N"));
  EXPECT_EQ(Stored(L"Root\\KeyOther", L"N"), SettingValue::Dword(3));
  EXPECT_TRUE(m_store->KeyExists(L"Root\\KeyOther\\Sub"));

  // A subkey opened again after the deletion starts empty.
  EXPECT_EQ(key.OpenSubkey(L"Child").ReadNumber(L"N", 9), 9u);
}

// The key and its subkey are made through the default writable store before the same file is
// opened read-only.
TEST_F(RegSetupTest, ReadOnlyKeyReadsButWritesNothing) {
  RegSetup(HKEY_LOCAL_MACHINE, L"K").WriteNumber(L"N", 5);
  RegSetup(HKEY_LOCAL_MACHINE, L"K\\Sub");
  auto readOnly = rz::SettingsStore::Open(m_path, rz::SettingsStore::Access::kReadOnly);
  ASSERT_TRUE(readOnly->IsOpen());
  ASSERT_FALSE(readOnly->IsWritable());

  RegSetup key(readOnly, L"K");
  EXPECT_TRUE(key.IsReadable());
  EXPECT_FALSE(key.IsWritable());
  // Reads work, but an absent value's default is not stored and a mistyped value is not replaced,
  // as the Stored checks below confirm.
  EXPECT_EQ(key.ReadNumber(L"N", 0), 5u);
  EXPECT_EQ(key.ReadNumber(L"Absent", 8), 8u);
  EXPECT_EQ(key.ReadText(L"N", L"text"), L"text");
  EXPECT_FALSE(key.WriteNumber(L"N", 6));
  EXPECT_FALSE(key.DeleteSubkeys());
  EXPECT_EQ(key.GetSubkeyName(0), L"Sub");
  EXPECT_FALSE(Stored(L"K", L"Absent"));
  EXPECT_EQ(Stored(L"K", L"N"), SettingValue::Dword(5));

  // A key that does not exist cannot be created without write access.
  RegSetup missing(readOnly, L"Missing");
  EXPECT_FALSE(missing.IsReadable());
  EXPECT_FALSE(m_store->KeyExists(L"Missing"));
}

// A store that failed to open and a null store behave alike: every read gives its default, every
// write returns false and no subkey is readable.
TEST_F(RegSetupTest, UnopenableKeyGivesDefaultsAndWritesNothing) {
  auto broken = rz::SettingsStore::Open(m_dir + "/no/such/folder/settings.db");
  EXPECT_FALSE(broken->IsOpen());
  RegSetup keys[] = {RegSetup(broken, L"K"), RegSetup(nullptr, L"K")};
  for (RegSetup& key : keys) {
    EXPECT_FALSE(key.IsReadable());
    EXPECT_FALSE(key.IsWritable());
    EXPECT_EQ(key.ReadNumber(L"N", 3), 3u);
    EXPECT_EQ(key.ReadText(L"T", L"d"), L"d");
    EXPECT_FALSE(key.WriteText(L"T", L"x"));
    EXPECT_FALSE(key.GetSubkeyName(0));
    EXPECT_FALSE(key.OpenSubkey(L"S").IsReadable());
  }
}

// Clearing the default makes the next RegSetup open the store named by RIZAVAZO_SETTINGS.
// Default() still reports that path after the variable is unset, so the choice holds once made.
TEST_F(RegSetupTest, DefaultStoreComesFromTheEnvironment) {
  const std::string path = m_dir + "/from-env.db";
  rz::SettingsStore::SetDefault(nullptr);
  setenv("RIZAVAZO_SETTINGS", path.c_str(), 1);
  RegSetup(HKEY_LOCAL_MACHINE, L"E").WriteText(L"V", L"env");
  unsetenv("RIZAVAZO_SETTINGS");
  EXPECT_EQ(rz::SettingsStore::Default()->Path(), path);
  rz::SettingsStore::SetDefault(nullptr);
  EXPECT_EQ(rz::SettingsStore::Open(path)->GetValue(L"E", L"V"), SettingValue::String(L"env"));
}

// The test is skipped when /var/lib/rizavazo exists. Otherwise the path is
// $XDG_DATA_HOME/rizavazo/settings.db. The variable is restored afterwards, or unset if it had no
// value, so later tests see the same environment.
TEST_F(RegSetupTest, DefaultPathFallsBackToTheUserDataFolder) {
  if (access("/var/lib/rizavazo", F_OK) == 0) GTEST_SKIP() << "machine-wide store present";
  const char* old = getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(rz::SettingsStore::DefaultPath(), "/data/home/rizavazo/settings.db");
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
