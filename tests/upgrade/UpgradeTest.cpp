// CDBUpgrade on real databases: reading and writing the version, the chain
// of steps and its progress arithmetic, confirmation, privileged steps, a
// failure part way; and the sample host's own steps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RIZavazo/data/DBUpgrade.h"
#include "apps/samplehost/SampleDatabase.h"
#include "apps/samplehost/SampleUpgrade.h"
#include "platform/logging/Log.h"
#include "platform/text/WString.h"
#include "tests/support/FaultProvider.h"

namespace {

// Records every call, in order, as text.
struct Progress : IDBUpgradeProgress {
  // The answer ConfirmUpgrade gives. Set it to false to act as a user who declines; the tests then
  // expect no further call to be recorded.
  bool confirm = true;
  // Each entry is one call formatted as text, e.g. "confirm 53 50 clinic host1" for target 53,
  // current 50, database clinic and server host1. A whole sequence of calls can then be compared
  // in one EXPECT_EQ.
  std::vector<std::wstring> calls;
  bool ConfirmUpgrade(int target, int current, std::wstring database, std::wstring server) override {
    // The database name is written before the server. The expected strings depend on this order.
    calls.push_back(rz::Format(L"confirm %d %d %s %s", target, current, database, server));
    return confirm;
  }
  void BeginUpgrade(int target, int current, std::wstring, std::wstring) override {
    calls.push_back(rz::Format(L"begin %d %d", target, current));
  }
  void SetProgress(int percent) override { calls.push_back(rz::Format(L"progress %d", percent)); }
  void EndUpgrade(bool success) override { calls.push_back(success ? L"end ok" : L"end failed"); }
};

// Hands out one fixed connection as the privileged one and counts the requests, so a test can
// check that several privileged steps get it from a single request.
struct Privileged : IDBPrivilegedConnectionProvider {
  explicit Privileged(ado::ConnectionPtr c) : connection(std::move(c)) {}
  ado::ConnectionPtr GetPrivilegedConnection(bool privileged) override {
    // Every request through this provider is expected to ask for privilege; a false argument fails
    // the running test.
    EXPECT_TRUE(privileged);
    ++asked;
    return connection;
  }
  ado::ConnectionPtr connection;
  int asked = 0;
};

// A step that records how it was run and, like a real step, reads the
// stored version first.
struct StepRun {
  // The step's own range in tenths, copied from the base class's m_from and m_to when the step
  // runs.
  int from, to;
  // The part of the 0 to 100 progress scale that CDBUpgrade handed to this step.
  double start, end;
  // True when the step ran on a connection other than the ordinary one it was built with.
  bool privileged;
  // The version text in tblV when the step began, or empty when the table had no row. It shows
  // whether the previous step's version was already written.
  std::wstring storedBefore;
};

class RecordingStep : public CDBUpgradeStep {
 public:
  // `ordinary` is the connection the upgrade is normally run on. Left empty, every run compares
  // unequal and is recorded as privileged; the tests that pass nothing never look at that flag.
  RecordingStep(int from, int to, std::vector<StepRun>& runs, bool privileged = false,
                ado::ConnectionPtr ordinary = {})
      : CDBUpgradeStep(from, to), m_runs(runs), m_privileged(privileged), m_ordinary(std::move(ordinary)) {}
  // Ignores the connection; the answer depends only on the constructor argument.
  bool NeedsPrivilegedConnection(ado::ConnectionPtr) override { return m_privileged; }
  void Upgrade(ado::ConnectionPtr connection, DatabaseInfo, IDBUpgradeProgress*, double start,
               double end) override {
    // The read goes through the connection the step was given. Under the fixture's fault plan this
    // SELECT is one of the statements a rule can count and fail.
    ado::RecordsetPtr rs = connection->Execute(L"SELECT v FROM tblV");
    const std::wstring stored = rs->IsEOF() ? L"" : rs->GetField(0L).GetValue().ToString();
    // A privileged run is told apart only by identity. Privileged hands out a second connection to
    // the same file, which compares unequal to m_ordinary.
    m_runs.push_back({m_from, m_to, start, end, connection != m_ordinary, stored});
  }

 private:
  std::vector<StepRun>& m_runs;
  bool m_privileged;
  ado::ConnectionPtr m_ordinary;
};

// Each test gets a fresh SQLite file in its own temporary folder, holding only the empty version
// table tblV. The fixture also captures the log lines of the upgrade component in `lines`.
class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the template must be a writable array rather than
    // a string literal.
    char folder[] = "/tmp/rz-upgrade-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    dir = folder;
    // Through a fault plan, so that a test can make its statements fail.
    conn = ado::Connection::Create();
    // The connection string goes through `faults`, so Fail rules a test sets later apply to
    // statements run on conn.
    conn->Open(faults->ConnectionString(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" +
                                        rz::FromUtf8(dir + "/db.db")));
    conn->Execute(L"CREATE TABLE tblV (v VARCHAR(16))");
    // Keeps only the upgrade component's lines, as "<level> <text>". Tests compare exact texts
    // such as "2 Database verification for version 54".
    CMVLogManager::SetSink(
        [this](const std::wstring& component, uint32_t level, const char*, int, const std::wstring& text) {
          if (component == L"MVDB_RIZAVAZO_DBUPGRADE") lines.push_back(rz::Format(L"%d %s", level, text));
        });
    CMVLogManager::SetMask(L"*", 0xff);
    CMVLogManager::SetEnabled(true);
  }
  // The sink captures `this`, so it is removed before the fixture goes away. The connection is
  // released before its folder is removed.
  void TearDown() override {
    CMVLogManager::SetEnabled(false);
    CMVLogManager::SetSink(nullptr);
    conn.reset();
    // The error_code overload keeps a file that cannot be removed from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // A plain connection outside the fault plan. It serves as a second connection to the test's file
  // or opens the sample database.
  static ado::ConnectionPtr Open(const std::string& path) {
    ado::ConnectionPtr c = ado::Connection::Create();
    c->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + rz::FromUtf8(path));
    return c;
  }
  // Replaces every row with a single row holding `text`. The text is spliced into the statement,
  // so callers pass plain version texts such as "5.0".
  void Store(const std::wstring& text) {
    conn->Execute(L"DELETE FROM tblV");
    conn->Execute(L"INSERT INTO tblV (v) VALUES ('" + text + L"')");
  }
  // Returns every row, so a test sees both the value and how many rows the upgrade left.
  std::vector<std::wstring> Stored() {
    std::vector<std::wstring> values;
    for (ado::RecordsetPtr rs = conn->Execute(L"SELECT v FROM tblV"); !rs->IsEOF(); rs->MoveNext())
      values.push_back(rs->GetField(0L).GetValue().ToString());
    return values;
  }
  // Runs the upgrade on conn with server host1 and database clinic. These two names appear in the
  // expected progress calls and log lines.
  bool Upgrade(CDBUpgrade& upgrade, int version, Progress* progress,
               IDBPrivilegedConnectionProvider* privileged = nullptr) {
    return upgrade.VerifyAndUpgrade(version, conn, DatabaseInfo{L"host1", L"clinic", L"", L""}, privileged,
                                    progress);
  }

  std::string dir;
  // Created with the fixture so SetUp can open conn through it; each test has its own plan.
  const std::shared_ptr<rz_test::FaultPlan> faults = rz_test::FaultPlan::Create();
  ado::ConnectionPtr conn;
  std::vector<std::wstring> lines;
};

TEST_F(UpgradeTest, ReadsTheStoredTextAsTenths) {
  CDBUpgrade upgrade(L"tblV", L"v");
  // With no row in tblV the version read is 0 rather than an error.
  EXPECT_EQ(0, upgrade.ReadVersion(conn));  // no row
  // The text is read as a decimal number of tenths: "5.3" gives 53, "5.25" rounds to 53, "0.7"
  // gives 7 and "12" gives 120.
  for (auto [text, version] :
       std::vector<std::pair<std::wstring, int>>{{L"5.3", 53}, {L"5.25", 53}, {L"0.7", 7}, {L"12", 120}}) {
    Store(text);
    EXPECT_EQ(version, upgrade.ReadVersion(conn)) << text;
  }
  Store(L"five");
  // A text that is not a number raises the COM error instead of being read as 0.
  EXPECT_THROW(upgrade.ReadVersion(conn), _com_error);
  Store(L"5.3");
  // Verify only compares the stored 53 with the version asked for. It passes for 53, fails for 54,
  // and logs the failure at level 2.
  EXPECT_TRUE(upgrade.Verify(53, conn));
  EXPECT_FALSE(upgrade.Verify(54, conn));
  EXPECT_EQ(L"2 Database verification for version 54", lines.back());
}

TEST_F(UpgradeTest, ChainRunsEachStepWithItsShareAndWritesEveryVersion) {
  Store(L"5.0");
  std::vector<StepRun> runs;
  CDBUpgrade upgrade(L"tblV", L"v");
  // Registered out of order: the chain is found by each step's starting version, not by the order
  // of registration.
  upgrade.RegisterUpgradeStep(new RecordingStep(51, 53, runs, false, conn));
  upgrade.RegisterUpgradeStep(new RecordingStep(50, 51, runs, false, conn));
  Progress progress;
  EXPECT_TRUE(Upgrade(upgrade, 53, &progress));
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(50, runs[0].from);
  // From 50 to 53 is three tenths. The first step covers one of them, about 33.3 percent, expected
  // here as 34. The second step takes the rest, from 34 to 100.
  EXPECT_EQ(0.0, runs[0].start);
  EXPECT_EQ(34.0, runs[0].end);
  EXPECT_EQ(L"5.0", runs[0].storedBefore);
  EXPECT_EQ(51, runs[1].from);
  EXPECT_EQ(34.0, runs[1].start);
  EXPECT_EQ(100.0, runs[1].end);
  // Reading 5.1 here shows the version is written after each step, not only once the target is
  // reached.
  EXPECT_EQ(L"5.1", runs[1].storedBefore);  // written after the first step
  EXPECT_EQ(std::vector<std::wstring>{L"5.3"}, Stored());
  // With a progress object, the order is: confirmation first, then begin, one progress call at the
  // end of each step, and end.
  EXPECT_EQ((std::vector<std::wstring>{L"confirm 53 50 clinic host1", L"begin 53 50", L"progress 34",
                                       L"progress 100", L"end ok"}),
            progress.calls);
  // A line before and after each step, all at level 2, each naming the step's from and to
  // versions.
  EXPECT_EQ((std::vector<std::wstring>{
                L"2 Database verification and upgrade of database clinic on host1 for version 53",
                L"2 Database verification of database clinic on host1 for version 53 failed : upgrading from "
                L"50 to 51",
                L"2 Database verification of database clinic on host1 for version 53 failed : succesfully "
                L"upgraded from 50 to 51",
                L"2 Database verification of database clinic on host1 for version 53 failed : upgrading from "
                L"51 to 53",
                L"2 Database verification of database clinic on host1 for version 53 failed : succesfully "
                L"upgraded from 51 to 53",
            }),
            lines);
}

TEST_F(UpgradeTest, VersionsAreWrittenAsTenthsAndAnEmptyTableGetsItsRow) {
  std::vector<StepRun> runs;
  CDBUpgrade upgrade(L"tblV", L"v");
  // With no progress object the upgrade runs without asking for confirmation.
  upgrade.RegisterUpgradeStep(new RecordingStep(0, 7, runs));
  EXPECT_TRUE(Upgrade(upgrade, 7, nullptr));
  // The empty table gets a row, with version 7 written as the text "0.7".
  EXPECT_EQ(std::vector<std::wstring>{L"0.7"}, Stored());
  // Every row of the table is updated.
  conn->Execute(L"INSERT INTO tblV (v) VALUES ('0.7')");
  // Registered on the same object as the 0-to-7 step, after a second row "0.7" was inserted. The
  // next upgrade starts at 7, so only this step runs, and both rows are then expected to read
  // "5.3".
  upgrade.RegisterUpgradeStep(new RecordingStep(7, 53, runs));
  EXPECT_TRUE(Upgrade(upgrade, 53, nullptr));
  EXPECT_EQ((std::vector<std::wstring>{L"5.3", L"5.3"}), Stored());
}

TEST_F(UpgradeTest, AStepThatWouldPassTheTargetIsNeverChosen) {
  Store(L"5.0");
  std::vector<StepRun> runs;
  CDBUpgrade upgrade(L"tblV", L"v");
  // Both steps start at 50. With target 51, the 50-to-52 step is passed over even though it was
  // registered first.
  upgrade.RegisterUpgradeStep(new RecordingStep(50, 52, runs));
  upgrade.RegisterUpgradeStep(new RecordingStep(50, 51, runs));
  EXPECT_TRUE(Upgrade(upgrade, 51, nullptr));
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(51, runs[0].to);
}

TEST_F(UpgradeTest, NothingHappensWhenTheTargetIsMetOrTheUserDeclines) {
  Store(L"5.3");
  std::vector<StepRun> runs;
  CDBUpgrade upgrade(L"tblV", L"v");
  upgrade.RegisterUpgradeStep(new RecordingStep(53, 54, runs));
  Progress progress;
  // A target equal to or below the stored 53 returns true with no call to the progress object, not
  // even a confirmation.
  EXPECT_TRUE(Upgrade(upgrade, 53, &progress));
  EXPECT_TRUE(Upgrade(upgrade, 40, &progress));
  EXPECT_TRUE(progress.calls.empty());

  progress.confirm = false;
  // Declining returns false before any step runs, with neither BeginUpgrade nor EndUpgrade called
  // and the version left at 5.3.
  EXPECT_FALSE(Upgrade(upgrade, 54, &progress));
  EXPECT_EQ(std::vector<std::wstring>{L"confirm 54 53 clinic host1"}, progress.calls);  // no EndUpgrade
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(std::vector<std::wstring>{L"5.3"}, Stored());
  EXPECT_EQ(
      L"2 Database verification and upgrade  of database clinic on host1 for version 54 cancelled by user",
      lines.back());
}

TEST_F(UpgradeTest, PrivilegedStepsShareOneConnectionAskedOnce) {
  Store(L"1.0");
  // A second connection to the same file, handed out as the privileged one; RecordingStep tells it
  // from conn by identity.
  ado::ConnectionPtr other = Open(dir + "/db.db");
  Privileged privileged(other);
  std::vector<StepRun> runs;
  CDBUpgrade upgrade(L"tblV", L"v");
  // Steps 10-11 and 12-13 need privilege; 11-12 between them does not.
  upgrade.RegisterUpgradeStep(new RecordingStep(10, 11, runs, true, conn));
  upgrade.RegisterUpgradeStep(new RecordingStep(11, 12, runs, false, conn));
  upgrade.RegisterUpgradeStep(new RecordingStep(12, 13, runs, true, conn));
  EXPECT_TRUE(Upgrade(upgrade, 13, nullptr, &privileged));
  // One request serves both privileged steps, and the ordinary step between them still runs on
  // conn.
  EXPECT_EQ(1, privileged.asked);
  ASSERT_EQ(3u, runs.size());
  EXPECT_TRUE(runs[0].privileged);
  EXPECT_FALSE(runs[1].privileged);
  EXPECT_TRUE(runs[2].privileged);
}

TEST_F(UpgradeTest, AFailureLeavesTheLastVersionReached) {
  // A missing step, and a step that fails at the seam.
  Store(L"1.0");
  std::vector<StepRun> runs;
  CDBUpgrade gap(L"tblV", L"v");
  gap.RegisterUpgradeStep(new RecordingStep(10, 11, runs));
  Progress progress;
  // No step starts at 11. After 10-11 the chain breaks: the call returns false, EndUpgrade reports
  // failure, the version stays at the 1.1 already written, and a level 4 line names version 11.
  EXPECT_FALSE(Upgrade(gap, 13, &progress));
  EXPECT_EQ(std::vector<std::wstring>{L"1.1"}, Stored());
  EXPECT_EQ(L"end failed", progress.calls.back());
  EXPECT_EQ(
      L"4 Database verification of database clinic on host1 for version 13 failed : upgrade step for version "
      L"11 "
      L"was not found",
      lines.back());

  // Back to 1.0 for a second upgrade object that has all three steps. `runs` keeps earlier entries
  // and is not checked again.
  Store(L"1.0");
  CDBUpgrade upgrade(L"tblV", L"v");
  upgrade.RegisterUpgradeStep(new RecordingStep(10, 11, runs));
  upgrade.RegisterUpgradeStep(new RecordingStep(11, 12, runs));
  upgrade.RegisterUpgradeStep(new RecordingStep(12, 13, runs));
  // The version is read, then each step reads it and writes its own: the
  // third read is the second step's.
  faults->Fail({.op = rz_test::FaultOp::kExecute, .sql = L"SELECT v FROM tblV", .skip = 2}, E_FAIL,
               L"disk full");
  // With skip 2, the rule just set lets the first two matching SELECTs through and fails the
  // third. That is the read at the start of step 11-12, after step 10-11 has written 1.1.
  progress.calls.clear();
  EXPECT_FALSE(Upgrade(upgrade, 13, &progress));
  // Struck reports how often the rule fired; exactly once here.
  EXPECT_EQ(1, faults->Struck());
  EXPECT_EQ(std::vector<std::wstring>{L"1.1"}, Stored());
  // Only the first step's progress 34 is reported before the failure ends the upgrade.
  EXPECT_EQ((std::vector<std::wstring>{L"confirm 13 10 clinic host1", L"begin 13 10", L"progress 34",
                                       L"end failed"}),
            progress.calls);
  // The logged text joins the COM error's own message and the description given with the fault,
  // separated by ", ".
  EXPECT_EQ(L"4 Database verification of database clinic on host host1 for version 13 failed : " +
                std::wstring(_com_error(E_FAIL).ErrorMessage()) + L", disk full",
            lines.back());
}

// Creates tblNew and inserts a row into it (the insert can be made to fail);
// asks for the upgrade's transaction when `wrapped`, else, when `own`, opens
// one of its own.
class TableStep : public CDBUpgradeStep {
 public:
  // The post-upgrade step in these tests is built with 0 and 0. `table` lets two steps create
  // different tables.
  TableStep(int from, int to, bool wrapped, bool own = false, const wchar_t* table = L"tblNew")
      : CDBUpgradeStep(from, to), m_wrapped(wrapped), m_own(own), m_table(table) {}
  // Whether CDBUpgrade runs the step inside its transaction. The tests below show that this
  // transaction also covers writing the step's version.
  bool RunsInTransaction() const override { return m_wrapped; }
  void Upgrade(ado::ConnectionPtr connection, DatabaseInfo, IDBUpgradeProgress*, double, double) override {
    // With `own`, both statements run inside the step's own transaction. The tests use `own` only
    // in a run without a fault.
    if (m_own) connection->BeginTrans();
    connection->Execute(L"CREATE TABLE " + m_table + L" (x INT)");
    connection->Execute(L"INSERT INTO " + m_table + L" (x) VALUES (1)");
    if (m_own) connection->CommitTrans();
  }

 private:
  bool m_wrapped, m_own;
  std::wstring m_table;
};

class StepTransactionTest : public UpgradeTest {
 protected:
  // Looks the name up in sqlite_master; exactly one entry means the table exists.
  bool TableExists(const wchar_t* table) {
    ado::RecordsetPtr rs =
        conn->Execute(L"SELECT COUNT(*) FROM sqlite_master WHERE name = '" + std::wstring(table) + L"'");
    return rs->GetField(0L).GetValue().ToInt32() == 1;
  }
  // The fault rules are cleared first, so the drops and the version write below are not failed by
  // a rule left over from the previous case.
  void Reset() {
    faults->Clear();
    for (const wchar_t* table : {L"tblNew", L"tblPost"})
      conn->Execute(L"DROP TABLE IF EXISTS " + std::wstring(table));
    Store(L"1.0");
  }
};

TEST_F(StepTransactionTest, AStepThatAsksForATransactionIsCommittedWithItsVersion) {
  // Rollback cases mean nothing unless the provider reports transaction support.
  ASSERT_TRUE(conn->GetCapabilities().transactions);
  // A fault at the step's second statement, then at the version write: the
  // step's first statement is undone both times.
  for (const wchar_t* failing : {L"INSERT INTO tblNew", L"UPDATE tblV"}) {
    // Two failure points: the step's own second statement, and "UPDATE tblV", the version write
    // after the step. In both, the CREATE TABLE before it must be undone.
    SCOPED_TRACE(rz::ToUtf8(failing));
    Reset();
    CDBUpgrade upgrade(L"tblV", L"v");
    upgrade.RegisterUpgradeStep(new TableStep(10, 11, /*wrapped=*/true));
    // Fails the first statement whose text matches `failing`.
    faults->Fail({.op = rz_test::FaultOp::kExecute, .sql = failing});
    EXPECT_FALSE(Upgrade(upgrade, 11, nullptr));
    // Cleared before checking, so the checks and the rerun below are not failed.
    faults->Clear();
    EXPECT_FALSE(TableExists(L"tblNew"));
    EXPECT_EQ(std::vector<std::wstring>{L"1.0"}, Stored());
    // Run again without a fault, it completes.
    EXPECT_TRUE(Upgrade(upgrade, 11, nullptr));
    EXPECT_TRUE(TableExists(L"tblNew"));
    EXPECT_EQ(std::vector<std::wstring>{L"1.1"}, Stored());
  }
}

TEST_F(StepTransactionTest, AStepWithoutTheWrapperLooksAfterItself) {
  // A step that opens, commits and rolls back transactions of its own.
  Reset();
  // The step is not wrapped, but opens and commits its own transaction; run without a fault, both
  // the table and the version 1.1 are written.
  CDBUpgrade own(L"tblV", L"v");
  own.RegisterUpgradeStep(new TableStep(10, 11, /*wrapped=*/false, /*own=*/true));
  EXPECT_TRUE(Upgrade(own, 11, nullptr));
  EXPECT_TRUE(TableExists(L"tblNew"));
  EXPECT_EQ(std::vector<std::wstring>{L"1.1"}, Stored());

  // One that fails part way keeps what it did, and the version is not written.
  Reset();
  // Neither wrapped nor opening a transaction of its own.
  CDBUpgrade plain(L"tblV", L"v");
  plain.RegisterUpgradeStep(new TableStep(10, 11, /*wrapped=*/false));
  faults->Fail({.op = rz_test::FaultOp::kExecute, .sql = L"INSERT INTO tblNew"});
  EXPECT_FALSE(Upgrade(plain, 11, nullptr));
  // The CREATE TABLE before the failed insert stays, and the version is still 1.0.
  EXPECT_TRUE(TableExists(L"tblNew"));
  EXPECT_EQ(std::vector<std::wstring>{L"1.0"}, Stored());
}

TEST_F(StepTransactionTest, ThePostUpgradeStepJoinsOrEndsTheTransaction) {
  // The post-upgrade step fails at its insert; what stays of the step that
  // reached the target depends on the two choices. The version is never
  // written.
  const struct {
    // Whether each step asks for the upgrade's transaction, and whether its table is expected to
    // survive the post-upgrade step failing at its insert.
    bool stepWrapped, postWrapped;
    bool stepKept, postKept;
  } cases[] = {
      {true, true, false, false},  // one transaction: nothing stays
      {true, false, true, true},   // the step's transaction ends before the post-upgrade step
      {false, true, true, false},  // the post-upgrade step's own transaction
      {false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stepWrapped << c.postWrapped);
    Reset();
    CDBUpgrade upgrade(L"tblV", L"v");
    upgrade.RegisterUpgradeStep(new TableStep(10, 11, c.stepWrapped));
    // Registered as a post-upgrade step: it runs after the step that reached the target, and
    // creates tblPost.
    upgrade.RegisterPostUpgradeStep(new TableStep(0, 0, c.postWrapped, false, L"tblPost"));
    faults->Fail({.op = rz_test::FaultOp::kExecute, .sql = L"INSERT INTO tblPost"});
    EXPECT_FALSE(Upgrade(upgrade, 11, nullptr));
    faults->Clear();
    EXPECT_EQ(c.stepKept, TableExists(L"tblNew"));
    EXPECT_EQ(c.postKept, TableExists(L"tblPost"));
    // Whatever the case, the version stays 1.0 when the post-upgrade step fails.
    EXPECT_EQ(std::vector<std::wstring>{L"1.0"}, Stored());
    // Without the fault both steps and the version are written.
    Reset();
    // Reset has cleared the fault and dropped both tables, so this run starts from 1.0 again.
    EXPECT_TRUE(Upgrade(upgrade, 11, nullptr));
    EXPECT_TRUE(TableExists(L"tblNew") && TableExists(L"tblPost"));
    EXPECT_EQ(std::vector<std::wstring>{L"1.1"}, Stored());
  }
}

TEST_F(UpgradeTest, TheSampleStepsUpgradeABaseDatabaseOnce) {
  const std::string path = dir + "/sample.db";
  samplehost::GeneratorOptions options;
  options.studies = 30;
  // 30 studies, so the Priority count below can be compared with an exact number.
  samplehost::GenerateSampleDatabase(path, options);
  ado::ConnectionPtr db = Open(path);
  std::unique_ptr<CDBUpgrade> upgrade = samplehost::MakeSampleUpgrade();
  // A freshly generated sample database reads as the base version before any step runs.
  EXPECT_EQ(samplehost::kSampleBaseVersion, upgrade->ReadVersion(db));
  Progress progress;
  EXPECT_TRUE(
      upgrade->VerifyAndUpgrade(samplehost::kSampleCurrentVersion, db, DatabaseInfo{}, nullptr, &progress));
  EXPECT_EQ(samplehost::kSampleCurrentVersion, upgrade->ReadVersion(db));
  EXPECT_EQ(L"end ok", progress.calls.back());

  auto count = [&](const std::wstring& sql) {
    ado::RecordsetPtr rs = db->Execute(sql);
    return rs->GetField(0L).GetValue().ToInt32();
  };
  // The three checks cover a column value, an index and a custom field kind that the sample steps
  // are expected to leave behind.
  EXPECT_EQ(30, count(L"SELECT COUNT(*) FROM tblStudy WHERE Priority = 0"));
  EXPECT_EQ(
      1,
      count(L"SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'ixStudyPatientCreation'"));
  EXPECT_EQ(
      1, count(L"SELECT COUNT(*) FROM tblCustomFieldKind WHERE FieldName = 'Medication' AND MultiValue = 1"));

  progress.calls.clear();
  // A second run at the current version makes no progress call at all, not even a confirmation.
  EXPECT_TRUE(
      upgrade->VerifyAndUpgrade(samplehost::kSampleCurrentVersion, db, DatabaseInfo{}, nullptr, &progress));
  EXPECT_TRUE(progress.calls.empty());
}

TEST_F(UpgradeTest, ADatabaseWithoutVersionTableGetsOneAtTheBaseVersion) {
  // Called twice on the same connection; the second call must not fail.
  samplehost::EnsureVersionTable(conn);
  // After both calls the version read is the base version.
  samplehost::EnsureVersionTable(conn);  // once only
  std::unique_ptr<CDBUpgrade> upgrade = samplehost::MakeSampleUpgrade();
  EXPECT_EQ(samplehost::kSampleBaseVersion, upgrade->ReadVersion(conn));
}

}  // namespace
