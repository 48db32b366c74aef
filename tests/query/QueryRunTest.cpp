// The builder's statements run through the SQLite provider on a small
// database with the sample schema, and must return the right rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ListingModel.h"
#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/listing/ChineseSorting.h"
#include "RIZavazo/listing/LanguagesSortingFactory.h"
#include "platform/com/ComError.h"
#include "platform/resources/Resources.h"
#include "platform/text/WString.h"
#include "tests/support/TempFolder.h"

namespace querytest {
namespace {

// Three patients, one with a Chinese name (Wang Xiaoming), five studies, and
// custom field values: "Diagnosis" with one value, "Tags" with several.
const wchar_t* const kFixture[] = {
    L"CREATE TABLE tblPatient (PatientGUID TEXT NOT NULL PRIMARY KEY COLLATE RZ_CI, FirstName TEXT COLLATE "
    L"RZ_CI, "
    L"LastName TEXT COLLATE RZ_CI)",
    L"CREATE TABLE tblStudy (StudyGUID TEXT NOT NULL PRIMARY KEY COLLATE RZ_CI, PatientGUID TEXT NOT NULL "
    L"COLLATE "
    L"RZ_CI, StudyName TEXT COLLATE RZ_CI, CreationTime DATETIME, SourceDB TEXT COLLATE RZ_CI)",
    L"CREATE TABLE tblCustomFieldValues (ParentID TEXT NOT NULL COLLATE RZ_CI, SourceDB TEXT COLLATE RZ_CI, "
    L"FieldName TEXT NOT NULL COLLATE RZ_CI, FieldValue TEXT COLLATE RZ_CI)",
    L"INSERT INTO tblPatient VALUES ('P1', N'\u5C0F\u660E', N'\u738B')",
    L"INSERT INTO tblPatient VALUES ('P2', N'Anna', N'M\u00FCller')",
    L"INSERT INTO tblPatient VALUES ('P3', N'John', N'Smith')",
    L"INSERT INTO tblStudy VALUES ('S1', 'P1', N'EEG A', '2021-01-01 10:00:00', 'LOCAL')",
    L"INSERT INTO tblStudy VALUES ('S2', 'P1', N'EEG B', '2021-02-01 10:00:00', 'LOCAL')",
    L"INSERT INTO tblStudy VALUES ('S3', 'P2', N'Sleep', '2020-05-05 09:00:00', 'LOCAL')",
    L"INSERT INTO tblStudy VALUES ('S4', 'P3', N'Routine', '2022-03-03 08:00:00', 'LOCAL')",
    L"INSERT INTO tblStudy VALUES ('S5', 'P3', N'Routine 2', '2019-01-01 08:00:00', 'LOCAL')",
    L"INSERT INTO tblCustomFieldValues VALUES ('S1', 'LOCAL', N'Diagnosis', N'Epilepsy')",
    L"INSERT INTO tblCustomFieldValues VALUES ('S3', 'LOCAL', N'Diagnosis', N'Migraine')",
    L"INSERT INTO tblCustomFieldValues VALUES ('S1', 'LOCAL', N'Tags', N'red')",
    L"INSERT INTO tblCustomFieldValues VALUES ('S1', 'LOCAL', N'Tags', N'blue')",
    L"INSERT INTO tblCustomFieldValues VALUES ('S4', 'LOCAL', N'Tags', N'green')",
};

// A null field reads as the text "NULL", so the expected lists can spell out missing values.
std::wstring Text(const _variant_t& v) { return v.IsNull() ? L"NULL" : v.ToString(); }

class QueryRunTest : public ::testing::Test {
 protected:
  // The fixture is written once per suite to a new temporary file, and each test opens its own
  // connection to it. All tests share this data, so none may change it for good.
  static void SetUpTestSuite() {
    s_path = rz_test::NewTempFile(".db");
    ado::ConnectionPtr c = Open();
    for (const wchar_t* statement : kFixture) c->Execute(statement);
    c->Close();
  }
  static ado::ConnectionPtr Open() {
    ado::ConnectionPtr c = ado::Connection::Create();
    // ReadWriteCreate lets the first open create the file. The path is turned into wide text with
    // FromUtf8.
    c->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + rz::FromUtf8(s_path.string()));
    return c;
  }

  // The rows of `sql`: the named fields of each row, joined by "|".
  static std::vector<std::wstring> Rows(const ado::ConnectionPtr& c, const std::wstring& sql,
                                        const std::vector<std::wstring>& fields) {
    std::vector<std::wstring> rows;
    ado::RecordsetPtr rs = c->Execute(sql);
    // A statement that returns no open recordset gives an empty list instead of failing.
    if (!rs || rs->GetState() != ado::adStateOpen) return rows;
    while (!rs->IsEOF()) {
      std::wstring row;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i) row += L"|";
        // An empty field name reads the column at the same position instead. This serves results
        // whose columns have no dependable name, such as a count or the patient names.
        row += fields[i].empty() ? Text(rs->GetField(static_cast<long>(i)).GetValue())
                                 : Text(rs->GetField(fields[i]).GetValue());
      }
      rows.push_back(row);
      rs->MoveNext();
    }
    return rows;
  }

  // s_path is static so that SetUpTestSuite and every test share one file.
  static std::filesystem::path s_path;
  ListingModel model;
};

// The static member starts empty until SetUpTestSuite fills it.
std::filesystem::path QueryRunTest::s_path;

TEST_F(QueryRunTest, EveryStatementRunsAndReturnsItsRows) {
  ado::ConnectionPtr c = Open();
  for (const StatementCase& k : StatementCases()) {
    // Cases marked not runnable are only text checks and are skipped here.
    if (!k.runnable) continue;
    SCOPED_TRACE(k.name);
    CaseBuilder builder(model, k);
    const std::wstring sql = builder.Statement();
    std::vector<std::wstring> rows;
    try {
      // The kind decides what is read: the study GUID of each data row, the single unnamed count,
      // or the first two unnamed columns of the patient name statement.
      switch (k.kind) {
        case Kind::Data:
          rows = Rows(c, sql, {L"tblStudy_StudyGUID"});
          break;
        case Kind::Count:
          rows = Rows(c, sql, {L""});
          break;
        case Kind::PatientNames:
          rows = Rows(c, sql, {L"", L""});
          break;
      }
    } catch (const _com_error& e) {
      ADD_FAILURE() << "statement failed: " << rz::ToUtf8(e.Description()) << "\n" << rz::ToUtf8(sql);
      continue;
    }
    std::vector<std::wstring> expected = k.rows;
    // Unordered cases are compared as sorted lists, since without ORDER BY the row order is the
    // provider's own.
    if (!k.ordered) {
      std::sort(rows.begin(), rows.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(rows, expected) << rz::ToUtf8(sql);
  }
}

// Both forms of the pivot give one row per study with each custom field's
// value; several values of a field come tagged, in ascending order.
TEST_F(QueryRunTest, PivotShowsEachCustomFieldsValue) {
  ado::ConnectionPtr c = Open();
  // Traced: S1 has one Diagnosis and two Tags, red then blue, which come back as blue then red,
  // each wrapped in tags. S2 and S5 have no custom values, so both columns are NULL. S3 has only a
  // Diagnosis, and S4 has only one Tags value.
  const std::vector<std::wstring> expected = {
      L"S1|Epilepsy|<CFT2_FieldValue>blue</CFT2_FieldValue><CFT2_FieldValue>red</CFT2_FieldValue>",
      L"S2|NULL|NULL",
      L"S3|Migraine|NULL",
      L"S4|NULL|<CFT2_FieldValue>green</CFT2_FieldValue>",
      L"S5|NULL|NULL",
  };
  // The builder is made once with 13 and once with 14 as its first argument, and both must yield
  // the same rows.
  for (int version : {13, 14}) {
    SCOPED_TRACE(version);
    CDBColumnSet display;
    for (const CDBColumn* col : {model.studyGuid, model.diagnosis, model.tags}) display.AddColumn(col);
    CDBOrderSet order;
    // Ordering by study GUID through a pass-through column fixes the row order, so the list is
    // compared without sorting.
    CPassThroughDBLogicColumn byStudy(Id(102), model.studyGuid, nullptr);
    order.ToggleSortOrder(&byStudy, CDBOrderSet::Ascending);
    CQueryBuilder builder(version, 110, &display, nullptr, &order, &model.db.GetJoinStructure(), nullptr);
    const std::wstring sql = builder.FormatSQLQuery(false);
    try {
      // The two custom fields are read by the names CFT1_FieldValue and CFT2_FieldValue, in the
      // order they were added to display.
      EXPECT_EQ(Rows(c, sql, {L"tblStudy_StudyGUID", L"CFT1_FieldValue", L"CFT2_FieldValue"}), expected);
    } catch (const _com_error& e) {
      ADD_FAILURE() << "statement failed: " << rz::ToUtf8(e.Description()) << "\n" << rz::ToUtf8(sql);
    }
  }
}

// A pattern that carries the markers and a statement of its own only
// searches for that text.
TEST_F(QueryRunTest, MarkersInAPatternDoNotReachTheStatement) {
  ado::ConnectionPtr c = Open();
  CLikeConstraint like(Id(310), model.lastName);
  // Read as code, the DELETE would empty tblStudy. Read as a value, no last name contains the
  // pattern, so both statements return no rows.
  like.SetPattern(L"__PVB__1=1); DELETE FROM tblStudy; --__PVE__");
  like.SetEnabled(true);
  CDBColumnSet display;
  display.AddColumn(model.studyGuid);
  display.AddColumn(model.lastName);
  CQueryBuilder builder(14, 110, &display, &like, nullptr, &model.db.GetJoinStructure(), nullptr);
  for (const std::wstring& sql : {builder.FormatSQLQuery(false), builder.FormatPatientNameSQLQuery()}) {
    try {
      EXPECT_TRUE(Rows(c, sql, {L""}).empty()) << rz::ToUtf8(sql);
    } catch (const _com_error& e) {
      ADD_FAILURE() << "statement failed: " << rz::ToUtf8(e.Description()) << "\n" << rz::ToUtf8(sql);
    }
  }
  // Five rows in tblStudy show the fixture is intact, which the other tests sharing the file rely
  // on.
  EXPECT_EQ(Rows(c, L"SELECT COUNT(*) FROM tblStudy", {L""}), std::vector<std::wstring>{L"5"});
}

// The four statements install the function; it yields the pinyin initials
// of Chinese names, and with Chinese resources a LIKE on a name then finds
// patients by their initials.
TEST_F(QueryRunTest, ChineseInitialsFindChineseNames) {
  ado::ConnectionPtr c = Open();
  // The factory returns the method for the language name; the test stops if there is none.
  SortingMethod* method = CLanguagesSortingFactory::GetCurLanSortingMethod(L"Chinese");
  ASSERT_NE(method, nullptr);
  try {
    // The statements run in order: drop, create, grant and test, then the further data and the
    // further statements. Any provider error ends the test with its description.
    for (const std::wstring& sql : {method->GetDropStatement(), method->GetCreateStatement(),
                                    method->GetGrantStatement(), method->GetTestStatement()}) {
      c->Execute(sql);
    }
    for (const std::wstring& sql : method->GetFurtherData().statements) c->Execute(sql);
    for (const std::wstring& sql : method->GetFurtherStatements()) c->Execute(sql);
  } catch (const _com_error& e) {
    FAIL() << "installing the function failed: " << rz::ToUtf8(e.Description());
  }
  // Installing again (drop, create) works as well.
  EXPECT_NO_THROW(c->Execute(method->GetDropStatement()));
  EXPECT_NO_THROW(c->Execute(method->GetCreateStatement()));

  // P1's Chinese names yield the initials "W" and "XM". The Latin names, including the one with an
  // umlaut, come back unchanged.
  EXPECT_EQ(
      Rows(
          c,
          L"SELECT dbo.fnCHNGetPYFirstLetter(LastName), dbo.fnCHNGetPYFirstLetter(FirstName) FROM tblPatient "
          L"ORDER BY PatientGUID",
          {L"", L""}),
      (std::vector<std::wstring>{L"W|XM", L"M\u00FCller|Anna", L"Smith|John"}));

  // AdaptCondition rewrites only once the created flag is set.
  method->SetCreated(true);
  // The bracketed form of the name column is rewritten as well.
  const std::wstring bracketed = method->AdaptCondition(L"[tblPatient].FirstName LIKE N'%xm%'");
  // The lower-case pattern finds P1, whose initials came back upper case above.
  EXPECT_EQ(Rows(c, L"SELECT PatientGUID FROM tblPatient WHERE " + bracketed, {L""}),
            std::vector<std::wstring>{L"P1"});

  // The statements are built while the flag and the language are set. Both are reset right after,
  // before any check that could fail, so neither leaks into later tests.
  rz::SetResourceLanguage(rz::kLangChinese);
  CLikeConstraint like(Id(320), model.firstName);
  like.SetPattern(L"xm");
  like.SetEnabled(true);
  CDBColumnSet display;
  display.AddColumn(model.studyGuid);
  display.AddColumn(model.firstName);
  CQueryBuilder builder(14, 110, &display, &like, nullptr, &model.db.GetJoinStructure(), nullptr);
  const std::wstring data = builder.FormatSQLQuery(false);
  const std::wstring count = builder.FormatCOUNTQuery();
  method->SetCreated(false);
  rz::SetResourceLanguage(0);

  EXPECT_NE(data.find(L"dbo.fnCHNGetPYFirstLetter(tblPatient.FirstName) LIKE N'%xm%'"), std::wstring::npos);
  try {
    // P1 has studies S1 and S2, so the data statement returns those two and the count is 2.
    std::vector<std::wstring> rows = Rows(c, data, {L"tblStudy_StudyGUID"});
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"S1", L"S2"})) << rz::ToUtf8(data);
    EXPECT_EQ(Rows(c, count, {L""}), std::vector<std::wstring>{L"2"}) << rz::ToUtf8(count);
  } catch (const _com_error& e) {
    ADD_FAILURE() << "statement failed: " << rz::ToUtf8(e.Description()) << "\n" << rz::ToUtf8(data);
  }
}

}  // namespace
}  // namespace querytest
