/*
 * Implements the column store as a map from column identifier to value, time stamp and modified
 * flag, filled lazily from the derived class's column set. Reads go to an attached cache provider
 * when there is one, and to the map otherwise. Writes always go to the map. Load, save and copy
 * move values between the map and a provider, a consumer or another entity, and they clear the
 * flags of what they move.
 */
#include "RIZavazo/data/BusinessEntity.h"

#include <cmath>

using NMarvoCom::CGuid;

namespace {

// Returned by pointer for columns that have no value, and its static lifetime keeps that pointer
// valid.
const _variant_t vtNothing;

// The local time now, to the second; invalid when it does not read back as
// the same calendar parts.
COleDateTime Now() {
  COleDateTime now = COleDateTime::GetCurrentTime();
  if (now.GetStatus() != COleDateTime::valid) return now;
  COleDateTime check(now.GetYear(), now.GetMonth(), now.GetDay(), now.GetHour(), now.GetMinute(),
                     now.GetSecond());
  // Any mismatch marks the stamp invalid instead of rounding it.
  if (check.GetStatus() != COleDateTime::valid || !(check == now)) now.SetStatus(COleDateTime::invalid);
  return now;
}

}  // namespace

void CBusinessEntity::SetUpColumns() {
  if (!m_columns.empty()) return;
  for (const CGuid& id : GetEntityColumns()) AddColumn(id);
}

void CBusinessEntity::AddColumn(const CGuid& id) {
  // Assignment replaces an existing entry, dropping its value, its stamp and its flag.
  m_columns[id] = ColumnData{id, _variant_t(), COleDateTime(), false};
}

void CBusinessEntity::ResetColumnData() {
  for (auto& [id, data] : m_columns) {
    data.value.Clear();
    data.modified = false;
  }
}

CBusinessEntity::ColumnData& CBusinessEntity::Entry(const CGuid& id) {
  auto it = m_columns.find(id);
  // An unknown identifier gets an entry here, so SetValue and SetTimeStamp accept columns outside
  // GetEntityColumns().
  if (it == m_columns.end())
    it = m_columns.emplace(id, ColumnData{id, _variant_t(), COleDateTime(), false}).first;
  return it->second;
}

const _variant_t* CBusinessEntity::GetValue(const CGuid& id) const {
  AssertColumnId(id);
  // While a cache is attached the map is not read, and a column the cache lacks reads as empty.
  if (m_cache) {
    const _variant_t* value = m_cache->GetColumnValue(id);
    return value ? value : &vtNothing;
  }
  auto it = m_columns.find(id);
  return it == m_columns.end() ? &vtNothing : &it->second.value;
}

void CBusinessEntity::SetValue(const CGuid& id, const _variant_t* value) {
  // The null check comes before the map is touched, so a null pointer leaves the entity unchanged.
  if (!value) throw _com_error(E_POINTER);
  SetUpColumns();
  ColumnData& data = Entry(id);
  data.value = *value;
  data.timeStamp = Now();
  data.modified = true;
}

std::wstring CBusinessEntity::GetCString(const CGuid& id) const {
  const _variant_t* value = GetValue(id);
  if (value->IsNull()) return std::wstring();
  try {
    return value->ToString();
  } catch (const _com_error&) {
    return std::wstring();
  }
}

int32_t CBusinessEntity::Getlong(const CGuid& id) const {
  const _variant_t* value = GetValue(id);
  if (value->IsNull()) return 0;
  try {
    return value->ToInt32();
  } catch (const _com_error&) {
    return 0;
  }
}

double CBusinessEntity::Getdouble(const CGuid& id) const {
  const _variant_t* value = GetValue(id);
  if (value->IsNull()) return 0.0;
  try {
    return value->ToDouble();
  } catch (const _com_error&) {
    return 0.0;
  }
}

COleDateTime CBusinessEntity::GetCOleDateTime(const CGuid& id) const {
  const _variant_t* value = GetValue(id);
  if (value->IsNull()) return COleDateTime();
  try {
    // A VT_DATE is taken as it is, other types go through ToDate, and a failed conversion yields
    // date 0.
    return COleDateTime(value->vt() == VT_DATE ? value->date() : value->ToDate());
  } catch (const _com_error&) {
    return COleDateTime();
  }
}

CGuid CBusinessEntity::GetCGuid(const CGuid& id) const {
  const _variant_t* value = GetValue(id);
  if (value->IsNull()) return CGuid();
  try {
    // Text that does not parse as an identifier gives the null identifier.
    return CGuid::Parse(value->ToString()).value_or(CGuid());
  } catch (const _com_error&) {
    return CGuid();
  }
}

std::unique_ptr<CKeyTree> CBusinessEntity::GetCKeyTreePtr(const _variant_t& value) {
  auto tree = std::make_unique<CKeyTree>();
  if (value.IsNull()) return tree;
  try {
    const std::wstring text = value.ToString();
    // A failed parse clears the tree, so a partly built tree is never returned.
    if (!tree->FromString(text.c_str(), -1)) tree->Clear();
  } catch (const _com_error&) {
    tree->Clear();
  }
  return tree;
}

std::unique_ptr<CKeyTree> CBusinessEntity::GetCKeyTreePtr(const CGuid& id) const {
  return GetCKeyTreePtr(*GetValue(id));
}

void CBusinessEntity::SetCString(const CGuid& id, const std::wstring& text) {
  SetValue(id, _variant_t(text));
}
void CBusinessEntity::Setlong(const CGuid& id, int32_t value) { SetValue(id, _variant_t(value)); }
void CBusinessEntity::Setdouble(const CGuid& id, double value) { SetValue(id, _variant_t(value)); }

void CBusinessEntity::SetCOleDateTime(const CGuid& id, const COleDateTime& value) {
  // A valid date within half a second of date 0 is stored as NULL and reads back as a default
  // date. An invalid date is stored by its raw value.
  if (value.GetStatus() == COleDateTime::valid && std::fabs(value.m_dt) < kHalfSecondInDays)
    SetValue(id, _variant_t::Null());
  else
    SetValue(id, _variant_t::Date(value.m_dt));
}

void CBusinessEntity::SetCGuid(const CGuid& id, const CGuid& value) {
  SetValue(id, _variant_t(value.ToString()));
}
void CBusinessEntity::SetCKeyTreePtr(const CGuid& id, const CKeyTree& tree) {
  SetValue(id, _variant_t(tree.ToString()));
}

COleDateTime CBusinessEntity::GetTimeStamp(const CGuid& id) const {
  auto it = m_columns.find(id);
  return it == m_columns.end() ? COleDateTime() : it->second.timeStamp;
}

void CBusinessEntity::SetTimeStamp(const CGuid& id, const COleDateTime& time) { Entry(id).timeStamp = time; }

bool CBusinessEntity::IsModified(const CGuid& id) const {
  auto it = m_columns.find(id);
  return it != m_columns.end() && it->second.modified;
}

bool CBusinessEntity::IsModified() const {
  for (const auto& [id, data] : m_columns)
    if (data.modified) return true;
  return false;
}

void CBusinessEntity::LoadEntityData(IFieldProvider* provider) {
  if (!provider) return;
  SetUpColumns();
  // Detaching first makes the loaded values land in the map. AttachCache(nullptr) also clears
  // every column.
  if (m_cache) AttachCache(nullptr);
  for (auto& [id, data] : m_columns) {
    data.value.Clear();
    const _variant_t* value = provider->GetColumnValue(id);
    // A missing value throws after the earlier columns have already been replaced and this column
    // cleared.
    if (!value) throw _com_error(E_POINTER);
    data.value = *value;
    data.modified = false;
  }
}

void CBusinessEntity::SaveEntityData(IFieldConsumer* consumer, bool onlyModified) {
  // While a cache is attached the map holds only reset values, so nothing is handed over.
  if (!consumer || m_cache) return;
  SetUpColumns();
  for (auto& [id, data] : m_columns) {
    if (onlyModified && !data.modified) continue;
    const _variant_t copy = data.value;
    consumer->SetColumnValue(id, copy);
    data.modified = false;
  }
}

void CBusinessEntity::SaveOtherEntityData(CBusinessEntity* other, bool onlyModified) {
  if (!other) return;
  SetUpColumns();
  for (auto& [id, data] : m_columns) {
    if (onlyModified && !data.modified) continue;
    other->SetUpColumns();
    // SetValue stamps the column and marks it modified in `other`, adding any identifier `other`
    // lacks. The flag here is cleared either way.
    other->SetValue(id, data.value);
    data.modified = false;
  }
}

void CBusinessEntity::AttachCache(IFieldProvider* provider) {
  // Re-attaching the same provider keeps the stored values. Any change of provider discards the
  // values and their flags.
  if (provider == m_cache) return;
  SetUpColumns();
  m_cache = provider;
  ResetColumnData();
}
