#include "RIZavazo/listing/QueryBuilder.h"

#include <string_view>

#include "RIZavazo/constraints/DBConstraint.h"
#include "RIZavazo/listing/DBOrderSet.h"
#include "RIZavazo/listing/LanguagesSortingFactory.h"
#include "RIZavazo/schema/DBColumn.h"
#include "RIZavazo/schema/DBColumnSet.h"
#include "RIZavazo/schema/DBJoinStructure.h"
#include "RIZavazo/schema/SQLText.h"
#include "platform/logging/Log.h"
#include "platform/resources/Resources.h"
#include "platform/text/WString.h"

namespace {

CLogSite s_log(L"MVDB_RIZAVAZO", "MVDB/RIZavazo/QueryBuilder");

constexpr std::wstring_view kGroupBegin = L"__PVB__";
constexpr std::wstring_view kGroupEnd = L"__PVE__";
// Stands in for a grouped condition inside the statement that fills the
// temporary table: true for every row the rest of the filter keeps.
constexpr std::wstring_view kGroupReplacement = L"tblStudy.StudyGUID IS NOT NULL";
// Resource string that names its language in English.
constexpr unsigned kLanguageNameResource = 189;

// Rewrites of the library's own SQL structure (markers, the pivot alias, the
// temporary table) go through FindOutsideLiterals / ReplaceOutsideLiterals,
// so that a value typed by a user (a LIKE pattern) can never move or cut the
// statement's clauses.

// The first marker pair of `where`: the begin marker at *begin, the end
// marker (the first one after it) at *end. False when there is no pair.
bool FindGroupMarkers(std::wstring_view where, size_t* begin, size_t* end) {
  const size_t b = FindOutsideLiterals(where, kGroupBegin);
  if (b == std::wstring_view::npos) return false;
  const size_t e = FindOutsideLiterals(where, kGroupEnd, b + kGroupBegin.size());
  if (e == std::wstring_view::npos) return false;
  *begin = b;
  *end = e;
  return true;
}

// Replaces each marker pair, content included, by the replacement condition.
void ReplaceGroupedConditions(std::wstring& where) {
  size_t b = 0;
  size_t e = 0;
  while (FindGroupMarkers(where, &b, &e)) where.replace(b, e + kGroupEnd.size() - b, kGroupReplacement);
}

}  // namespace

// What every statement starts from.
struct CQueryBuilder::Prepared {
  CDBColumnSet needed;  // display, sort and constraint columns
  std::wstring from;    // F
  std::wstring where;   // W
};

CQueryBuilder::CQueryBuilder(int serverMajorVersion, int compatibilityLevel, CDBColumnSet* displayColumns,
                             IDBConstraint* constraint, CDBOrderSet* sortOrder,
                             CDBJoinStructure* joinStructure, const CDBColumn* countColumn)
    : m_displayColumns(displayColumns),
      m_constraint(constraint),
      m_sortOrder(sortOrder),
      m_joinStructure(joinStructure),
      m_countColumn(countColumn),
      m_serverMajorVersion(serverMajorVersion),
      m_compatibilityLevel(compatibilityLevel) {}

CQueryBuilder::~CQueryBuilder() = default;

std::wstring CQueryBuilder::FormatSQLServerVersionQuery() { return L"select @@MicrosoftVersion/0x01000000"; }

std::wstring CQueryBuilder::FormatDBCompatibilityLevelQuery() {
  return L"SELECT compatibility_level FROM sys.databases WHERE name = db_name()";
}

void CQueryBuilder::Prepare(Prepared& out) {
  if (m_displayColumns) out.needed.AddColumnSet(*m_displayColumns);
  if (m_sortOrder) out.needed.AddColumnSet(m_sortOrder->GetColumns());
  if (m_constraint) out.needed.AddColumnSet(m_constraint->GetColumns());

  // Wrapping the constraint in a composite leaves out a disabled top-level
  // constraint, as for any child.
  CDBCompositeConstraint composite{NMarvoCom::CGuid()};
  if (m_constraint) composite.AddConstraint(m_constraint);
  out.needed.AddColumnSet(composite.GetColumns());

  out.from = m_joinStructure->FormatSQLFromPortion(out.needed);
  out.where = composite.FormatWHERECondition();
}

std::wstring CQueryBuilder::FormatSQLQuery(bool count) {
  Prepared p;
  Prepare(p);
  const std::wstring select = m_displayColumns->FormatSQLSelectPortion();
  std::wstring where = p.where;

  const std::wstring language = rz::ResourceText(kLanguageNameResource, m_language);
  if (SortingMethod* method = CLanguagesSortingFactory::GetCurLanSortingMethod(language))
    where =
        m_hasDatabaseTarget ? method->AdaptCondition(where, m_databaseTarget) : method->AdaptCondition(where);

  // The first grouped condition is taken out of the WHERE text; it will
  // select from the rows that the rest of the filter keeps.
  std::wstring grouped;
  size_t b = 0;
  size_t e = 0;
  if (!where.empty() && FindGroupMarkers(where, &b, &e)) {
    const size_t contentStart = b + kGroupBegin.size();
    grouped = L"WHERE (" + where.substr(contentStart, e - contentStart) + L")";
    where = where.substr(0, b) + std::wstring(kGroupReplacement) + where.substr(e + kGroupEnd.size());
  }

  std::wstring sql;
  if (count && grouped.empty()) {
    if (m_countColumn)
      sql = rz::Format(L"SELECT COUNT(DISTINCT %s) FROM %s", m_countColumn->GetFullName(), p.from);
    else
      sql = rz::Format(L"SELECT COUNT(*) FROM %s", p.from);
    sql += L"\n";
  } else {
    sql = rz::Format(L"SELECT %s \nFROM %s\n", select, p.from);
  }

  if (!where.empty()) {
    ReplaceGroupedConditions(where);
    sql += L"WHERE " + where + L"\n";
  }

  const std::wstring custom = FormatSQLCustomFieldsQuery(p.needed);
  if (!custom.empty()) ReplaceOutsideLiterals(sql, L"JOIN _tblCF", L"JOIN (" + custom + L") _tblCF");

  if (!grouped.empty()) {
    // The count batch has a temporary table of its own, so that it never
    // meets the data batch's table on the same connection.
    const std::wstring table = count ? L"#_tblGRC" : L"#_tblGR";
    // Point the grouped condition at the temporary table, whose columns carry
    // the SELECT names of the study's fields.
    ReplaceOutsideLiterals(grouped, kGroupBegin, L"");
    ReplaceOutsideLiterals(grouped, kGroupEnd, L"");
    ReplaceOutsideLiterals(grouped, L" tblStudy ", L" " + table + L" ");
    ReplaceOutsideLiterals(grouped, L"tblStudy.", table + L".");
    ReplaceOutsideLiterals(grouped, L"StudyGUID", L"tblStudy_StudyGUID");
    ReplaceOutsideLiterals(grouped, L"PatientGUID", L"tblStudy_PatientGUID");
    ReplaceOutsideLiterals(grouped, L"CreationTime", L"tblStudy_CreationTime");

    sql = L"IF OBJECT_ID('TempDB.." + table + L"','U') IS NOT NULL DROP TABLE " + table +
          L"\nSELECT * INTO " + table + L" FROM (\n" + sql + L") _U\nSELECT " + (count ? L"COUNT(*)" : L"*") +
          L" FROM " + table + L"\n" + grouped;
  }

  // The count statement never sorts.
  if (count) return sql;

  if (m_sortOrder) {
    const bool isGrouped = !grouped.empty();
    const std::wstring order =
        m_sortOrder->FormatORDERCondition(isGrouped ? m_displayColumns : nullptr, isGrouped);
    if (!order.empty()) {
      RZ_LOG(s_log, 1, L"CQueryBuilder::FormatSQLQuery ==> ORDER BY %s", order);
      sql += L"ORDER BY " + order + L"\n";
    }
  }
  return sql;
}

std::wstring CQueryBuilder::FormatPatientNameSQLQuery() {
  Prepared p;
  Prepare(p);
  std::wstring sql = rz::Format(L"SELECT %s FROM %s", L"DISTINCT LastName,FirstName", p.from);
  if (!p.where.empty()) {
    std::wstring where = p.where;
    ReplaceGroupedConditions(where);
    sql += L" WHERE " + where;
  }
  const std::wstring custom = FormatSQLCustomFieldsQuery(p.needed);
  if (!custom.empty()) ReplaceOutsideLiterals(sql, L"JOIN _tblCF", L"JOIN (" + custom + L") _tblCF");
  rz::LongTrace(L"FormatPatientNameSQLQuery: " + sql);
  return sql;
}

std::wstring CQueryBuilder::FormatSQLSelectPortionCustom(const CDBColumnSet& columns) {
  std::wstring portion = columns.FormatSQLSelectCustomPortion(m_serverMajorVersion, m_compatibilityLevel);
  rz::LongTrace(L"FormatSQLSelectPortionCustom: " + portion);
  return portion;
}

std::wstring CQueryBuilder::FormatSQLCustomFieldsQuery(const CDBColumnSet& columns) {
  const std::wstring portion = FormatSQLSelectPortionCustom(columns);
  std::wstring query;
  if (!portion.empty()) {
    query = rz::Format(
        L"SELECT tblStudy.StudyGUID AS tblStudy_StudyGUID, %s FROM tblStudy JOIN tblCustomFieldValues ON "
        L"tblStudy.StudyGUID=tblCustomFieldValues.ParentID AND "
        L"tblStudy.SourceDB=tblCustomFieldValues.SourceDB "
        L"GROUP BY tblStudy.StudyGUID",
        portion);
  }
  rz::LongTrace(L"QueryBuilderCustom: " + query);
  return query;
}
