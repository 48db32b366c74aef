// A database column as the listing engine sees it.
//
// A CDBColumn names one column of one table (under an alias), and carries the
// text pieces that the SQL generator pastes into SELECT lists and conditions.
// Custom fields (values kept row-wise in tblCustomFieldValues and shown as if
// they were columns of a study) are columns too: for them the column
// precomputes the pivot expressions, and its full name and SELECT portion are
// its bare result name, which the pivot subquery provides.
//
// A column is immutable after construction. Columns are owned by the
// CDBStruct that holds them; everything else borrows them.
#pragma once

#include <string>

#include "platform/Export.h"
#include "platform/com/Guid.h"

class RZ_API CDBColumn {
 public:
  // Real table name empty: the alias table name is the real table name.
  // Custom name not empty: the column is a custom field of that FieldName;
  // `multiValue` selects the aggregated (several values per study) form.
  CDBColumn(NMarvoCom::CGuid id, std::wstring aliasTableName, std::wstring fieldName,
            std::wstring realTableName, std::wstring customName, bool multiValue);
  CDBColumn(const CDBColumn& other) = default;
  CDBColumn& operator=(const CDBColumn&) = delete;
  virtual ~CDBColumn();

  NMarvoCom::CGuid GetID() const { return m_id; }
  const std::wstring& GetFieldName() const { return m_fieldName; }
  const std::wstring& GetAliasTableName() const { return m_aliasTableName; }
  const std::wstring& GetRealTableName() const { return m_realTableName; }
  // "alias.field"; the SELECT name for a custom field.
  const std::wstring& GetFullName() const { return m_fullName; }
  // "alias_field": the column's name in every result set.
  const std::wstring& GetSELECTName() const { return m_selectName; }
  // "full AS select"; the SELECT name for a custom field.
  const std::wstring& GetSELECTPortion() const { return m_selectPortion; }
  const std::wstring& GetCustomName() const { return m_customName; }

  // The pivot expression of a custom field for a server of major version
  // `serverMajorVersion` and a database at `compatibilityLevel`: the
  // STRING_AGG form needs 14 / 110; older servers call
  // dbo.SelectCustField62. Empty for an ordinary column.
  std::wstring GetSELECTCustomPortion(int serverMajorVersion, int compatibilityLevel) const;

  // Real and alias table names differ (without regard to case).
  bool IsTableAliased() const;

  // Same full name, without regard to case.
  bool operator==(const CDBColumn& other) const;

 private:
  NMarvoCom::CGuid m_id;
  std::wstring m_fieldName;
  std::wstring m_aliasTableName;
  std::wstring m_realTableName;
  std::wstring m_fullName;
  std::wstring m_selectName;
  std::wstring m_selectPortion;
  std::wstring m_selectCustomPortion;
  std::wstring m_customFunctionPortion;
  std::wstring m_customName;
};
