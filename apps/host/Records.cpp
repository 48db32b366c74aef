/*
 * Reads and changes one study, its patient and its custom field values. ReadCustomFields gives
 * each custom field a kind. ResolveFieldChange and ResolveCustomChange turn user text into checked
 * values through ConvertFieldValue. A Record must be loaded with Load before LoadCustom, SetCustom
 * or SaveChanges, because they read the study's key from the loaded entity. SetCustom records
 * names in customChanged, which SaveChanges then writes. SaveRecords runs SaveChanges of each
 * record inside one transaction.
 */
#include "apps/host/Records.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "RIZavazo/data/BusinessEntity.h"
#include "RIZavazo/data/SQLHelper.h"
#include "apps/host/Text.h"
#include "platform/dates/OleDateTime.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;
using samplehost::EntityField;
using samplehost::FieldKind;

namespace rzhost {
namespace {

std::string Utf8(const std::wstring& text) { return rz::ToUtf8(text); }

// The non-key field names, joined with ", ", for the message about an unknown field.
std::string Names(const samplehost::SampleEntities& entities) {
  std::string names;
  for (const EntityField& f : entities.Fields())
    if (!f.key) names += (names.empty() ? "" : ", ") + Utf8(f.name);
  return names;
}

// A field of the custom field's kind, for ConvertFieldValue.
EntityField AsEntityField(const CustomField& field) {
  // ConvertFieldValue reads only the name (for messages) and the kind of the field.
  return EntityField{field.name, CGuid(), field.kind, false, false};
}

// The custom field values of the study: rows (FieldName, FieldValue).
constexpr wchar_t kSelectCustom[] =
    L"SELECT FieldName, FieldValue FROM tblCustomFieldValues WHERE ParentID = ? ORDER BY FieldName, "
    L"FieldValue";
// Removes every row of one field of a study. SaveChanges then inserts the current values afresh.
constexpr wchar_t kDeleteCustom[] = L"DELETE FROM tblCustomFieldValues WHERE ParentID = ? AND FieldName = ?";
constexpr wchar_t kInsertCustom[] =
    L"INSERT INTO tblCustomFieldValues (ParentID, SourceDB, FieldName, FieldValue) VALUES (?, ?, ?, ?)";

}  // namespace

std::vector<CustomField> ReadCustomFields(const samplehost::SampleListingFactory& factory,
                                          IDBConnectionProvider& connection) {
  std::vector<CustomField> fields;
  // Fields start as text with the factory's multiplicity, which they keep when the kind table is
  // missing or has no row for them.
  for (const auto& def : factory.CustomFields())
    fields.push_back({def.name, FieldKind::Text, def.multiValue});
  ado::RecordsetPtr kinds;
  try {
    kinds = CSQLHelper::ExecuteRecordset(connection.GetConnection(),
                                         L"SELECT FieldName, ValueKind, MultiValue FROM tblCustomFieldKind",
                                         50, nullptr, false);
  } catch (const std::exception&) {
    return fields;  // a database before schema 1.3: every custom field holds text
  }
  for (; !kinds->IsEOF(); kinds->MoveNext()) {
    const std::wstring name = CellText(kinds->GetField(0L).GetValue());
    // Names match case-insensitively, and a row naming no factory field is ignored.
    for (CustomField& field : fields) {
      if (!rz::EqualsNoCase(field.name, name)) continue;
      const _variant_t kind = kinds->GetField(1L).GetValue();
      // A NULL or non-numeric ValueKind counts as 1. The code is truncated, so 2.7 gives 2
      // (integer), and any code other than 2 or 3 gives text.
      const int code = IsNumber(kind) ? static_cast<int>(kind.ToDouble()) : 1;
      field.kind = code == 2 ? FieldKind::Integer : code == 3 ? FieldKind::Date : FieldKind::Text;
      const _variant_t multi = kinds->GetField(2L).GetValue();
      // The table's MultiValue replaces the factory's multiplicity, and NULL reads as
      // single-value.
      field.multiValue = IsNumber(multi) && multi.ToDouble() != 0;
    }
  }
  return fields;
}

// Each value must begin exactly where the previous closing tag ended, with nothing between. For
// tag T, "<T>a</T><T>b</T>" gives "a" (next at 8), then "b". Empty text or stray text yields
// nothing.
std::optional<std::vector<std::wstring>> SplitMultiValue(const std::wstring& text, const std::wstring& tag) {
  const std::wstring open = L"<" + tag + L">", close = L"</" + tag + L">";
  std::vector<std::wstring> values;
  size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, open.size(), open) != 0) return std::nullopt;
    const size_t end = text.find(close, at + open.size());
    if (end == std::wstring::npos) return std::nullopt;
    values.push_back(text.substr(at + open.size(), end - at - open.size()));
    at = end + close.size();
  }
  if (values.empty()) return std::nullopt;
  return values;
}

CustomChange ResolveCustomChange(const std::vector<CustomField>& fields, const std::string& name,
                                 const std::vector<std::optional<std::string>>& texts) {
  const CustomField* field = nullptr;
  for (const CustomField& f : fields)
    if (rz::EqualsNoCase(f.name, rz::FromUtf8(name))) field = &f;
  if (!field) throw UsageError("unknown custom field '" + name + "'");
  CustomChange change{field, {}};
  for (const std::optional<std::string>& text : texts) {
    if (!text) continue;  // no value
    const _variant_t value = ConvertFieldValue(AsEntityField(*field), *text);
    // Missing texts and "NULL" add no value, so a list of only NULLs empties the field.
    if (value.IsNull()) continue;
    // The converted value's cell text is stored, so values are in canonical form rather than as
    // typed.
    change.values.push_back(CellText(value));
  }
  // The count is taken after NULLs are dropped: "a", NULL, "b" on a single-value field is refused
  // as 2.
  if (!field->multiValue && change.values.size() > 1)
    throw UsageError(name + " holds one value, not " + std::to_string(change.values.size()));
  return change;
}

std::wstring FieldText(const _variant_t& value) {
  if (value.IsNull() || value.IsEmpty()) return L"NULL";
  try {
    return value.ToString();
  } catch (const _com_error&) {
    return L"?";
  }
}

_variant_t ConvertFieldValue(const EntityField& field, const std::string& text) {
  if (text == "NULL") return _variant_t::Null();
  const std::wstring wide = rz::FromUtf8(text);
  switch (field.kind) {
    case FieldKind::Text:
      return _variant_t(wide);
    case FieldKind::Integer: {
      // Only plain digits: what the user typed is what is stored, never a
      // fraction rounded, an exponent or a date read as a number.
      const std::wstring digits = rz::Trim(wide);
      // At most 10 digits after an optional sign keeps stoll within long long. " +2147483648 " is
      // trimmed and plain, but it exceeds the 32-bit maximum, so it is refused.
      const size_t sign = !digits.empty() && (digits[0] == L'-' || digits[0] == L'+') ? 1 : 0;
      const bool plain = digits.size() > sign && digits.size() <= sign + 10 &&
                         std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(sign), digits.end(),
                                     [](wchar_t c) { return c >= L'0' && c <= L'9'; });
      const long long number = plain ? std::stoll(rz::ToUtf8(digits)) : 0;
      if (!plain || number < std::numeric_limits<int32_t>::min() ||
          number > std::numeric_limits<int32_t>::max())
        throw UsageError(Utf8(field.name) + " takes a whole number from -2147483648 to 2147483647, not '" +
                         text + "'");
      return _variant_t(static_cast<int32_t>(number));
    }
    case FieldKind::Date: {
      // Dates are stored to the second: a value that would be rounded (a
      // fraction of a second, or past the last second of 9999) is refused.
      COleDateTime date;
      COleDateTime stored;
      // The date is parsed, written as ISO text to the second, then parsed again. Any difference
      // between the two DATE values means the value would not be stored as written.
      if (!date.ParseDateTime(wide) || !stored.ParseDateTime(date.ToIsoString()) ||
          static_cast<DATE>(stored) != static_cast<DATE>(date))
        throw UsageError(Utf8(field.name) +
                         " takes a date from 0100-01-01 to 9999-12-31 23:59:59 as YYYY-MM-DD[ HH:MM[:SS]], "
                         "in whole seconds, not '" +
                         text + "'");
      return _variant_t(date);
    }
  }
  // Reached only for a kind outside the three handled, and keeps the text as it is.
  return _variant_t(wide);
}

FieldChange ResolveFieldChange(const samplehost::SampleEntities& entities, const std::string& name,
                               const std::string& text) {
  const EntityField* field = entities.FindField(rz::FromUtf8(name));
  if (!field) throw UsageError("unknown field '" + name + "'; fields: " + Names(entities));
  // Keys are refused before their value is converted, so a bad value on a key reports only the
  // key.
  if (field->key) throw UsageError(name + " is a key and cannot be changed");
  return {field, ConvertFieldValue(*field, text)};
}

Record::Record(const samplehost::SampleEntities& entities, IDBConnectionProvider* connection)
    : studyDalc(&entities.StudyDesc(), connection),
      patientDalc(&entities.PatientDesc(), connection),
      study(entities),
      patient(entities) {}

bool Record::Load(const samplehost::SampleEntities& entities, const CGuid& key) {
  // BeginOperation starts a fresh operation before the key is set. When no study matches, the
  // patient and hasPatient are left untouched.
  studyDalc.BeginOperation();
  studyDalc.SetColumnValue(entities.StudyKey(), _variant_t(key.ToString()));
  if (!studyDalc.Load()) return false;
  study.LoadEntityData(&studyDalc);
  patientDalc.BeginOperation();
  // The patient is found through the study's patient column. A missing patient leaves hasPatient
  // false, but the study still counts as loaded.
  patientDalc.SetColumnValue(entities.PatientKey(), *study.GetValue(entities.StudyPatient()));
  hasPatient = patientDalc.Load();
  if (hasPatient) patient.LoadEntityData(&patientDalc);
  return true;
}

void Record::LoadCustom(const samplehost::SampleEntities& entities, const std::vector<CustomField>& fields) {
  custom.clear();
  // Every field gets an entry, so a field with no rows shows an empty list.
  for (const CustomField& field : fields) custom[field.name];
  // The key comes from the loaded study, which is why Load must run first.
  const std::vector<_variant_t> key{*study.GetValue(entities.StudyKey())};
  ado::RecordsetPtr rows = studyDalc.ExecuteRecordset(kSelectCustom, 50, &key, false);
  for (; !rows->IsEOF(); rows->MoveNext()) {
    const std::wstring name = CellText(rows->GetField(0L).GetValue());
    const _variant_t value = rows->GetField(1L).GetValue();
    for (auto& [fieldName, values] : custom)
      if (rz::EqualsNoCase(fieldName, name) && !value.IsNull()) values.push_back(CellText(value));
  }
}

bool Record::SetCustom(const CustomChange& change) {
  // operator[] creates an empty entry for a field not seen by LoadCustom.
  std::vector<std::wstring>& values = custom[change.field->name];
  // The values of a field are kept as rows, in no order of their own.
  std::vector<std::wstring> before = values, after = change.values;
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  // Sorted copies are compared, so {"b","a"} against loaded {"a","b"} is no change, and nothing is
  // queued.
  if (before == after) return false;
  values = change.values;
  customChanged.push_back(change.field->name);
  return true;
}

CBusinessEntity& Record::EntityOf(const EntityField& field) {
  return field.patient ? static_cast<CBusinessEntity&>(patient) : static_cast<CBusinessEntity&>(study);
}

void Record::SaveChanges(const samplehost::SampleEntities& entities) {
  auto save = [](CBusinessEntity& entity, CEntityDALC& dalc, const CGuid& keyColumn,
                 const _variant_t& keyValue) {
    // An unmodified entity is not written at all.
    if (!entity.IsModified()) return;
    dalc.BeginOperation();
    dalc.SetColumnValue(keyColumn, keyValue);
    entity.SaveEntityData(&dalc, true);
    dalc.Save();
  };
  // The study is saved first, then its custom rows, then the patient. All of them use the same
  // keys read from the loaded study.
  save(study, studyDalc, entities.StudyKey(), *study.GetValue(entities.StudyKey()));
  const _variant_t studyKey = *study.GetValue(entities.StudyKey());
  // Each inserted custom row takes the study's SourceDB value.
  const _variant_t source = *study.GetValue(entities.FindField(L"SourceDB")->id);
  for (const std::wstring& name : customChanged) {
    const std::vector<_variant_t> which{studyKey, _variant_t(name)};
    // Delete-then-insert replaces a field's rows wholesale. An emptied field is only deleted.
    studyDalc.ExecuteNonQuery(kDeleteCustom, &which);
    for (const std::wstring& value : custom[name]) {
      const std::vector<_variant_t> row{studyKey, source, _variant_t(name), _variant_t(value)};
      studyDalc.ExecuteNonQuery(kInsertCustom, &row);
    }
  }
  if (hasPatient) save(patient, patientDalc, entities.PatientKey(), *patient.GetValue(entities.PatientKey()));
}

}  // namespace rzhost

namespace rzhost {

void SaveRecords(const samplehost::SampleEntities& entities, const std::vector<Record*>& records,
                 IDBConnectionProvider& connection) {
  // All records are written on this one connection, so they must have been loaded through the same
  // provider for the transaction to cover them.
  const ado::ConnectionPtr open = connection.GetConnection();
  open->BeginTrans();
  try {
    for (Record* record : records) record->SaveChanges(entities);
    open->CommitTrans();
  } catch (...) {
    // The first failure is the one reported; the rollback's own is not.
    try {
      open->RollbackTrans();
    } catch (...) {
    }
    // The original exception is rethrown after the rollback attempt, whatever the rollback did.
    throw;
  }
}

}  // namespace rzhost
