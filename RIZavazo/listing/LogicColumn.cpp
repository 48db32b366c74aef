/*
 * Produces row values for database logical columns. GetDBColumnData guards the provider and the
 * index, and the two single-column kinds turn a missing value into an empty value or an exception.
 */
#include "RIZavazo/listing/LogicColumn.h"

namespace {
// What a pass-through column shows when no provider value exists.
const _variant_t s_vtEmpty;
}  // namespace

const _variant_t CMaskCheckerDBLogicColumn::m_vtTrue(true);
const _variant_t CMaskCheckerDBLogicColumn::m_vtFalse(false);

const _variant_t* CDBLogicColumn::GetDBColumnData(int i) const {
  if (m_provider == nullptr || i < 0 || i >= m_columns.GetColumnCount()) return nullptr;
  return m_provider->GetData(m_columns.GetColumn(i));
}

const _variant_t* CPassThroughDBLogicColumn::GetData() {
  const _variant_t* value = GetTheColumnData();
  return value != nullptr ? value : &s_vtEmpty;
}

const _variant_t* CMaskCheckerDBLogicColumn::GetData() {
  const _variant_t* value = GetTheColumnData();
  if (value == nullptr) throw _com_error(E_POINTER);
  // E.g. mask 4 with a VT_I4 value of 6: 6 & 4 = 4, so the result is true; a value of 8 gives
  // false.
  if (value->vt() == VT_I4 && (value->lVal() & m_mask) != 0) return &m_vtTrue;
  return &m_vtFalse;
}
