#include "RIZavazo/listing/LogicColumnFactory.h"

#include <algorithm>

CLogicColumnFactory::~CLogicColumnFactory() {
  // The set borrows what m_owned deletes; empty it first.
  m_columns.Clear();
}

ILogicColumn* CLogicColumnFactory::AddColumn(std::unique_ptr<ILogicColumn> column) {
  if (!column) return nullptr;
  if (!m_columns.AddColumn(column.get())) {
    // The set keeps the column it already has; the duplicate goes.
    return m_columns.GetColumn(column->GetID());
  }
  m_owned.push_back(std::move(column));
  return m_owned.back().get();
}

void CLogicColumnFactory::RemoveColumn(NMarvoCom::CGuid id) {
  ILogicColumn* column = m_columns.DetachColumn(id);
  if (column == nullptr) return;
  m_owned.erase(
      std::find_if(m_owned.begin(), m_owned.end(), [&](const auto& owned) { return owned.get() == column; }));
}
