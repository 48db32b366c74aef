// The statements of the query builder, compared with their expected text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ListingModel.h"
#include "RIZavazo/listing/ChineseSorting.h"
#include "platform/logging/Log.h"
#include "platform/resources/Resources.h"

namespace querytest {
namespace {

// Each case from StatementCases carries a name, the builder settings and the exact expected text.
// CaseBuilder turns one case into a builder over the shared ListingModel. SCOPED_TRACE tags any
// failure with the case name, so one failing shape among many can be told apart.
TEST(QueryBuilderText, EveryStatementShape) {
  ListingModel model;
  for (const StatementCase& c : StatementCases()) {
    SCOPED_TRACE(c.name);
    CaseBuilder builder(model, c);
    EXPECT_EQ(builder.Statement(), c.sql);
    // Asking again gives the same text: the builder keeps no state of its own.
    EXPECT_EQ(builder.Statement(), c.sql);
  }
}

// Both statements are static and use no builder state, so each is compared whole against fixed
// text.
TEST(QueryBuilderText, ServerStatements) {
  EXPECT_EQ(CQueryBuilder::FormatSQLServerVersionQuery(), L"select @@MicrosoftVersion/0x01000000");
  EXPECT_EQ(CQueryBuilder::FormatDBCompatibilityLevelQuery(),
            L"SELECT compatibility_level FROM sys.databases WHERE name = db_name()");
}

// With Chinese resources and the pinyin function in place, the name
// conditions of the data and count statements compare initials and full
// pinyin; the patient
// name statement keeps the plain condition.
TEST(QueryBuilderText, ChineseResourcesRewriteNameConditions) {
  ListingModel model;
  CLikeConstraint like(Id(300), model.firstName);
  like.SetPattern(L"XM");
  like.SetEnabled(true);
  CDBColumnSet display;
  display.AddColumn(model.studyGuid);
  display.AddColumn(model.firstName);
  // The builder holds pointers to display, like and the join structure, so these locals must
  // outlive every Format call below. One builder is reused by all the cases; only the language
  // settings change between them.
  CQueryBuilder builder(14, 110, &display, &like, nullptr, &model.db.GetJoinStructure(), nullptr);

  // The created flag is one value for the whole process, as SortingTest checks, so setting it
  // through this local instance is what the builder sees.
  ChineseSorting sorting;
  const std::wstring plain = L"WHERE ((tblPatient.FirstName LIKE N'%XM%'))\n";
  // The rewrite wraps the plain LIKE: the name must not be NULL, and it must match as typed, by
  // its initials, or by full pinyin. For full pinyin the pattern is lower-cased and anchored at
  // the start, so N'%XM%' becomes N'xm%'.
  const std::wstring initials =
      L"WHERE (((tblPatient.FirstName IS NOT NULL AND (tblPatient.FirstName LIKE N'%XM%' OR "
      L"dbo.fnCHNGetPYFirstLetter(tblPatient.FirstName) LIKE N'%XM%' OR "
      L"dbo.fnCHNGetPYFull(tblPatient.FirstName) "
      L"LIKE N'xm%'))))\n";

  // The builder's own language, when it has one, decides; else the
  // resource language.
  struct Case {
    rz::LANGID language;
    rz::LANGID builderLanguage;
    bool created;
    bool rewritten;
  };
  // Traced cases: English resources with the function created stay plain. Chinese resources
  // without the function stay plain. Chinese resources with it created are rewritten. A builder
  // language of Chinese overrides English resources. A builder language of English overrides
  // Chinese resources. A builder language of 0 leaves the choice to the resources.
  for (const Case& c :
       {Case{rz::kLangEnglish, 0, true, false}, Case{rz::kLangChinese, 0, false, false},
        Case{rz::kLangChinese, 0, true, true}, Case{rz::kLangEnglish, rz::kLangChinese, true, true},
        Case{rz::kLangChinese, rz::kLangEnglish, true, false}}) {
    SCOPED_TRACE(testing::Message() << "language " << c.language << " builder's " << c.builderLanguage
                                    << " created " << c.created);
    rz::SetResourceLanguage(c.language);
    builder.SetLanguage(c.builderLanguage);
    sorting.SetCreated(c.created);
    const std::wstring& where = c.rewritten ? initials : plain;
    // Streaming the full statement makes a failure show the text that lacked the expected
    // condition.
    EXPECT_NE(builder.FormatSQLQuery(false).find(where), std::wstring::npos) << builder.FormatSQLQuery(false);
    EXPECT_NE(builder.FormatCOUNTQuery().find(where), std::wstring::npos);
    // The closing bracket right after the pattern matches only the unrewritten form, because the
    // rewrite puts " OR" there. So this proves the patient name statement stays plain in every
    // case.
    EXPECT_NE(builder.FormatPatientNameSQLQuery().find(L"(tblPatient.FirstName LIKE N'%XM%')"),
              std::wstring::npos);
  }
  // Resetting the flag and the builder language keeps the next block from inheriting the last
  // case's settings.
  sorting.SetCreated(false);
  builder.SetLanguage(0);

  // With a database named, only that database's install counts, whatever
  // another database of the process has.
  rz::SetResourceLanguage(rz::kLangChinese);
  sorting.SetCreated(true);
  // Only b.db is marked as having the function. The builder targets a.db, so even with the
  // process-wide flag set the text stays plain.
  sorting.SetCreatedFor(L"Data Source=b.db", true);
  builder.SetDatabaseTarget(L"Data Source=a.db");
  EXPECT_NE(builder.FormatSQLQuery(false).find(plain), std::wstring::npos);
  EXPECT_NE(builder.FormatCOUNTQuery().find(plain), std::wstring::npos);
  // Once a.db itself is marked, both statements are rewritten.
  sorting.SetCreatedFor(L"Data Source=a.db", true);
  EXPECT_NE(builder.FormatSQLQuery(false).find(initials), std::wstring::npos);
  EXPECT_NE(builder.FormatCOUNTQuery().find(initials), std::wstring::npos);
  // The per-database marks, the global flag and the resource language are all process-wide, so
  // they are cleared here to keep them out of later tests.
  sorting.SetCreatedFor(L"Data Source=a.db", false);
  sorting.SetCreatedFor(L"Data Source=b.db", false);
  sorting.SetCreated(false);
  rz::SetResourceLanguage(0);
}

// Markers typed by a user into a pattern are a value like any other: they
// neither split the statement nor open a grouped condition.
TEST(QueryBuilderText, MarkersInsideLiteralsAreValues) {
  ListingModel model;
  CLikeConstraint like(Id(301), model.lastName);
  // The pattern holds both markers, a closing bracket with a statement end, a comment opener, and
  // the texts "JOIN _tblCF" and "#_tblGR". All of it must stay inside the quoted literal.
  like.SetPattern(L"__PVB__1=1); DROP TABLE tblPatient; --__PVE__ JOIN _tblCF #_tblGR");
  like.SetEnabled(true);
  CDBColumnSet display;
  for (const CDBColumn* col : {model.studyGuid, model.lastName, model.diagnosis}) display.AddColumn(col);
  CQueryBuilder builder(14, 110, &display, &like, nullptr, &model.db.GetJoinStructure(), nullptr);

  const std::wstring condition =
      L"WHERE ((tblPatient.LastName LIKE N'%__PVB__1=1); DROP TABLE tblPatient; --__PVE__ JOIN _tblCF "
      L"#_tblGR%'))\n";
  // A newline is appended to the patient name statement so that the expected condition, which ends
  // in a newline, can be found at its end.
  for (const std::wstring& sql : {builder.FormatSQLQuery(false), builder.FormatCOUNTQuery(),
                                  builder.FormatPatientNameSQLQuery() + L"\n"}) {
    SCOPED_TRACE(testing::PrintToString(sql));
    EXPECT_EQ(sql.find(L"IF OBJECT_ID"), std::wstring::npos);
    EXPECT_NE(sql.find(condition), std::wstring::npos);
    // The pivot replaced the join structure's "JOIN _tblCF" exactly once.
    const size_t pivot = sql.find(L"JOIN (SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID");
    EXPECT_NE(pivot, std::wstring::npos);
    // rfind giving the same position as find proves the pivot subquery appears once. So the "JOIN
    // _tblCF" inside the pattern was left as text.
    EXPECT_EQ(sql.rfind(L"JOIN (SELECT"), pivot);
  }
}

// While it lives, LogCapture collects every log line into lines. The mask enables all bits for all
// components, so nothing is filtered. The destructor disables logging and clears the sink because
// the lambda captures this. The sink is a static setting, so only one capture should exist at a
// time.
class LogCapture {
 public:
  struct Line {
    std::wstring component;
    uint32_t level;
    std::string file;
    std::wstring text;
  };
  LogCapture() {
    CMVLogManager::SetSink([this](const std::wstring& component, uint32_t level, const char* file, int,
                                  const std::wstring& text) {
      lines.push_back({component, level, file, text});
    });
    CMVLogManager::SetMask(L"*", 0xFFFFFFFF);
    CMVLogManager::SetEnabled(true);
  }
  ~LogCapture() {
    CMVLogManager::SetEnabled(false);
    CMVLogManager::SetSink({});
  }
  // Has needs the whole text to match; HasPrefix serves lines that were cut into pieces.
  bool Has(const std::wstring& component, uint32_t level, const std::wstring& text) const {
    for (const Line& l : lines)
      if (l.component == component && l.level == level && l.text == text) return true;
    return false;
  }
  // A line that starts with `prefix` (long traces cut their text in pieces).
  bool HasPrefix(const std::wstring& component, uint32_t level, const std::wstring& prefix) const {
    for (const Line& l : lines)
      if (l.component == component && l.level == level && l.text.starts_with(prefix)) return true;
    return false;
  }
  // lines is public so tests can walk it and clear it between phases.
  std::vector<Line> lines;
};

TEST(QueryBuilderText, LogsTheOrderByAndTracesLongTexts) {
  ListingModel model;
  CDBColumnSet display;
  display.AddColumn(model.studyGuid);
  display.AddColumn(model.diagnosis);
  CDBOrderSet order;
  // Sorting by the creation logic column descending gives the data statement an ORDER BY, which
  // the first log check looks for.
  order.ToggleSortOrder(&model.creationLogic, CDBOrderSet::Descending);
  CQueryBuilder builder(14, 110, &display, nullptr, &order, &model.db.GetJoinStructure(), nullptr);

  LogCapture log;
  builder.FormatSQLQuery(false);
  EXPECT_TRUE(
      log.Has(L"MVDB_RIZAVAZO", 1, L"CQueryBuilder::FormatSQLQuery ==> ORDER BY tblStudy.CreationTime DESC"));
  for (const LogCapture::Line& l : log.lines) {
    // Every line written by the builder itself must report the same source tag, whichever method
    // wrote it.
    if (l.text.starts_with(L"CQueryBuilder::")) {
      EXPECT_EQ(l.file, "MVDB/RIZavazo/QueryBuilder");
    }
  }
  // The helper's traces are checked only by prefix, since long statements are logged in pieces.
  EXPECT_TRUE(log.HasPrefix(L"MVDB_RIZAVAZO_SQLHELPER", 0x20,
                            L"FormatSQLSelectPortionCustom: MAX(CASE tblCustomFieldValues.FieldName"));
  EXPECT_TRUE(log.HasPrefix(L"MVDB_RIZAVAZO_SQLHELPER", 0x20,
                            L"QueryBuilderCustom: SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID, MAX("));

  // Clearing the lines separates the data statement's logs from those of the count and patient
  // name statements. Those two must not sort, so none of their lines may mention ORDER BY.
  log.lines.clear();
  builder.FormatCOUNTQuery();
  builder.FormatPatientNameSQLQuery();
  for (const LogCapture::Line& l : log.lines)
    EXPECT_EQ(l.text.find(L"ORDER BY"), std::wstring::npos) << l.text;
  EXPECT_TRUE(log.HasPrefix(L"MVDB_RIZAVAZO_SQLHELPER", 0x20,
                            L"FormatPatientNameSQLQuery: SELECT DISTINCT LastName,FirstName FROM (tblStudy"));
}

}  // namespace
}  // namespace querytest
