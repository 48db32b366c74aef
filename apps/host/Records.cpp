#include "apps/host/Records.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "RIZavazo/data/BusinessEntity.h"
#include "platform/dates/OleDateTime.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;
using samplehost::EntityField;
using samplehost::FieldKind;

namespace rzhost {
namespace {

std::string Utf8(const std::wstring& text) { return rz::ToUtf8(text); }

std::string Names(const samplehost::SampleEntities& entities) {
  std::string names;
  for (const EntityField& f : entities.Fields())
    if (!f.key) names += (names.empty() ? "" : ", ") + Utf8(f.name);
  return names;
}

}  // namespace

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
      if (!date.ParseDateTime(wide) || !stored.ParseDateTime(date.ToIsoString()) ||
          static_cast<DATE>(stored) != static_cast<DATE>(date))
        throw UsageError(Utf8(field.name) +
                         " takes a date from 0100-01-01 to 9999-12-31 23:59:59 as YYYY-MM-DD[ HH:MM[:SS]], "
                         "in whole seconds, not '" +
                         text + "'");
      return _variant_t(date);
    }
  }
  return _variant_t(wide);
}

FieldChange ResolveFieldChange(const samplehost::SampleEntities& entities, const std::string& name,
                               const std::string& text) {
  const EntityField* field = entities.FindField(rz::FromUtf8(name));
  if (!field) throw UsageError("unknown field '" + name + "'; fields: " + Names(entities));
  if (field->key) throw UsageError(name + " is a key and cannot be changed");
  return {field, ConvertFieldValue(*field, text)};
}

Record::Record(const samplehost::SampleEntities& entities, IDBConnectionProvider* connection)
    : studyDalc(&entities.StudyDesc(), connection),
      patientDalc(&entities.PatientDesc(), connection),
      study(entities),
      patient(entities) {}

bool Record::Load(const samplehost::SampleEntities& entities, const CGuid& key) {
  studyDalc.BeginOperation();
  studyDalc.SetColumnValue(entities.StudyKey(), _variant_t(key.ToString()));
  if (!studyDalc.Load()) return false;
  study.LoadEntityData(&studyDalc);
  patientDalc.BeginOperation();
  patientDalc.SetColumnValue(entities.PatientKey(), *study.GetValue(entities.StudyPatient()));
  hasPatient = patientDalc.Load();
  if (hasPatient) patient.LoadEntityData(&patientDalc);
  return true;
}

CBusinessEntity& Record::EntityOf(const EntityField& field) {
  return field.patient ? static_cast<CBusinessEntity&>(patient) : static_cast<CBusinessEntity&>(study);
}

void Record::SaveChanges(const samplehost::SampleEntities& entities) {
  auto save = [](CBusinessEntity& entity, CEntityDALC& dalc, const CGuid& keyColumn,
                 const _variant_t& keyValue) {
    if (!entity.IsModified()) return;
    dalc.BeginOperation();
    dalc.SetColumnValue(keyColumn, keyValue);
    entity.SaveEntityData(&dalc, true);
    dalc.Save();
  };
  save(study, studyDalc, entities.StudyKey(), *study.GetValue(entities.StudyKey()));
  if (hasPatient) save(patient, patientDalc, entities.PatientKey(), *patient.GetValue(entities.PatientKey()));
}

}  // namespace rzhost

namespace rzhost {

void SaveRecords(const samplehost::SampleEntities& entities, const std::vector<Record*>& records,
                 IDBConnectionProvider& connection) {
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
    throw;
  }
}

}  // namespace rzhost
