// A refresh with a fault injected into the provider at each of its
// steps: the step's error line, and the refresh goes on as far as it can.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "RIZavazo/data/SQLHelper.h"
#include "platform/logging/Log.h"
#include "platform/resources/Resources.h"
#include "tests/listing/ListingFixture.h"

namespace listing_test {
namespace {

// Makes the next execution on the lister's connection fail once, when the
// lister asks for its connection for the `target`th time: it asks once per
// statement, so the count tells which statement runs next.
class FaultAt : public FaultyConnectionProvider {
 public:
  using FaultyConnectionProvider::FaultyConnectionProvider;
  ado::ConnectionPtr GetActiveConnection() override {
    ado::ConnectionPtr connection = FaultyConnectionProvider::GetActiveConnection();
    if (calls == target) faults->Fail({.op = rz_test::FaultOp::kExecute});
    return connection;
  }
  int target = 0;
};

// Throws from the `target`th request for a connection, as a host's provider
// does when it cannot open the database again: the SQL helper's exception
// (which the refresh's steps catch) or any other (which ends the refresh).
class ThrowAt : public FaultyConnectionProvider {
 public:
  using FaultyConnectionProvider::FaultyConnectionProvider;
  ado::ConnectionPtr GetActiveConnection() override {
    ado::ConnectionPtr connection = FaultyConnectionProvider::GetActiveConnection();
    if (calls != target) return connection;
    if (sqlException)
      throw CSQLHelper::CSQLException(_com_error(E_FAIL, L"cannot open"), CSQLHelper::DatabaseError);
    throw std::runtime_error("cannot open");
  }
  int target = 0;
  bool sqlException = true;
};

class RefreshFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rz::SetResourceLanguage(rz::kLangEnglish);
    CreateHandMadeDatabase(dir.File("hand.db"));
    listing = std::make_unique<Listing>(dir.File("hand.db"));
    counting = std::make_unique<FaultAt>(dir.File("hand.db"));
    listing->lister.SetConnectionProvider(counting.get());
    listing->Show({L"StudyName", L"Medication"});
    listing->lister.ToggleSortOrder(listing->Id(L"StudyName"), CDBOrderSet::Ascending);
  }

  TempDir dir;
  std::unique_ptr<Listing> listing;
  std::unique_ptr<FaultAt> counting;
};

// Connection requests of a refresh with English resources: 1 server version,
// 2 compatibility level, 3 background count, 4 count, 5 names, 6 data.
TEST_F(RefreshFailureTest, EachStepLogsItsErrorAndTheRefreshGoesOn) {
  struct Case {
    const char* step;
    int target;
    const wchar_t* line;  // the beginning of the step's error line
    int version, level;   // what the query builders were given
    int bkgCount, rowCount;
    bool data;  // the data recordset is open and row 0 has values
    RefreshError::Step recorded;
  };
  const Case cases[] = {
      {"server version", 1, L"Error in CRIZavazo::Refresh() - getting sql version: ", 9, 90, 7, 7, true,
       RefreshError::ServerVersion},
      {"compatibility level", 2, L"Error in CRIZavazo::Refresh() - getting sql version: ", 16, 90, 7, 7, true,
       RefreshError::ServerVersion},
      {"background count", 3, L"Error in CRIZavazo::Refresh() - counting records : ", 16, 150, 0, 0, true,
       RefreshError::Count},
      {"count", 4, L"Error in CRIZavazo::Refresh() - counting records : ", 16, 150, 7, 0, true,
       RefreshError::Count},
      // The names feed only the pick lists: the data step still lists.
      {"names", 5, L"Error in CRIZavazo::Refresh() - getting patient names : ", 16, 150, 7, 7, true,
       RefreshError::PatientNames},
      {"data", 6, L"Error in CRIZavazo::Refresh() - getting data : ", 16, 150, 7, 7, false,
       RefreshError::Data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    listing.reset();
    counting.reset();
    SetUp();
    LogCapture log;
    counting->target = c.target;
    listing->lister.Refresh(false);
    EXPECT_EQ(log.CountPrefix(c.line), 1);
    EXPECT_EQ(log.Count(L"CRIZavazo::Refresh - end\n"), 1);
    EXPECT_EQ(listing->lister.ServerVersion(), c.version);
    EXPECT_EQ(listing->lister.CompatibilityLevel(), c.level);
    EXPECT_EQ(listing->lister.GetBkgTotalCount(), c.bkgCount);
    EXPECT_EQ(listing->lister.GetRowCount(), c.rowCount);
    EXPECT_EQ(listing->lister.DataOpen(), c.data);
    // The failure is a value the host reads, whatever the log does.
    ASSERT_EQ(listing->lister.GetRefreshErrors().size(), 1u);
    EXPECT_EQ(listing->lister.GetRefreshErrors()[0].step, c.recorded);
    EXPECT_EQ(listing->lister.GetRefreshErrors()[0].hr, E_FAIL);
    EXPECT_NE(listing->lister.GetRefreshErrors()[0].text.find(L"injected fault"), std::wstring::npos);
    if (c.data) {
      // Row 0 is read, multi-value fields in the form the version allows.
      EXPECT_EQ(listing->Value(L"StudyName"), L"EMG 1");
      EXPECT_NE(listing->Value(L"Medication"), L"<EMPTY>");
    } else {
      EXPECT_TRUE(listing->lister.GetData(listing->Id(L"StudyName"))->IsEmpty());
      EXPECT_TRUE(listing->lister.GetData(listing->Column(L"StudyName"))->IsEmpty());
    }
    // The next refresh, without fault, lists again.
    listing->lister.Refresh(true);
    EXPECT_EQ(listing->lister.GetRowCount(), 7);
    EXPECT_EQ(listing->Value(L"StudyName"), L"EMG 1");
    EXPECT_TRUE(listing->lister.GetRefreshErrors().empty());
  }
}

// Without any log sink, a host tells a listing whose statement failed from
// one that has no rows; a bailout keeps what the last refresh recorded.
TEST_F(RefreshFailureTest, HostTellsAFailedRefreshFromAnEmptyOneWithoutALog) {
  CMVLogManager::SetSink({});
  CMVLogManager::SetEnabled(false);
  counting->target = 6;
  listing->lister.Refresh(true);
  EXPECT_EQ(listing->lister.GetRowCount(), 7);  // the counts ran
  ASSERT_EQ(listing->lister.GetRefreshErrors().size(), 1u);
  EXPECT_EQ(listing->lister.GetRefreshErrors()[0].step, RefreshError::Data);
  listing->lister.Refresh(false);  // clean: bails out, the failure stays readable
  EXPECT_EQ(listing->lister.GetRefreshErrors().size(), 1u);

  CStringValueConstraint none(NMarvoCom::CGuid::Create(), listing->Column(L"StudyName"));
  none.SetValue(L"no such study");
  none.SetEnabled(true);
  listing->factory.GetConstraints()->AddConstraint(&none);
  listing->lister.Refresh(true);
  EXPECT_EQ(listing->lister.GetRowCount(), 0);
  EXPECT_TRUE(listing->lister.GetRefreshErrors().empty());
  listing->factory.GetConstraints()->RemoveConstraint(none.GetID());
}

// Cancel from another thread while the data statement is on its way (the
// sixth execution, held): the refresh lists no rows and says why; the next
// refresh lists as usual.
TEST_F(RefreshFailureTest, CancelStopsTheRefreshAndTheNextOneLists) {
  const auto held = counting->faults->Hold({.op = rz_test::FaultOp::kExecute, .skip = 5});
  std::thread refresh([&] { listing->lister.Refresh(false); });
  const bool arrived = held->WaitArrived();
  listing->lister.Cancel();
  held->Release();
  refresh.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(listing->lister.GetRowCount(), 7);
  EXPECT_FALSE(listing->lister.DataOpen());
  ASSERT_EQ(listing->lister.GetRefreshErrors().size(), 1u);
  EXPECT_EQ(listing->lister.GetRefreshErrors()[0].step, RefreshError::Data);
  EXPECT_EQ(listing->lister.GetRefreshErrors()[0].hr, DB_E_CANCELED);

  counting->faults->Clear();
  listing->lister.Refresh(true);
  EXPECT_TRUE(listing->lister.GetRefreshErrors().empty());
  EXPECT_EQ(listing->lister.GetRowCount(), 7);
  EXPECT_EQ(listing->Value(L"StudyName"), L"EMG 1");
}

TEST_F(RefreshFailureTest, FailedVersionQueriesKeepTheLastValues) {
  listing->lister.Refresh(false);
  ASSERT_EQ(listing->lister.ServerVersion(), 16);
  counting->calls = 0;
  counting->target = 1;
  listing->lister.Refresh(true);
  EXPECT_EQ(listing->lister.ServerVersion(), 16);
  EXPECT_EQ(listing->lister.CompatibilityLevel(), 150);
  EXPECT_EQ(listing->lister.GetRowCount(), 7);
}

// A RowsFirst refresh that fails or throws before its counting thread starts
// leaves no counts pending: waiting for them returns, and the next refresh
// (which waits for the last one's counts first) lists again.
TEST_F(RefreshFailureTest, ARowsFirstRefreshThatFailsLeavesNoCountsPending) {
  // Connection requests of a RowsFirst refresh: 1 server version,
  // 2 compatibility level, 3 data, 4 the counting thread's target.
  for (const bool sqlException : {true, false}) {
    for (int target = 1; target <= 4; ++target) {
      SCOPED_TRACE(testing::Message() << "call " << target << (sqlException ? " (SQL helper)" : " (other)"));
      ThrowAt provider(dir.File("hand.db"));
      provider.sqlException = sqlException;
      provider.target = target;
      listing->lister.SetConnectionProvider(&provider);
      listing->lister.SetRefreshMode(CRIZavazo::RefreshMode::RowsFirst);
      try {
        listing->lister.Refresh(true);
      } catch (const std::runtime_error&) {
        EXPECT_FALSE(sqlException);
      }
      // A guard against a hang, not a measure of time.
      std::future<void> wait = std::async(std::launch::async, [&] { listing->lister.WaitForCounts(); });
      ASSERT_EQ(wait.wait_for(std::chrono::seconds(60)), std::future_status::ready)
          << "waiting for counts that never run";
      EXPECT_TRUE(listing->lister.AreCountsReady());

      provider.target = 0;
      listing->lister.Refresh(true);
      listing->lister.WaitForCounts();
      EXPECT_EQ(listing->lister.GetRowCount(), 7);
      EXPECT_TRUE(listing->lister.GetRefreshErrors().empty());
      listing->lister.SetConnectionProvider(counting.get());
    }
  }
}

TEST_F(RefreshFailureTest, MissingConfigurationStopsAtItsCheck) {
  LogCapture log;
  CRIZavazo bare;
  bare.Refresh(false);
  EXPECT_EQ(log.Count(L"ASSERT(m_factory);"), 1);
  bare.SetFactory(&listing->factory);
  bare.Refresh(false);
  EXPECT_EQ(log.Count(L"ASSERT(m_connProvider); "), 1);
  EXPECT_EQ(log.Count(L"CRIZavazo::Refresh - end\n"), 0);
  EXPECT_EQ(counting->calls, 0);
  ASSERT_EQ(bare.GetRefreshErrors().size(), 1u);
  EXPECT_EQ(bare.GetRefreshErrors()[0].step, RefreshError::Configuration);
}

}  // namespace
}  // namespace listing_test
