// The sample-database generator: the same seed, size and as-of give the same
// file; the dates lie in the years before the as-of; the phases after the
// rows are told; through the data-access seam it writes the same rows, and
// a generation that fails leaves the database as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "apps/samplehost/SampleDatabase.h"
#include "platform/com/ComError.h"
#include "platform/text/WString.h"
#include "tests/support/DialectDb.h"
#include "tests/support/FaultProvider.h"
#include "tests/support/TempFolder.h"

namespace samplehost {
namespace {

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr LocalSeconds k20210630Noon = 1625054400;  // 2021-06-30 12:00:00

TEST(Generator, SameSeedAndAsOfGiveTheSameFile) {
  rz_test::TempFolder dir("generator");
  GeneratorOptions options;
  options.studies = 300;
  options.seed = 5;
  options.asOf = k20210630Noon;
  GenerateSampleDatabase(dir.File("a.db"), options);
  GenerateSampleDatabase(dir.File("b.db"), options);
  EXPECT_EQ(Bytes(dir.File("a.db")), Bytes(dir.File("b.db")));
  options.asOf = *options.asOf + 86400;
  GenerateSampleDatabase(dir.File("c.db"), options);
  EXPECT_NE(Bytes(dir.File("a.db")), Bytes(dir.File("c.db")));
}

TEST(Generator, DatesLieInTheYearsBeforeTheAsOf) {
  rz_test::TempFolder dir("generator");
  GeneratorOptions options;
  options.studies = 2000;
  options.asOf = k20210630Noon;
  std::vector<std::string> phases;
  int64_t rowsWhenPhasesBegan = -1, lastDone = 0;
  options.progress = [&](int64_t done, int64_t) { lastDone = done; };
  options.phase = [&](const std::string& phase) {
    if (phases.empty()) rowsWhenPhasesBegan = lastDone;
    phases.push_back(phase);
  };
  GenerateSampleDatabase(dir.File("s.db"), options);
  EXPECT_EQ(phases, (std::vector<std::string>{"indexes", "analysis"}));
  EXPECT_EQ(rowsWhenPhasesBegan, 2200);  // every patient and study was in

  rz_test::DialectDb db(dir.File("s.db"), /*readOnly=*/true);
  auto scalar = [&](const wchar_t* sql) { return db.Scalar(sql); };
  // Nothing after the as-of; studies over sixteen years, some on its day and
  // in its last week; patients born 5 to 95 years before.
  EXPECT_EQ(scalar(L"SELECT MAX(CreationTime) < '2021-06-30 12:00:01' AND MAX(RecordTime) <= '2021-06-30 "
                   L"12:00:00' AND MAX(LastModified) <= '2021-06-30 12:00:00' FROM tblStudy"),
            "1");
  EXPECT_EQ(scalar(L"SELECT MIN(CreationTime) >= '2005-06-30' FROM tblStudy"), "1");
  EXPECT_NE(scalar(L"SELECT COUNT(*) FROM tblStudy WHERE CreationTime >= '2021-06-30'"), "0");
  EXPECT_NE(scalar(L"SELECT COUNT(*) FROM tblStudy WHERE CreationTime >= '2021-06-23 12:00:00'"), "0");
  EXPECT_EQ(scalar(L"SELECT MAX(LastModified) < '2021-06-30' AND MAX(BirthDate) <= '2016-07-01' AND "
                   L"MIN(BirthDate) >= '1926-06-01' FROM tblPatient"),
            "1");
}

// Every row of the sample tables in key order, as text.
std::string Rows(const std::string& path) {
  rz_test::DialectDb db(path, /*readOnly=*/true);
  std::string text;
  for (const char* sql :
       {"SELECT * FROM tblPatient ORDER BY PatientGUID", "SELECT * FROM tblStudy ORDER BY StudyGUID",
        "SELECT * FROM tblCustomFieldValues ORDER BY ParentID, FieldName, FieldValue",
        "SELECT * FROM tblVersion"})
    for (const auto& row : db.Query(sql).rows)
      for (const std::string& value : row) text += value + "|";
  return text;
}

ado::ConnectionPtr Open(const std::wstring& connectionString) {
  ado::ConnectionPtr connection = ado::Connection::Create();
  connection->Open(connectionString);
  return connection;
}

TEST(Generator, ThroughTheSeamWritesTheFileGeneratorsRowsInOneTransaction) {
  rz_test::TempFolder dir("generator");
  GeneratorOptions options;
  options.studies = 400;
  options.seed = 7;
  options.asOf = k20210630Noon;
  GenerateSampleDatabase(dir.File("file.db"), options);
  const std::wstring target =
      L"Provider=SQLite;Data Source=" + rz::FromUtf8(dir.File("seam.db")) + L";Mode=ReadWriteCreate";
  {
    ado::ConnectionPtr connection = Open(target);
    GenerateSampleData(connection, options);
    // Again over the tables the first run made: replaced, not doubled.
    GenerateSampleData(connection, options);
  }
  const std::string rows = Rows(dir.File("file.db"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(Rows(dir.File("seam.db")), rows);

  // A generation that fails halfway (at its fourth batch of custom fields) leaves the
  // rows that were there.
  auto faults = rz_test::FaultPlan::Create();
  faults->Fail({.op = rz_test::FaultOp::kExecute, .sql = L"INSERT INTO tblCustomFieldValues", .skip = 3});
  ado::ConnectionPtr connection = Open(faults->ConnectionString(target));
  GeneratorOptions other = options;
  other.seed = 8;
  EXPECT_THROW(GenerateSampleData(connection, other), _com_error);
  connection->Close();
  EXPECT_EQ(Rows(dir.File("seam.db")), rows);
}

}  // namespace
}  // namespace samplehost
