// The row cache on a listing of 100 generated studies.
#include <gtest/gtest.h>

#include <memory>

#include "apps/samplehost/SampleDatabase.h"
#include "platform/resources/Resources.h"
#include "platform/text/WString.h"
#include "tests/listing/ListingFixture.h"

namespace listing_test {
namespace {

class RowCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir;
    samplehost::GeneratorOptions options;
    options.studies = 100;
    options.seed = 7;
    samplehost::GenerateSampleDatabase(s_dir->File("hundred.db"), options);
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  void SetUp() override {
    rz::SetResourceLanguage(rz::kLangEnglish);
    listing = std::make_unique<Listing>(s_dir->File("hundred.db"));
    listing->Show(
        {L"StudyGUID", L"StudyName", L"CreationTime", L"LastName", L"Diagnosis", L"Medication", L"Urgent"});
    listing->lister.ToggleSortOrder(listing->Id(L"StudyGUID"), CDBOrderSet::Ascending);
  }

  // The window and the current row.
  void ExpectWindow(int first, int last, int current) {
    EXPECT_EQ(lister().CacheFirst(), first);
    EXPECT_EQ(lister().CacheLast(), last);
    EXPECT_EQ(lister().CurrentRow(), current);
  }
  TestLister& lister() { return listing->lister; }

  static TempDir* s_dir;
  std::unique_ptr<Listing> listing;
};

TempDir* RowCacheTest::s_dir = nullptr;

TEST_F(RowCacheTest, SeeksLoadBlocksAroundTheRowAndCountHitsAndMisses) {
  LogCapture log;
  lister().Refresh(false);
  ASSERT_EQ(lister().GetRowCount(), 100);
  ExpectWindow(0, 15, 0);  // the refresh's Seek(0)
  EXPECT_EQ(lister().Misses(), 1);

  lister().Seek(50);
  ExpectWindow(35, 65, 50);
  lister().Seek(50);  // the current row: nothing counted, nothing loaded
  lister().Seek(65);
  ExpectWindow(35, 65, 65);
  EXPECT_EQ(lister().Hits(), 1);
  EXPECT_EQ(lister().Misses(), 2);
  EXPECT_EQ(lister().CacheOffset(), 30);

  lister().Seek(66);
  ExpectWindow(51, 81, 66);

  log.Clear();
  lister().Seek(95);
  ExpectWindow(80, 99, 95);
  EXPECT_EQ(log.Count(L"CRIZavazo::LoadCache 80-100\n"), 1);
  EXPECT_EQ(log.Count(L"CRIZavazo::LoadCache result 80-99\n"), 1);
  EXPECT_FALSE(lister().GetData(listing->Id(L"StudyName"))->IsEmpty());

  lister().Seek(100);  // past the end: no current row
  ExpectWindow(-1, -1, -1);
  EXPECT_TRUE(lister().GetData(listing->Id(L"StudyName"))->IsEmpty());
  EXPECT_EQ(lister().Hits(), 1);
  EXPECT_EQ(lister().Misses(), 5);
}

TEST_F(RowCacheTest, HintsLoadOnlyRangesAroundTheCurrentRow) {
  lister().Refresh(false);
  lister().Seek(50);
  const int misses = lister().Misses();

  lister().CacheHint(10, 20);  // the current row lies outside: nothing
  ExpectWindow(35, 65, 50);
  EXPECT_EQ(lister().Misses(), misses);

  lister().CacheHint(40, 60);  // inside the window: a hit
  EXPECT_EQ(lister().Hits(), 1);

  lister().CacheHint(45, 90);  // holds the current row: loads, keeps it current
  ExpectWindow(45, 90, 50);
  EXPECT_EQ(lister().CacheOffset(), 5);
  EXPECT_EQ(lister().Misses(), misses + 1);

  // Without a current row a hint loads, and values stay empty until a seek.
  lister().Seek(100);
  lister().CacheHint(10, 20);
  ExpectWindow(10, 20, -1);
  EXPECT_EQ(lister().Misses(), misses + 3);
  EXPECT_LT(lister().CacheOffset(), 0);
  EXPECT_TRUE(lister().GetData(listing->Id(L"StudyName"))->IsEmpty());
  lister().Seek(15);
  EXPECT_EQ(lister().Hits(), 2);
  EXPECT_FALSE(lister().GetData(listing->Id(L"StudyName"))->IsEmpty());
}

// A block of the data statement that the provider fails to read is a read
// error the host sees, never the end of the rows: the count stays, the row
// is not there, and it comes back once reading works. While the counts of a
// RowsFirst refresh are out (held here), the failure is no end either.
TEST_F(RowCacheTest, ABlockThatCannotBeReadIsAReadErrorNotTheEnd) {
  using rz_test::FaultOp;
  for (const auto mode : {CRIZavazo::RefreshMode::CountsFirst, CRIZavazo::RefreshMode::RowsFirst}) {
    const bool rowsFirst = mode == CRIZavazo::RefreshMode::RowsFirst;
    SCOPED_TRACE(rowsFirst ? "rows first" : "counts first");
    FaultyConnectionProvider connections(s_dir->File("hundred.db"));
    lister().SetConnectionProvider(&connections);
    lister().SetRefreshMode(mode);
    // The data statement's first block (50 rows) reads; the next does not.
    connections.faults->Fail({.op = FaultOp::kFetch,
                              .sql = L"ORDER BY tblStudy.StudyGUID",
                              .times = rz_test::FaultRule::kEvery,
                              .afterRows = 50});
    std::shared_ptr<rz_test::FaultHold> counts;
    if (rowsFirst) counts = connections.faults->Hold({.op = FaultOp::kExecute, .sql = L"SELECT COUNT("});
    lister().Refresh(true);
    ExpectWindow(0, 15, 0);

    lister().Seek(60);
    ExpectWindow(-1, -1, -1);
    EXPECT_TRUE(lister().GetData(listing->Id(L"StudyName"))->IsEmpty());
    if (counts) {
      ASSERT_TRUE(counts->WaitArrived());
      EXPECT_FALSE(lister().AreCountsReady());
      counts->Release();
      lister().WaitForCounts();
    }
    ASSERT_EQ(lister().GetRefreshErrors().size(), 1u);
    EXPECT_EQ(lister().GetRefreshErrors()[0].step, RefreshError::LoadRows);
    EXPECT_EQ(lister().GetRefreshErrors()[0].hr, E_FAIL);
    EXPECT_EQ(lister().GetRefreshErrors()[0].text, L"injected fault");
    EXPECT_EQ(lister().GetRowCount(), 100);
    EXPECT_EQ(lister().GetRowShortfall(), 0);

    connections.faults->Clear();
    lister().Seek(60);
    ExpectWindow(45, 75, 60);
    EXPECT_FALSE(lister().GetData(listing->Id(L"StudyName"))->IsEmpty());
    lister().SetConnectionProvider(&listing->provider);
  }
}

// A connection that is gone reaches the host with its own code, whether
// the data statement or a later block finds it gone (also through the
// counts of a RowsFirst refresh), so that the host can open a new one.
TEST_F(RowCacheTest, ALostConnectionIsReportedAsSuch) {
  using rz_test::FaultOp;
  for (const auto mode : {CRIZavazo::RefreshMode::CountsFirst, CRIZavazo::RefreshMode::RowsFirst}) {
    SCOPED_TRACE(mode == CRIZavazo::RefreshMode::RowsFirst ? "rows first" : "counts first");
    FaultyConnectionProvider connections(s_dir->File("hundred.db"));
    lister().SetConnectionProvider(&connections);
    lister().SetRefreshMode(mode);
    connections.faults->Fail({.op = FaultOp::kFetch,
                              .sql = L"ORDER BY tblStudy.StudyGUID",
                              .times = rz_test::FaultRule::kEvery,
                              .afterRows = 50},
                             RZ_E_CONNECTIONLOST, L"the server went away");
    lister().Refresh(true);
    lister().Seek(60);
    lister().WaitForCounts();
    ASSERT_EQ(lister().GetRefreshErrors().size(), 1u);
    EXPECT_EQ(lister().GetRefreshErrors()[0].step, RefreshError::LoadRows);
    EXPECT_EQ(lister().GetRefreshErrors()[0].hr, RZ_E_CONNECTIONLOST);

    connections.faults->Clear();
    connections.faults->Fail({.op = FaultOp::kExecute, .times = rz_test::FaultRule::kEvery},
                             RZ_E_CONNECTIONLOST, L"the server went away");
    lister().Refresh(true);
    lister().WaitForCounts();
    ASSERT_FALSE(lister().GetRefreshErrors().empty());
    for (const RefreshError& error : lister().GetRefreshErrors()) {
      EXPECT_EQ(error.hr, RZ_E_CONNECTIONLOST) << static_cast<int>(error.step);
      EXPECT_NE(error.text.find(L"the server went away"), std::wstring::npos) << rz::ToUtf8(error.text);
    }
    lister().SetConnectionProvider(&listing->provider);
  }
}

TEST_F(RowCacheTest, LoadCacheSwapsAndClampsItsBounds) {
  EXPECT_FALSE(lister().LoadCache(0, 10));  // no data recordset yet
  lister().Refresh(false);
  EXPECT_TRUE(lister().LoadCache(20, 10));
  ExpectWindow(10, 20, -1);
  EXPECT_TRUE(lister().LoadCache(-5, 3));
  ExpectWindow(0, 3, -1);
}

TEST_F(RowCacheTest, DestructorLogsStatistics) {
  LogCapture log;
  {
    Listing once(s_dir->File("hundred.db"));
    once.Show({L"StudyName"});
    once.lister.Refresh(false);  // one miss, no hit
  }
  EXPECT_EQ(log.Count(L"========= CRIZavazo Cache Statistics ===============\n"), 1);
  EXPECT_EQ(log.Count(L"No statistics were collected : probably means that cache was never used\n"), 1);

  log.Clear();
  {
    TestLister counted;
    counted.SetStatistics(3, 1, 40);
  }
  EXPECT_EQ(log.Lines(),
            (std::vector<std::wstring>{
                L"CRIZavazo::CRIZavazo()", L"========= CRIZavazo Cache Statistics ===============\n",
                L"Total seeks: 4, Hits: 3, Misses: 1, Prediciton quality: 75, Avg. miss cost (msec): 40\n"}));
}

// Values read through the window equal the same rows read straight from
// the data statement, whatever the block size and the order of seeks.
TEST_F(RowCacheTest, CachedValuesEqualAnUncachedRead) {
  const wchar_t* const columns[] = {L"StudyGUID", L"StudyName",  L"CreationTime", L"LastName",
                                    L"Diagnosis", L"Medication", L"StudyFlags"};
  listing->Show({L"StudyGUID", L"StudyName", L"CreationTime", L"LastName", L"Diagnosis", L"Medication"},
                {L"StudyFlags"});
  for (int block : {1, 30, 1000}) {
    SCOPED_TRACE(block);
    lister().SetCacheBlock(block);
    StatementRecorder sql;
    lister().Refresh(true);
    ASSERT_EQ(lister().GetRowCount(), 100);
    ASSERT_FALSE(sql.Statements().empty());

    ado::CommandPtr command = ado::Command::Create();
    command->PutCommandText(sql.Statements().back());  // the data statement
    command->PutRefActiveConnection(listing->provider.GetActiveConnection());
    ado::RecordsetPtr direct = ado::Recordset::Create();
    direct->Open(command, ado::adOpenStatic, ado::adLockReadOnly, ado::adCmdText);

    for (int i = 0; i < 200; ++i) {
      const int row = i < 100 ? i : (i * 37) % 100;  // forwards, then jumping about
      lister().Seek(row);
      direct->PutAbsolutePosition(row + 1);
      for (const wchar_t* name : columns) {
        const CDBColumn* column = listing->Column(name);
        const _variant_t expected = direct->GetField(column->GetSELECTName()).GetValue();
        ASSERT_EQ(Text(*lister().GetData(column)), Text(expected)) << "row " << row;
        ASSERT_EQ(lister().GetData(column)->vt(), expected.vt()) << "row " << row;
      }
    }
  }
}

}  // namespace
}  // namespace listing_test
