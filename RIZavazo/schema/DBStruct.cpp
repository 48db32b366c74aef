/*
 * Owns the columns of a structure through a vector shared by every copy, and lists them in a
 * column set that only borrows them. Adding a column equal to one already present returns the
 * column that is kept instead. BuildColumnSet picks borrowed columns out of that set by
 * identifier.
 */
#include "RIZavazo/schema/DBStruct.h"

CDBStruct::CDBStruct() : m_owned(std::make_shared<std::vector<std::unique_ptr<CDBColumn>>>()) {}

// The shared owner deletes the columns once the last copy goes; the column
// set only borrows them.
CDBStruct::~CDBStruct() = default;

const CDBColumn* CDBStruct::AddColumn(std::unique_ptr<CDBColumn> column) {
  if (!column) throw _com_error(E_INVALIDARG);
  for (int i = 0; i < m_allColumns.GetColumnCount(); ++i) {
    // This is a linear scan by operator==. On a match the argument is destroyed when `column`
    // leaves scope, so the first column added stays.
    if (*m_allColumns.GetColumn(i) == *column) return m_allColumns.GetColumn(i);
  }
  const CDBColumn* raw = column.get();
  // The raw pointer is taken before the move. The object keeps its address inside the shared
  // vector, so `raw` stays valid.
  m_owned->push_back(std::move(column));
  m_allColumns.AddColumn(raw);
  return raw;
}

const CDBColumn* CDBStruct::AddColumn(NMarvoCom::CGuid id, std::wstring aliasTableName,
                                      std::wstring fieldName, std::wstring realTableName,
                                      std::wstring customName, bool multiValue) {
  return AddColumn(std::make_unique<CDBColumn>(id, std::move(aliasTableName), std::move(fieldName),
                                               std::move(realTableName), std::move(customName), multiValue));
}

CDBColumnSet CDBStruct::BuildColumnSet(const std::set<NMarvoCom::CGuid>& identifiers) const {
  CDBColumnSet result;
  for (const NMarvoCom::CGuid& id : identifiers) {
    // A std::set iterates in ascending order, and identifiers that no column has give null and are
    // skipped.
    if (const CDBColumn* c = m_allColumns.GetColumn(id)) result.AddColumn(c);
  }
  return result;
}
