// Date boundaries: SQL conditions, construction and calendar arithmetic.
#include <gtest/gtest.h>

#include <vector>

#include "RIZavazo/constraints/DBConstraint.h"
#include "RIZavazo/constraints/DateConstraint.h"
#include "tests/constraints/ConstraintTestUtil.h"
#include "tests/schema/SqlFixture.h"

using rz_test::G;
using B = CDateBoundary;

namespace {

// Builds a boundary from a raw double, so a test can use a fractional count or a type value
// outside the enum.
B Count(B::DateBoundaryType type, double count) {
  // The date-time constructor keeps any value; a count of 2.9 is a stored
  // value that loading can give as well.
  return B(COleDateTime(count), type);
}

TEST(DateBoundary, FormatCondition) {
  struct Case {
    B boundary;
    B::BoundarySide side;
    std::wstring expected;
  };
  const std::wstring c = L"tblStudy.CreationTime";
  // Relative types compare DATEDIFF from GETDATE() to the column, with >= for From and <= for To;
  // a count is truncated toward zero (2.9 gives 2, -2.9 gives -2). Fixed Date, Time and DateTime
  // swap the operands and flip the test (<=0 for From, >=0 for To); Date counts days, the other
  // two minutes. None and type 42 give an empty text.
  const std::vector<Case> cases = {
      {B(), B::From, L""},
      {B(B::Year, -1), B::From, L"(DATEDIFF(yyyy,GETDATE(),tblStudy.CreationTime)>=-1)"},
      {B(B::Month, 2), B::To, L"(DATEDIFF(mm,GETDATE(),tblStudy.CreationTime)<=2)"},
      {B(B::Day, -7), B::From, L"(DATEDIFF(dd,GETDATE(),tblStudy.CreationTime)>=-7)"},
      {B(B::Hour, 3), B::From, L"(DATEDIFF(hh,GETDATE(),tblStudy.CreationTime)>=3)"},
      {B(B::Minute, -5), B::To, L"(DATEDIFF(mi,GETDATE(),tblStudy.CreationTime)<=-5)"},
      {B(B::Second, 9), B::To, L"(DATEDIFF(ss,GETDATE(),tblStudy.CreationTime)<=9)"},
      {B(B::Week, 0), B::From, L"(DATEDIFF(wk,GETDATE(),tblStudy.CreationTime)>=0)"},
      {Count(B::Day, 2.9), B::From, L"(DATEDIFF(dd,GETDATE(),tblStudy.CreationTime)>=2)"},
      {Count(B::Day, -2.9), B::To, L"(DATEDIFF(dd,GETDATE(),tblStudy.CreationTime)<=-2)"},
      {B(COleDateTime(2021, 3, 7, 14, 5, 9), B::Date), B::From,
       L"DATEDIFF(dd,tblStudy.CreationTime,'03/07/2021')<=0"},
      {B(COleDateTime(1899, 12, 30, 14, 5, 9), B::Time), B::To,
       L"DATEDIFF(mi,tblStudy.CreationTime,'12-30-1899 14:05:09')>=0"},
      {B(COleDateTime(2021, 3, 7, 14, 5, 9), B::DateTime), B::To,
       L"DATEDIFF(mi,tblStudy.CreationTime,'03/07/2021 14:05:09')>=0"},
      {Count(static_cast<B::DateBoundaryType>(42), 1), B::From, L""},
  };
  // Every non-empty text is also prepared in the fixture database, and an empty string back means
  // it was accepted.
  rz_test::SqlFixtureDb db;
  for (const Case& k : cases) {
    // The trace shows only the type, so cases that share a type are told apart by the failure text
    // itself.
    SCOPED_TRACE(k.boundary.GetType());
    const std::wstring text = k.boundary.FormatCondition(c, k.side);
    EXPECT_EQ(text, k.expected);
    if (!text.empty()) {
      EXPECT_EQ(db.Prepare(rz_test::SqlFixtureDb::SelectWhere(text)), "");
    }
  }
  // Outside the dates: a quoted text that fails as a date conversion, never
  // a syntax error. Years below 1000 keep four digits.
  EXPECT_EQ(Count(B::Date, 1e7).FormatCondition(c, B::From),
            L"DATEDIFF(dd,tblStudy.CreationTime,'Invalid DateTime')<=0");
  // The year keeps its leading zero: 500 prints as 0500.
  EXPECT_EQ(B(COleDateTime(500, 6, 15, 1, 2, 3), B::DateTime).FormatCondition(c, B::To),
            L"DATEDIFF(mi,tblStudy.CreationTime,'06/15/0500 01:02:03')>=0");
}

TEST(DateBoundary, ConstructionAndEquality) {
  // A valid value this close to zero turns any type into None; twice kHalfSecondInDays keeps its
  // type.
  EXPECT_EQ(B(COleDateTime(0.0), B::Day).GetType(), B::None);
  EXPECT_EQ(B(COleDateTime(kHalfSecondInDays / 2), B::DateTime).GetType(), B::None);
  EXPECT_EQ(B(COleDateTime(-kHalfSecondInDays / 2), B::Date).GetType(), B::None);
  EXPECT_EQ(B(COleDateTime(2 * kHalfSecondInDays), B::Time).GetType(), B::Time);
  COleDateTime invalidZero(0.0);
  invalidZero.SetStatus(COleDateTime::invalid);
  // The zero check applies only to valid values; an invalid zero keeps Day.
  EXPECT_EQ(B(invalidZero, B::Day).GetType(), B::Day);

  EXPECT_TRUE(B(B::Day, -7) == B(B::Day, -7));
  EXPECT_FALSE(B(B::Day, -7) == B(B::Week, -7));
  // Equality compares the exact count, so -7 and -7.5 differ even though both render as -7.
  EXPECT_FALSE(B(B::Day, -7) == Count(B::Day, -7.5));
}

// Each boundary is wrapped in parentheses, the two are joined by AND, and the whole gets one more
// pair; a new constraint is inclusive and has no boundaries.
TEST(DateConstraint, WhereText) {
  rz_test::Columns cols;
  CDateConstraint date(G(1), &cols.creationTime);
  EXPECT_TRUE(date.GetInclusive());
  EXPECT_EQ(date.FormatWHERECondition(), L"");

  date.SetFromBoundary(B(B::Day, -7));
  EXPECT_EQ(date.FormatWHERECondition(), L"((DATEDIFF(dd,GETDATE(),tblStudy.CreationTime)>=-7))");
  date.SetToBoundary(B(B::Day, 0));
  EXPECT_EQ(date.FormatWHERECondition(),
            L"((DATEDIFF(dd,GETDATE(),tblStudy.CreationTime)>=-7) AND "
            L"(DATEDIFF(dd,GETDATE(),tblStudy.CreationTime)<=0))");
  date.SetFromBoundary(B());
  EXPECT_EQ(date.FormatWHERECondition(), L"((DATEDIFF(dd,GETDATE(),tblStudy.CreationTime)<=0))");

  // The same boundary again is no change.
  date.SetToBoundary(B(B::Day, 0));
  // The previous FormatWHERECondition cleared the dirty flag, and an equal boundary does not set
  // it again.
  EXPECT_FALSE(date.IsDirty());

  // Both None: the composite leaves it out.
  date.SetToBoundary(B());
  // Enabled, so the composite leaves it out because its text is empty, not because it is disabled.
  date.SetEnabled(true);
  CDBCompositeConstraint composite(G(2));
  composite.AddConstraint(&date);
  EXPECT_EQ(composite.FormatWHERECondition(), L"");
}

// Rows by creation time relative to now: the conditions select what they say.
TEST(DateConstraint, RunsAgainstTheDatabase) {
  rz_test::SqlFixtureDb db;
  const COleDateTime now = COleDateTime::GetCurrentTime();
  // Rows are stamped this many days before now, in a text form the fixture database reads as a
  // date-time.
  auto stamp = [&](double daysAgo) {
    return rz::ToUtf8((now - COleDateTimeSpan(daysAgo)).Format(L"%Y-%m-%d %H:%M:%S"));
  };
  db.Exec("INSERT INTO tblStudy(StudyGUID, CreationTime) VALUES ('D0', '" + stamp(0) + "'), ('D3', '" +
          stamp(3) + "'), ('D10', '" + stamp(10) + "'), ('D40', '" + stamp(40) + "');");
  rz_test::Columns cols;
  CDateConstraint date(G(1), &cols.creationTime);
  date.SetFromBoundary(B(B::Day, -7));
  date.SetToBoundary(B(B::Day, 0));
  // From -7 to 0 days keeps the rows 0 and 3 days old; those 10 and 40 days old fall before the
  // From boundary.
  EXPECT_EQ(db.Rows(rz_test::SqlFixtureDb::SelectWhere(date.FormatWHERECondition())),
            (std::vector<std::wstring>{L"D0", L"D3"}));

  // Fixed dates 20 and 5 days back keep only the 10-day row: D3 is too recent and D40 too old.
  date.SetFromBoundary(B(now - COleDateTimeSpan(20), B::Date));
  date.SetToBoundary(B(now - COleDateTimeSpan(5), B::Date));
  EXPECT_EQ(db.Rows(rz_test::SqlFixtureDb::SelectWhere(date.FormatWHERECondition())),
            std::vector<std::wstring>{L"D10"});
}

TEST(DateBoundary, GetDateTimeCalendar) {
  struct Case {
    const char* name;
    B boundary;
    B::BoundarySide side;
    COleDateTime reference;
    COleDateTime expected;
  };
  // Months and years keep the day when the target month has it and otherwise clamp it (31 January
  // plus one month gives 28 February, or 29 in 2024 and 2000, but not in 2100). Week From goes to
  // the Monday and To to the Sunday of the reference week with the time kept, giving the same days
  // for counts 0 and 5. Fixed dates return their own value, and None returns the reference.
  const std::vector<Case> cases = {
      {"month back over the year",
       B(B::Month, -1),
       B::From,
       {2021, 1, 15, 8, 30, 0},
       {2020, 12, 15, 8, 30, 0}},
      {"month into a short February", B(B::Month, 1), B::To, {2021, 1, 31, 0, 0, 0}, {2021, 2, 28, 0, 0, 0}},
      {"month into a leap February", B(B::Month, 1), B::To, {2024, 1, 31, 0, 0, 0}, {2024, 2, 29, 0, 0, 0}},
      {"month to a 30-day month", B(B::Month, 3), B::To, {2021, 1, 31, 12, 0, 0}, {2021, 4, 30, 12, 0, 0}},
      {"month forward over the year", B(B::Month, 13), B::To, {2021, 12, 5, 0, 0, 0}, {2023, 1, 5, 0, 0, 0}},
      {"month back to December", B(B::Month, -12), B::To, {2021, 12, 5, 0, 0, 0}, {2020, 12, 5, 0, 0, 0}},
      {"2100 is no leap year", B(B::Month, 1), B::To, {2100, 1, 31, 0, 0, 0}, {2100, 2, 28, 0, 0, 0}},
      {"2000 is a leap year", B(B::Month, -11), B::To, {2000, 12, 30, 0, 0, 0}, {2000, 1, 30, 0, 0, 0}},
      {"year from 29 February", B(B::Year, 1), B::From, {2024, 2, 29, 6, 7, 8}, {2025, 2, 28, 6, 7, 8}},
      {"year to a leap year", B(B::Year, 4), B::From, {2024, 2, 29, 6, 7, 8}, {2028, 2, 29, 6, 7, 8}},
      {"year to a century", B(B::Year, 100), B::From, {2000, 2, 29, 0, 0, 0}, {2100, 2, 28, 0, 0, 0}},
      {"days", B(B::Day, -7), B::From, {2021, 3, 3, 10, 0, 0}, {2021, 2, 24, 10, 0, 0}},
      {"hours", B(B::Hour, 30), B::From, {2021, 3, 3, 10, 0, 0}, {2021, 3, 4, 16, 0, 0}},
      {"minutes", B(B::Minute, -90), B::From, {2021, 3, 3, 10, 0, 0}, {2021, 3, 3, 8, 30, 0}},
      {"seconds", B(B::Second, 61), B::From, {2021, 3, 3, 10, 0, 0}, {2021, 3, 3, 10, 1, 1}},
      {"a truncated count", Count(B::Day, -2.9), B::From, {2021, 3, 3, 0, 0, 0}, {2021, 3, 1, 0, 0, 0}},
      {"week from Wednesday", B(B::Week, 5), B::From, {2021, 1, 6, 13, 14, 15}, {2021, 1, 4, 13, 14, 15}},
      {"week to Wednesday", B(B::Week, 5), B::To, {2021, 1, 6, 13, 14, 15}, {2021, 1, 10, 13, 14, 15}},
      {"week from Monday", B(B::Week, 0), B::From, {2021, 1, 4, 1, 0, 0}, {2021, 1, 4, 1, 0, 0}},
      {"week to Monday", B(B::Week, 0), B::To, {2021, 1, 4, 1, 0, 0}, {2021, 1, 10, 1, 0, 0}},
      {"week from Sunday", B(B::Week, 0), B::From, {2021, 1, 10, 1, 0, 0}, {2021, 1, 4, 1, 0, 0}},
      {"week to Sunday", B(B::Week, 0), B::To, {2021, 1, 10, 1, 0, 0}, {2021, 1, 10, 1, 0, 0}},
      {"week to Saturday", B(B::Week, 0), B::To, {2021, 1, 9, 1, 0, 0}, {2021, 1, 10, 1, 0, 0}},
      {"a fixed date",
       B(COleDateTime(2020, 5, 6, 7, 8, 9), B::DateTime),
       B::To,
       {2021, 1, 1, 0, 0, 0},
       {2020, 5, 6, 7, 8, 9}},
      {"none", B(), B::To, {2021, 1, 1, 3, 0, 0}, {2021, 1, 1, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const COleDateTime result = c.boundary.GetDateTime(c.reference, c.side);
    // The status is checked first and stops the test, so an invalid result is not compared as
    // text.
    ASSERT_EQ(result.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(result.ToIsoString(), c.expected.ToIsoString());
  }
}

TEST(DateBoundary, GetDateTimeOffsetLimit) {
  // 3,615,897 days either way is the limit; more is invalid.
  const COleDateTime reference(2000, 1, 1, 0, 0, 0);
  // The hour case applies the same limit counted in hours.
  EXPECT_EQ(B(B::Day, 3615898).GetDateTime(reference, B::From).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(B(B::Day, -3615898).GetDateTime(reference, B::From).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(B(B::Hour, 24 * 3615898).GetDateTime(reference, B::From).GetStatus(), COleDateTime::invalid);
  // Within the limit but off the calendar: invalid as well.
  EXPECT_EQ(B(B::Day, 3615897).GetDateTime(reference, B::From).GetStatus(), COleDateTime::invalid);
  // 2,900,000 days after 2000 is still a valid calendar date.
  EXPECT_EQ(B(B::Day, 2900000).GetDateTime(reference, B::From).GetStatus(), COleDateTime::valid);
}

}  // namespace
