/*
 * Builds every SQL text piece of a column once, at construction: its qualified name, its result
 * name alias_field and its SELECT portion. For a custom field it also builds the pivot
 * expressions, and its full name and SELECT portion become the bare result name.
 * GetSELECTCustomPortion later chooses between the STRING_AGG subquery and the function-call form
 * by server version.
 */
#include "RIZavazo/schema/DBColumn.h"

#include "RIZavazo/schema/SQLText.h"
#include "platform/text/WString.h"

CDBColumn::CDBColumn(NMarvoCom::CGuid id, std::wstring aliasTableName, std::wstring fieldName,
                     std::wstring realTableName, std::wstring customName, bool multiValue)
    : m_id(id),
      m_fieldName(std::move(fieldName)),
      m_aliasTableName(std::move(aliasTableName)),
      m_realTableName(std::move(realTableName)),
      m_customName(std::move(customName)) {
  if (m_realTableName.empty()) m_realTableName = m_aliasTableName;
  m_fullName = rz::Format(L"%s.%s", m_aliasTableName, m_fieldName);
  // Example: alias tblStudy and field StudyDate give full name tblStudy.StudyDate, select name
  // tblStudy_StudyDate and portion tblStudy.StudyDate AS tblStudy_StudyDate.
  m_selectName = rz::Format(L"%s_%s", m_aliasTableName, m_fieldName);
  m_selectPortion = rz::Format(L"%s AS %s", m_fullName, m_selectName);

  if (!m_customName.empty()) {
    // The custom name is host data that ends up inside N'...' literals.
    const std::wstring n = EscapeSQLQuotes(m_customName);
    const std::wstring& r = m_realTableName;
    const std::wstring& f = m_fieldName;
    const std::wstring& s = m_selectName;
    if (!multiValue) {
      m_selectCustomPortion =
          rz::Format(L"MAX(CASE %s.FieldName WHEN N'%s' THEN %s.%s END) AS %s", r, n, r, f, s);
    } else {
      m_selectCustomPortion = rz::Format(
          L"(SELECT STRING_AGG(CONCAT('<%s>', %s, '</%s>'), '') WITHIN GROUP(ORDER BY %s ASC)  "
          L"FROM %s p2  WHERE p2.ParentID = tblStudy.StudyGUID and FieldName = N'%s') AS %s",
          s, f, s, f, r, n, s);
      m_customFunctionPortion =
          rz::Format(L"dbo.SelectCustField62(N'%s', tblStudy.StudyGUID, '%s') as %s", n, s, s);
    }
    // The outer statement refers to a custom field by its pivot result name.
    m_fullName = m_selectName;
    m_selectPortion = m_selectName;
  }
}

CDBColumn::~CDBColumn() = default;

std::wstring CDBColumn::GetSELECTCustomPortion(int serverMajorVersion, int compatibilityLevel) const {
  // Only multi-value custom fields have a function form, so a single-value field gets its MAX(CASE
  // ...) form whatever the version.
  if (m_customFunctionPortion.empty()) return m_selectCustomPortion;
  // Both limits must hold: server 13 at level 130, or server 15 at level 100, gets the function
  // form.
  if (serverMajorVersion >= 14 && compatibilityLevel >= 110) return m_selectCustomPortion;
  return m_customFunctionPortion;
}

bool CDBColumn::IsTableAliased() const { return !rz::EqualsNoCase(m_realTableName, m_aliasTableName); }

bool CDBColumn::operator==(const CDBColumn& other) const {
  return rz::EqualsNoCase(m_fullName, other.m_fullName);
}
