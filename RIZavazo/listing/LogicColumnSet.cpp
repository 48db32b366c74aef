/*
 * Keeps logical columns in two structures that must agree: a vector of (identifier, column) pairs
 * for insertion order and index lookup, and a hash map for lookup by identifier. Every change
 * below goes through both.
 */
#include "RIZavazo/listing/LogicColumnSet.h"

#include <algorithm>

bool CLogicColumnSet::AddColumn(ILogicColumn* column) {
  if (column == nullptr) return false;
  const NMarvoCom::CGuid id = column->GetID();
  // The map insert doubles as the duplicate test, so the vector is appended only once the
  // identifier is known to be new.
  if (!m_byId.emplace(id, column).second) return false;
  m_entries.emplace_back(id, column);
  return true;
}

void CLogicColumnSet::AddColumnSet(const CLogicColumnSet& other) {
  if (&other == this) return;
  for (const auto& entry : other.m_entries) AddColumn(entry.second);
}

ILogicColumn* CLogicColumnSet::DetachColumn(NMarvoCom::CGuid id) {
  auto found = m_byId.find(id);
  if (found == m_byId.end()) return nullptr;
  ILogicColumn* column = found->second;
  m_byId.erase(found);
  // The map had the identifier, so find_if finds its entry; erasing it shifts the later entries
  // down while keeping their order.
  m_entries.erase(
      std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& entry) { return entry.first == id; }));
  return column;
}

void CLogicColumnSet::RemoveColumn(NMarvoCom::CGuid id) { delete DetachColumn(id); }

void CLogicColumnSet::Clear() {
  m_entries.clear();
  m_byId.clear();
}

ILogicColumn* CLogicColumnSet::GetColumn(NMarvoCom::CGuid id) const {
  auto found = m_byId.find(id);
  return found == m_byId.end() ? nullptr : found->second;
}

ILogicColumn* CLogicColumnSet::GetColumn(int index) const {
  if (index < 0 || index >= GetColumnCount()) return nullptr;
  return m_entries[static_cast<size_t>(index)].second;
}

const _variant_t* CLogicColumnSet::GetLogicColumnValue(const NMarvoCom::CGuid& id) const {
  static const _variant_t vtNothing;
  ILogicColumn* column = GetColumn(id);
  return column != nullptr ? column->GetData() : &vtNothing;
}
