// CLogicColumnFactory: owner of the logical columns a host offers.
//
// A host class derives from it and fills it with the protected AddColumn:
// nothing outside a derived class can add a column, so a host writes one
// (usually its listing factory, as examples/listing.cpp does). The database
// logical columns it holds read their values from a data provider, the
// lister, which the host gives them (CDBLogicColumn::SetDataProvider).
// The factory owns every column it holds and deletes it on destruction or on
// RemoveColumn. Not copyable: exactly one factory owns a column. Columns are
// lent out through GetColumnSet() and GetColumn() for the factory's lifetime.
#pragma once

#include <memory>
#include <vector>

#include "RIZavazo/listing/LogicColumnSet.h"
#include "platform/Export.h"

class RZ_API CLogicColumnFactory {
 public:
  CLogicColumnFactory() = default;
  CLogicColumnFactory(const CLogicColumnFactory&) = delete;
  CLogicColumnFactory& operator=(const CLogicColumnFactory&) = delete;
  virtual ~CLogicColumnFactory();

  const CLogicColumnSet& GetColumnSet() const { return m_columns; }
  ILogicColumn* GetColumn(NMarvoCom::CGuid id) const { return m_columns.GetColumn(id); }
  ILogicColumn* GetColumn(int index) const { return m_columns.GetColumn(index); }
  int GetColumnCount() const { return m_columns.GetColumnCount(); }

 protected:
  // Takes ownership of `column` and adds it. When a column with the same
  // identifier is present the set keeps that one and `column` is deleted.
  // Returns the column now held under the identifier (null for null).
  ILogicColumn* AddColumn(std::unique_ptr<ILogicColumn> column);
  // Same, for a column allocated with new.
  ILogicColumn* AddColumn(ILogicColumn* column) { return AddColumn(std::unique_ptr<ILogicColumn>(column)); }
  // Removes and deletes the column with that identifier; nothing when absent.
  void RemoveColumn(NMarvoCom::CGuid id);

 private:
  CLogicColumnSet m_columns;
  std::vector<std::unique_ptr<ILogicColumn>> m_owned;
};
