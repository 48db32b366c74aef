// One study and its patient as both programs read and change them: the
// text of a field's value, the typed value of a text, and the record loaded
// and saved through the entity layer (rizavazo-list's --record and --set,
// rizavazo-view's record panel).
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RIZavazo/data/EntityDALC.h"
#include "apps/host/CommandLine.h"
#include "apps/samplehost/SampleEntities.h"
#include "apps/samplehost/SampleHost.h"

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

// A custom field of the studies (its values kept row-wise in
// tblCustomFieldValues): its short name, the kind of its values, and whether
// a study may hold several.
struct CustomField {
  std::wstring name;
  samplehost::FieldKind kind;
  bool multiValue;
};

// The factory's custom fields with their kinds, from tblCustomFieldKind
// (ValueKind 1 text, 2 whole number, 3 date; MultiValue) where the database
// has that table, else text with the factory's multiplicity.
std::vector<CustomField> ReadCustomFields(const samplehost::SampleListingFactory& factory,
                                          IDBConnectionProvider& connection);

// The values of a multi-value custom field as a listing carries them: each
// value in the tags of the column's SELECT name `tag`
// ("<T>a</T><T>b</T>"). Nothing when `text` is not in that form.
std::optional<std::vector<std::wstring>> SplitMultiValue(const std::wstring& text, const std::wstring& tag);

// New values of one custom field, as text in the form it is stored
// (ConvertFieldValue's checks, dates as "YYYY-MM-DD HH:MM:SS"); empty: the
// field is emptied. Throws UsageError for an unknown field, several values
// of a single-value field or a value that does not convert.
struct CustomChange {
  const CustomField* field;
  std::vector<std::wstring> values;
};
CustomChange ResolveCustomChange(const std::vector<CustomField>& fields, const std::string& name,
                                 const std::vector<std::optional<std::string>>& texts);

// One study and its patient, loaded through the entity layer. Borrows the
// entities and the connection.
struct Record {
  Record(const samplehost::SampleEntities& entities, IDBConnectionProvider* connection);

  // False when no study has that key.
  bool Load(const samplehost::SampleEntities& entities, const NMarvoCom::CGuid& key);
  // The entity that holds `field`.
  CBusinessEntity& EntityOf(const samplehost::EntityField& field);
  // Reads the study's values of `fields` into `custom` (after Load).
  void LoadCustom(const samplehost::SampleEntities& entities, const std::vector<CustomField>& fields);
  // Sets the values of a custom field; true when they differ from those
  // loaded, in any order (only then are they written).
  bool SetCustom(const CustomChange& change);
  // Writes the study and the patient where a value changed, and the custom
  // fields set with other values, without a transaction of its own:
  // SaveRecords wraps it.
  void SaveChanges(const samplehost::SampleEntities& entities);

  CEntityDALC studyDalc;
  CEntityDALC patientDalc;
  samplehost::CSampleStudy study;
  samplehost::CSamplePatient patient;
  bool hasPatient = false;
  // The study's custom field values by field name, in the order the
  // database sorts them; those set with other values, to be written.
  std::map<std::wstring, std::vector<std::wstring>> custom;
  std::vector<std::wstring> customChanged;
};

// Saves the changes of every record in one transaction on the connection
// of `connection` (the one the records were loaded with): all of them, or
// none when any write fails (rolled back, the failure thrown).
void SaveRecords(const samplehost::SampleEntities& entities, const std::vector<Record*>& records,
                 IDBConnectionProvider& connection);

}  // namespace rzhost
