// CLogicColumnSet: the logical columns of a listing, by identifier.
//
// Entries keep the order in which they were added; identifiers are unique
// within a set (a second column with a present identifier is not taken).
// The set borrows its columns: clearing, copying or destroying it deletes
// nothing, and copies share the column pointers. The one exception is
// RemoveColumn, which deletes the column it removes. Not thread-safe.
#pragma once

#include <unordered_map>
#include <utility>
#include <vector>

#include "RIZavazo/listing/LogicColumn.h"
#include "platform/Export.h"

class RZ_API CLogicColumnSet {
 public:
  CLogicColumnSet() = default;
  CLogicColumnSet(const CLogicColumnSet&) = default;
  CLogicColumnSet& operator=(const CLogicColumnSet&) = default;
  virtual ~CLogicColumnSet() = default;

  // Appends `column` unless an entry has its identifier (then nothing
  // changes and the set does not take the new column). Returns true when the
  // column was added. Null is ignored.
  bool AddColumn(ILogicColumn* column);
  // AddColumn for each entry of `other`, in its order.
  void AddColumnSet(const CLogicColumnSet& other);
  // Deletes the column with that identifier and removes its entry; the rest
  // keep their order. Nothing when there is no such entry.
  void RemoveColumn(NMarvoCom::CGuid id);
  // Removes the entry with that identifier without deleting its column and
  // returns the column (null when there is none).
  ILogicColumn* DetachColumn(NMarvoCom::CGuid id);
  // Removes every entry; deletes nothing.
  void Clear();

  // The column with that identifier (16-byte comparison), or null.
  ILogicColumn* GetColumn(NMarvoCom::CGuid id) const;
  // The column at `index`; null outside 0 .. GetColumnCount() - 1.
  ILogicColumn* GetColumn(int index) const;
  int GetColumnCount() const { return static_cast<int>(m_entries.size()); }

  // The column's GetData(), or the address of a static empty value (the same
  // on every call) when the set has no such column.
  const _variant_t* GetLogicColumnValue(const NMarvoCom::CGuid& id) const;

 private:
  std::vector<std::pair<NMarvoCom::CGuid, ILogicColumn*>> m_entries;
  std::unordered_map<NMarvoCom::CGuid, ILogicColumn*> m_byId;  // index of m_entries
};
