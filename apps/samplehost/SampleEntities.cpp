/*
 * Describes a study and its patient to the entity layer. kFields lists each field with its kind
 * and flags, and BuildFields resolves every name to the identifier of the factory's database
 * column. Columns then splits those identifiers by table into the two CEntityDesc objects that
 * SampleEntities holds. CSampleEntity adds the LastModified stamp to a save, and FindField looks
 * fields up by short name.
 */
#include "apps/samplehost/SampleEntities.h"

#include "platform/dates/OleDateTime.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;

namespace samplehost {
namespace {

struct FieldDef {
  const wchar_t* name;
  FieldKind kind;
  bool key;
  bool patient;
};

// Study fields come first, then patient fields, and Fields() hands out this order. With the
// patient flags as set, Columns(fields, false) yields 20 identifiers and Columns(fields, true)
// yields 11.
const FieldDef kFields[] = {
    {L"StudyGUID", FieldKind::Text, true, false},
    {L"PatientGUID", FieldKind::Text, true, false},
    {L"StudyTypeID", FieldKind::Integer, false, false},
    {L"StudyType", FieldKind::Text, false, false},
    {L"StudyName", FieldKind::Text, false, false},
    {L"EegNo", FieldKind::Text, false, false},
    {L"ParentStudy", FieldKind::Text, false, false},
    {L"CreationTime", FieldKind::Date, false, false},
    {L"Duration", FieldKind::Integer, false, false},
    {L"RecordTime", FieldKind::Date, false, false},
    {L"StudyModified", FieldKind::Date, false, false},
    {L"StudyGroup", FieldKind::Integer, false, false},
    {L"Reviewer", FieldKind::Text, false, false},
    {L"ToBeReviewedBy", FieldKind::Text, false, false},
    {L"ReportedStatus", FieldKind::Integer, false, false},
    {L"Creator", FieldKind::Text, false, false},
    {L"OrderName", FieldKind::Text, false, false},
    {L"Visit", FieldKind::Text, false, false},
    {L"SourceDB", FieldKind::Text, false, false},
    {L"StudyFlags", FieldKind::Integer, false, false},
    {L"PatientKey", FieldKind::Text, true, true},
    {L"Gender", FieldKind::Integer, false, true},
    {L"BirthDate", FieldKind::Date, false, true},
    {L"FirstName", FieldKind::Text, false, true},
    {L"LastName", FieldKind::Text, false, true},
    {L"MiddleName", FieldKind::Text, false, true},
    {L"City", FieldKind::Text, false, true},
    {L"Country", FieldKind::Text, false, true},
    {L"Zip", FieldKind::Text, false, true},
    {L"BillingID", FieldKind::Text, false, true},
    {L"PatientModified", FieldKind::Date, false, true},
};

// Each name here must be a short name the factory declares, because the lookup result is
// dereferenced without a check.
std::vector<EntityField> BuildFields(const SampleListingFactory& factory) {
  std::vector<EntityField> fields;
  for (const FieldDef& def : kFields)
    fields.push_back({def.name, factory.FindDBColumn(def.name)->GetID(), def.kind, def.key, def.patient});
  return fields;
}

// The set holds column identifiers only, so key, kind and name play no part in which table a field
// goes to.
CEntityDesc::GuidSet Columns(const std::vector<EntityField>& fields, bool patient) {
  CEntityDesc::GuidSet ids;
  for (const EntityField& f : fields)
    if (f.patient == patient) ids.insert(f.id);
  return ids;
}

}  // namespace

// m_fields and the five identifiers are declared before m_study and m_patient, so they are already
// built when the descriptions read them. The const_cast reaches GetDBStruct, which is not const.
SampleEntities::SampleEntities(const SampleListingFactory& factory)
    : m_fields(BuildFields(factory)),
      m_studyKey(factory.FindDBColumn(L"StudyGUID")->GetID()),
      m_studyPatient(factory.FindDBColumn(L"PatientGUID")->GetID()),
      m_patientKey(factory.FindDBColumn(L"PatientKey")->GetID()),
      m_studyModified(factory.FindDBColumn(L"StudyModified")->GetID()),
      m_patientModified(factory.FindDBColumn(L"PatientModified")->GetID()),
      // A study row needs its patient (PatientGUID is NOT NULL): both are inserted.
      m_study(const_cast<SampleListingFactory&>(factory).GetDBStruct(), Columns(m_fields, false), m_studyKey,
              {m_studyKey, m_studyPatient}),
      m_patient(const_cast<SampleListingFactory&>(factory).GetDBStruct(), Columns(m_fields, true),
                m_patientKey, {}) {}

// The stamp is written before the base save, so the base writes it along with the other changes.
// It is skipped without a consumer, for an entity attached to the cache, for an unchanged entity,
// and when the caller set the column itself.
void CSampleEntity::SaveEntityData(IFieldConsumer* consumer, bool onlyModified) {
  if (consumer && !IsAttachedToCache() && IsModified() && !IsModified(m_modifiedColumn))
    SetCOleDateTime(m_modifiedColumn, COleDateTime::GetCurrentTime());
  CBusinessEntity::SaveEntityData(consumer, onlyModified);
}

// A linear scan in table order; the first field whose name matches is returned.
const EntityField* SampleEntities::FindField(std::wstring_view name) const {
  for (const EntityField& f : m_fields)
    if (rz::EqualsNoCase(f.name, name)) return &f;
  return nullptr;
}

}  // namespace samplehost
