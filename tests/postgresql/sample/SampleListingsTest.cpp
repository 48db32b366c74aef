// The sample host on a PostgreSQL server (RIZAVAZO_TEST_PG) beside its
// SQLite file: the same seeded sample, generated into both, gives the same
// counts, filter texts and rows for each listing of rizavazo-list's filter
// matrix; and twenty listers keep listing consistent rows while two
// connections write.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RIZavazo/data/ErrorText.h"
#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/listing/RIZavazo.h"
#include "apps/host/Setup.h"
#include "apps/samplehost/SampleDatabase.h"
#include "apps/samplehost/SampleHost.h"
#include "platform/com/ComError.h"
#include "platform/text/WString.h"
#include "tests/cli/CliRun.h"
#include "tests/postgresql/PgTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

// Both the file and the server data are generated with this as the asOf time, so date-relative
// values match on both stores.
constexpr samplehost::LocalSeconds k20260101 = 1767225600;  // the generated dates end here

// The same options (3000 studies, seed 3) feed both generators, so the two stores hold one sample.
// The 3000 is also the lower bound that the concurrent test checks each count against.
samplehost::GeneratorOptions Sample() {
  samplehost::GeneratorOptions options;
  options.studies = 3000;
  options.seed = 3;
  options.asOf = k20260101;
  return options;
}

// One sample for the suite: a SQLite file and a PostgreSQL database.
class PgSample : public ::testing::Test {
 protected:
  // Runs once for the suite. Without a server it returns early and leaves all three pointers null;
  // SetUp then skips every test, so nothing reads them. The SQLite file is generated by path, and
  // the server database is filled through an open connection.
  static void SetUpTestSuite() {
    if (!pg_test::NoServer().empty()) return;
    s_dir = new rz_test::TempFolder("pgsample");
    s_file = new std::string(s_dir->File("sample.db"));
    samplehost::GenerateSampleDatabase(*s_file, Sample());
    s_server = new std::wstring(pg_test::NewDatabase());
    ado::ConnectionPtr connection = ado::Connection::Create();
    connection->Open(*s_server);
    samplehost::GenerateSampleData(connection, Sample());
  }
  // SetUpTestSuite cannot skip, so each test skips here with the reason that NoServer gives.
  void SetUp() override {
    if (!pg_test::NoServer().empty()) GTEST_SKIP() << pg_test::NoServer();
  }
  // These stay null until SetUpTestSuite finds a server. Every test of the fixture reads them.
  static rz_test::TempFolder* s_dir;
  static std::string* s_file;
  static std::wstring* s_server;
};
rz_test::TempFolder* PgSample::s_dir = nullptr;
std::string* PgSample::s_file = nullptr;
std::wstring* PgSample::s_server = nullptr;

TEST_F(PgSample, ListsAsTheSqliteFileDoes) {
  // Each listing ends its sort on a unique column, so that its page is one
  // order on both.
  const std::vector<std::vector<std::string>> matrix = {
      {"--sort", "StudyName"},
      {"--filter", "LastName~o", "--sort", "CreationTime:desc", "--sort", "StudyName"},
      {"--filter", "Diagnosis=Epilepsy", "--sort", "StudyName"},
      {"--filter", "Diagnosis~epi", "--sort", "StudyName:desc"},
      {"--filter", "Diagnosis=Epilepsy,Migraine", "--filter", "Ward=NULL", "--sort", "StudyName"},
      {"--from", "1500", "--sort", "CreationTime", "--sort", "StudyName"},
      {"--any", "--filter", "Diagnosis~epi", "--filter", "StudyGroup=1..3", "--sort", "StudyName"},
      {"--sort", "Diagnosis", "--sort", "StudyName"},
      {"--sort", "LastName", "--sort", "FirstName", "--sort", "StudyName"},
      {"--filter", "CreationTime@2020-01-01..2020-12-31", "--sort", "StudyName"},
      {"--filter", "BirthDate>=1980-01-01", "--filter", "City=Berlin,Wien", "--sort", "StudyName"},
      {"--filter", "Reviewer=NULL", "--sort", "StudyName"},
      // NULL first ascending and last descending, as on SQLite and SQL Server.
      {"--sort", "Reviewer", "--sort", "StudyName"},
      {"--sort", "Reviewer:desc", "--sort", "StudyName"},
      {"--filter", "Reviewer!=dr.ito,NULL", "--sort", "StudyName"},
      {"--filter", "last:CreationTime", "--columns", "LastName,StudyName,CreationTime", "--sort",
       "StudyName"},
      {"--filter", "first:CreationTime", "--filter", "StudyGroup=1..2", "--columns", "StudyName,CreationTime",
       "--sort", "StudyName"},
      {"--filter", "Medication!=None", "--columns", "StudyName,Medication,Ward", "--sort", "StudyName"},
      {"--lang", "zh", "--filter", "LastName~W", "--sort", "StudyName"},
      {"--lang", "zh", "--filter", "LastName~wang", "--sort", "StudyName"},
      {"--lang", "de", "--filter", "FirstName~an", "--sort", "StudyName"},
  };
  // Each listing gets the same leading options on both sides, which differ only in --db versus
  // --connect. Both give JSON of at most 25 rows, and the outputs are compared as whole texts.
  for (const auto& listing : matrix) {
    std::string name;
    // Builds the trace label. For example, the first entry gives "--sort StudyName ".
    for (const std::string& a : listing) name += a + " ";
    SCOPED_TRACE(name);
    std::vector<std::string> file = {"--db", *s_file, "--format", "json", "--rows", "25"};
    std::vector<std::string> server = {"--connect", rz::ToUtf8(*s_server), "--format", "json", "--rows",
                                       "25"};
    file.insert(file.end(), listing.begin(), listing.end());
    server.insert(server.end(), listing.begin(), listing.end());
    const rzlist::Result expected = rzlist::RunList(file);
    const rzlist::Result got = rzlist::RunList(server);
    // ASSERT ends the whole test at the first listing that fails to run, not just this iteration.
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, expected.out);
  }
}

// Twenty listers refresh and read pages while two connections insert and
// delete studies, each in transactions of its own: no lister fails, and
// each refresh's count is the number of rows its data gives.
TEST_F(PgSample, TwentyListersKeepListingWhileTwoWrite) {
  // stop is set only after every reader has joined, so the writers keep writing for the whole time
  // the readers read.
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::vector<std::string> failures;
  std::mutex failuresMutex;
  // fail is called from all 22 threads, so the mutex guards the vector.
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(failuresMutex);
    failures.push_back(what);
  };
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      try {
        ado::ConnectionPtr c = ado::Connection::Create();
        c->Open(*s_server);
        for (int i = 0; !stop.load(); ++i) {
          // The GUID encodes the writer index and the iteration. For example, w = 1 and i = 42
          // give {C0000001-0000-4000-8000-000000000042}, so the two writers never insert the same
          // key.
          const std::wstring guid = rz::Format(L"{C%07d-0000-4000-8000-%012d}", w, i);
          c->BeginTrans();
          // Inserts one study for the patient with the smallest PatientGUID.
          c->Execute(
              L"INSERT INTO tblStudy (StudyGUID, PatientGUID, StudyName, CreationTime, SourceDB) "
              L"SELECT '" +
                  guid +
                  L"', PatientGUID, 'written', GETDATE(), 'LOCAL' FROM tblPatient "
                  L"WHERE PatientGUID = (SELECT MIN(PatientGUID) FROM tblPatient)",
              nullptr, ado::adExecuteNoRecords);
          // Every third round (i = 2, 5, 8, …) also deletes earlier 'written' rows, in the same
          // transaction as the insert, so readers see the insert and the delete together or not at
          // all.
          if (i % 3 == 2)
            c->Execute(L"DELETE FROM tblStudy WHERE StudyName = 'written' AND StudyGUID < '" + guid + L"'",
                       nullptr, ado::adExecuteNoRecords);
          c->CommitTrans();
          // Counted only after the commit. The final check needs at least one committed round.
          ++writes;
        }
      } catch (...) {
        fail("writer: " + rz::DescribeError(std::current_exception()));
      }
    });
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < 20; ++r) {
    // Each reader builds its own provider, factory and lister, so the threads share only the
    // server database.
    readers.emplace_back([&] {
      try {
        rzhost::ConnectionStringProvider provider(*s_server);
        samplehost::SampleListingFactory factory;
        CRIZavazo lister;
        // The factory and the lister point at each other. The factory's link is cleared before
        // both go out of scope.
        factory.SetDataProvider(&lister);
        lister.SetFactory(&factory);
        lister.SetConnectionProvider(&provider);
        CRIZavazo::GuidSet columns;
        for (const wchar_t* name : {L"LastName", L"FirstName", L"CreationTime", L"StudyType", L"Diagnosis"})
          columns.insert(*factory.LogicColumnId(name));
        lister.SetColumns(columns);
        lister.SetRequiredDatabaseColumns(factory.RequiredColumns());
        // Four rounds per reader, each a full refresh followed by a read of the last counted row.
        for (int round = 0; round < 4; ++round) {
          lister.Refresh(true);
          const int count = lister.GetRowCount();
          // The last counted row is there: counts and rows read one moment.
          if (count > 0) lister.Seek(count - 1);
          // On a refresh error, only its first message is reported, and this reader stops its
          // remaining rounds.
          if (!lister.GetRefreshErrors().empty()) {
            fail("refresh: " + rz::ToUtf8(lister.GetRefreshErrors()[0].text));
            break;
          }
          // A count below the 3000 seeded studies, or any shortfall between the counted and the
          // read rows, is recorded, and the rounds continue.
          if (count < 3000 || lister.GetRowShortfall() != 0)
            fail("a refresh counted " + std::to_string(count) + " rows and missed " +
                 std::to_string(lister.GetRowShortfall()));
        }
        factory.SetDataProvider(nullptr);
      } catch (...) {
        fail("reader: " + rz::DescribeError(std::current_exception()));
      }
    });
  }
  // Readers are joined first. Only then is stop raised and the writers joined.
  for (std::thread& t : readers) t.join();
  stop = true;
  for (std::thread& t : writers) t.join();
  // gtest streams the message only when the expectation fails, so front() is reached only when
  // failures is not empty.
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_GT(writes.load(), 0);
}

}  // namespace
