/*
 * Tests SettingsStore directly on the SQLite file that TempStoreTest creates. It covers backslash
 * key paths matched without case, values replaced by name, refusal of files that are not stores,
 * and permission cases run through RunAsReader. It also covers the WriteBatch and ReadSnapshot
 * scopes, each checked against a second connection on the same path, which plays another process.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/settings/SettingsStore.h"
#include "tests/settings/TempStore.h"
#include "tests/support/Reader.h"

namespace {

using rz::SettingValue;

class SettingsStoreTest : public TempStoreTest {};

TEST_F(SettingsStoreTest, DeleteKeyRemovesItsSubtreeOnly) {
  m_store->SetValue(L"A\\B", L"V", SettingValue::Dword(1));
  m_store->SetValue(L"A\\B\\C", L"V", SettingValue::Dword(2));
  m_store->SetValue(L"A\\B2", L"V", SettingValue::Dword(3));
  m_store->SetValue(L"A", L"V", SettingValue::Dword(4));

  // The empty path is the root, and DeleteKey refuses to remove it.
  EXPECT_FALSE(m_store->DeleteKey(L""));  // the root stays
  // "a\\b" matches A\B without case; A\B\C goes with it. A\B2 shares the prefix and the parent A
  // keeps its own value, and both must survive.
  ASSERT_TRUE(m_store->DeleteKey(L"a\\b"));
  EXPECT_FALSE(m_store->KeyExists(L"A\\B"));
  EXPECT_FALSE(m_store->GetValue(L"A\\B\\C", L"V"));
  EXPECT_EQ(m_store->GetValue(L"A\\B2", L"V"), SettingValue::Dword(3));
  EXPECT_EQ(m_store->GetValue(L"A", L"V"), SettingValue::Dword(4));
  EXPECT_EQ(m_store->GetSubkeyNames(L"A"), std::vector<std::wstring>{L"B2"});
}

// The root is reached as "" or "\\". DeleteSubkeys on it removes the top-level keys but keeps the
// root's own values.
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
  // NAME is the same value as Name, so the binary value replaces the Dword, type and all.
  ASSERT_TRUE(m_store->SetValue(L"K", L"NAME", SettingValue::Binary({0, 255})));  // same value
  EXPECT_EQ(m_store->GetValue(L"K", L"name"), SettingValue::Binary({0, 255}));
  ASSERT_TRUE(m_store->DeleteValue(L"K", L"Name"));
  EXPECT_FALSE(m_store->GetValue(L"K", L"Name"));
  // Deleting a key's last value leaves the key in place.
  EXPECT_TRUE(m_store->KeyExists(L"K"));

  bool stored = false;
  // GetValueOrSet stores the default only when no value of an allowed type exists, and reports
  // that through stored. The second call finds 5, keeps it and leaves stored false.
  EXPECT_EQ(m_store->GetValueOrSet(L"K", L"N", {REG_DWORD}, SettingValue::Dword(5), &stored),
            SettingValue::Dword(5));
  EXPECT_TRUE(stored);
  EXPECT_EQ(m_store->GetValueOrSet(L"K", L"N", {REG_DWORD}, SettingValue::Dword(6), &stored),
            SettingValue::Dword(5));
  EXPECT_FALSE(stored);
}

}  // namespace

namespace {

// The file's whole content, or "(no file)" for a missing or non-regular path. A folder therefore
// compares equal before and after, while a file that appears or vanishes does not.
std::string FileBytes(const std::string& path) {
  if (!std::filesystem::is_regular_file(path)) return "(no file)";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening never takes a file that is no store for an empty one, and never
// writes to it.
TEST_F(SettingsStoreTest, FilesThatAreNoStoreAreRefusedUntouched) {
  const std::string path = m_dir + "/other";
  const struct {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"empty", [&] { std::ofstream(path, std::ios::binary); }, "the file is empty, not a settings store"},
      {"text", [&] { std::ofstream(path, std::ios::binary) << "name,value\n1,2\n"; },
       "the file is not a SQLite database, not a settings store"},
      {"another program's database",
       [&] {
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE patients(id)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "the database holds other tables, not a settings store"},
      {"folder", [&] { std::filesystem::create_directory(path); }, "it is not a file"},
  };
  // Each case starts from a cleared path. The case's file is opened in both access modes, and both
  // must refuse it with the case's reason and leave its bytes as they were.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path);
    c.make();
    const std::string before = FileBytes(path);
    for (auto access : {rz::SettingsStore::Access::kReadWrite, rz::SettingsStore::Access::kReadOnly}) {
      auto store = rz::SettingsStore::Open(path, access);
      EXPECT_FALSE(store->IsOpen());
      EXPECT_EQ(store->LastError(), c.reason);
      EXPECT_FALSE(store->CheckReadable());
    }
    EXPECT_EQ(before, FileBytes(path));
  }
  std::filesystem::remove_all(path);
  // Opening a path that does not exist read-only must not create the file.
  EXPECT_FALSE(rz::SettingsStore::Open(path, rz::SettingsStore::Access::kReadOnly)->IsOpen());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SettingsStoreTest, AStoreTheUserMayNotReadSaysSo) {
  ASSERT_TRUE(m_store->SetValue(L"K", L"V", SettingValue::Dword(7)));
  // The file's mode becomes 0 while the folder stays searchable, so opening fails on the file
  // itself and the reason is passed on.
  ASSERT_EQ(0, chmod(m_path.c_str(), 0));
  ASSERT_TRUE(rz_test::SetFolderMode(m_dir, 0755));
  EXPECT_EQ("closed: Permission denied", rz_test::RunAsReader([&] {
              auto store = rz::SettingsStore::Open(m_path);
              return std::string(store->IsOpen() ? "open" : "closed") + ": " + store->LastError();
            }));
  ASSERT_EQ(0, chmod(m_path.c_str(), 0644));
}

// A store in write-ahead-log mode without its -wal and -shm files (say,
// copied alone), in a folder the reader may not write.
TEST_F(SettingsStoreTest, AStoreInAFolderThatTakesNoFilesIsRead) {
  const std::string folder = m_dir + "/ro";
  const std::string path = folder + "/settings.db";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  {
    auto store = rz::SettingsStore::Open(path);
    ASSERT_TRUE(store->SetValue(L"K", L"V", SettingValue::Dword(7)));
  }
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path + suffix);
  ASSERT_EQ(0, chmod(path.c_str(), 0644));
  const std::string before = FileBytes(path);
  auto read = [&] {
    return rz_test::RunAsReader([&] {
      auto store = rz::SettingsStore::Open(path);
      if (!store->IsOpen()) return "closed: " + store->LastError();
      const std::optional<SettingValue> value = store->GetValue(L"K", L"V");
      return std::string(store->IsWritable() ? "writable " : "read-only ") +
             (value ? std::to_string(value->number) : "absent");
    });
  };
  // With the folder at 0555 the companion files cannot be created, and the store is still opened
  // read-only with its value 7.
  ASSERT_TRUE(rz_test::SetFolderMode(folder, 0555));
  EXPECT_EQ("read-only 7", read());
  // This runs only when the reader is another user. The folder then becomes writable by its owner
  // but not by the reader, and the store is refused instead of being read while the owner may
  // change it.
  if (rz_test::ReaderIsAnotherUser()) {
    // Its owner may write the folder, and so the store, meanwhile.
    ASSERT_TRUE(rz_test::SetFolderMode(folder, 0755));
    EXPECT_NE(std::string::npos, read().find("closed: it is in write-ahead-log mode")) << read();
  }
  ASSERT_TRUE(rz_test::SetFolderMode(folder, 0755));
  // None of the reads may change the file's bytes.
  EXPECT_EQ(before, FileBytes(path));
}

// Inside a batch, the writing connection sees its own writes and the other connection sees none of
// them. A nested batch's Commit only joins the outer batch, so nothing shows until the outer
// Commit. After it the other side sees only Two, because One was deleted inside.
TEST_F(SettingsStoreTest, ABatchIsStoredWholeOrNotAtAll) {
  auto other = rz::SettingsStore::Open(m_path);  // another connection, as another process has
  {
    rz::SettingsStore::WriteBatch batch(*m_store);
    ASSERT_TRUE(m_store->SetValue(L"B\\One", L"V", SettingValue::Dword(1)));
    ASSERT_TRUE(m_store->SetValue(L"B\\Two", L"V", SettingValue::Dword(2)));
    EXPECT_EQ(m_store->GetSubkeyNames(L"B").size(), 2u);  // its own writes are seen
    EXPECT_FALSE(other->KeyExists(L"B"));                 // nobody else's
    {
      rz::SettingsStore::WriteBatch inner(*m_store);  // nested: part of the outer one
      ASSERT_TRUE(m_store->DeleteKey(L"B\\One"));
      EXPECT_TRUE(inner.Commit());
    }
    EXPECT_FALSE(other->KeyExists(L"B"));
    EXPECT_TRUE(batch.Commit());
  }
  EXPECT_EQ(other->GetSubkeyNames(L"B"), std::vector<std::wstring>{L"Two"});

  {
    // A batch destroyed without Commit is rolled back.
    rz::SettingsStore::WriteBatch abandoned(*m_store);
    ASSERT_TRUE(m_store->SetValue(L"B\\Three", L"V", SettingValue::Dword(3)));
  }
  EXPECT_FALSE(other->KeyExists(L"B\\Three"));

  // A write that fails part way (a trigger refuses it) undoes the batch.
  sqlite3* raw = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(m_path.c_str(), &raw));
  ASSERT_EQ(SQLITE_OK,
            sqlite3_exec(raw,
                         "CREATE TRIGGER refuse BEFORE INSERT ON rz_values WHEN NEW.name = 'Refused' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                         nullptr, nullptr, nullptr));
  sqlite3_close(raw);
  {
    rz::SettingsStore::WriteBatch failing(*m_store);
    EXPECT_TRUE(m_store->SetValue(L"B\\Four", L"V", SettingValue::Dword(4)));
    EXPECT_FALSE(m_store->SetValue(L"B\\Four", L"Refused", SettingValue::Dword(4)));
    // After the refused write, the batch's later writes return false, and Commit fails with the
    // trigger's message.
    EXPECT_FALSE(m_store->SetValue(L"B\\Five", L"V", SettingValue::Dword(5)));  // not tried
    EXPECT_FALSE(failing.Commit());
    EXPECT_NE(m_store->LastError().find("refused"), std::string::npos) << m_store->LastError();
  }
  // Four, written before the refusal, was rolled back as well.
  EXPECT_EQ(other->GetSubkeyNames(L"B"), std::vector<std::wstring>{L"Two"});
  EXPECT_TRUE(m_store->SetValue(L"B\\Six", L"V", SettingValue::Dword(6)));  // the store goes on
}

TEST_F(SettingsStoreTest, ASnapshotSeesOneStateOfTheFile) {
  auto other = rz::SettingsStore::Open(m_path);
  ASSERT_TRUE(m_store->SetValue(L"S", L"V", SettingValue::Dword(1)));
  {
    // While the snapshot lives, reads see the file as it was when the snapshot began, even after
    // the other connection commits. Once it ends, both changes show.
    rz::SettingsStore::ReadSnapshot snapshot(*m_store);
    EXPECT_EQ(m_store->GetValue(L"S", L"V"), SettingValue::Dword(1));
    ASSERT_TRUE(other->SetValue(L"S", L"V", SettingValue::Dword(2)));
    ASSERT_TRUE(other->SetValue(L"S\\New", L"V", SettingValue::Dword(3)));
    EXPECT_EQ(m_store->GetValue(L"S", L"V"), SettingValue::Dword(1));
    EXPECT_FALSE(m_store->KeyExists(L"S\\New"));
  }
  EXPECT_EQ(m_store->GetValue(L"S", L"V"), SettingValue::Dword(2));
  EXPECT_TRUE(m_store->KeyExists(L"S\\New"));
}

}  // namespace
