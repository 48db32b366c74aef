// The synchronisation and automatic-move lists: the exact statements of the
// builder, and the lists run on the SQLite provider over a small database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "RIZavazo/data/SQLHelper.h"
#include "RIZavazo/listing/DBExtendedLister.h"
#include "RIZavazo/listing/DBZelvarLister.h"
#include "RIZavazo/listing/OstrunQueryBuilder.h"
#include "apps/samplehost/SampleDatabase.h"
#include "platform/logging/Log.h"
#include "platform/text/WString.h"
#include "tests/listing/ListingFixture.h"
#include "tests/support/DialectDb.h"

using listing_test::LogCapture;
using listing_test::StatementRecorder;
using listing_test::TempDir;

namespace {

// Time texts are local times: the tests run in UTC.
class UtcTest : public testing::Test {
 protected:
  // Saves TZ as it was, sets it to UTC and calls tzset, because the builders write times as local
  // time texts and the lists read them back the same way. Without tzset the C library would go on
  // using the zone it had already loaded.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // A null result from getenv means TZ was not set at all. It is kept as nullopt so that
    // TearDown removes the variable instead of setting it to an empty text.
    m_oldTz = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Puts TZ back as it was before SetUp: the saved value if there was one, otherwise no variable.
  // tzset again, so later tests use the zone they started with.
  void TearDown() override {
    if (m_oldTz)
      setenv("TZ", m_oldTz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Empty when TZ was not set before the test.
  std::optional<std::string> m_oldTz;
};

// The expected texts below are built from this value. For example, k20240601 + 3661 is one hour,
// one minute and one second later, and the patient list writes it as '2024-06-01 01:01:01'.
constexpr uint32_t k20240601 = 1717200000;  // 2024-06-01 00:00:00 UTC
// GUIDs in upper-case braced form, matching rows that ListsTest inserts. The listers return them
// in the lower-case form built by Study(n) and Patient(n).
const std::string S1 = "{5D000000-0000-4000-8000-000000000001}";
const std::string S2 = "{5D000000-0000-4000-8000-000000000002}";
const std::string S5 = "{5D000000-0000-4000-8000-000000000005}";
const std::string P1 = "{9A000000-0000-4000-8000-000000000001}";
const std::string P3 = "{9A000000-0000-4000-8000-000000000003}";

// Column list and FROM clause of the full study records. It ends in a space, so the builder
// appends "WHERE ..." directly, and with no filters at all the statement is this text alone.
const std::wstring kStudySelect =
    L"SELECT tblStudy.StudyGUID, tblStudy.PatientGUID, tblStudy.StudyTypeID, tblStudy.StudyName, "
    L"tblStudy.EegNo, "
    L"tblStudy.ParentStudy, tblStudy.CreationTime, tblStudy.Duration, tblStudy.RecordTime, "
    L"tblStudy.ArchGUID, "
    L"tblStudy.LastModified FROM tblStudy ";
// Unlike kStudySelect there is no trailing space: a filter is appended as " WHERE ...".
const std::wstring kPatientSelect =
    L"SELECT tblPatient.PatientGUID, tblPatient.Gender, tblPatient.BirthDate, tblPatient.FirstName, "
    L"tblPatient.LastName, tblPatient.MiddleName, tblPatient.Address1, tblPatient.City, tblPatient.State, "
    L"tblPatient.Country, tblPatient.Zip, tblPatient.Telephone, tblPatient.LastModified FROM tblPatient";

using BuilderTest = UtcTest;

// Each case compares exact text, so a change in spacing, aliasing or clause order fails. The cases
// show several rules. The no-argument study list has no "AS StudyGUID". Any GUID list joins
// tblPatient. A time of 0 writes no LastModified condition. With patient GUIDs the time condition
// is dropped.
TEST_F(BuilderTest, SyncStatementsAsWritten) {
  // Built with 16 and 150, the same server version and compatibility level that a refresh reads
  // from the test database.
  COstrunQueryBuilder b(16, 150, nullptr);
  // Wide forms made with the same conversion the tests use, so the expected texts hold each GUID
  // as the builder writes it.
  const std::wstring w1 = rz::FromUtf8(S1), w2 = rz::FromUtf8(S2), p1 = rz::FromUtf8(P1),
                     p3 = rz::FromUtf8(P3);
  // All actual texts are built while the array is initialised. A builder exception therefore fails
  // the whole test, not one case.
  const struct {
    std::wstring actual, expected;
  } cases[] = {
      {b.FormatStudyListSQLQuery_LastModified(),
       L"SELECT tblStudy.StudyGUID, tblStudy.LastModified FROM tblStudy WHERE tblStudy.StudyGroup = 1"},
      {b.FormatStudyListSQLQuery_LastModified(k20240601, {}, {}),
       L"SELECT tblStudy.StudyGUID AS StudyGUID, tblStudy.LastModified FROM tblStudy WHERE "
       L"tblStudy.StudyGroup = 1 "
       L"AND tblStudy.LastModified >= '2024-06-01 00:00:00'"},
      {b.FormatStudyListSQLQuery_LastModified(k20240601, {}, {P1, P3}),
       L"SELECT tblStudy.StudyGUID AS StudyGUID, tblStudy.LastModified FROM (tblStudy JOIN tblPatient ON "
       L"tblStudy.PatientGUID=tblPatient.PatientGUID) WHERE tblStudy.StudyGroup = 1 AND tblStudy.PatientGUID "
       L"IN ('" +
           p1 + L"','" + p3 + L"')"},
      {b.FormatStudyListSQLQuery_LastModified(0, {S1, S2}, {P1}),
       L"SELECT tblStudy.StudyGUID AS StudyGUID, tblStudy.LastModified FROM (tblStudy JOIN tblPatient ON "
       L"tblStudy.PatientGUID=tblPatient.PatientGUID) WHERE tblStudy.StudyGroup = 1 AND tblStudy.StudyGUID "
       L"IN ('" +
           w1 + L"','" + w2 + L"') AND tblStudy.PatientGUID IN ('" + p1 + L"')"},
      {b.FormatStudyListSQLQuery_LastModified(0, {S1}, {}),
       L"SELECT tblStudy.StudyGUID AS StudyGUID, tblStudy.LastModified FROM (tblStudy JOIN tblPatient ON "
       L"tblStudy.PatientGUID=tblPatient.PatientGUID) WHERE tblStudy.StudyGroup = 1 AND tblStudy.StudyGUID "
       L"IN ('" +
           w1 + L"')"},
      {b.FormatPatientListSQLQuery_LastModified(),
       L"SELECT tblPatient.PatientGUID, tblPatient.LastModified FROM tblPatient"},
      {b.FormatPatientListSQLQuery_LastModified(k20240601 + 3661, {}),
       L"SELECT tblPatient.PatientGUID, tblPatient.LastModified FROM tblPatient WHERE "
       L"tblPatient.LastModified >= "
       L"'2024-06-01 01:01:01'"},
      {b.FormatPatientListSQLQuery_LastModified(k20240601, {P1, P3}),
       L"SELECT tblPatient.PatientGUID, tblPatient.LastModified FROM tblPatient WHERE tblPatient.PatientGUID "
       L"in ('" +
           p1 + L"','" + p3 + L"')"},
      {b.FormatPatientsSQLQuery({}), kPatientSelect},
      {b.FormatPatientsSQLQuery({P1}), kPatientSelect + L" WHERE tblPatient.PatientGUID in ('" + p1 + L"')"},
      {b.FormatPatientsSQLQuery({P1, P3}),
       kPatientSelect + L" WHERE tblPatient.PatientGUID in ('" + p1 + L"', '" + p3 + L"')"},
      {b.FormatStudiesSQLQuery(0, 0, "", {}), kStudySelect},
      {b.FormatStudiesSQLQuery(k20240601, 0, "'" + P1 + "'", {S1, S2}),
       kStudySelect +
           L"WHERE tblStudy.StudyGroup = 1 AND tblStudy.LastModified >= '2024-06-01 00:00:00' AND "
           L"tblStudy.PatientGUID='" +
           p1 + L"' AND tblStudy.StudyGUID IN ('" + w1 + L"','" + w2 + L"')"},
      {b.FormatStudiesSQLQuery(0, 0, "'" + P1 + "'", {S1}),
       kStudySelect + L"WHERE tblStudy.StudyGroup = 1 AND tblStudy.PatientGUID='" + p1 +
           L"' AND tblStudy.StudyGUID IN ('" + w1 + L"')"},
      // The patient GUID without quotes is written quoted.
      {b.FormatStudiesSQLQuery(0, 0, P1, {}),
       kStudySelect + L"WHERE tblStudy.StudyGroup = 1 AND tblStudy.PatientGUID='" + p1 + L"'"},
      {b.FormatStudiesSQLQuery(k20240601, k20240601 + 10, "", {}),
       kStudySelect + L"WHERE tblStudy.StudyGroup = 1 AND tblStudy.LastModified >= '2024-06-01 00:00:00'"},
      // A "to" time alone: no dangling " AND ".
      {b.FormatStudiesSQLQuery(0, k20240601, "", {}), kStudySelect + L"WHERE tblStudy.StudyGroup = 1"},
  };
  // EXPECT rather than ASSERT, so every mismatching case is reported in a single run.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Conditions are joined with AND in a fixed order: Reviewer, ReportedStatus, then age. An empty
// expected text means no statement is built. That happens with no flag at all, or with only
// "older" and 0 days. With -5 days the age condition is dropped, as with 0.
TEST(Builder, AutoMoveStatementsAsWritten) {
  COstrunQueryBuilder b(16, 150, nullptr);
  // Shared prefix; each condition follows it after a single space.
  const std::wstring B = L"SELECT tblStudy.StudyGUID FROM tblStudy WHERE";
  // The age condition for 30 days. The comparison is made against {fn NOW()} on the server, so no
  // time text is formatted here.
  const std::wstring D = L"(DATEDIFF(DAY, tblStudy.CreationTime, {fn NOW()}) > 30)";
  const struct {
    bool reviewed, reported, older;
    int days;
    std::wstring expected;
  } cases[] = {
      {false, false, false, 30, L""},
      {false, false, true, 0, L""},
      {false, false, true, 30, B + L" " + D},
      {false, true, false, 30, B + L" tblStudy.ReportedStatus = 1"},
      {false, true, true, 30, B + L" tblStudy.ReportedStatus = 1 AND " + D},
      {true, false, false, 30, B + L" tblStudy.Reviewer <> ''"},
      {true, false, true, 30, B + L" tblStudy.Reviewer <> '' AND " + D},
      {true, true, false, 30, B + L" tblStudy.Reviewer <> '' AND tblStudy.ReportedStatus = 1"},
      {true, true, true, 30, B + L" tblStudy.Reviewer <> '' AND tblStudy.ReportedStatus = 1 AND " + D},
      {true, true, true, -5, B + L" tblStudy.Reviewer <> '' AND tblStudy.ReportedStatus = 1"},
  };
  // The message prints the three flags as 0/1 and then the days, so a failing row can be
  // identified.
  for (const auto& c : cases)
    EXPECT_EQ(b.FormatStudyListSQLQuery_AutoMove(c.reviewed, c.reported, c.older, c.days), c.expected)
        << c.reviewed << c.reported << c.older << " " << c.days;
}

// Accepted forms are braced upper case, unbraced lower case, and either with surrounding spaces,
// which are trimmed. Every other string makes each GUID-taking builder throw _com_error.
TEST(Builder, GuidFormsAcceptedAndAnythingElseRefused) {
  COstrunQueryBuilder b(16, 150, nullptr);
  for (const std::string& ok : {P1, std::string("9a000000-0000-4000-8000-000000000001"), " " + P1 + " "})
    EXPECT_NO_THROW(b.FormatPatientsSQLQuery({ok})) << ok;
  // Shows the trimming: the written GUID carries none of the spaces.
  EXPECT_EQ(b.FormatPatientsSQLQuery({" " + P1 + " "}),
            kPatientSelect + L" WHERE tblPatient.PatientGUID in ('" + rz::FromUtf8(P1) + L"')");
  // Strings to refuse: trailing SQL text, the empty string, a non-hex digit G, a quoted GUID, and
  // 32 hex digits without hyphens.
  const std::string bad[] = {"x') OR 1=1 --",
                             P1 + "' OR '1'='1",
                             "",
                             "{9A000000-0000-4000-8000-00000000000G}",
                             "'" + P1 + "'",
                             "9A000000000040008000000000000001"};
  for (const std::string& guid : bad) {
    SCOPED_TRACE(guid);
    // The valid P1 comes first, so refusal cannot depend on checking only the first element of the
    // list.
    EXPECT_THROW(b.FormatPatientsSQLQuery({P1, guid}), _com_error);
    EXPECT_THROW(b.FormatPatientListSQLQuery_LastModified(0, {guid}), _com_error);
    EXPECT_THROW(b.FormatStudyListSQLQuery_LastModified(0, {guid}, {}), _com_error);
    EXPECT_THROW(b.FormatStudyListSQLQuery_LastModified(0, {}, {guid}), _com_error);
    EXPECT_THROW(b.FormatStudiesSQLQuery(0, 0, "", {guid}), _com_error);
    // The patient argument of FormatStudiesSQLQuery is skipped for two entries. There an empty
    // string means no patient filter, and a single-quoted GUID is an accepted operand, checked
    // below.
    if (!guid.empty() && guid != "'" + P1 + "'") {
      EXPECT_THROW(b.FormatStudiesSQLQuery(0, 0, guid, {}), _com_error);
    }
  }
  // The patient GUID of the full study records alone may come as a SQL
  // operand, quoted or as a Unicode literal; other quotes are refused.
  const std::wstring quoted = b.FormatStudiesSQLQuery(0, 0, P1, {});
  for (const std::string& operand : {"'" + P1 + "'", "N'" + P1 + "'", "n'" + P1 + "'"})
    EXPECT_EQ(b.FormatStudiesSQLQuery(0, 0, operand, {}), quoted) << operand;
  // Broken quoting is refused: doubled quotes, an unclosed quote, N without a quote, NN, and an
  // empty Unicode literal.
  for (const std::string& guid :
       {"''" + P1 + "''", "'" + P1, "N'" + P1, "N" + P1, "NN'" + P1 + "'", std::string("N''")})
    EXPECT_THROW(b.FormatStudiesSQLQuery(0, 0, guid, {}), _com_error) << guid;
}

// A database with the sample schema and these rows (times UTC):
//
//  study patient group LastModified         Reviewer ReportedStatus CreationTime
//  1     1       1     2024-01-05 00:00:00  dr.a     1              2020-01-01
//  2     1       1     2024-07-01 00:00:00  NULL     0              2099-01-01
//  3     2       2     2024-07-01 00:00:00  dr.b     1              2020-01-01
//  4     2       1     2023-03-01 00:00:00  ''       1              2099-01-01
//  5     3       1     2024-08-01 12:30:00  dr.c     0              2021-01-01
//
// Patients 1, 2, 3 last modified 2024-01-01, 2024-06-01, 2023-01-01.
class ListsTest : public UtcTest {
 protected:
  // UtcTest::SetUp runs first, so the rows' time texts are inserted and read in UTC. The function
  // creates the schema in a new file and opens a provider on it. It points m_base at the factory
  // and the provider that every lister in these tests is built from, then inserts the rows of the
  // table above.
  void SetUp() override {
    UtcTest::SetUp();
    m_path = m_dir.File("lists.db");
    samplehost::CreateSampleSchema(m_path);
    m_provider = std::make_unique<samplehost::SampleConnectionProvider>(m_path);
    // m_base keeps plain pointers, so m_factory and m_provider must outlive every lister built
    // from it. They do, because each lister is a local of a test.
    m_base.m_factory = &m_factory;
    m_base.m_connProvider = m_provider.get();
    // Patient 1 is the one read in full later; the others exercise non-ASCII text, NULL fields and
    // the doubled quote of O'Brien.
    Exec(
        LR"(INSERT INTO tblPatient(PatientGUID,Gender,BirthDate,FirstName,LastName,MiddleName,Address1,City,State,
               Country,Zip,Telephone,LastModified) VALUES
        ('{9A000000-0000-4000-8000-000000000001}',1,'1970-02-03 00:00:00','Anna','Müller','M','Hauptstr. 1','Bern',
         'BE','CH','3000','031 000','2024-01-01 00:00:00'),
        ('{9A000000-0000-4000-8000-000000000002}',2,NULL,'伟','张',NULL,NULL,NULL,NULL,NULL,NULL,NULL,
         '2024-06-01 00:00:00'),
        ('{9A000000-0000-4000-8000-000000000003}',1,NULL,'Claire','O''Brien',NULL,NULL,NULL,NULL,NULL,NULL,NULL,
         '2023-01-01 00:00:00'))");
    // Study 5 carries every field that FullRecordsReadEveryField checks: a parent study, an
    // archive GUID, a duration and a RecordTime.
    Exec(
        LR"(INSERT INTO tblStudy(StudyGUID,PatientGUID,StudyGroup,LastModified,Reviewer,ReportedStatus,CreationTime,
               StudyTypeID,StudyName,EegNo,ParentStudy,Duration,RecordTime,ArchGUID) VALUES
        ('{5D000000-0000-4000-8000-000000000001}','{9A000000-0000-4000-8000-000000000001}',1,'2024-01-05 00:00:00',
         'dr.a',1,'2020-01-01 00:00:00',3,'Routine','E1',NULL,1200,0,NULL),
        ('{5D000000-0000-4000-8000-000000000002}','{9A000000-0000-4000-8000-000000000001}',1,'2024-07-01 00:00:00',
         NULL,0,'2099-01-01 00:00:00',3,'Routine 2','E2',NULL,600,0,NULL),
        ('{5D000000-0000-4000-8000-000000000003}','{9A000000-0000-4000-8000-000000000002}',2,'2024-07-01 00:00:00',
         'dr.b',1,'2020-01-01 00:00:00',4,'Sleep','E3',NULL,28800,0,NULL),
        ('{5D000000-0000-4000-8000-000000000004}','{9A000000-0000-4000-8000-000000000002}',1,'2023-03-01 00:00:00',
         '',1,'2099-01-01 00:00:00',4,'Sleep 2','E4',NULL,100,0,NULL),
        ('{5D000000-0000-4000-8000-000000000005}','{9A000000-0000-4000-8000-000000000003}',1,'2024-08-01 12:30:00',
         'dr.c',0,'2021-01-01 00:00:00',7,'EMG','E5','{5D000000-0000-4000-8000-000000000001}',3600,
         '1900-01-04 00:00:00',
         '{AA000000-0000-4000-8000-000000000005}'))");
  }
  // Closes the provider's connection before the zone is restored. m_dir, declared first, is
  // destroyed last, after the file is no longer open.
  void TearDown() override {
    m_provider.reset();
    UtcTest::TearDown();
  }
  // Runs a statement that returns no rows on the active connection. Nothing is caught here, so a
  // failing insert ends SetUp with the exception.
  void Exec(const std::wstring& sql) {
    CSQLHelper::ExecuteNonQuery(m_provider->GetActiveConnection(), sql, nullptr);
  }

  // Sorted, so comparisons do not depend on the order the rows come back in. Duplicates are kept,
  // which the appended second GetStudyList call relies on.
  static std::vector<std::string> Guids(const std::vector<CCXStudyInfoSyncDetail>& details) {
    std::vector<std::string> guids;
    for (const auto& d : details) guids.push_back(d.m_guid);
    std::sort(guids.begin(), guids.end());
    return guids;
  }
  static std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  }
  // Lower-case braced GUID of study n; only a single digit fits. For example, Study(5) gives
  // "{5d000000-0000-4000-8000-000000000005}": eleven fixed zeros plus the digit fill the
  // twelve-digit group.
  static std::string Study(int n) { return "{5d000000-0000-4000-8000-00000000000" + std::to_string(n) + "}"; }
  static std::string Patient(int n) {
    return "{9a000000-0000-4000-8000-00000000000" + std::to_string(n) + "}";
  }

  TempDir m_dir;
  std::string m_path;
  samplehost::SampleListingFactory m_factory;
  std::unique_ptr<samplehost::SampleConnectionProvider> m_provider;
  CRIZavazoBase m_base;
};

TEST_F(ListsTest, ChangedSinceAndGivenGuids) {
  CDBZelvarLister lister(m_base);
  std::vector<CCXStudyInfoSyncDetail> studies, patients;
  // The light list holds only group-1 studies (study 3 is in group 2) and all three patients.
  ASSERT_TRUE(lister.GetLightStudyPatientList(studies, patients));
  EXPECT_EQ(Guids(studies), (std::vector<std::string>{Study(1), Study(2), Study(4), Study(5)}));
  EXPECT_EQ(Guids(patients), (std::vector<std::string>{Patient(1), Patient(2), Patient(3)}));

  studies.clear();
  // Since 2024-06-01: studies 2 and 5. Study 3 also matches by time but belongs to group 2.
  ASSERT_TRUE(lister.GetStudyList(studies, k20240601, {}));
  EXPECT_EQ(Guids(studies), (std::vector<std::string>{Study(2), Study(5)}));
  ASSERT_EQ(studies.size(), 2u);
  const auto s5 = std::find_if(studies.begin(), studies.end(), [](auto& d) { return d.m_guid == Study(5); });
  // The stored text comes back unchanged, 12:30:00 included, because the test zone is UTC.
  EXPECT_EQ(s5->m_lastModified.Format(L"%Y-%m-%d %H:%M:%S"), L"2024-08-01 12:30:00");
  EXPECT_EQ(s5->m_state, 0);

  // With patient GUIDs the time is not used; results are appended.
  ASSERT_TRUE(lister.GetStudyList(studies, k20240601, {P1}));
  // The call appends to the vector. With P1 given, the time is not used, so P1's studies 1 and 2
  // are added and study 2 appears twice.
  EXPECT_EQ(Guids(studies), (std::vector<std::string>{Study(1), Study(2), Study(2), Study(5)}));

  patients.clear();
  ASSERT_TRUE(lister.GetPatientList(patients, k20240601));
  // Only patient 2 has LastModified on or after 2024-06-01; it is exactly equal, so the comparison
  // includes the boundary.
  EXPECT_EQ(Guids(patients), (std::vector<std::string>{Patient(2)}));
}

TEST_F(ListsTest, FullRecordsReadEveryField) {
  CDBZelvarLister lister(m_base);
  std::vector<CCXzelvarStudy> studies;
  ASSERT_TRUE(lister.GetStudies(0, 0, "", {S5}, studies));
  ASSERT_EQ(studies.size(), 1u);
  const CCXzelvarStudy& s = studies[0];
  EXPECT_EQ(s.StudyGUID, Study(5));
  EXPECT_EQ(s.PatientGUID, Patient(3));
  // Numeric columns such as StudyTypeID come back as text.
  EXPECT_EQ(s.StudyTypeID, "7");
  EXPECT_EQ(s.StudyName, "EMG");
  EXPECT_EQ(s.EegNo, "E5");
  EXPECT_EQ(s.ParentStudy, Study(1));
  EXPECT_EQ(s.CreationTime.Format(L"%Y-%m-%d"), L"2021-01-01");
  EXPECT_EQ(s.Duration, 3600);
  EXPECT_EQ(s.RecordTime, 5);
  EXPECT_EQ(s.LastModified.Format(L"%Y-%m-%d %H:%M:%S"), L"2024-08-01 12:30:00");

  // Each case lists the arguments and the sorted result. With no filter, all five studies appear,
  // including study 3 of group 2, because kStudySelect alone has no WHERE. A "to" time alone
  // writes only the group filter. In the last case the from value above 32 bits is cut to its low
  // 32 bits, so it acts as k20240601.
  const struct {
    int64_t from, to;
    std::string patient;
    std::vector<std::string> studies;
    std::vector<std::string> expected;
  } cases[] = {
      {0, 0, "", {}, {Study(1), Study(2), "{5d000000-0000-4000-8000-000000000003}", Study(4), Study(5)}},
      {k20240601, 0, "'" + P1 + "'", {}, {Study(2)}},
      {0, 0, P1, {S1, S5}, {Study(1)}},
      {0, k20240601, "", {}, {Study(1), Study(2), Study(4), Study(5)}},  // "to" alone: the studies of group 1
      {int64_t{k20240601} + (int64_t{1} << 32), 0, "", {}, {Study(2), Study(5)}},  // low 32 bits
  };
  for (const auto& c : cases) {
    std::vector<CCXzelvarStudy> found;
    ASSERT_TRUE(lister.GetStudies(c.from, c.to, c.patient, c.studies, found));
    std::vector<std::string> guids;
    for (const auto& f : found) guids.push_back(f.StudyGUID);
    std::sort(guids.begin(), guids.end());
    EXPECT_EQ(guids, c.expected) << c.from << " " << c.to << " " << c.patient;
  }

  std::vector<CCXzelvarPatient> patients;
  ASSERT_TRUE(lister.GetPatients({P1}, patients));
  ASSERT_EQ(patients.size(), 1u);
  const CCXzelvarPatient& p = patients[0];
  EXPECT_EQ(p.PatientGUID, Patient(1));
  EXPECT_EQ(p.Gender, "1");
  EXPECT_EQ(p.BirthDate.Format(L"%Y-%m-%d"), L"1970-02-03");
  EXPECT_EQ(std::vector<std::string>({p.FirstName, p.LastName, p.MiddleName, p.Address1, p.City, p.State,
                                      p.Country, p.Zip, p.Telephone}),
            std::vector<std::string>(
                {"Anna", "Müller", "M", "Hauptstr. 1", "Bern", "BE", "CH", "3000", "031 000"}));
  EXPECT_EQ(p.LastModified.Format(L"%Y-%m-%d"), L"2024-01-01");
  // The vector still holds patient 1 from the call above, and the three patients are appended: 1 +
  // 3 gives 4.
  ASSERT_TRUE(lister.GetPatients({}, patients));
  EXPECT_EQ(patients.size(), 4u);
}

// On the rows above, "reviewed" keeps 1, 3 and 5, since a NULL or '' Reviewer fails "<> ''".
// "reported" keeps 1, 3 and 4, and "older than 365 days" keeps 1, 3 and 5, leaving out the 2099
// creations. Combined flags intersect; for example, reviewed and reported gives {1,3}. No group
// filter applies, so study 3 is listed.
TEST_F(ListsTest, AutoMoveCombinations) {
  CDBExtendedLister lister(m_base);
  const struct {
    bool reviewed, reported, older;
    int days;
    std::vector<int> expected;
  } cases[] = {
      {true, false, false, 0, {1, 3, 5}},   {false, true, false, 0, {1, 3, 4}},
      {false, false, true, 365, {1, 3, 5}}, {true, true, false, 0, {1, 3}},
      {false, true, true, 365, {1, 3}},     {true, false, true, 365, {1, 3, 5}},
      {true, true, true, 365, {1, 3}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> guids;
    ASSERT_TRUE(lister.GetAutoMoveStudyList(c.reviewed, c.reported, c.older, c.days, guids));
    std::sort(guids.begin(), guids.end());
    std::vector<std::string> expected;
    for (int n : c.expected) expected.push_back(Study(n));
    EXPECT_EQ(guids, expected) << c.reviewed << c.reported << c.older;
  }
  // Only "older" with 0 days: no statement, the vector stays as it was.
  StatementRecorder statements;
  // The "x" shows that the vector is neither cleared nor appended to.
  std::vector<std::string> kept = {"x"};
  EXPECT_TRUE(lister.GetAutoMoveStudyList(false, false, true, 0, kept));
  EXPECT_EQ(kept, std::vector<std::string>{"x"});
  EXPECT_TRUE(statements.Statements().empty());
}

// Each call gets one string that is not a GUID form. The builder refuses it before anything is
// sent, so each call returns false and leaves its vector empty. Each failure logs one line under
// its method's prefix: three for GetStudies, one for each of the others.
TEST_F(ListsTest, GuidThatIsNotAGuidSendsNothing) {
  CDBZelvarLister lister(m_base);
  const std::string attack = P1 + "') OR 1=1 --";
  LogCapture log;
  StatementRecorder statements;
  std::vector<CCXStudyInfoSyncDetail> details;
  std::vector<CCXzelvarStudy> studies;
  std::vector<CCXzelvarPatient> patients;
  EXPECT_FALSE(lister.GetStudyList(details, 0, {P1, attack}));
  EXPECT_FALSE(lister.GetStudies(0, 0, attack, {}, studies));
  // Quoted like an operand, but the content between the quotes is not a GUID.
  EXPECT_FALSE(lister.GetStudies(0, 0, "' OR ''='", {}, studies));
  EXPECT_FALSE(lister.GetStudies(0, 0, "", {attack}, studies));
  EXPECT_FALSE(lister.GetPatients({attack}, patients));
  EXPECT_TRUE(details.empty() && studies.empty() && patients.empty());
  EXPECT_TRUE(statements.Statements().empty());
  EXPECT_EQ(log.CountPrefix(L"CDBZelvarLister::GetStudies- error getting data : "), 3);
  EXPECT_EQ(log.CountPrefix(L"CDBZelvarLister::GetStudyList- error getting data : "), 1);
  EXPECT_EQ(log.CountPrefix(L"CDBZelvarLister::GetPatients- error getting data : "), 1);
}

TEST_F(ListsTest, FailureKeepsTheRecordsReadSoFar) {
  CDBZelvarLister lister(m_base);
  // The last study's duration does not convert to a number: a damaged file,
  // written past the provider (which refuses text in an int column). (The
  // list has no order of its own: S5 is made last by key and by creation
  // time, the orders of the indexes its rows can be read in.)
  {
    // Scoped, so the direct handle is gone before the lister reads the file.
    rz_test::DialectDb raw(m_path);
    // CreationTime 2100 puts S5 last by creation time as well as by key, so the failing record
    // comes after the other four.
    raw.Exec(
        "UPDATE tblStudy SET Duration = 'long', CreationTime = '2100-01-01 00:00:00' WHERE StudyGUID = '" +
        S5 + "'");
  }
  LogCapture log;
  std::vector<CCXzelvarStudy> studies;
  EXPECT_FALSE(lister.GetStudies(0, 0, "", {}, studies));
  EXPECT_EQ(studies.size(), 4u);
  EXPECT_EQ(log.CountPrefix(L"CDBZelvarLister::GetStudies- error getting data : "), 1);
  // The conversion's error carries no description: the line names the error
  // by its message, and GetLastError is that line.
  EXPECT_EQ(lister.GetLastError(), L"CDBZelvarLister::GetStudies- error getting data : " +
                                       std::wstring(_com_error(DISP_E_TYPEMISMATCH).ErrorMessage()));
  EXPECT_EQ(log.CountPrefix(lister.GetLastError()), 1);

  // A failing statement: logged with the helper's exception text.
  Exec(L"DROP TABLE tblPatient");
  std::vector<CCXStudyInfoSyncDetail> details;
  EXPECT_FALSE(lister.GetPatientList(details, 0));
  EXPECT_EQ(
      log.CountPrefix(L"CDBZelvarLister::GetPatientList- error getting data : CSQLHelper::CSQLException : "
                      L"Database error"),
      1);
  EXPECT_EQ(log.CountPrefix(lister.GetLastError()), 1);
}

// Listers over a base with a factory but no connection provider return false. The missing provider
// is reported through CVktException's sink once per call, with the same code and severity both
// times.
TEST_F(ListsTest, MissingProviderWritesTheEventLogEntry) {
  std::vector<std::pair<uint32_t, int>> entries;
  // Keeps only the code and the severity of each entry; the other arguments are ignored.
  CVktException::SetSink([&](uint32_t code, int severity, const std::string&, int, const std::wstring&) {
    entries.emplace_back(code, severity);
  });
  CRIZavazoBase empty;
  empty.m_factory = &m_factory;
  std::vector<std::string> guids;
  EXPECT_FALSE(CDBExtendedLister(empty).GetAutoMoveStudyList(true, true, true, 1, guids));
  std::vector<CCXStudyInfoSyncDetail> details;
  EXPECT_FALSE(CDBZelvarLister(empty).GetPatientList(details, 0));
  // Cleared before entries is checked and before it goes out of scope, since the sink's lambda
  // holds a reference to it.
  CVktException::SetSink({});
  EXPECT_EQ(entries, (std::vector<std::pair<uint32_t, int>>{{0xC1010001u, 3}, {0xC1010001u, 3}}));
}

}  // namespace
