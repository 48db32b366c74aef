#include "apps/host/Records.h"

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
      _variant_t value(wide);
      try {
        value.ChangeType(VT_I4);
      } catch (const _com_error&) {
        throw UsageError(Utf8(field.name) + " takes a whole number, not '" + text + "'");
      }
      return value;
    }
    case FieldKind::Date: {
      COleDateTime date;
      if (!date.ParseDateTime(wide))
        throw UsageError(Utf8(field.name) + " takes a date as YYYY-MM-DD[ HH:MM[:SS]], not '" + text + "'");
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

void Record::Save(const samplehost::SampleEntities& entities) {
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
