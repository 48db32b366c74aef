// Columns, column sets and the database structure.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "RIZavazo/schema/DBColumn.h"
#include "RIZavazo/schema/DBColumnSet.h"
#include "RIZavazo/schema/DBStruct.h"
#include "tests/schema/SqlFixture.h"
#include "tests/support/Ids.h"

using NMarvoCom::CGuid;

namespace {

using rz_test::G;

TEST(DBColumn, NamesAndPortions) {
  struct Case {
    const wchar_t* alias;
    const wchar_t* real;
    const wchar_t* expectReal;
    const wchar_t* full;
    const wchar_t* selectName;
    const wchar_t* selectPortion;
    bool aliased;
  };
  // With no real table the alias stands in. A real table that differs only in case is not an
  // alias, while a different one makes the column aliased. SELECT names join alias and column with
  // '_'.
  const Case cases[] = {
      {L"tblStudy", L"", L"tblStudy", L"tblStudy.StudyGUID", L"tblStudy_StudyGUID",
       L"tblStudy.StudyGUID AS tblStudy_StudyGUID", false},
      {L"tblStudy", L"TBLSTUDY", L"TBLSTUDY", L"tblStudy.StudyGUID", L"tblStudy_StudyGUID",
       L"tblStudy.StudyGUID AS tblStudy_StudyGUID", false},
      {L"P", L"tblPatient", L"tblPatient", L"P.StudyGUID", L"P_StudyGUID", L"P.StudyGUID AS P_StudyGUID",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias + std::wstring(L"/") + c.real);
    const CDBColumn col(G(1), c.alias, L"StudyGUID", c.real, L"", false);
    EXPECT_EQ(col.GetRealTableName(), c.expectReal);
    EXPECT_EQ(col.GetAliasTableName(), c.alias);
    EXPECT_EQ(col.GetFullName(), c.full);
    EXPECT_EQ(col.GetSELECTName(), c.selectName);
    EXPECT_EQ(col.GetSELECTPortion(), c.selectPortion);
    EXPECT_EQ(col.IsTableAliased(), c.aliased);
    // A plain column has no custom form for any version pair.
    EXPECT_EQ(col.GetSELECTCustomPortion(16, 150), L"");
  }
  // Equality ignores the id and compares alias table and column name without regard to case.
  EXPECT_TRUE(CDBColumn(G(1), L"tblStudy", L"StudyGUID", L"", L"", false) ==
              CDBColumn(G(2), L"TBLSTUDY", L"studyguid", L"", L"", false));
}

TEST(DBColumn, CustomFieldForms) {
  // The fifth argument is the custom field name; false selects the single-value form.
  const CDBColumn single(G(1), L"CFT1", L"Value", L"tblCustomFieldValues", L"Dr's note", false);
  const std::wstring singleForm =
      L"MAX(CASE tblCustomFieldValues.FieldName WHEN N'Dr''s note' THEN tblCustomFieldValues.Value END) "
      L"AS CFT1_Value";
  // Custom columns are named alias_column, in both full name and SELECT portion.
  EXPECT_EQ(single.GetFullName(), L"CFT1_Value");
  EXPECT_EQ(single.GetSELECTPortion(), L"CFT1_Value");
  // The same pivot comes back for every pair tried, and the quote in the name is doubled inside
  // the N'' literal.
  for (auto [v, c] : {std::pair{9, 80}, {14, 110}, {13, 150}, {16, 150}})
    EXPECT_EQ(single.GetSELECTCustomPortion(v, c), singleForm) << v << "/" << c;

  const CDBColumn multi(G(2), L"CFT2", L"Value", L"tblCustomFieldValues", L"Dr's note", true);
  const std::wstring aggregate =
      L"(SELECT STRING_AGG(CONCAT('<CFT2_Value>', Value, '</CFT2_Value>'), '') WITHIN GROUP(ORDER BY "
      L"Value ASC)  FROM tblCustomFieldValues p2  WHERE p2.ParentID = tblStudy.StudyGUID and FieldName = "
      L"N'Dr''s note') AS CFT2_Value";
  const std::wstring function =
      L"dbo.SelectCustField62(N'Dr''s note', tblStudy.StudyGUID, 'CFT2_Value') as CFT2_Value";
  // (14,110) and (16,150) give the STRING_AGG subquery; (13,150) and (15,100) give the function
  // call.
  EXPECT_EQ(multi.GetSELECTCustomPortion(14, 110), aggregate);
  EXPECT_EQ(multi.GetSELECTCustomPortion(16, 150), aggregate);
  EXPECT_EQ(multi.GetSELECTCustomPortion(13, 150), function);
  EXPECT_EQ(multi.GetSELECTCustomPortion(15, 100), function);
  EXPECT_EQ(multi.GetFullName(), L"CFT2_Value");
}

// A hostile custom name stays inside its literal: the forms prepare as SQL
// and the single-value pivot finds exactly the rows of that field name.
TEST(DBColumn, HostileCustomNameStaysALiteral) {
  // A quote, a statement break, a comment marker, wildcard and bracket characters and non-ASCII
  // text, all in one name.
  const std::wstring name = L"x'); DROP TABLE tblStudy; --[%]中文";
  const CDBColumn single(G(1), L"CFT1", L"FieldValue", L"tblCustomFieldValues", name, false);
  rz_test::SqlFixtureDb db;
  db.Exec(
      "INSERT INTO tblStudy(StudyGUID) VALUES ('S1');"
      "INSERT INTO tblCustomFieldValues VALUES ('S1', 'x''); DROP TABLE tblStudy; --[%]中文', 'hit'),"
      " ('S1', 'other', 'miss');");
  // Grouped by ParentID, MAX(CASE ...) keeps the value of the row whose FieldName equals the whole
  // name; only 'hit' does.
  const auto rows = db.Rows(L"SELECT " + single.GetSELECTCustomPortion(16, 150) +
                            L" FROM tblCustomFieldValues GROUP BY tblCustomFieldValues.ParentID");
  EXPECT_EQ(rows, std::vector<std::wstring>{L"hit"});

  const CDBColumn multi(G(2), L"CFT2", L"FieldValue", L"tblCustomFieldValues", name, true);
  for (auto [v, c] : {std::pair{16, 150}, {13, 100}}) {
    // For the multi-value forms only parsing is checked, once for the aggregate and once for the
    // function form.
    EXPECT_EQ(db.Prepare(L"SELECT " + multi.GetSELECTCustomPortion(v, c) + L" FROM tblStudy"), "")
        << v << "/" << c;
  }
}

class ColumnSetTest : public ::testing::Test {
 protected:
  CDBColumn study{G(1), L"tblStudy", L"StudyGUID", L"", L"", false};
  CDBColumn studyName{G(2), L"tblStudy", L"StudyName", L"", L"", false};
  CDBColumn patient{G(3), L"P", L"LastName", L"tblPatient", L"", false};
  CDBColumn patient2{G(4), L"P2", L"FirstName", L"tblPatient", L"", false};
  // A multi-value custom column, so its custom portion depends on the version pair.
  CDBColumn custom{G(5), L"CFT1", L"Value", L"tblCustomFieldValues", L"Note", true};
};

TEST_F(ColumnSetTest, SelectAndFromTexts) {
  CDBColumnSet set;
  set.AddColumn(&study);
  set.AddColumn(&patient);
  EXPECT_EQ(set.FormatSQLSelectPortion(),
            L"tblStudy.StudyGUID AS tblStudy_StudyGUID,P.LastName AS P_LastName");
  // Each real table is listed once, with AS for an alias.
  EXPECT_EQ(set.FormatSQLFromPortion(), L"tblPatient AS P,tblStudy");
  EXPECT_EQ(set.FormatSQLSelectCustomPortion(16, 150), L"");
  // Real tables in the order their first column arrived.
  EXPECT_EQ(set.GetTables(), (std::vector<std::wstring>{L"tblStudy", L"tblPatient"}));
  EXPECT_EQ(set.GetColumn(G(3)), &patient);
  EXPECT_EQ(set.GetColumn(G(99)), nullptr);

  rz_test::SqlFixtureDb db;
  EXPECT_EQ(db.Prepare(L"SELECT " + set.FormatSQLSelectPortion() + L" FROM " + set.FormatSQLFromPortion()),
            "");
}

TEST_F(ColumnSetTest, DuplicateFullNameInOtherCaseLeavesSetAndCachesUnchanged) {
  CDBColumnSet set(&study);
  const std::wstring select = set.FormatSQLSelectPortion();
  const CDBColumn upper(G(9), L"TBLSTUDY", L"studyguid", L"OtherTable", L"", false);
  // Same full name in another case: refused although the real table differs; counts, aliases and
  // cached SELECT stay as they were.
  set.AddColumn(&upper);
  EXPECT_EQ(set.GetColumnCount(), 1);
  EXPECT_EQ(set.GetTableCount(), 1);
  EXPECT_EQ(set.GetTableAliases().size(), 1u);
  EXPECT_EQ(set.FormatSQLSelectPortion(), select);
}

TEST_F(ColumnSetTest, CachedTextsLastUntilAddOrInvalidate) {
  CDBColumnSet set(&custom);
  // The first call fixes the cached text; other version pairs return it until Invalidate().
  const std::wstring aggregate = set.FormatSQLSelectCustomPortion(16, 150);
  EXPECT_NE(aggregate.find(L"STRING_AGG"), std::wstring::npos);
  // Other version numbers: the cached text all the same.
  EXPECT_EQ(set.FormatSQLSelectCustomPortion(13, 100), aggregate);
  set.Invalidate();
  EXPECT_NE(set.FormatSQLSelectCustomPortion(13, 100).find(L"dbo.SelectCustField62"), std::wstring::npos);

  // Removal leaves cached texts until Invalidate().
  set.AddColumn(&study);
  const std::wstring select = set.FormatSQLSelectPortion();
  // RemoveColumn keeps the cached SELECT text; only Invalidate() recomputes it.
  set.RemoveColumn(G(1), false);
  EXPECT_EQ(set.FormatSQLSelectPortion(), select);
  set.Invalidate();
  EXPECT_EQ(set.FormatSQLSelectPortion(), L"CFT1_Value");
}

TEST_F(ColumnSetTest, TablesAndAliasesFollowAddAndRemove) {
  CDBColumnSet set;
  set.AddColumn(&patient);
  set.AddColumn(&patient2);
  set.AddColumn(&study);
  set.AddColumn(&studyName);
  EXPECT_EQ(set.GetTables(), (std::vector<std::wstring>{L"tblPatient", L"tblStudy"}));
  // Three aliases, P, P2 and tblStudy, over two real tables.
  EXPECT_EQ(set.GetTableAliases().size(), 3u);

  set.RemoveColumn(G(3), false);  // P goes, tblPatient stays for P2
  EXPECT_EQ(set.GetTableAliases().count(L"P"), 0u);
  EXPECT_EQ(set.GetTableAliases().count(L"P2"), 1u);
  EXPECT_EQ(set.GetTableCount(), 2);

  set.RemoveColumn(G(1), false);  // tblStudy still used by StudyName
  EXPECT_EQ(set.GetTableAliases().count(L"tblStudy"), 1u);
  set.RemoveColumn(G(2), false);
  EXPECT_EQ(set.GetTables(), std::vector<std::wstring>{L"tblPatient"});
  EXPECT_EQ(set.GetTableAliases().count(L"tblStudy"), 0u);

  set.RemoveColumn(G(77), false);  // unknown: nothing
  EXPECT_EQ(set.GetColumnCount(), 1);

  CDBColumnSet other;
  other.AddColumn(&study);
  // RemoveColumnSet below takes these added columns out again.
  other.AddColumnSet(set);
  EXPECT_EQ(other.GetColumnCount(), 2);
  other.RemoveColumnSet(set, false);
  EXPECT_EQ(other.GetColumnCount(), 1);
  other.Clear();
  EXPECT_EQ(other.GetColumnCount(), 0);
  EXPECT_EQ(other.GetTableCount(), 0);
  EXPECT_TRUE(other.GetTableAliases().empty());
  EXPECT_EQ(other.FormatSQLFromPortion(), L"");
}

TEST_F(ColumnSetTest, RemoveWithDeleteFlagDeletesTheColumn) {
  CDBColumnSet set;
  // The set takes heap columns here; RemoveColumn with true deletes one and DeleteColumns deletes
  // the rest.
  set.AddColumn(new CDBColumn(G(7), L"tblStudy", L"Duration", L"", L"", false));
  set.AddColumn(new CDBColumn(G(8), L"tblStudy", L"StudyGroup", L"", L"", false));
  set.RemoveColumn(G(7), true);  // leak or double delete shows under the sanitizer build
  EXPECT_EQ(set.GetColumnCount(), 1);
  set.DeleteColumns();
  EXPECT_EQ(set.GetColumnCount(), 0);
}

TEST(DBStruct, BuildColumnSetInIdentifierOrderSkippingUnknown) {
  CDBStruct s;
  s.AddColumn(G(3), L"tblStudy", L"StudyName");
  s.AddColumn(G(1), L"tblPatient", L"LastName");
  s.AddColumn(G(2), L"tblStudy", L"StudyGUID");
  // The result follows identifier order, not request order, and G(42), absent from s, is skipped.
  const CDBColumnSet set = s.BuildColumnSet({G(3), G(1), G(42)});
  ASSERT_EQ(set.GetColumnCount(), 2);
  EXPECT_EQ(set.GetColumn(0)->GetID(), G(1));
  EXPECT_EQ(set.GetColumn(1)->GetID(), G(3));
  EXPECT_EQ(set.FormatSQLSelectPortion(),
            L"tblPatient.LastName AS tblPatient_LastName,tblStudy.StudyName AS tblStudy_StudyName");
}

TEST(DBStruct, CopiesShareColumnsAndDeleteThemOnce) {
  const CDBColumn* column = nullptr;
  std::unique_ptr<CDBStruct> copy;
  {
    CDBStruct original;
    column = original.AddColumn(G(1), L"tblStudy", L"StudyGUID");
    // A second column of the same full name is refused and the first returned.
    EXPECT_EQ(original.AddColumn(G(9), L"TBLSTUDY", L"StudyGUID"), column);
    // Copy and assignment share the original's column objects.
    copy = std::make_unique<CDBStruct>(original);
    CDBStruct assigned;
    assigned = original;
    EXPECT_EQ(assigned.GetAllColumns().GetColumn(0), column);
  }
  // The original is gone; the copy's column is still alive (ASan checks).
  ASSERT_EQ(copy->GetAllColumns().GetColumnCount(), 1);
  // Same pointer: the shared column outlives the destroyed original.
  EXPECT_EQ(copy->GetAllColumns().GetColumn(0), column);
  EXPECT_EQ(column->GetFullName(), L"tblStudy.StudyGUID");
  // An empty column pointer is refused with a _com_error.
  EXPECT_THROW(copy->AddColumn(std::unique_ptr<CDBColumn>()), _com_error);
}

}  // namespace
