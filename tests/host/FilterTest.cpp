// The filter grammar: what each form parses to, which constraint (and so
// which WHERE text) it makes on the sample host's columns, and the messages
// of bad filters.
#include <gtest/gtest.h>

#include <string>

#include "apps/host/CommandLine.h"
#include "apps/host/Filter.h"
#include "apps/samplehost/SampleHost.h"
#include "platform/text/WString.h"

namespace rzhost {
namespace {

// Builds one filter on a fresh sample factory and pool, so no constraint carries over between
// cases. It checks that the built constraint came out enabled and returns its WHERE condition as
// UTF-8.
std::string Where(const std::string& filter) {
  samplehost::SampleListingFactory factory;
  ConstraintPool pool;
  IDBConstraint* constraint = BuildFilter(ParseFilter(filter), factory, pool);
  EXPECT_TRUE(constraint->GetEnabled()) << filter;
  return rz::ToUtf8(constraint->FormatWHERECondition());
}

// Returns the UsageError message of a filter refused by parsing or building, or "(accepted)" when
// both pass. Only UsageError is caught, so any other exception escapes and fails the calling test.
std::string Error(const std::string& filter) {
  try {
    samplehost::SampleListingFactory factory;
    ConstraintPool pool;
    BuildFilter(ParseFilter(filter), factory, pool);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "(accepted)";
}

// One list holding every value form: bare NULL becomes a Null item, but quoted 'NULL' stays the
// text NULL. A doubled quote inside quotes reads as one quote, so 'O''Brien' gives O'Brien. Quoted
// commas and a quoted '..' neither split the value nor make a range.
TEST(FilterParse, ValueListsRangesAndQuotes) {
  const ParsedFilter parsed =
      ParseFilter("LastName=Müller, 'Smith, John','NULL',NULL,'O''Brien',a..b,..5,'x..y'");
  EXPECT_EQ(parsed.kind, ParsedFilter::In);
  EXPECT_EQ(parsed.column, L"LastName");
  using I = FilterItem;
  // An absent range bound is std::nullopt, not an empty string, so '..5' differs from a range
  // whose lower bound is empty text.
  const std::vector<FilterItem> expected = {
      {I::Value, L"Müller", {}, {}},       {I::Value, L"Smith, John", {}, {}},
      {I::Value, L"NULL", {}, {}},         {I::Null, L"", {}, {}},
      {I::Value, L"O'Brien", {}, {}},      {I::Range, L"", L"a", L"b"},
      {I::Range, L"", std::nullopt, L"5"}, {I::Value, L"x..y", {}, {}},
  };
  EXPECT_EQ(parsed.items, expected);

  // '>=3' parses to the same one-sided range as '3..', with only the lower bound set.
  const ParsedFilter atLeast = ParseFilter("StudyGroup>=3");
  ASSERT_EQ(atLeast.items.size(), 1u);
  EXPECT_EQ(atLeast.items[0], (FilterItem{I::Range, L"", L"3", std::nullopt}));
}

TEST(FilterParse, DateBoundaries) {
  struct Case {
    const char* filter;
    CDateBoundary from, to;
  };
  // A time with no date lands on 1899-12-30, the zero day of COleDateTime, so the 14:00 case
  // expects that day.
  COleDateTime day(2021, 7, 3, 0, 0, 0), moment(2021, 7, 3, 8, 30, 0), two(1899, 12, 30, 14, 0, 0);
  // Relative boundaries keep unit and offset: last:7:day spans -7 to 0, next:2:weeks spans 0 to 2,
  // and this: or a bare -1:year puts one offset on both ends. A trailing '..' leaves 'to'
  // default-constructed, meaning open.
  const Case cases[] = {
      {"CreationTime@last:7:day", {CDateBoundary::Day, -7}, {CDateBoundary::Day, 0}},
      {"CreationTime@next:2:weeks", {CDateBoundary::Week, 0}, {CDateBoundary::Week, 2}},
      {"CreationTime@this:Month", {CDateBoundary::Month, 0}, {CDateBoundary::Month, 0}},
      {"CreationTime@-1:year", {CDateBoundary::Year, -1}, {CDateBoundary::Year, -1}},
      {"CreationTime@-30:minute..", {CDateBoundary::Minute, -30}, {}},
      {"CreationTime@2021-07-03", {day, CDateBoundary::Date}, {day, CDateBoundary::Date}},
      {"CreationTime@..2021-07-03T08:30", {}, {moment, CDateBoundary::DateTime}},
      {"CreationTime@14:00..", {two, CDateBoundary::Time}, {}},
  };
  for (const Case& c : cases) {
    const ParsedFilter parsed = ParseFilter(c.filter);
    EXPECT_EQ(parsed.kind, ParsedFilter::Dates) << c.filter;
    // The comparison is a plain bool, so the failure message prints the boundary's type and value
    // itself.
    EXPECT_TRUE(parsed.from == c.from)
        << c.filter << " from " << parsed.from.GetType() << " " << parsed.from.GetValue();
    EXPECT_TRUE(parsed.to == c.to) << c.filter << " to " << parsed.to.GetType() << " "
                                   << parsed.to.GetValue();
  }
}

TEST(FilterBuild, EachFormReachesItsConstraint) {
  struct Case {
    const char* filter;
    const char* where;
  };
  // The expected texts fix the exact brackets and spacing each constraint writes, so any change
  // there shows up here. A list holding both plain values and a range, as in 1,4.., joins its IN
  // part and its range part with a lowercase 'or'. The first:/last: forms pick one study per
  // PatientGUID by the MIN or MAX of the column, and the subquery is wrapped in __PVB__ and
  // __PVE__.
  const Case cases[] = {
      {"StudyGroup=1,2", "(( tblStudy.StudyGroup IN (1,2)))"},
      // NULL in an inclusive list: the list or the NULL test.
      {"StudyGroup=1,NULL", "((( tblStudy.StudyGroup IN (1)))) or ((tblStudy.StudyGroup IS NULL))"},
      {"Reviewer=NULL", "(tblStudy.Reviewer IS NULL)"},
      {"Reviewer!=NULL", "(tblStudy.Reviewer IS NOT NULL)"},
      // Excluding values keeps NULLs unless NULL is listed too.
      {"LastName!=O'Brien", "((NOT tblPatient.LastName IN (N'O''Brien')) OR tblPatient.LastName IS NULL)"},
      {"LastName!=a,NULL", "((NOT tblPatient.LastName IN (N'a')) AND tblPatient.LastName IS NOT NULL)"},
      {"Zip='01234'", "(( tblPatient.Zip IN (N'01234')))"},
      {"StudyGroup=1..3,5..",
       "(((tblStudy.StudyGroup>=1) AND (tblStudy.StudyGroup<=3)) OR (tblStudy.StudyGroup>=5))"},
      {"StudyGroup=1,4..", "((( tblStudy.StudyGroup IN (1)))) or (((tblStudy.StudyGroup>=4)))"},
      {"StudyGroup<=2", "((tblStudy.StudyGroup<=2))"},
      {"BirthDate>=1970-01-31", "((tblPatient.BirthDate>='1/31/1970 0:0:0'))"},
      {"LastName~O'B", "(tblPatient.LastName LIKE N'%O''B%')"},
      {"LastName~", "(tblPatient.LastName IS NULL OR tblPatient.LastName='')"},
      {"Diagnosis~epi,lepsy", "(CFTDiagnosis_FieldValue LIKE N'%epi,lepsy%')"},
      {"CreationTime@last:7:day",
       "((DATEDIFF(dd,GETDATE(),tblStudy.CreationTime)>=-7) AND "
       "(DATEDIFF(dd,GETDATE(),tblStudy.CreationTime)<=0))"},
      {"CreationTime@2021-01-01..2021-12-31",
       "(DATEDIFF(dd,tblStudy.CreationTime,'01/01/2021')<=0 AND "
       "DATEDIFF(dd,tblStudy.CreationTime,'12/31/2021')>=0)"},
      {"last:CreationTime",
       "__PVB__tblStudy.StudyGUID = (SELECT TOP 1 StudyGUID FROM tblStudy as tt\nWHERE tt.PatientGUID = "
       "tblStudy.PatientGUID AND tt.CreationTime =\n   (SELECT MAX(CreationTime) AS CreationTime FROM "
       "tblStudy AS kk\n"
       "    WHERE (kk.PatientGUID = tblStudy.PatientGUID)))\n__PVE__"},
      {"first:StudyGUID/PatientGUID",
       "__PVB__tblStudy.StudyGUID = (SELECT TOP 1 StudyGUID FROM tblStudy as tt\nWHERE tt.PatientGUID = "
       "tblStudy.PatientGUID AND tt.StudyGUID =\n   (SELECT MIN(StudyGUID) AS StudyGUID FROM tblStudy AS kk\n"
       "    WHERE (kk.PatientGUID = tblStudy.PatientGUID)))\n__PVE__"},
  };
  // Where builds each case on its own factory, so one case's constraints never reach the next.
  for (const Case& c : cases) EXPECT_EQ(Where(c.filter), c.where) << c.filter;
}

TEST(FilterBuild, BadFiltersSayWhatIsWrong) {
  struct Case {
    const char* filter;
    const char* message;
  };
  // Each expected text only has to occur within the message, so a message may say more. For
  // example, the unknown-column message goes on listing columns after StudyGUID, PatientGUID.
  const Case cases[] = {
      {"Surname=Smith", "unknown filter column 'Surname'; valid columns: StudyGUID, PatientGUID"},
      {"first:CreationTime/Nobody", "unknown filter column 'Nobody'"},
      {"=x", "expected COLUMN=..."},
      {"LastName", "expected COLUMN=..."},
      {"LastName<Smith", "expected COLUMN=..."},
      {"LastName=", "empty value in the list"},
      {"LastName=a,,b", "empty value in the list"},
      {"LastName='open", "a quoted value is not closed"},
      {"LastName='a'b", "expected ',' after a quoted value"},
      {"StudyGroup=..", "a range needs at least one bound"},
      {"StudyGroup!=1..3", "a range cannot be excluded"},
      {"StudyGroup>=1,2", "'>=' and '<=' take one value"},
      {"StudyGroup=one", "StudyGroup holds whole numbers, not 'one'"},
      {"BirthDate=yesterday", "BirthDate holds dates"},
      {"BirthDate=1970-02-30", "BirthDate holds dates"},
      {"CreationTime@", "expected a date boundary after '@'"},
      {"CreationTime@..", "a date range needs at least one boundary"},
      {"CreationTime@last:7", "expected last:N:UNIT"},
      {"CreationTime@last:-7:day", "expected last:N:UNIT"},
      {"CreationTime@this:fortnight", "expected this:UNIT"},
      {"CreationTime@x:day..", "a relative date needs a whole count"},
      {"CreationTime@2021-13-01", "cannot read the date boundary '2021-13-01'"},
      {"CreationTime@25:00", "cannot read the date boundary '25:00'"},
      {"LastName@last:7:day", "'@' filters need a date column; LastName holds no dates"},
      // A time of day on a date-time column would match nothing.
      {"CreationTime@14:00..16:00",
       "CreationTime holds dates with times: a time of day alone cannot bound it"},
      {"RecordTime@..16:00", "RecordTime holds dates with times"},
      {"first:LastName",
       "first:/last: work on StudyGUID, PatientGUID and CreationTime of the study; "
       "tblPatient.LastName is not one"},
      {"last:Duration", "tblStudy.Duration is not one"},
      {"last:CreationTime/Reviewer", "tblStudy.Reviewer is not one"},
      {"last:Diagnosis", "is not one"},
      {"first:", "expected first:COLUMN or first:COLUMN/GROUP"},
  };
  // The filter and the full message are printed, so a wording change shows what the code now says.
  for (const Case& c : cases) {
    const std::string error = Error(c.filter);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.filter << " gave: " << error;
  }
}

// A fraction of a second is rounded before the range check. 23:59:59.9999 and 23:59:59.6 round
// past the last second and are refused, while .4 rounds down and is taken.
TEST(FilterBuild, EveryFormTakesTheDatesTheColumnsHold) {
  // Before the first or past the last second the columns hold (also once
  // rounded to the second): refused by every form alike, before any SQL.
  for (const char* filter :
       {"BirthDate>=1500-01-01", "BirthDate<=1752-12-31 23:59:59", "BirthDate=1500-01-01",
        "BirthDate!=0500-01-01", "BirthDate=1500-01-01..1800-01-01", "BirthDate@1500-01-01",
        "BirthDate@..1752-12-31T23:59", "BirthDate<=9999-12-31 23:59:59.9999",
        "BirthDate@..9999-12-31T23:59:59.6"}) {
    // Error runs a second time only to build the failure message; a refused filter gives the same
    // text each time.
    EXPECT_NE(
        Error(filter).find("is outside the dates the database holds (1753-01-01 to 9999-12-31 23:59:59)"),
        std::string::npos)
        << filter << " gave: " << Error(filter);
  }
  // The first and the last second are taken by every form.
  const struct {
    const char* filter;
    const char* where;
  } cases[] = {
      {"BirthDate>=1753-01-01", "((tblPatient.BirthDate>='1/1/1753 0:0:0'))"},
      {"BirthDate@1753-01-01..", "(DATEDIFF(dd,tblPatient.BirthDate,'01/01/1753')<=0)"},
      {"BirthDate<=9999-12-31 23:59:59.4", "((tblPatient.BirthDate<='12/31/9999 23:59:59'))"},
      {"BirthDate@..9999-12-31T23:59:59", "(DATEDIFF(mi,tblPatient.BirthDate,'12/31/9999 23:59:59')>=0)"},
  };
  // '<=9999-12-31 23:59:59.4' is written as the whole second 23:59:59. The '@..' form with a time
  // compares in minutes (mi) rather than days (dd).
  for (const auto& c : cases) EXPECT_EQ(Where(c.filter), c.where) << c.filter;
}

}  // namespace
}  // namespace rzhost
