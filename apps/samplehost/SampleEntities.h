// Single records of the sample host: a study and its patient as business
// entities over the entity layer.
//
//  - SampleEntities holds the two entity descriptions (tblStudy keyed by
//    StudyGUID, inserted with its patient; tblPatient keyed by PatientGUID)
//    over the listing factory's columns, and the fields by short name with
//    the kind of value each takes ("StudyName", "StudyGroup", "LastName").
//  - CSampleStudy and CSamplePatient are the business entities; saving a
//    change stamps the record's LastModified.
//  - EntityConnection hands the entity layer the connection of a lister's
//    connection provider.
//
// Ownership: SampleEntities borrows the factory's structure (the factory
// must outlive it); entities borrow their SampleEntities. Not thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "RIZavazo/data/BusinessEntity.h"
#include "RIZavazo/data/EntityDALC.h"
#include "RIZavazo/listing/RIZavazo.h"
#include "apps/samplehost/SampleHost.h"

namespace samplehost {

enum class FieldKind { Text, Integer, Date };

struct EntityField {
  std::wstring name;  // the short name of the listing factory
  NMarvoCom::CGuid id;
  FieldKind kind;
  bool key;      // a key column (the record's own or its patient's): not changed by a save
  bool patient;  // a column of tblPatient
};

class SampleEntities {
 public:
  explicit SampleEntities(const SampleListingFactory& factory);

  const CEntityDesc& StudyDesc() const { return m_study; }
  const CEntityDesc& PatientDesc() const { return m_patient; }
  // Study fields first, then patient fields, in table order.
  const std::vector<EntityField>& Fields() const { return m_fields; }
  // By short name without regard to case; null when unknown.
  const EntityField* FindField(std::wstring_view name) const;

  NMarvoCom::CGuid StudyKey() const { return m_studyKey; }
  NMarvoCom::CGuid StudyPatient() const { return m_studyPatient; }
  NMarvoCom::CGuid PatientKey() const { return m_patientKey; }
  // The columns a save stamps: tblStudy.LastModified, tblPatient.LastModified.
  NMarvoCom::CGuid StudyModified() const { return m_studyModified; }
  NMarvoCom::CGuid PatientModified() const { return m_patientModified; }

 private:
  std::vector<EntityField> m_fields;
  NMarvoCom::CGuid m_studyKey, m_studyPatient, m_patientKey, m_studyModified, m_patientModified;
  CEntityDesc m_study;
  CEntityDesc m_patient;
};

// The base of the two entities. A save of a changed record stamps its
// LastModified column (StudyModified, PatientModified) with the local time,
// as the product's own applications do, so that the synchronisation lists
// (CDBZelvarLister) see the change; a value the caller set for that column
// itself is saved as it is.
class CSampleEntity : public CBusinessEntity {
 public:
  void SaveEntityData(IFieldConsumer* consumer, bool onlyModified) override;

 protected:
  CSampleEntity(const CEntityDesc& desc, NMarvoCom::CGuid modifiedColumn)
      : m_desc(&desc), m_modifiedColumn(modifiedColumn) {}
  const GuidSet& GetEntityColumns() const override { return m_desc->GetColumns(); }

 private:
  const CEntityDesc* m_desc;
  NMarvoCom::CGuid m_modifiedColumn;
};

class CSampleStudy : public CSampleEntity {
 public:
  explicit CSampleStudy(const SampleEntities& entities)
      : CSampleEntity(entities.StudyDesc(), entities.StudyModified()) {}
};

class CSamplePatient : public CSampleEntity {
 public:
  explicit CSamplePatient(const SampleEntities& entities)
      : CSampleEntity(entities.PatientDesc(), entities.PatientModified()) {}
};

// The entity layer's connection provider over a lister's (borrowed).
class EntityConnection : public IDBConnectionProvider {
 public:
  explicit EntityConnection(IRIZavazoConnProvider* provider) : m_provider(provider) {}
  ado::ConnectionPtr GetConnection() override { return m_provider->GetActiveConnection(); }

 private:
  IRIZavazoConnProvider* m_provider;
};

}  // namespace samplehost
