// The join structure's FROM clause.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "RIZavazo/schema/DBJoinStructure.h"
#include "RIZavazo/schema/DBStruct.h"
#include "platform/logging/Log.h"
#include "tests/schema/SqlFixture.h"
#include "tests/support/Ids.h"

using NMarvoCom::CGuid;

namespace {

using rz_test::G;

// Collects the lines written on MVDB_RIZAVAZO while it lives.
class TraceCapture {
 public:
  // Keeps only this component's lines, opens every mask bit for it and enables logging. The
  // destructor disables logging before clearing the sink, so the lambda capturing this cannot run
  // after the capture is gone.
  TraceCapture() {
    CMVLogManager::SetSink([this](const std::wstring& component, uint32_t level, const char* file, int,
                                  const std::wstring& text) {
      if (component == L"MVDB_RIZAVAZO") lines.push_back({level, file, text});
    });
    CMVLogManager::SetMask(L"MVDB_RIZAVAZO", 0xFFFFFFFFu);
    CMVLogManager::SetEnabled(true);
  }
  ~TraceCapture() {
    CMVLogManager::SetEnabled(false);
    CMVLogManager::SetSink({});
  }
  struct Line {
    uint32_t level;
    std::string file;
    std::wstring text;
  };
  std::vector<Line> lines;
};

// The sample structure: studies, patients under two aliases, a custom field
// table and the custom-field pivot.
class JoinTest : public ::testing::Test {
 protected:
  CDBStruct s;  // first: the columns below are made in it
  const CDBColumn* studyGuid = s.AddColumn(G(1), L"tblStudy", L"StudyGUID");
  const CDBColumn* studyPatient = s.AddColumn(G(2), L"tblStudy", L"PatientGUID");
  const CDBColumn* patientGuid = s.AddColumn(G(3), L"tblPatient", L"PatientGUID");
  const CDBColumn* patientName = s.AddColumn(G(4), L"tblPatient", L"LastName");
  // The fourth argument is the real table, so P is an alias of tblPatient.
  const CDBColumn* pGuid = s.AddColumn(G(5), L"P", L"PatientGUID", L"tblPatient");
  const CDBColumn* pCity = s.AddColumn(G(6), L"P", L"City", L"tblPatient");
  const CDBColumn* pivotParent = s.AddColumn(G(7), L"_tblCF", L"ParentID");
  // cft1 is in lower case, yet fast joins still treat it as a custom-field table; "Note" is its
  // custom field name.
  const CDBColumn* cfValue = s.AddColumn(G(8), L"cft1", L"Value", L"tblCustomFieldValues", L"Note");
  const CDBColumn* studyName = s.AddColumn(G(9), L"tblStudy", L"StudyName");
  // CFTX is a second alias of tblCustomFieldValues and serves as a join target below.
  const CDBColumn* cfParent = s.AddColumn(G(10), L"CFTX", L"ParentID", L"tblCustomFieldValues");

  // The FROM texts below do not depend on the order the columns are given in, as the cache test
  // shows.
  static CDBColumnSet Set(std::initializer_list<const CDBColumn*> columns) {
    CDBColumnSet set;
    for (const CDBColumn* c : columns) set.AddColumn(c);
    return set;
  }
};

TEST_F(JoinTest, FromClauseShapes) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const CDBColumn*, const CDBColumn*, JoinType, std::wstring>> joins;
    std::vector<const CDBColumn*> columns;
    std::wstring expected;
  };
  // Each join wraps the text so far in parentheses and appends keyword, table (with AS for an
  // alias), ON left=right, any extra condition and a newline. Tables no join reaches follow as a
  // comma list, and a join with a table outside the set is dropped.
  const std::vector<Case> cases = {
      {"no joins: the comma list", {}, {studyName}, L"tblStudy"},
      {"no joins, aliased table", {}, {studyName, pCity}, L"tblPatient AS P,tblStudy"},
      {"the example",
       {{studyPatient, patientGuid, LeftOuterJoin, L""}},
       {studyName, patientName},
       L"(tblStudy LEFT OUTER JOIN tblPatient ON tblStudy.PatientGUID=tblPatient.PatientGUID)\n"},
      {"aliased second table and an additional condition",
       {{studyPatient, pGuid, InnerJoin, L"P.City IS NOT NULL"}},
       {studyName, pCity},
       L"(tblStudy JOIN tblPatient AS P ON tblStudy.PatientGUID=P.PatientGUID AND P.City IS NOT NULL)\n"},
      {"type outside 0..3: empty keyword",
       {{studyPatient, patientGuid, static_cast<JoinType>(7), L""}},
       {studyName, patientName},
       L"(tblStudy  tblPatient ON tblStudy.PatientGUID=tblPatient.PatientGUID)\n"},
      {"a join with one table absent is dropped",
       {{studyPatient, patientGuid, LeftOuterJoin, L""}},
       {studyName, pCity},
       L"tblPatient AS P,tblStudy"},
      {"three chained joins",
       {{studyPatient, patientGuid, RightOuterJoin, L""},
        {patientGuid, pGuid, FullOuterJoin, L""},
        {pGuid, cfParent, LeftOuterJoin, L""}},
       {studyName, patientName, pCity, cfParent},
       L"(((tblStudy RIGHT OUTER JOIN tblPatient ON tblStudy.PatientGUID=tblPatient.PatientGUID)\n"
       L" FULL OUTER JOIN tblPatient AS P ON tblPatient.PatientGUID=P.PatientGUID)\n"
       L" LEFT OUTER JOIN tblCustomFieldValues AS CFTX ON P.PatientGUID=CFTX.ParentID)\n"},
      {"a join whose first table is never reached: its tables follow as a list",
       {{studyPatient, patientGuid, LeftOuterJoin, L""}, {pGuid, cfParent, LeftOuterJoin, L""}},
       {studyName, patientName, pCity, cfParent},
       L"(tblStudy LEFT OUTER JOIN tblPatient ON tblStudy.PatientGUID=tblPatient.PatientGUID)\n"
       L",tblCustomFieldValues AS CFTX,tblPatient AS P"},
  };
  rz_test::SqlFixtureDb db;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDBJoinStructure joins;
    // Fast joins off, so custom-field tables appear like any other table.
    joins.SetFastJoins(false);
    for (const auto& [a, b, type, extra] : c.joins) joins.AddJoin(a, b, type, extra);
    CDBColumnSet set;
    for (const CDBColumn* col : c.columns) set.AddColumn(col);
    const std::wstring from = joins.FormatSQLFromPortion(set);
    EXPECT_EQ(from, c.expected);
    // A type past FullOuterJoin leaves no keyword, so that text is not sent to Prepare.
    if (c.joins.empty() || std::get<2>(c.joins[0]) <= FullOuterJoin) {
      // Prepare returns an empty string when the text parses, so any other value is the parser's
      // message.
      EXPECT_EQ(db.Prepare(L"SELECT 1 FROM " + from), "");
    }
  }
}

TEST_F(JoinTest, FastJoinsDropCustomFieldTablesAndKeepThePivot) {
  // This structure is used with fast joins in their initial state, which the output shows to be
  // on.
  CDBJoinStructure& joins = s.GetJoinStructure();
  joins.AddJoin(studyPatient, patientGuid, LeftOuterJoin, L"");
  joins.AddJoin(studyGuid, pivotParent, LeftOuterJoin, L"");
  joins.AddJoin(studyGuid, cfParent, LeftOuterJoin, L"");
  // With fast joins the custom-field table is left out of FROM, and the _tblCF pivot join takes
  // its place.
  const CDBColumnSet set = Set({studyName, patientName, cfValue});  // alias "cft1": any case of CFT

  // The CFTX join is gone; the pivot stays because the set holds a custom-field column.
  EXPECT_EQ(joins.FormatSQLFromPortion(set),
            L"((tblStudy LEFT OUTER JOIN tblPatient ON tblStudy.PatientGUID=tblPatient.PatientGUID)\n"
            L" LEFT OUTER JOIN _tblCF ON tblStudy.StudyGUID=_tblCF.ParentID)\n");

  // Without custom-field tables the pivot join is not needed.
  EXPECT_EQ(joins.FormatSQLFromPortion(Set({studyName, patientName})),
            L"(tblStudy LEFT OUTER JOIN tblPatient ON tblStudy.PatientGUID=tblPatient.PatientGUID)\n");

  // Without fast joins a CFT table is a table like any other.
  CDBJoinStructure plain;
  plain.SetFastJoins(false);
  plain.AddJoin(studyPatient, patientGuid, LeftOuterJoin, L"");
  plain.AddJoin(studyGuid, pivotParent, LeftOuterJoin, L"");
  plain.AddJoin(studyGuid, cfParent, LeftOuterJoin, L"");
  // With fast joins off, the pivot join is dropped because _tblCF is not in the set, and CFTX is
  // joined like any table.
  EXPECT_EQ(plain.FormatSQLFromPortion(Set({studyName, patientName, cfParent})),
            L"((tblStudy LEFT OUTER JOIN tblPatient ON tblStudy.PatientGUID=tblPatient.PatientGUID)\n"
            L" LEFT OUTER JOIN tblCustomFieldValues AS CFTX ON tblStudy.StudyGUID=CFTX.ParentID)\n");

  rz_test::SqlFixtureDb db;
  // The pivot text must prepare against the fixture's _tblCF table.
  EXPECT_EQ(db.Prepare(L"SELECT 1 FROM " + joins.FormatSQLFromPortion(set)), "");
}

TEST_F(JoinTest, CacheAndTraceLines) {
  TraceCapture trace;
  CDBJoinStructure& joins = s.GetJoinStructure();
  joins.AddJoin(studyPatient, patientGuid, LeftOuterJoin, L"");
  // P is not in the column set, so this join is eliminated and traced.
  joins.AddJoin(studyPatient, pGuid, LeftOuterJoin, L"");
  const CDBColumnSet set = Set({studyName, patientName});
  const std::wstring first = joins.FormatSQLFromPortion(set);

  // An alias-map dump between begin and end lines, one line per table of the set, then one line
  // per eliminated join.
  const std::vector<std::wstring> expected = {
      L"CDBJoinStructure::FormatSQLFromPortion - TableAliasesMap===== begin",
      L"CDBJoinStructure::FormatSQLFromPortion - map[tblPatient] tblPatient",
      L"CDBJoinStructure::FormatSQLFromPortion - map[tblStudy] tblStudy",
      L"CDBJoinStructure::FormatSQLFromPortion - TableAliasesMap===== end",
      L"CDBJoinStructure::FormatSQLFromPortion eliminate join tblStudy.PatientGUID <-> P.PatientGUID",
  };
  std::vector<std::wstring> texts;
  for (const auto& line : trace.lines) {
    texts.push_back(line.text);
    // Every line has level 1 and the same file tag.
    EXPECT_EQ(line.level, 1u);
    EXPECT_EQ(line.file, "MVDB/RIZavazo/DBJoinStructure");
  }
  EXPECT_EQ(texts, expected);

  // Same alias map: cached, no trace. Another map: computed.
  trace.lines.clear();
  // Same columns in another order give the same alias map, so the cached text returns with no
  // trace.
  EXPECT_EQ(joins.FormatSQLFromPortion(Set({patientName, studyName})), first);
  EXPECT_TRUE(trace.lines.empty());

  // Setting the flag it already has, or removing a column no join uses,
  // keeps the cache.
  joins.SetFastJoins(true);
  // studyName is in no join, so removing it keeps the cache even though it is in the set.
  joins.HandleColumnRemoval(studyName);
  EXPECT_EQ(joins.FormatSQLFromPortion(set), first);
  EXPECT_TRUE(trace.lines.empty());

  // AddJoin, a change of the flag and the removal of a join empty it, so
  // that no stale text comes back.
  joins.AddJoin(pGuid, pCity, InnerJoin, L"");
  EXPECT_EQ(joins.FormatSQLFromPortion(set), first);
  EXPECT_FALSE(trace.lines.empty());

  const CDBColumnSet custom = Set({studyName, cfParent});
  const std::wstring fast = joins.FormatSQLFromPortion(custom);
  // Fast joins drop the CFTX table, leaving tblStudy alone.
  EXPECT_EQ(fast, L"tblStudy");
  joins.SetFastJoins(false);
  // Clearing the flag both empties the cache and brings the table back as a list entry.
  EXPECT_EQ(joins.FormatSQLFromPortion(custom), L"tblCustomFieldValues AS CFTX,tblStudy");

  // Only the join on patientGuid goes; the two left need P, which the set lacks, so both tables
  // fall back to the list.
  joins.HandleColumnRemoval(patientGuid);
  EXPECT_EQ(joins.FormatSQLFromPortion(set), L"tblPatient,tblStudy");
}

TEST_F(JoinTest, HandleColumnRemovalKeepsOrderOfTheRest) {
  CDBJoinStructure& joins = s.GetJoinStructure();
  joins.AddJoin(studyPatient, patientGuid, LeftOuterJoin, L"");
  joins.AddJoin(studyGuid, pivotParent, LeftOuterJoin, L"");
  joins.AddJoin(pGuid, patientGuid, LeftOuterJoin, L"");
  joins.AddJoin(studyPatient, pGuid, InnerJoin, L"");
  // Joins one and three use patientGuid and go; two and four stay in their original order.
  joins.HandleColumnRemoval(patientGuid);
  ASSERT_EQ(joins.GetJoins().size(), 2u);
  EXPECT_EQ(joins.GetJoins()[0].Column2(), pivotParent);
  EXPECT_EQ(joins.GetJoins()[1].Column2(), pGuid);
  // The remaining joins keep distinct ids.
  EXPECT_NE(joins.GetJoins()[0].GetId(), joins.GetJoins()[1].GetId());
}

}  // namespace
