// Saved filters against the settings store: saves of one name in two
// processes at once, and a store that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/host/CommandLine.h"
#include "apps/host/SavedFilters.h"
#include "apps/host/Setup.h"
#include "apps/samplehost/SampleHost.h"
#include "platform/settings/SettingsStore.h"
#include "platform/text/WString.h"
#include "tests/support/Reader.h"
#include "tests/support/TempFolder.h"

namespace rzhost {
namespace {

// Saves `filters` under `name` in the process-wide store, as --save-filter
// does; returns the filter's WHERE text.
std::wstring Save(const std::string& name, const std::vector<std::string>& filters) {
  samplehost::SampleListingFactory factory;
  ConstraintPool pool;
  CDBCompositeConstraint& user = *factory.GetConstraints();
  AdoptTree(user, *BuildFilters(filters, false, factory, pool).tree);
  SaveFilter(name, user, {}, factory);
  return user.FormatWHERECondition();
}

// The WHERE text of the filter loaded from `name`; throws as LoadFilter.
std::wstring Load(const std::string& name) {
  samplehost::SampleListingFactory factory;
  ConstraintPool pool;
  return LoadFilter(name, factory, pool).tree->FormatWHERECondition();
}

class SavedFiltersTest : public testing::Test {
 protected:
  void SetUp() override {
    m_path = m_folder.File("settings.db");
    rz::SettingsStore::SetDefault(rz::SettingsStore::Open(m_path));
  }
  void TearDown() override { rz::SettingsStore::SetDefault(nullptr); }

  rz_test::TempFolder m_folder{"saved"};
  std::string m_path;
};

TEST_F(SavedFiltersTest, TwoProcessesSavingOneNameLeaveOneWhole) {
  // Two trees of different shapes, so that a mix of them is damaged.
  const std::vector<std::vector<std::string>> trees = {
      {"StudyGroup=1..3,7", "LastName~a", "CreationTime@-30:year.."},
      {"Reviewer=NULL", "StudyGroup=5", "BirthDate<=2010-01-01", "Diagnosis~epi", "City!=Bern",
       "Zip='01234'"}};
  std::vector<std::wstring> conditions;
  for (const auto& tree : trees) conditions.push_back(Save("probe", tree));

  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Both children wait until the parent closes the pipe, then save at once.
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      children[i] = fork();
      ASSERT_GE(children[i], 0);
      if (children[i] == 0) {
        close(start[1]);
        char c;
        while (read(start[0], &c, 1) > 0) {
        }
        // A connection of its own; the parent's is never touched here.
        rz::SettingsStore::ThreadDefault own(rz::SettingsStore::Open(m_path));
        try {
          Save("race", trees[static_cast<size_t>(i)]);
        } catch (...) {
          _exit(1);
        }
        _exit(0);
      }
    }
    close(start[0]);
    close(start[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::wstring loaded;
    ASSERT_NO_THROW(loaded = Load("race"));
    EXPECT_TRUE(loaded == conditions[0] || loaded == conditions[1]) << rz::ToUtf8(loaded);
  }
}

TEST_F(SavedFiltersTest, AStoreThatCannotBeReadIsNotAnEmptyOne) {
  Save("kept", {"StudyGroup=1"});
  ASSERT_TRUE(rz_test::SetFolderMode(m_folder.Path().string(), 0755));
  ASSERT_EQ(0, chmod(m_path.c_str(), 0));
  // Each call in a reader who may not read the file.
  auto asReader = [&](const std::function<void()>& call) {
    return rz_test::RunAsReader([&]() -> std::string {
      rz::SettingsStore::ThreadDefault own(rz::SettingsStore::Open(m_path));
      try {
        call();
        return "done";
      } catch (const UsageError& e) {
        return std::string("usage: ") + e.what();
      } catch (const std::exception& e) {
        return e.what();
      }
    });
  };
  const std::string expected = "cannot read the settings store " + m_path + ": Permission denied";
  EXPECT_EQ(expected, asReader([] { Load("kept"); }));
  EXPECT_EQ(expected, asReader([] { Load("absent"); }));
  EXPECT_EQ(expected, asReader([] { SavedFilterNames(); }));
  ASSERT_EQ(0, chmod(m_path.c_str(), 0644));
  EXPECT_THROW(Load("absent"), UsageError);
}

TEST_F(SavedFiltersTest, AnEmptyFileIsNoStoreAndStaysEmpty) {
  const std::string empty = m_folder.File("empty.db");
  std::ofstream(empty, std::ios::binary);
  rz::SettingsStore::SetDefault(rz::SettingsStore::Open(empty));
  try {
    SavedFilterNames();
    ADD_FAILURE() << "listed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot read the settings store " + empty + ": the file is empty, not a settings store");
  }
  EXPECT_THROW(Save("x", {"StudyGroup=1"}), std::runtime_error);
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

}  // namespace
}  // namespace rzhost
