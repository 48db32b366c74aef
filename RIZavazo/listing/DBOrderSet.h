// CDBOrderSet: the sort order of a listing.
//
// A short list of sort conditions, each a database logical column and a
// direction, the first being the primary key. The host changes it one column
// at a time (ToggleSortOrder); the query builder asks it for the ORDER BY text
// and the database columns the sort needs. It is kept in the settings store
// under a key the caller names:
//
//   <key>\1, <key>\2, ...   one subkey per condition, the least significant
//                           as "1", the primary with the highest number;
//     "Column"  (REG_SZ)    the column identifier, "{XXXXXXXX-...}" form
//     "Dir"     (REG_SZ)    "ASC" or "DESC"
//
// The conditions borrow their columns from the host's factory; Reload binds
// them to new column objects after the host has replaced its columns.
// Copies share the column pointers. Not thread-safe.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "RIZavazo/listing/LogicColumn.h"
#include "RIZavazo/listing/LogicColumnSet.h"
#include "RIZavazo/schema/DBColumnSet.h"
#include "platform/Export.h"
#include "platform/com/Guid.h"

class RZ_API CDBOrderSet {
 public:
  enum SortDirection : int32_t { Ascending = 0, Descending = 1 };

  struct SortCondition {
    NMarvoCom::CGuid id;     // the column's identifier when the condition was made
    CDBLogicColumn* column;  // not owned
    SortDirection direction;
  };
  using SortConditionList = std::list<SortCondition>;

  CDBOrderSet() = default;
  CDBOrderSet(const CDBOrderSet&) = default;
  CDBOrderSet& operator=(const CDBOrderSet&) = default;
  virtual ~CDBOrderSet() = default;

  // Makes `column` the primary condition with `direction`. When it already is
  // the primary condition, flips its direction instead (`direction` unused);
  // when it is a later condition, that one is removed first. The list is
  // then trimmed to the maximum size. Always returns true.
  // REQUIRES: column != nullptr.
  bool ToggleSortOrder(CDBLogicColumn* column, SortDirection direction);
  // Stores the maximum and drops the least significant conditions beyond it.
  void SetMaxSize(int size);
  int GetMaxSize() const { return m_maxSize; }
  // Empties the list. GetColumns() keeps returning the columns of the
  // removed conditions until the next toggle, trim or reload.
  void Clear();

  const SortConditionList& GetConditions() const { return m_conditions; }
  // The database columns of all conditions, in condition order.
  const CDBColumnSet& GetColumns() const;

  // The ORDER BY list without the keyword, e.g. "s.Name DESC,s.Id ASC".
  // Conditions that share their key with an earlier one are left out, and so
  // are conditions whose database column is not in `columns` (when `columns`
  // is not null). Empty when no condition is left.
  std::wstring FormatORDERCondition(CDBColumnSet* columns, bool useSelectName) const;

  // Writes the conditions under `key` (below HKEY_LOCAL_MACHINE). Subkeys of
  // an earlier, longer save stay in place.
  void Save(const std::wstring& key) const;
  // Reads the conditions stored under `key` and toggles each into the list,
  // least significant first; entries whose column is not a database logical
  // column of `columns` are skipped. The list is not emptied first.
  void Load(const std::wstring& key, const CLogicColumnSet& columns);
  // Binds each condition to the column of its identifier in `columns`;
  // conditions without one are removed.
  void Reload(const CLogicColumnSet& columns);

  void AssertValid() const {}

 private:
  void Trim();

  mutable CDBColumnSet m_columns;
  mutable bool m_columnsStale = true;
  SortConditionList m_conditions;
  int32_t m_maxSize = 3;
};
