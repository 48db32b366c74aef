// The whole database structure known to a lister: every column and the join
// graph.
//
// CDBStruct owns its columns. Copies share the column objects (shared
// ownership): the columns are deleted once, when the last structure that
// holds them goes. Joins borrow columns of the structure. Not thread-safe.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RIZavazo/schema/DBColumn.h"
#include "RIZavazo/schema/DBColumnSet.h"
#include "RIZavazo/schema/DBJoinStructure.h"
#include "platform/Export.h"

class RZ_API CDBStruct {
 public:
  CDBStruct();
  CDBStruct(const CDBStruct& other) = default;
  CDBStruct& operator=(const CDBStruct& other) = default;
  ~CDBStruct();

  // Takes ownership of `column` and adds it to the columns. Returns the
  // column (borrowed, valid while a structure holding it lives), or the
  // column already present under the same full name (the new one is then
  // deleted). Null is refused with _com_error(E_INVALIDARG).
  const CDBColumn* AddColumn(std::unique_ptr<CDBColumn> column);
  // Convenience: constructs the column (arguments as CDBColumn's) and adds it.
  const CDBColumn* AddColumn(NMarvoCom::CGuid id, std::wstring aliasTableName, std::wstring fieldName,
                             std::wstring realTableName = L"", std::wstring customName = L"",
                             bool multiValue = false);

  const CDBColumnSet& GetAllColumns() const { return m_allColumns; }
  CDBJoinStructure& GetJoinStructure() { return m_joins; }
  const CDBJoinStructure& GetJoinStructure() const { return m_joins; }

  // The columns of these identifiers, in ascending identifier order;
  // identifiers that no column has are skipped.
  CDBColumnSet BuildColumnSet(const std::set<NMarvoCom::CGuid>& identifiers) const;

 private:
  // Owner of the column objects, shared between copies.
  std::shared_ptr<std::vector<std::unique_ptr<CDBColumn>>> m_owned;
  CDBColumnSet m_allColumns;
  CDBJoinStructure m_joins;
};
