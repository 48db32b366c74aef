// Several processes sharing one settings file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/text/WString.h"
#include "tests/settings/TempStore.h"
#include "utilities/RegSetup.h"

namespace {

using rz::SettingValue;

std::wstring ValueName(int writer, int i) { return rz::Format(L"W%d_%d", writer, i); }
std::wstring ValueText(int writer, int i) { return rz::Format(L"text of %d/%d", writer, i); }

class SharedStoreTest : public TempStoreTest {};

// Two processes write the same key at once; every value of both arrives.
TEST_F(SharedStoreTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kValues = 300;
  pid_t children[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      // Child: its own connection; every read of a missing value also
      // writes a default, which must not overwrite the other's values.
      RegSetup key(rz::SettingsStore::Open(m_path), L"Shared\\Key");
      bool ok = key.IsWritable();
      for (int i = 0; i < kValues && ok; ++i) {
        ok = key.WriteText(ValueName(w, i), ValueText(w, i));
        key.ReadNumber(rz::Format(L"Counter%d", i % 7), 0);
        key.OpenSubkey(rz::Format(L"Sub%d", i % 5)).WriteNumber(ValueName(w, i), i);
      }
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  auto store = rz::SettingsStore::Open(m_path);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValues; ++i) {
      ASSERT_EQ(store->GetValue(L"Shared\\Key", ValueName(w, i)), SettingValue::String(ValueText(w, i)))
          << w << "/" << i;
      ASSERT_EQ(store->GetValue(rz::Format(L"Shared\\Key\\Sub%d", i % 5), ValueName(w, i)),
                SettingValue::Dword(static_cast<uint32_t>(i)));
    }
  }
  EXPECT_EQ(store->GetSubkeyNames(L"Shared\\Key").size(), 5u);
}

// A writer killed in the middle of its work leaves the file readable with
// every value it had written. Several rounds, so that some kills land inside
// a transaction.
TEST_F(SharedStoreTest, KilledWriterLeavesEveryEarlierValue) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::wstring keyPath = rz::Format(L"Crash%d", round);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      RegSetup key(rz::SettingsStore::Open(m_path), keyPath);
      const std::wstring big(4000, L'x');
      for (int i = 0;; ++i) {
        // A multi-row transaction (a subtree replaced) between the
        // acknowledged writes.
        RegSetup values = key.OpenSubkey(L"Values");
        values.DeleteSubkeys();
        for (int j = 0; j < 4; ++j) values.OpenSubkey(rz::Format(L"Value%d", j)).WriteText(L"Value", big);
        if (!key.WriteText(ValueName(round, i), ValueText(round, i))) _exit(1);
        if (write(pipeFds[1], &i, sizeof i) != sizeof i) _exit(1);
      }
    }
    close(pipeFds[1]);
    int last = -1;
    for (int acked = 0; acked < 100 + 37 * round; ++acked) {
      if (read(pipeFds[0], &last, sizeof last) != sizeof last) break;
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Acknowledgements still in the pipe were written as well.
    while (read(pipeFds[0], &last, sizeof last) == sizeof last) {
    }
    close(pipeFds[0]);
    ASSERT_GE(last, 99);

    auto store = rz::SettingsStore::Open(m_path);
    ASSERT_TRUE(store->IsWritable()) << store->LastError();
    for (int i = 0; i <= last; ++i) {
      ASSERT_EQ(store->GetValue(keyPath, ValueName(round, i)), SettingValue::String(ValueText(round, i)))
          << i;
    }
    EXPECT_LE(store->GetSubkeyNames(keyPath + L"\\Values").size(), 4u);
    EXPECT_TRUE(store->SetValue(keyPath, L"After", SettingValue::Dword(1)));
  }
}

// Another process holds a write transaction while the store is opened: the
// store stays writable, a write while the file is busy fails with the reason
// (never silently), and writes succeed once the other process is done.
TEST_F(SharedStoreTest, BusyAtFirstOpenStaysWritable) {
  const std::string fresh = m_dir + "/fresh.db";
  for (const std::string& path : {m_path, fresh}) {
    SCOPED_TRACE(path);
    int held[2], release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sqlite3* db = nullptr;
      char go = 0;
      const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN IMMEDIATE; CREATE TABLE holder(x);",
                                   nullptr, nullptr, nullptr) == SQLITE_OK &&
                      write(held[1], "h", 1) == 1 && read(release[0], &go, 1) == 1 &&
                      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
      sqlite3_close(db);
      _exit(ok ? 0 : 1);
    }
    char signal = 0;
    ASSERT_EQ(read(held[0], &signal, 1), 1);

    auto store = rz::SettingsStore::Open(path, rz::SettingsStore::Access::kReadWrite, 200);
    EXPECT_TRUE(store->IsWritable()) << store->LastError();
    EXPECT_FALSE(store->SetValue(L"Busy", L"During", SettingValue::Dword(1)));
    EXPECT_NE(store->LastError().find("locked"), std::string::npos) << store->LastError();

    ASSERT_EQ(write(release[1], "r", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);

    EXPECT_TRUE(store->SetValue(L"Busy", L"After", SettingValue::Dword(2))) << store->LastError();
    EXPECT_EQ(rz::SettingsStore::Open(path)->GetValue(L"Busy", L"After"), SettingValue::Dword(2));
    EXPECT_FALSE(rz::SettingsStore::Open(path)->GetValue(L"Busy", L"During"));
  }
}

}  // namespace
