/*
 * Builds a small listing schema and a table of cases, each pairing a request to the query builder
 * with the exact SQL text expected and, where runnable, the rows it should return. ListingModel
 * registers columns in a CDBStruct under numbered ids and adds two left outer joins. CaseBuilder
 * turns a case's enums into a display set, constraints and a sort order, hands them to a
 * CQueryBuilder, and Statement picks the formatter by kind. The anonymous helpers assemble
 * expected texts from shared pieces, so the cases differ only where the builder's output does.
 * CaseBuilder keeps pointers into the model, which must outlive it.
 */
#include "ListingModel.h"

#include "tests/support/Ids.h"

namespace querytest {

// Maps small numbers to test GUIDs: columns use 1–30, logic columns 100–101 and constraints
// 200–204, so no two objects share an id.
NMarvoCom::CGuid Id(uint32_t n) { return rz_test::G(n); }

// Enabled at construction. The "disabled constraint adds no WHERE" case shows that a disabled
// constraint contributes no text.
TextConstraint::TextConstraint(NMarvoCom::CGuid id, std::wstring text)
    : ADBConstraintBase(id), m_text(std::move(text)) {
  SetEnabled(true);
}

// The member initializers run in declaration order: db comes first, so every AddColumn runs on a
// constructed struct, and the two logic columns come after the columns they take. Diagnosis and
// Tags are pivoted columns of the custom-field table under the aliases CFT1 and CFT2, and differ
// in their last argument.
ListingModel::ListingModel()
    : studyGuid(db.AddColumn(Id(1), L"tblStudy", L"StudyGUID")),
      studyPatient(db.AddColumn(Id(2), L"tblStudy", L"PatientGUID")),
      creationTime(db.AddColumn(Id(3), L"tblStudy", L"CreationTime")),
      studyName(db.AddColumn(Id(4), L"tblStudy", L"StudyName")),
      patientGuid(db.AddColumn(Id(10), L"tblPatient", L"PatientGUID")),
      lastName(db.AddColumn(Id(11), L"tblPatient", L"LastName")),
      firstName(db.AddColumn(Id(12), L"tblPatient", L"FirstName")),
      diagnosis(db.AddColumn(Id(20), L"CFT1", L"FieldValue", L"tblCustomFieldValues", L"Diagnosis", false)),
      tags(db.AddColumn(Id(21), L"CFT2", L"FieldValue", L"tblCustomFieldValues", L"Tags", true)),
      pivotKey(db.AddColumn(Id(30), L"_tblCF", L"tblStudy_StudyGUID")),
      creationLogic(Id(100), creationTime, nullptr),
      lastNameLogic(Id(101), lastName, nullptr) {
  // These joins give the texts of kJoinPatient and JoinPivot; the patient join ends up nested
  // inside the pivot join's parentheses.
  db.GetJoinStructure().AddJoin(studyPatient, patientGuid, LeftOuterJoin, L"");
  db.GetJoinStructure().AddJoin(studyGuid, pivotKey, LeftOuterJoin, L"");
}

namespace {

// The expected select lists of the Studies and CustomFields displays; each column is aliased as
// table_column.
const std::wstring kSelectStudies =
    L"tblStudy.StudyGUID AS tblStudy_StudyGUID,tblStudy.PatientGUID AS tblStudy_PatientGUID,"
    L"tblStudy.CreationTime AS tblStudy_CreationTime,tblPatient.LastName AS tblPatient_LastName";
const std::wstring kSelectCustom =
    L"tblStudy.StudyGUID AS tblStudy_StudyGUID,CFT1_FieldValue,CFT2_FieldValue";

// Ends with a closing parenthesis but has no opening one. kFromStudyPatient adds one "(", and the
// custom-field cases write "((" themselves because the pivot join wraps this one.
const std::wstring kJoinPatient =
    L"tblStudy LEFT OUTER JOIN tblPatient ON tblStudy.PatientGUID=tblPatient.PatientGUID)\n";
const std::wstring kFromStudyPatient = L"(" + kJoinPatient;

// The join to the pivot with `table` written where the join structure names _tblCF.
std::wstring JoinPivot(const std::wstring& table) {
  // Used by the case whose display includes the pivot key but no custom field, where _tblCF stays
  // a plain table name.
  return L" LEFT OUTER JOIN " + table + L" ON tblStudy.StudyGUID=_tblCF.tblStudy_StudyGUID)\n";
}

// Diagnosis comes from a grouped MAX(CASE …), one value per study, and Tags from one of two texts.
// The cases pair STRING_AGG with version 14 and level 110, and the SelectCustField62 call with
// 13/100 and 14/100. The doubled spaces are part of the expected text and must stay.
std::wstring Pivot(bool stringAgg) {
  const std::wstring tags =
      stringAgg ? L"(SELECT STRING_AGG(CONCAT('<CFT2_FieldValue>', FieldValue, '</CFT2_FieldValue>'), '') "
                  L"WITHIN GROUP(ORDER BY FieldValue ASC)  FROM tblCustomFieldValues p2  "
                  L"WHERE p2.ParentID = tblStudy.StudyGUID and FieldName = N'Tags') AS CFT2_FieldValue"
                : L"dbo.SelectCustField62(N'Tags', tblStudy.StudyGUID, 'CFT2_FieldValue') as CFT2_FieldValue";
  return L"(SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID, MAX(CASE tblCustomFieldValues.FieldName WHEN "
         L"N'Diagnosis' THEN tblCustomFieldValues.FieldValue END) AS CFT1_FieldValue," +
         tags +
         L" FROM tblStudy JOIN tblCustomFieldValues ON tblStudy.StudyGUID=tblCustomFieldValues.ParentID AND "
         L"tblStudy.SourceDB=tblCustomFieldValues.SourceDB GROUP BY tblStudy.StudyGUID) _tblCF";
}

// The grouped condition of the first study of each patient, pointed at `table`.
std::wstring FirstStudyOf(const std::wstring& t) {
  // Keeps, for each patient, the row whose GUID is the TOP 1 among that patient's rows at the
  // earliest creation time. The table name is a parameter because data and count statements use
  // #_tblGR and #_tblGRC.
  return L"WHERE (" + t + L".tblStudy_StudyGUID = (SELECT TOP 1 tblStudy_StudyGUID FROM " + t +
         L" as tt\nWHERE tt.tblStudy_PatientGUID = " + t +
         L".tblStudy_PatientGUID AND tt.tblStudy_CreationTime =\n   (SELECT MIN(tblStudy_CreationTime) AS "
         L"tblStudy_CreationTime FROM " +
         t + L" AS kk\n    WHERE (kk.tblStudy_PatientGUID = " + t + L".tblStudy_PatientGUID)))\n)";
}

std::wstring TempHead(const std::wstring& t) {
  // Drops a leftover temporary table of that name, then opens SELECT … INTO over a derived table.
  // The cases close it with ") _U".
  return L"IF OBJECT_ID('TempDB.." + t + L"','U') IS NOT NULL DROP TABLE " + t + L"\nSELECT * INTO " + t +
         L" FROM (\n";
}

// The FROM ends in "\n"; filtered and sorted cases append their WHERE or ORDER BY after it.
const std::wstring kDataStudies = L"SELECT " + kSelectStudies + L" \nFROM " + kFromStudyPatient + L"\n";
// In grouped cases, each min/max constraint writes only this non-null test into the inner select,
// while its real condition goes after the temporary table through FirstStudyOf.
const std::wstring kAllStudiesNotNull = L"WHERE (tblStudy.StudyGUID IS NOT NULL)\n";

}  // namespace

const std::vector<StatementCase>& StatementCases() {
  // Built once, on the first call. Fields follow StatementCase in order: name, display, filter,
  // sort, countColumn, version, level, kind, sql, runnable, rows, ordered. For example, the
  // distinct-patients case counts 3 patients for the 5 studies S1–S5. Only the filter-and-sort and
  // grouped-data cases set ordered, so their rows (S5, S4 and S5, S3, S1) are compared in
  // sequence. The unmatched-marker and pivot-key cases are not runnable and expect no rows. In the
  // two-pair case, both non-null tests are joined with "and", but only the first pair's grouped
  // condition appears.
  static const std::vector<StatementCase> cases = {
      {"plain data",
       Display::Studies,
       Filter::None,
       Sort::None,
       false,
       14,
       110,
       Kind::Data,
       kDataStudies,
       true,
       {L"S1", L"S2", L"S3", L"S4", L"S5"},
       false},
      {"plain count",
       Display::Studies,
       Filter::None,
       Sort::None,
       false,
       14,
       110,
       Kind::Count,
       L"SELECT COUNT(*) FROM " + kFromStudyPatient + L"\n",
       true,
       {L"5"},
       false},
      {"count column counts distinct patients",
       Display::Studies,
       Filter::None,
       Sort::None,
       true,
       14,
       110,
       Kind::Count,
       L"SELECT COUNT(DISTINCT tblStudy.PatientGUID) FROM " + kFromStudyPatient + L"\n",
       true,
       {L"3"},
       false},
      {"filter and sort",
       Display::Studies,
       Filter::LikeSmith,
       Sort::ByCreation,
       false,
       14,
       110,
       Kind::Data,
       kDataStudies + L"WHERE ((tblPatient.LastName LIKE N'%Smith%'))\nORDER BY tblStudy.CreationTime ASC\n",
       true,
       {L"S5", L"S4"},
       true},
      {"filtered count never sorts",
       Display::Studies,
       Filter::LikeSmith,
       Sort::ByCreation,
       false,
       14,
       110,
       Kind::Count,
       L"SELECT COUNT(*) FROM " + kFromStudyPatient + L"\nWHERE ((tblPatient.LastName LIKE N'%Smith%'))\n",
       true,
       {L"2"},
       false},
      {"disabled constraint adds no WHERE",
       Display::Studies,
       Filter::LikeSmithDisabled,
       Sort::None,
       false,
       14,
       110,
       Kind::Data,
       kDataStudies,
       true,
       {L"S1", L"S2", L"S3", L"S4", L"S5"},
       false},
      {"sort column joins its table",
       Display::CustomFields,
       Filter::None,
       Sort::ByLastName,
       false,
       14,
       110,
       Kind::Data,
       L"SELECT " + kSelectCustom + L" \nFROM ((" + kJoinPatient + L" LEFT OUTER JOIN " + Pivot(true) +
           L" ON tblStudy.StudyGUID=_tblCF.tblStudy_StudyGUID)\n\nORDER BY tblPatient.LastName ASC\n",
       true,
       {L"S1", L"S2", L"S3", L"S4", L"S5"},
       false},
      {"grouped data",
       Display::Studies,
       Filter::FirstStudy,
       Sort::ByCreation,
       false,
       14,
       110,
       Kind::Data,
       TempHead(L"#_tblGR") + kDataStudies + kAllStudiesNotNull + L") _U\nSELECT * FROM #_tblGR\n" +
           FirstStudyOf(L"#_tblGR") + L"ORDER BY tblStudy_CreationTime ASC\n",
       true,
       {L"S5", L"S3", L"S1"},
       true},
      {"grouped count uses its own table",
       Display::Studies,
       Filter::FirstStudy,
       Sort::ByCreation,
       false,
       14,
       110,
       Kind::Count,
       TempHead(L"#_tblGRC") + kDataStudies + kAllStudiesNotNull + L") _U\nSELECT COUNT(*) FROM #_tblGRC\n" +
           FirstStudyOf(L"#_tblGRC"),
       true,
       {L"3"},
       false},
      {"two marker pairs keep the first as grouped condition",
       Display::Studies,
       Filter::FirstAndLastStudy,
       Sort::None,
       false,
       14,
       110,
       Kind::Data,
       TempHead(L"#_tblGR") + kDataStudies +
           L"WHERE ((tblStudy.StudyGUID IS NOT NULL) and (tblStudy.StudyGUID IS NOT NULL))\n" +
           L") _U\nSELECT * FROM #_tblGR\n" + FirstStudyOf(L"#_tblGR"),
       true,
       {L"S1", L"S3", L"S5"},
       false},
      {"unmatched marker stays and uses no temporary table",
       Display::Studies,
       Filter::UnmatchedMarker,
       Sort::None,
       false,
       14,
       110,
       Kind::Data,
       kDataStudies + L"WHERE (__PVB__tblStudy.StudyGUID IS NULL)\n",
       false,
       {},
       false},
      {"no custom field leaves the pivot join as written",
       Display::StudiesAndPivotKey,
       Filter::None,
       Sort::None,
       false,
       14,
       110,
       Kind::Data,
       L"SELECT " + kSelectStudies + L",_tblCF.tblStudy_StudyGUID AS _tblCF_tblStudy_StudyGUID \nFROM ((" +
           kJoinPatient + JoinPivot(L"_tblCF") + L"\n",
       false,
       {},
       false},
      {"custom fields on 14/110 use STRING_AGG",
       Display::CustomFields,
       Filter::None,
       Sort::None,
       false,
       14,
       110,
       Kind::Data,
       L"SELECT " + kSelectCustom + L" \nFROM (tblStudy LEFT OUTER JOIN " + Pivot(true) +
           L" ON tblStudy.StudyGUID=_tblCF.tblStudy_StudyGUID)\n\n",
       true,
       {L"S1", L"S2", L"S3", L"S4", L"S5"},
       false},
      {"custom fields on 13/100 call SelectCustField62",
       Display::CustomFields,
       Filter::None,
       Sort::None,
       false,
       13,
       100,
       Kind::Data,
       L"SELECT " + kSelectCustom + L" \nFROM (tblStudy LEFT OUTER JOIN " + Pivot(false) +
           L" ON tblStudy.StudyGUID=_tblCF.tblStudy_StudyGUID)\n\n",
       true,
       {L"S1", L"S2", L"S3", L"S4", L"S5"},
       false},
      {"custom fields on 14/100 call SelectCustField62",
       Display::CustomFields,
       Filter::None,
       Sort::None,
       false,
       14,
       100,
       Kind::Count,
       L"SELECT COUNT(*) FROM (tblStudy LEFT OUTER JOIN " + Pivot(false) +
           L" ON tblStudy.StudyGUID=_tblCF.tblStudy_StudyGUID)\n\n",
       true,
       {L"5"},
       false},
      {"patient names drop the grouped condition and the sort",
       Display::Studies,
       Filter::FirstStudy,
       Sort::ByCreation,
       false,
       14,
       110,
       Kind::PatientNames,
       L"SELECT DISTINCT LastName,FirstName FROM " + kFromStudyPatient +
           L" WHERE (tblStudy.StudyGUID IS NOT NULL)",
       true,
       {L"M\u00FCller|Anna", L"Smith|John", L"\u738B|\u5C0F\u660E"},
       false},
      {"patient names with custom fields",
       Display::CustomFields,
       Filter::LikeSmith,
       Sort::None,
       false,
       14,
       110,
       Kind::PatientNames,
       L"SELECT DISTINCT LastName,FirstName FROM ((" + kJoinPatient + L" LEFT OUTER JOIN " + Pivot(true) +
           L" ON tblStudy.StudyGUID=_tblCF.tblStudy_StudyGUID)\n WHERE ((tblPatient.LastName LIKE "
           L"N'%Smith%'))",
       true,
       {L"Smith|John"},
       false},
      {"patient names without display columns",
       Display::NoDisplay,
       Filter::LikeSmith,
       Sort::None,
       false,
       14,
       110,
       Kind::PatientNames,
       L"SELECT DISTINCT LastName,FirstName FROM tblPatient WHERE ((tblPatient.LastName LIKE N'%Smith%'))",
       true,
       {L"Smith|John"},
       false},
  };
  return cases;
}

CaseBuilder::CaseBuilder(ListingModel& m, const StatementCase& c) : m_kind(c.kind) {
  // StudiesAndPivotKey adds the pivot key after the four study columns, so its alias ends the
  // select list.
  switch (c.display) {
    case Display::Studies:
    case Display::StudiesAndPivotKey:
      for (const CDBColumn* col : {m.studyGuid, m.studyPatient, m.creationTime, m.lastName})
        m_display.AddColumn(col);
      if (c.display == Display::StudiesAndPivotKey) m_display.AddColumn(m.pivotKey);
      break;
    case Display::CustomFields:
      for (const CDBColumn* col : {m.studyGuid, m.diagnosis, m.tags}) m_display.AddColumn(col);
      break;
    case Display::NoDisplay:
      break;
  }

  // Always id 200 on LastName with the pattern Smith, which gives the expected LIKE N'%Smith%'.
  // Only its enabled flag varies.
  auto like = [&](bool enabled) {
    auto k = std::make_unique<CLikeConstraint>(Id(200), m.lastName);
    k->SetPattern(L"Smith");
    k->SetEnabled(enabled);
    return k;
  };
  // Constrains CreationTime per patient (studyPatient); min true picks the first study and false
  // the last.
  auto minMax = [&](uint32_t id, bool min) {
    auto k = std::make_unique<CMinMaxConstraint>(Id(id), m.creationTime, m.studyPatient, min, true);
    k->SetEnabled(true);
    return k;
  };
  switch (c.filter) {
    case Filter::None:
      break;
    case Filter::LikeSmith:
    case Filter::LikeSmithDisabled:
      m_constraints.push_back(like(c.filter == Filter::LikeSmith));
      break;
    case Filter::FirstStudy:
      m_constraints.push_back(minMax(201, true));
      break;
    // The composite (id 203) holds raw pointers to the two min/max constraints that m_constraints
    // owns. Moving unique_ptrs when the vector grows keeps those objects in place. The composite
    // is pushed last, so it becomes the filter.
    case Filter::FirstAndLastStudy: {
      auto both = std::make_unique<CDBCompositeConstraint>(Id(203));
      m_constraints.push_back(minMax(201, true));
      both->AddConstraint(m_constraints.back().get());
      m_constraints.push_back(minMax(202, false));
      both->AddConstraint(m_constraints.back().get());
      m_constraints.push_back(std::move(both));
      break;
    }
    case Filter::UnmatchedMarker:
      m_constraints.push_back(
          std::make_unique<TextConstraint>(Id(204), L"__PVB__tblStudy.StudyGUID IS NULL"));
      break;
  }
  // The filter is the last constraint pushed, or stays null for Filter::None. LikeSmithDisabled
  // still sets it, disabled.
  if (!m_constraints.empty()) m_filter = m_constraints.back().get();

  // At most one sort applies. With Sort::None the order set stays empty, and the builder gets null
  // instead of it.
  if (c.sort == Sort::ByCreation) m_order.ToggleSortOrder(&m.creationLogic, CDBOrderSet::Ascending);
  if (c.sort == Sort::ByLastName) m_order.ToggleSortOrder(&m.lastNameLogic, CDBOrderSet::Ascending);

  // The display is null for NoDisplay, which the case table expects to read names from tblPatient
  // alone. The count column is passed only when countColumn is set, which yields COUNT(DISTINCT
  // tblStudy.PatientGUID).
  m_builder = std::make_unique<CQueryBuilder>(
      c.version, c.level, c.display == Display::NoDisplay ? nullptr : &m_display, m_filter,
      c.sort == Sort::None ? nullptr : &m_order, &m.db.GetJoinStructure(),
      c.countColumn ? m.studyPatient : nullptr);
}

std::wstring CaseBuilder::Statement() {
  // Data asks FormatSQLQuery with false. The return after the switch is reached only for a Kind
  // value outside the enum.
  switch (m_kind) {
    case Kind::Data:
      return m_builder->FormatSQLQuery(false);
    case Kind::Count:
      return m_builder->FormatCOUNTQuery();
    case Kind::PatientNames:
      return m_builder->FormatPatientNameSQLQuery();
  }
  return {};
}

}  // namespace querytest
