/*
 * Builds everything a lister needs for the sample database. The constructor registers the database
 * columns of kDBColumns in a CDBStruct under fixed identifiers and joins tblPatient and the
 * custom-field pivot to tblStudy. It then adds a pass-through logical column for each plain column
 * and a mask column for each study flag, and nests the user and background composites in a third.
 * Lookups by short name, display names and the custom-field list all read the same tables.
 * SampleConnectionProvider builds the connection string from a file path and keeps one lazily
 * opened connection.
 */
#include "apps/samplehost/SampleHost.h"

#include <memory>

#include "RIZavazo/data/ado/ConnectionString.h"
#include "apps/samplehost/SampleDatabase.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;

namespace samplehost {
namespace {

// Fixed identifiers: {5A4D<kind>-0000-4000-8000-<number>}, kind 1000 for
// database columns, 2000 for logical columns, 3000 for the composites.
CGuid FixedId(unsigned kind, unsigned number) {
  // For example, FixedId(0x2000, 200) formats to {5A4D2000-0000-4000-8000-0000000000C8}. The
  // number is printed in hex, zero-padded to twelve digits. The result relies on this text
  // parsing, since the optional is dereferenced directly.
  return *CGuid::Parse(rz::Format(L"{5A4D%04X-0000-4000-8000-%012X}", kind, number));
}

// A non-empty customName marks a custom field; CustomFields tests exactly that. multiValue is
// passed to AddColumn and reported by CustomFields.
struct DBColumnDef {
  unsigned number;
  const wchar_t* name;  // short name
  const wchar_t* alias;
  const wchar_t* field;
  const wchar_t* realTable;   // empty: the alias is the table
  const wchar_t* customName;  // custom fields only
  bool multiValue;
};

// Custom fields live row-wise in tblCustomFieldValues; each is shown under
// an alias of its own beginning with CFT, which the FROM clause drops in
// favour of the pivot _tblCF.
const DBColumnDef kDBColumns[] = {
    {1, L"StudyGUID", L"tblStudy", L"StudyGUID", L"", L"", false},
    {2, L"PatientGUID", L"tblStudy", L"PatientGUID", L"", L"", false},
    {3, L"StudyTypeID", L"tblStudy", L"StudyTypeID", L"", L"", false},
    {4, L"StudyType", L"tblStudy", L"StudyTypeName", L"", L"", false},
    {5, L"StudyName", L"tblStudy", L"StudyName", L"", L"", false},
    {6, L"EegNo", L"tblStudy", L"EegNo", L"", L"", false},
    {7, L"ParentStudy", L"tblStudy", L"ParentStudy", L"", L"", false},
    {8, L"CreationTime", L"tblStudy", L"CreationTime", L"", L"", false},
    {9, L"Duration", L"tblStudy", L"Duration", L"", L"", false},
    {10, L"RecordTime", L"tblStudy", L"RecordTime", L"", L"", false},
    {11, L"StudyModified", L"tblStudy", L"LastModified", L"", L"", false},
    {12, L"StudyGroup", L"tblStudy", L"StudyGroup", L"", L"", false},
    {13, L"Reviewer", L"tblStudy", L"Reviewer", L"", L"", false},
    {14, L"ToBeReviewedBy", L"tblStudy", L"ToBeReviewedBy", L"", L"", false},
    {15, L"ReportedStatus", L"tblStudy", L"ReportedStatus", L"", L"", false},
    {16, L"Creator", L"tblStudy", L"Creator", L"", L"", false},
    {17, L"OrderName", L"tblStudy", L"OrderName", L"", L"", false},
    {18, L"Visit", L"tblStudy", L"VisitName", L"", L"", false},
    {19, L"SourceDB", L"tblStudy", L"SourceDB", L"", L"", false},
    {20, L"StudyFlags", L"tblStudy", L"StudyFlags", L"", L"", false},
    {40, L"PatientKey", L"tblPatient", L"PatientGUID", L"", L"", false},
    {41, L"Gender", L"tblPatient", L"Gender", L"", L"", false},
    {42, L"BirthDate", L"tblPatient", L"BirthDate", L"", L"", false},
    {43, L"FirstName", L"tblPatient", L"FirstName", L"", L"", false},
    {44, L"LastName", L"tblPatient", L"LastName", L"", L"", false},
    {45, L"MiddleName", L"tblPatient", L"MiddleName", L"", L"", false},
    {46, L"City", L"tblPatient", L"City", L"", L"", false},
    {47, L"Country", L"tblPatient", L"Country", L"", L"", false},
    {48, L"Zip", L"tblPatient", L"Zip", L"", L"", false},
    {49, L"BillingID", L"tblPatient", L"BillingID", L"", L"", false},
    {50, L"PatientModified", L"tblPatient", L"LastModified", L"", L"", false},
    {80, L"Diagnosis", L"CFTDiagnosis", kCustomValueColumn, L"tblCustomFieldValues", L"Diagnosis", false},
    {81, L"Ward", L"CFTWard", kCustomValueColumn, L"tblCustomFieldValues", L"Ward", false},
    {82, L"Medication", L"CFTMedication", kCustomValueColumn, L"tblCustomFieldValues", L"Medication", true},
    // The key of the custom-field pivot, joined to the study.
    {99, L"CustomFieldKey", L"_tblCF", L"tblStudy_StudyGUID", L"_tblCF", L"", false},
};

// Logical columns: every database column but the pivot key and the flags
// passes its value through, under the same short name and number; the flags
// are shown bit by bit.
struct MaskColumnDef {
  unsigned number;
  const wchar_t* name;
  int mask;
};
// Each entry becomes a CMaskCheckerDBLogicColumn over StudyFlags with the given bit. Numbers 200
// to 203 keep their identifiers clear of the pass-through columns, which reuse the database
// numbers 1 to 82.
const MaskColumnDef kMaskColumns[] = {
    {200, L"Urgent", kFlagUrgent},
    {201, L"Archived", kFlagArchived},
    {202, L"Reviewed", kFlagReviewed},
    {203, L"Exported", kFlagExported},
};

// Display names of the columns whose field names the library's translation
// table does not carry, in the library's eight languages. English keeps the
// short name, the name the command lines and filters use.
struct DisplayNameDef {
  // The short name is also the key DisplayName compares with the factory's names, by exact,
  // case-sensitive equality.
  const wchar_t* name;  // short name, and the English display name
  const wchar_t* german;
  const wchar_t* french;
  const wchar_t* italian;
  const wchar_t* japanese;
  const wchar_t* russian;
  const wchar_t* chinese;
  const wchar_t* spanish;
};
// A short name listed here gets these words; one left out gets an empty display name, so the
// library's own translation applies to it.
const DisplayNameDef kDisplayNames[] = {
    {L"StudyGUID", L"Untersuchungs-GUID", L"GUID de l'examen", L"GUID esame", L"検査GUID",
     L"GUID исследования", L"检查GUID", L"GUID del estudio"},
    {L"StudyTypeID", L"Untersuchungstyp-Nr.", L"N° de type d'examen", L"ID tipo di esame", L"検査種別ID",
     L"Код типа исследования", L"检查类型编号", L"ID del tipo de estudio"},
    {L"EegNo", L"EEG-Nr.", L"N° EEG", L"N. EEG", L"EEG番号", L"Номер ЭЭГ", L"脑电图编号", L"N.º de EEG"},
    {L"ParentStudy", L"Vorausgehende Untersuchung", L"Examen parent", L"Esame precedente", L"元の検査",
     L"Исходное исследование", L"上级检查", L"Estudio previo"},
    {L"Duration", L"Dauer", L"Durée", L"Durata", L"所要時間", L"Длительность", L"时长", L"Duración"},
    {L"RecordTime", L"Aufnahmezeit", L"Heure d'enregistrement", L"Ora di registrazione", L"記録日時",
     L"Время записи", L"记录时间", L"Hora de registro"},
    {L"StudyModified", L"Untersuchung geändert", L"Examen modifié le", L"Esame modificato il",
     L"検査更新日時", L"Исследование изменено", L"检查修改时间", L"Estudio modificado"},
    {L"StudyGroup", L"Untersuchungsgruppe", L"Groupe d'examens", L"Gruppo di esami", L"検査グループ",
     L"Группа исследований", L"检查组", L"Grupo de estudios"},
    {L"ReportedStatus", L"Befundstatus", L"État du compte rendu", L"Stato del referto", L"報告状態",
     L"Статус заключения", L"报告状态", L"Estado del informe"},
    {L"SourceDB", L"Quelldatenbank", L"Base d'origine", L"Database di origine", L"元データベース",
     L"Исходная база данных", L"来源数据库", L"Base de datos de origen"},
    {L"StudyFlags", L"Untersuchungskennzeichen", L"Indicateurs d'examen", L"Indicatori esame", L"検査フラグ",
     L"Флаги исследования", L"检查标志", L"Indicadores del estudio"},
    {L"BirthDate", L"Geburtsdatum", L"Date de naissance", L"Data di nascita", L"生年月日", L"Дата рождения",
     L"出生日期", L"Fecha de nacimiento"},
    {L"FirstName", L"Vorname", L"Prénom", L"Nome", L"名", L"Имя", L"名", L"Nombre"},
    {L"LastName", L"Nachname", L"Nom", L"Cognome", L"姓", L"Фамилия", L"姓", L"Apellido"},
    {L"MiddleName", L"Zweiter Vorname", L"Deuxième prénom", L"Secondo nome", L"ミドルネーム", L"Отчество",
     L"中间名", L"Segundo nombre"},
    {L"Zip", L"PLZ", L"Code postal", L"CAP", L"郵便番号", L"Почтовый индекс", L"邮政编码", L"Código postal"},
    {L"PatientModified", L"Patient geändert", L"Patient modifié le", L"Paziente modificato il",
     L"患者更新日時", L"Пациент изменён", L"患者修改时间", L"Paciente modificado"},
    {L"Diagnosis", L"Diagnose", L"Diagnostic", L"Diagnosi", L"診断", L"Диагноз", L"诊断", L"Diagnóstico"},
    {L"Ward", L"Station", L"Service", L"Reparto", L"病棟", L"Отделение", L"病区", L"Servicio"},
    {L"Medication", L"Medikation", L"Médicament", L"Farmaco", L"投薬", L"Препарат", L"用药", L"Medicación"},
};

// Any language not listed in the switch, English included, falls to the short name.
const wchar_t* DisplayNameIn(const DisplayNameDef& def, rz::LANGID language) {
  switch (language) {
    case rz::kLangGerman:
      return def.german;
    case rz::kLangFrench:
      return def.french;
    case rz::kLangItalian:
      return def.italian;
    case rz::kLangJapanese:
      return def.japanese;
    case rz::kLangRussian:
      return def.russian;
    case rz::kLangChinese:
      return def.chinese;
    case rz::kLangSpanish:
      return def.spanish;
    default:
      return def.name;
  }
}

}  // namespace

// Database columns are registered first, because the joins and both logical-column loops find them
// by name through FindDBColumn, which returns null for a name not yet added.
SampleListingFactory::SampleListingFactory(IDBColumnDataProvider* provider)
    : m_user(FixedId(0x3000, 1)), m_background(FixedId(0x3000, 2)), m_both(FixedId(0x3000, 3)) {
  for (const DBColumnDef& def : kDBColumns) {
    const CDBColumn* column = m_struct.AddColumn(FixedId(0x1000, def.number), def.alias, def.field,
                                                 def.realTable, def.customName, def.multiValue);
    // A database entry carries its column and a null logical column; logical entries are the other
    // way round.
    m_dbColumns.push_back({def.name, column, nullptr});
  }
  CDBJoinStructure& joins = m_struct.GetJoinStructure();
  // The first join pairs tblStudy.PatientGUID with tblPatient.PatientGUID (short name PatientKey).
  // The second pairs the study key with the pivot key, which is how custom fields reach a study
  // through _tblCF.
  joins.AddJoin(FindDBColumn(L"PatientGUID"), FindDBColumn(L"PatientKey"), LeftOuterJoin, L"");
  joins.AddJoin(FindDBColumn(L"StudyGUID"), FindDBColumn(L"CustomFieldKey"), LeftOuterJoin, L"");

  for (const DBColumnDef& def : kDBColumns) {
    const std::wstring name = def.name;
    // The pivot key is not shown, and StudyFlags is shown bit by bit through the mask columns
    // instead. Each pass-through keeps its database number, so LastName (44, hex 2C) gets
    // {5A4D2000-0000-4000-8000-00000000002C} beside its database column
    // {5A4D1000-0000-4000-8000-00000000002C}.
    if (name == L"CustomFieldKey" || name == L"StudyFlags") continue;
    // CLogicColumnFactory takes ownership through AddColumn; m_logicColumns keeps only a borrowed
    // pointer for the name lookups.
    auto* column = static_cast<CDBLogicColumn*>(AddColumn(std::make_unique<CPassThroughDBLogicColumn>(
        FixedId(0x2000, def.number), FindDBColumn(name), provider)));
    m_logicColumns.push_back({name, nullptr, column});
  }
  for (const MaskColumnDef& def : kMaskColumns) {
    auto* column = static_cast<CDBLogicColumn*>(AddColumn(std::make_unique<CMaskCheckerDBLogicColumn>(
        FixedId(0x2000, def.number), def.mask, FindDBColumn(L"StudyFlags"), provider)));
    m_logicColumns.push_back({def.name, nullptr, column});
  }

  // m_both holds the two other composites themselves, so leaf constraints a host adds to either
  // later take effect through it too.
  m_both.AddConstraint(&m_user);
  m_both.AddConstraint(&m_background);
}

SampleListingFactory::~SampleListingFactory() = default;

// These are database-column identifiers (kind 1000), not those of the logical columns.
CRIZavazo::GuidSet SampleListingFactory::RequiredColumns() const {
  return {FindDBColumn(L"StudyGUID")->GetID(), FindDBColumn(L"LastName")->GetID(),
          FindDBColumn(L"FirstName")->GetID()};
}

// m_logicColumns holds both the pass-through and the mask columns, so every logical column is
// repointed.
void SampleListingFactory::SetDataProvider(IDBColumnDataProvider* provider) {
  for (const Named& named : m_logicColumns) named.logicColumn->SetDataProvider(provider);
}

// Case-insensitive and first match wins, so "lastname" finds LastName.
const CDBColumn* SampleListingFactory::FindDBColumn(std::wstring_view name) const {
  for (const Named& named : m_dbColumns)
    if (rz::EqualsNoCase(named.name, name)) return named.dbColumn;
  return nullptr;
}

// Only logical names are found here. CustomFieldKey and StudyFlags give null, while Urgent,
// Archived, Reviewed and Exported are found only here.
CDBLogicColumn* SampleListingFactory::FindLogicColumn(std::wstring_view name) const {
  for (const Named& named : m_logicColumns)
    if (rz::EqualsNoCase(named.name, name)) return named.logicColumn;
  return nullptr;
}

std::optional<CGuid> SampleListingFactory::LogicColumnId(std::wstring_view name) const {
  if (const CDBLogicColumn* column = FindLogicColumn(name)) return column->GetID();
  return std::nullopt;
}

// Identifiers are compared exactly; a database-column identifier of the same number does not
// match.
std::wstring SampleListingFactory::LogicColumnName(const CGuid& id) const {
  for (const Named& named : m_logicColumns)
    if (named.logicColumn->GetID() == id) return named.name;
  return std::wstring();
}

// The column is matched by pointer identity, then its name by exact text. An empty result covers
// both a column of this factory without a table entry (such as CreationTime) and a column from
// elsewhere. The language passes through ResolveLanguage before the table is read.
std::wstring SampleListingFactory::DisplayName(const CDBColumn* column, rz::LANGID language) const {
  for (const Named& named : m_dbColumns) {
    if (named.dbColumn != column) continue;
    for (const DisplayNameDef& def : kDisplayNames)
      if (named.name == def.name) return DisplayNameIn(def, rz::ResolveLanguage(language));
    return std::wstring();
  }
  return std::wstring();
}

// The order is that of kDBColumns, so the pivot key CustomFieldKey comes last.
std::vector<std::wstring> SampleListingFactory::DBColumnNames() const {
  std::vector<std::wstring> names;
  for (const Named& named : m_dbColumns) names.push_back(named.name);
  return names;
}

// Pass-through columns come first in kDBColumns order, followed by the four flag columns.
std::vector<std::wstring> SampleListingFactory::LogicColumnNames() const {
  std::vector<std::wstring> names;
  for (const Named& named : m_logicColumns) names.push_back(named.name);
  return names;
}

// Only entries 80 to 82 carry a custom name, so the result is Diagnosis and Ward (single-valued)
// and Medication (multi-valued). The pivot key, whose custom name is empty, is left out.
std::vector<SampleListingFactory::CustomFieldDef> SampleListingFactory::CustomFields() const {
  std::vector<CustomFieldDef> fields;
  for (const DBColumnDef& def : kDBColumns)
    if (*def.customName) fields.push_back({def.name, def.multiValue});
  return fields;
}

// The path is converted from UTF-8 and quoted as a connection-string value, so characters such as
// ';' stay inside the Data Source value.
std::wstring SampleConnectionString(const std::string& path) {
  return L"Provider=SQLite;Data Source=" + ado::QuoteConnectionValue(rz::FromUtf8(path));
}

SampleConnectionProvider::SampleConnectionProvider(const std::string& path)
    : m_connectionString(SampleConnectionString(path)) {}

SampleConnectionProvider::~SampleConnectionProvider() = default;

// A new connection is opened when there is none or the one held is not open. It replaces
// m_connection only after Open returns, so a throwing Open leaves the held connection as it was.
// Every caller shares the one ConnectionPtr that is returned.
ado::ConnectionPtr SampleConnectionProvider::GetActiveConnection() {
  if (!m_connection || m_connection->GetState() != ado::adStateOpen) {
    ado::ConnectionPtr connection = ado::Connection::Create();
    connection->Open(m_connectionString);
    m_connection = std::move(connection);
  }
  return m_connection;
}

}  // namespace samplehost
