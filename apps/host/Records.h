// One study and its patient as both programs read and change them: the
// text of a field's value, the typed value of a text, and the record loaded
// and saved through the entity layer (rizavazo-list's --record and --set,
// rizavazo-view's record panel).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "RIZavazo/data/EntityDALC.h"
#include "apps/host/CommandLine.h"
#include "apps/samplehost/SampleEntities.h"

namespace rzhost {

// The text of a field's value as the user sees it: "NULL" for NULL and
// empty, "?" for a value that has no text.
std::wstring FieldText(const _variant_t& value);

// The typed value of `text` ("NULL": NULL) for `field`. Throws UsageError
// when it cannot be stored exactly as written: an integer field takes
// digits with an optional sign (no fraction, exponent or date) within 32
// bits, a date field a date of ParseDateTime's forms in whole seconds up to
// 9999-12-31 23:59:59.
_variant_t ConvertFieldValue(const samplehost::EntityField& field, const std::string& text);

// A change of one field: the field `name` names and the typed value of
// `text`. Throws UsageError for an unknown field, a key, or a value that does
// not convert.
struct FieldChange {
  const samplehost::EntityField* field;
  _variant_t value;
};
FieldChange ResolveFieldChange(const samplehost::SampleEntities& entities, const std::string& name,
                               const std::string& text);

// One study and its patient, loaded through the entity layer. Borrows the
// entities and the connection.
struct Record {
  Record(const samplehost::SampleEntities& entities, IDBConnectionProvider* connection);

  // False when no study has that key.
  bool Load(const samplehost::SampleEntities& entities, const NMarvoCom::CGuid& key);
  // The entity that holds `field`.
  CBusinessEntity& EntityOf(const samplehost::EntityField& field);
  // Writes the study and the patient where a value changed, without a
  // transaction of its own: SaveRecords wraps it.
  void SaveChanges(const samplehost::SampleEntities& entities);

  CEntityDALC studyDalc;
  CEntityDALC patientDalc;
  samplehost::CSampleStudy study;
  samplehost::CSamplePatient patient;
  bool hasPatient = false;
};

// Saves the changes of every record in one transaction on the connection
// of `connection` (the one the records were loaded with): all of them, or
// none when any write fails (rolled back, the failure thrown).
void SaveRecords(const samplehost::SampleEntities& entities, const std::vector<Record*>& records,
                 IDBConnectionProvider& connection);

}  // namespace rzhost
