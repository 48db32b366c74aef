// SQL literals and the column value constraints, checked as text and run
// against SQLite through the SQL Server dialect translator.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "RIZavazo/constraints/DateConstraint.h"
#include "tests/constraints/ConstraintTestUtil.h"
#include "tests/schema/SqlFixture.h"

using rz_test::G;

namespace {

// Studies S1..S5 with groups 1, 2, 3, NULL, 12.
class StudyDb : public rz_test::SqlFixtureDb {
 public:
  // S3 has a NULL name and S4 has an empty name with a NULL group; LikeConstraint relies on this
  // when an empty pattern matches both.
  StudyDb() {
    Exec(
        "INSERT INTO tblStudy(StudyGUID, StudyGroup, StudyName) VALUES"
        " ('S1', 1, 'alpha'), ('S2', 2, 'beta'), ('S3', 3, NULL), ('S4', NULL, ''), ('S5', 12, 'gamma');");
  }
  // Strips the markers from the condition before running it and returns the matching StudyGUIDs,
  // which the tests compare with S1..S5.
  std::vector<std::wstring> Where(const std::wstring& where) {
    return Rows(SelectWhere(rz_test::WithoutMarkers(where)));
  }
};

using Rows = std::vector<std::wstring>;

TEST(FormatSQLValue, LiteralOfEachType) {
  struct Case {
    const char* name;
    _variant_t value;
    bool unicode;
    std::wstring expected;
  };
  // NULL prints as the word NULL and an empty variant as nothing; dates print month/day/year with
  // unpadded parts; apostrophes in text are doubled, and the N prefix appears only when unicode is
  // true.
  const std::vector<Case> cases = {
      {"null", _variant_t::Null(), true, L"NULL"},
      {"empty", _variant_t(), true, L""},
      {"date", _variant_t(COleDateTime(2021, 7, 3, 14, 5, 9)), true, L"'7/3/2021 14:5:9'"},
      {"midnight", _variant_t(COleDateTime(2020, 1, 1, 0, 0, 0)), false, L"'1/1/2020 0:0:0'"},
      {"text", _variant_t(L"O'Brien"), true, L"N'O''Brien'"},
      {"text without prefix", _variant_t(L"O'Brien"), false, L"'O''Brien'"},
      {"int", _variant_t(int32_t{-7}), true, L"-7"},
      {"double", _variant_t(2.5), true, L"2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatSQLValue(c.value, c.unicode), c.expected);
  }
  // A date outside the calendar: each part prints as -1. Years below 1000
  // keep four digits.
  EXPECT_EQ(FormatSQLValue(_variant_t::Date(1e9), true), L"'-1/-1/-1 -1:-1:-1'");
  EXPECT_EQ(FormatSQLValue(_variant_t(COleDateTime(500, 6, 15, 0, 0, 0)), true), L"'6/15/0500 0:0:0'");
}

// Seven cases cover inclusive and exclusive, with and without values, with and without NULLs.
// Inclusive ignores includeNULLs; inclusive with no values gives no condition. Exclusive with
// {1,2} and NULLs adds "OR ... IS NULL", giving S3, S4, S5; without it, S4 drops out, since NOT
// (NULL IN (1,2)) is not true.
TEST(ValueConstraint, TheSixForms) {
  struct Case {
    bool inclusive;
    bool withValues;
    bool includeNULLs;
    std::wstring text;
    Rows rows;
  };
  const Case cases[] = {
      {true, true, true, L"(( tblStudy.StudyGroup IN (1,2)))", {L"S1", L"S2"}},
      {true, true, false, L"(( tblStudy.StudyGroup IN (1,2)))", {L"S1", L"S2"}},
      {true, false, true, L"", {}},
      {false,
       true,
       true,
       L"((NOT tblStudy.StudyGroup IN (1,2)) OR tblStudy.StudyGroup IS NULL)",
       {L"S3", L"S4", L"S5"}},
      {false,
       true,
       false,
       L"((NOT tblStudy.StudyGroup IN (1,2)) AND tblStudy.StudyGroup IS NOT NULL)",
       {L"S3", L"S5"}},
      {false, false, true, L"(tblStudy.StudyGroup IS NULL)", {L"S4"}},
      {false, false, false, L"(tblStudy.StudyGroup IS NOT NULL)", {L"S1", L"S2", L"S3", L"S5"}},
  };
  rz_test::Columns cols;
  StudyDb db;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inclusive << c.withValues << c.includeNULLs);
    CValueConstraint v(G(1), &cols.studyGroup, c.inclusive, c.includeNULLs);
    if (c.withValues) {
      v.AddValue(_variant_t(int32_t{1}));
      v.AddValue(_variant_t(int32_t{2}));
    }
    EXPECT_EQ(v.FormatWHERECondition(), c.text);
    // An empty condition selects nothing specific, so it is checked only as text.
    if (!c.text.empty()) {
      EXPECT_EQ(db.Where(c.text), c.rows);
    }
  }
}

TEST(ValueConstraint, DirtyOnlyOnRealChange) {
  rz_test::Columns cols;
  CValueConstraint v(G(1), &cols.studyGroup, true, false);
  v.AddValue(_variant_t(int32_t{1}));
  // Formatting clears the dirty flag, so the checks below show which AddValue calls set it again.
  v.FormatWHERECondition();
  v.AddValue(_variant_t(int32_t{1}));  // already there
  EXPECT_FALSE(v.IsDirty());
  // Int 1 and double 1.0 are different values to the set, though both print as 1, which gives IN
  // (1,1).
  v.AddValue(_variant_t(1.0));  // another type: another value
  EXPECT_TRUE(v.IsDirty());
  EXPECT_EQ(v.GetValues().size(), 2u);
  EXPECT_EQ(v.FormatWHERECondition(), L"(( tblStudy.StudyGroup IN (1,1)))");
  v.ClearValues();
  EXPECT_EQ(v.FormatWHERECondition(), L"");
  // The existing-values query reads the whole column and does not depend on the values that were
  // cleared.
  EXPECT_EQ(v.FormatExistingValuesSelectionQuery(), L"SELECT DISTINCT StudyGroup FROM tblStudy");
}

TEST(ValueConstraint, FailedConversionKeepsCacheAndDirtyFlag) {
  rz_test::Columns cols;
  CValueConstraint v(G(1), &cols.studyGroup, true, false);
  v.AddValue(_variant_t(int32_t{1}));
  EXPECT_EQ(v.FormatWHERECondition(), L"(( tblStudy.StudyGroup IN (1)))");
  // A byte vector has no SQL text form, so formatting throws, and the constraint stays dirty
  // rather than counting as formatted.
  v.AddValue(_variant_t(std::vector<uint8_t>{1, 2, 3}));  // no text form
  EXPECT_THROW(v.FormatWHERECondition(), _com_error);
  EXPECT_TRUE(v.IsDirty());
}

TEST(StringValueConstraint, HoldsOneText) {
  rz_test::Columns cols;
  CStringValueConstraint s(G(1), &cols.studyName);
  // It starts inclusive with one empty value, so it gives IN (N'') until ClearValues empties the
  // list and the condition becomes empty.
  EXPECT_TRUE(s.GetInclusive());
  EXPECT_EQ(s.GetValues().size(), 1u);
  EXPECT_EQ(s.FormatWHERECondition(), L"(( tblStudy.StudyName IN (N'')))");
  s.SetValue(L"O'Brien");
  EXPECT_EQ(s.GetValue(), L"O'Brien");
  EXPECT_EQ(s.FormatWHERECondition(), L"(( tblStudy.StudyName IN (N'O''Brien')))");
  s.ClearValues();
  EXPECT_EQ(s.GetValue(), L"");
  EXPECT_EQ(s.FormatWHERECondition(), L"");

  StudyDb db;
  s.SetValue(L"BETA");  // the sample schema compares text without case
  EXPECT_EQ(db.Where(s.FormatWHERECondition()), Rows{L"S2"});
}

// Replaces %cu% with text that contains an apostrophe, to show that expansion happens before
// quoting.
class PrefixMacros : public IMacroProcessor {
 public:
  std::wstring Process(std::wstring text) override {
    rz::ReplaceAll(text, L"%cu%", L"O'Hara");
    return text;
  }
};

TEST(LikeConstraint, PatternForms) {
  rz_test::Columns cols;
  CLikeConstraint like(G(1), &cols.studyName);
  // With no pattern the condition matches NULL or empty text; a pattern is wrapped in % on both
  // sides with its apostrophes doubled.
  EXPECT_EQ(like.FormatWHERECondition(), L"(tblStudy.StudyName IS NULL OR tblStudy.StudyName='')");
  like.SetPattern(L"O'B");
  EXPECT_EQ(like.FormatWHERECondition(), L"(tblStudy.StudyName LIKE N'%O''B%')");
  EXPECT_EQ(like.FormatExistingValuesSelectionQuery(), L"SELECT DISTINCT StudyName FROM tblStudy");

  // Macros are expanded before the quotes are doubled.
  PrefixMacros macros;
  like.SetMacroProcessor(&macros);
  like.SetPattern(L"%cu%");
  EXPECT_EQ(like.FormatWHERECondition(), L"(tblStudy.StudyName LIKE N'%O''Hara%')");

  StudyDb db;
  like.SetMacroProcessor(nullptr);
  like.SetPattern(L"");
  // S3 has a NULL name and S4 an empty one, so both match the empty pattern.
  EXPECT_EQ(db.Where(like.FormatWHERECondition()), (Rows{L"S3", L"S4"}));
  like.SetPattern(L"MM");  // "gamma", without regard to case
  EXPECT_EQ(db.Where(like.FormatWHERECondition()), Rows{L"S5"});
  like.SetPattern(L"_e");  // LIKE's own classes keep their meaning
  EXPECT_EQ(db.Where(like.FormatWHERECondition()), Rows{L"S2"});
}

TEST(ValueConstraint, MacrosExpandTextValuesInsideTheirLiteral) {
  rz_test::Columns cols;
  PrefixMacros macros;
  CValueConstraint v(G(1), &cols.studyName, true, false);
  v.SetMacroProcessor(&macros);
  v.AddValue(_variant_t(L"%cu%"));
  v.AddValue(_variant_t(int32_t{3}));
  // Only the text value is expanded; the int 3 prints unchanged in the same IN list.
  EXPECT_EQ(v.FormatWHERECondition(), L"(( tblStudy.StudyName IN (N'O''Hara',3)))");
}

// An empty variant and NULL both count as an open bound. A range with both bounds open adds
// nothing, and if every range is open the condition is empty. Example: [1,5] and [10,open) give
// S1, S2, S3, S5; S4's NULL group never matches.
TEST(RangeConstraint, RangesAndOpenBounds) {
  using R = CRangeConstraint::Range;
  struct Case {
    const char* name;
    std::vector<R> ranges;
    std::wstring text;
    Rows rows;
  };
  const _variant_t none;
  const std::vector<Case> cases = {
      {"the example",
       {R{int32_t{1}, int32_t{5}}, R{int32_t{10}, none}},
       L"(((tblStudy.StudyGroup>=1) AND (tblStudy.StudyGroup<=5)) OR (tblStudy.StudyGroup>=10))",
       {L"S1", L"S2", L"S3", L"S5"}},
      {"open lower bound",
       {R{_variant_t::Null(), int32_t{2}}},
       L"((tblStudy.StudyGroup<=2))",
       {L"S1", L"S2"}},
      {"open upper bound", {R{int32_t{3}, none}}, L"((tblStudy.StudyGroup>=3))", {L"S3", L"S5"}},
      {"no bound at all adds nothing",
       {R{none, _variant_t::Null()}, R{int32_t{12}, none}},
       L"((tblStudy.StudyGroup>=12))",
       {L"S5"}},
      {"only unbounded ranges", {R{none, none}}, L"", {}},
      {"none", {}, L"", {}},
  };
  rz_test::Columns cols;
  StudyDb db;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRangeConstraint range(G(1), &cols.studyGroup, false);
    for (const R& r : c.ranges) range.AddRange(r);
    EXPECT_EQ(range.FormatWHERECondition(), c.text);
    if (!c.text.empty()) {
      EXPECT_EQ(db.Where(c.text), c.rows);
    }
  }

  CRangeConstraint text(G(2), &cols.studyName, true);
  text.AddRange(R{L"a'", L"c"});
  EXPECT_EQ(text.FormatWHERECondition(), L"(((tblStudy.StudyName>=N'a''') AND (tblStudy.StudyName<=N'c')))");
  // Formatting clears the dirty flag; adding an equal range again leaves it clear, because the
  // duplicate is not stored.
  text.FormatWHERECondition();
  text.AddRange(R{L"a'", L"c"});
  EXPECT_FALSE(text.IsDirty());
}

TEST(MinMaxConstraint, GroupedCondition) {
  rz_test::Columns cols;
  CMinMaxConstraint minmax(G(1), &cols.creationTime, &cols.patientGuid, true, true);
  // The condition comes between the __PVB__ and __PVE__ markers, which Where strips before the SQL
  // Server text is translated and run.
  EXPECT_EQ(minmax.FormatWHERECondition(),
            L"__PVB__tblStudy.StudyGUID = (SELECT TOP 1 StudyGUID FROM tblStudy as tt\n"
            L"WHERE tt.PatientGUID = tblStudy.PatientGUID AND tt.CreationTime =\n"
            L"   (SELECT MIN(CreationTime) AS CreationTime FROM tblStudy AS kk\n"
            L"    WHERE (kk.PatientGUID = tblStudy.PatientGUID)))\n__PVE__");
  // Both the order column and the grouping column count as the constraint's columns.
  EXPECT_EQ(minmax.GetColumns().GetColumnCount(), 2);

  // It keeps the first (or last) study of each patient.
  StudyDb db;
  // Each patient gets two studies. The earliest per patient is A2 (Jan 2) and B2 (09:00); the
  // latest, after SetMinOrMax(false), is A1 and B1.
  db.Exec(
      "DELETE FROM tblStudy;"
      "INSERT INTO tblStudy(StudyGUID, PatientGUID, CreationTime) VALUES"
      " ('A1', 'PA', '2021-01-05 00:00:00'), ('A2', 'PA', '2021-01-02 00:00:00'),"
      " ('B1', 'PB', '2020-06-01 10:00:00'), ('B2', 'PB', '2020-06-01 09:00:00');");
  EXPECT_EQ(db.Where(minmax.FormatWHERECondition()), (Rows{L"A2", L"B2"}));
  minmax.SetMinOrMax(false);
  EXPECT_NE(minmax.FormatWHERECondition().find(L"MAX(CreationTime)"), std::wstring::npos);
  EXPECT_EQ(db.Where(minmax.FormatWHERECondition()), (Rows{L"A1", L"B1"}));
}

TEST(ColumnConstraints, NullColumnIsRefused) {
  rz_test::Columns cols;
  const CDBColumn* none = nullptr;
  // Each lambda builds one constraint, or adds a column, with a null column; every one must throw
  // E_INVALIDARG, and the index in the message shows which did not.
  const std::vector<std::function<void()>> makers = {
      [&] { CColumnConstraint(G(1), none, true); },
      [&] { CValueConstraint(G(1), none, true, false); },
      [&] { CStringValueConstraint(G(1), none); },
      [&] { CLikeConstraint(G(1), none); },
      [&] { CRangeConstraint(G(1), none, true); },
      [&] { CMinMaxConstraint(G(1), none, &cols.studyGuid, true, true); },
      [&] { CMinMaxConstraint(G(1), &cols.studyGuid, none, true, true); },
      [&] { CDateConstraint(G(1), none); },
      [&] { CColumnConstraint(G(1), &cols.studyGuid, true).AddColumn(none); },
  };
  for (size_t i = 0; i < makers.size(); ++i) {
    try {
      makers[i]();
      ADD_FAILURE() << "maker " << i << " accepted a null column";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), E_INVALIDARG) << "maker " << i;
    }
  }
}

// Texts built from hostile input stay single literals: the statement is one
// statement, it prepares, and equality finds exactly the row holding the text.
TEST(ColumnConstraints, HostileTextStaysALiteral) {
  // Texts with quotes, statement breaks, brackets, LIKE wildcards, CJK characters and one very
  // long run of quotes, each of which must stay a single literal.
  const std::vector<std::wstring> texts = {
      L"O'Brien",         L"'; DROP TABLE tblStudy; --",
      L"a''b'",           L"]) OR 1=1 OR ([",
      L"100% _sure_ [x]", L"张伟'李娜",
      L"N'x' + N'y'",     std::wstring(5000, L'\'') + L"long" + std::wstring(3000, L'字'),
  };
  rz_test::Columns cols;
  StudyDb db;
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    db.Exec("DELETE FROM tblStudy;");
    // The row is inserted through a bound parameter, so the stored text is exact and does not
    // depend on the quoting being checked.
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(
                  db.db(), "INSERT INTO tblStudy(StudyGUID, StudyName) VALUES ('HIT', ?), ('MISS', 'x')", -1,
                  &insert, nullptr),
              SQLITE_OK);
    const std::string utf8 = rz::ToUtf8(texts[i]);
    sqlite3_bind_text(insert, 1, utf8.c_str(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);

    CStringValueConstraint equal(G(1), &cols.studyName);
    equal.SetValue(texts[i]);
    EXPECT_EQ(db.Where(equal.FormatWHERECondition()), Rows{L"HIT"});

    CRangeConstraint range(G(2), &cols.studyName, true);
    range.AddRange({_variant_t(texts[i]), _variant_t(texts[i])});
    // A range whose bounds both equal the text must find only that row.
    EXPECT_EQ(db.Where(range.FormatWHERECondition()), Rows{L"HIT"});

    CLikeConstraint like(G(3), &cols.studyName);
    like.SetPattern(texts[i]);
    // A LIKE pattern may hold %, _ or [ with their own meaning, so for it only an empty error from
    // Prepare is required.
    EXPECT_EQ(db.Prepare(rz_test::SqlFixtureDb::SelectWhere(like.FormatWHERECondition())), "");
  }

  // Patterns without LIKE classes match their own text.
  CLikeConstraint like(G(3), &cols.studyName);
  // The '' in this SQL literal stores a single apostrophe, so the name contains the pattern's text
  // with words on both sides.
  db.Exec(
      "DELETE FROM tblStudy; INSERT INTO tblStudy(StudyGUID, StudyName) VALUES ('HIT', 'Mr 张伟''李娜 Jr'), "
      "('MISS', 'x');");
  like.SetPattern(L"张伟'李娜");
  EXPECT_EQ(db.Where(like.FormatWHERECondition()), Rows{L"HIT"});
}

}  // namespace

namespace {

// A tree of real constraints, nested under "or" and "and", is one valid
// condition that selects what its parts say.
TEST(CompositeConstraint, TreeOfColumnConstraintsRuns) {
  rz_test::Columns cols;
  StudyDb db;
  CValueConstraint groups(G(1), &cols.studyGroup, true, false);
  groups.AddValue(_variant_t(int32_t{1}));
  groups.AddValue(_variant_t(int32_t{12}));
  CLikeConstraint name(G(2), &cols.studyName);
  name.SetPattern(L"et");
  CRangeConstraint notBig(G(3), &cols.studyGroup, true);
  notBig.AddRange({_variant_t(), _variant_t(int32_t{5})});
  CDateConstraint noDates(G(4), &cols.creationTime);
  for (ADBConstraintBase* c : std::initializer_list<ADBConstraintBase*>{&groups, &name, &notBig, &noDates})
    c->SetEnabled(true);

  CDBCompositeConstraint either(G(10)), all(G(11));
  either.SetCompositionOperator(CDBCompositeConstraint::Or);
  either.AddConstraint(&groups);
  either.AddConstraint(&name);
  all.AddConstraint(&either);
  all.AddConstraint(&notBig);
  all.AddConstraint(&noDates);
  const std::wstring where = all.FormatWHERECondition();
  EXPECT_EQ(where,
            L"(((( tblStudy.StudyGroup IN (1,12)))) or ((tblStudy.StudyName LIKE N'%et%'))) and "
            L"(((tblStudy.StudyGroup<=5)))");
  EXPECT_EQ(db.Where(where), (Rows{L"S1", L"S2"}));
}

}  // namespace

namespace {

// The set keeps the first of equal items in insertion order, however many
// there are; Remove keeps the others' order and they stay findable.
TEST(VectorSet, RefusesDuplicatesAmongManyAndKeepsOrder) {
  VectorSet<_variant_t> set;
  for (int i = 0; i < 40000; ++i) EXPECT_TRUE(set.Add(_variant_t(L"v" + std::to_wstring(i))));
  EXPECT_FALSE(set.Add(_variant_t(std::wstring(L"v39999"))));
  EXPECT_TRUE(set.Add(_variant_t(int32_t{7})));
  EXPECT_FALSE(set.Add(_variant_t(int32_t{7})));
  EXPECT_TRUE(set.Add(_variant_t(7.0)));  // another type: another value
  EXPECT_TRUE(set.Add(_variant_t::Null()));
  EXPECT_FALSE(set.Add(_variant_t::Null()));
  EXPECT_EQ(set.size(), 40003u);
  set.Remove(_variant_t(std::wstring(L"v0")));
  EXPECT_EQ(set[0].bstrVal(), L"v1");
  EXPECT_FALSE(set.Add(_variant_t(int32_t{7})));
  EXPECT_TRUE(set.Add(_variant_t(std::wstring(L"v0"))));
  EXPECT_EQ(set[set.size() - 1].bstrVal(), L"v0");

  VectorSet<std::pair<_variant_t, _variant_t>> ranges;
  EXPECT_TRUE(ranges.Add({_variant_t(int32_t{1}), _variant_t::Null()}));
  EXPECT_FALSE(ranges.Add({_variant_t(int32_t{1}), _variant_t::Null()}));
  EXPECT_TRUE(ranges.Add({_variant_t::Null(), _variant_t(int32_t{1})}));
}

}  // namespace
