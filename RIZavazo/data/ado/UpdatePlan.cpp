#include "RIZavazo/data/ado/UpdatePlan.h"

#include <algorithm>

namespace ado::provider {

namespace {

// Values that a WHERE finds exactly in the form they are bound in.
bool Comparable(const _variant_t& v) {
  switch (v.vt()) {
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_BSTR:
    case VT_BOOL:
    case VT_UI1:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<TableUpdate> PlanUpdate(const std::vector<ColumnInfo>& columns,
                                    const std::vector<std::wstring>& qualifiers,
                                    const std::vector<std::pair<size_t, _variant_t>>& changes,
                                    const std::vector<_variant_t>& original) {
  std::vector<TableUpdate> plan;
  for (const auto& change : changes) {
    if (change.first >= columns.size())
      throw _com_error(
          adErrItemNotFound,
          L"Item cannot be found in the collection corresponding to the requested name or ordinal.");
    const ColumnInfo& info = columns[change.first];
    if (info.baseTable.empty() || info.baseColumn.empty()) errors::NotATableColumn(info.name);
    auto it = std::find_if(plan.begin(), plan.end(), [&](const TableUpdate& t) {
      return t.qualifier == qualifiers[change.first] && t.table == info.baseTable;
    });
    if (it == plan.end())
      it = plan.insert(plan.end(), TableUpdate{qualifiers[change.first], info.baseTable, {}, {}});
    it->set.push_back(change.first);
  }
  for (TableUpdate& update : plan) {
    auto ofTable = [&](size_t i) {
      return qualifiers[i] == update.qualifier && columns[i].baseTable == update.table &&
             !columns[i].baseColumn.empty();
    };
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].isKey && ofTable(i)) update.where.push_back(i);
    if (update.where.empty()) {
      for (size_t i = 0; i < columns.size(); ++i)
        if (ofTable(i) && Comparable(original[i])) update.where.push_back(i);
    } else {
      for (size_t i : update.set)
        if (!columns[i].isKey && Comparable(original[i])) update.where.push_back(i);
    }
    if (update.where.empty()) errors::TooManyRows();
  }
  return plan;
}

void CheckOneRowChanged(long long affected) {
  if (affected == 0) errors::RowNotFound();
  if (affected > 1) errors::TooManyRows();
}

const _variant_t& NewValue(const std::vector<std::pair<size_t, _variant_t>>& changes, size_t column) {
  return std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.first == column; })
      ->second;
}

}  // namespace ado::provider
