// A listing refreshed again and again while another process inserts and
// deletes studies: every count agrees with the rows the data statement gives
// in the same refresh.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "RIZavazo/listing/RIZavazo.h"
#include "apps/samplehost/SampleDatabase.h"
#include "apps/samplehost/SampleHost.h"
#include "providers/sqlite/dialect/Dialect.h"
#include "tests/listing/ListingFixture.h"

namespace {

// Runs in the child: inserts three studies and deletes two, over and over,
// each in a transaction of its own, until killed.
[[noreturn]] void WriteForever(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) _exit(2);
  sqlite3_busy_timeout(db, 5000);
  sqlite_dialect::RegisterFunctions(db);  // the schema's collation
  if (sqlite3_exec(db, "CREATE TEMP TABLE one AS SELECT * FROM tblStudy LIMIT 1", nullptr, nullptr,
                   nullptr) != SQLITE_OK)
    _exit(3);
  for (long i = 0;; ++i) {
    const std::string sql =
        "BEGIN IMMEDIATE;"
        "UPDATE temp.one SET StudyGUID = printf('{C0000000-0000-4000-8000-%012d}', " +
        std::to_string(i) +
        ");"
        "INSERT INTO tblStudy SELECT * FROM temp.one;" +
        (i % 3 == 2
             ? "DELETE FROM tblStudy WHERE rowid IN (SELECT rowid FROM tblStudy ORDER BY random() LIMIT 2);"
             : "") +
        "COMMIT;";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

TEST(ConcurrentWriter, CountsAndRowsOfARefreshAgree) {
  listing_test::TempDir dir;
  const std::string path = dir.File("busy.db");
  samplehost::GeneratorOptions options;
  options.studies = 400;
  samplehost::GenerateSampleDatabase(path, options);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) WriteForever(path);

  samplehost::SampleConnectionProvider provider(path);
  samplehost::SampleListingFactory factory;
  CRIZavazo lister;
  factory.SetDataProvider(&lister);
  lister.SetFactory(&factory);
  lister.SetConnectionProvider(&provider);
  const CDBColumn* key = factory.FindDBColumn(L"StudyGUID");
  lister.SetColumns({*factory.LogicColumnId(L"LastName"), *factory.LogicColumnId(L"CreationTime")});
  lister.SetRequiredDatabaseColumns({key->GetID()});

  int changes = 0, last = -1;
  for (int refresh = 0; refresh < 300 && !HasFailure(); ++refresh) {
    lister.Refresh(true);
    const int count = lister.GetRowCount();
    ASSERT_GT(count, 0) << "refresh " << refresh;
    changes += count != last;
    last = count;
    // The last counted row is there, and nothing after it.
    lister.Seek(count - 1);
    EXPECT_FALSE(lister.GetData(key)->IsEmpty()) << "refresh " << refresh;
    lister.Seek(count);
    EXPECT_TRUE(lister.GetData(key)->IsEmpty()) << "refresh " << refresh;
    EXPECT_EQ(0, lister.GetRowShortfall()) << "refresh " << refresh;
    EXPECT_EQ(count, lister.GetRowCount()) << "refresh " << refresh;
  }
  factory.SetDataProvider(nullptr);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);
  EXPECT_GT(changes, 10) << "the writer hardly wrote while the listing was refreshed";
}

}  // namespace
