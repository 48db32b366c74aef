// One record with librizavazo: a patient read by its key through the entity
// layer, one field changed through a business entity, and saved.
//
//   record [DATABASE] [CITY]    (default: example-record.db, made on first
//                                use; the new city of the patient)
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "RIZavazo/data/BusinessEntity.h"
#include "RIZavazo/data/EntityDALC.h"
#include "RIZavazo/data/ErrorText.h"
#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/schema/DBStruct.h"
#include "platform/com/Guid.h"

using NMarvoCom::CGuid;

namespace {

const CGuid kKey = *CGuid::Parse(L"{E1000000-0000-4000-8000-000000000001}");
const CGuid kLastName = *CGuid::Parse(L"{E1000000-0000-4000-8000-000000000002}");
const CGuid kCity = *CGuid::Parse(L"{E1000000-0000-4000-8000-000000000003}");
const wchar_t* const kPatient = L"{5D000000-0000-4000-8000-000000000001}";

std::wstring Wide(const char* text) {
  std::wstring wide(std::strlen(text), L'\0');
  const size_t length = std::mbstowcs(wide.data(), text, wide.size());
  wide.resize(length == static_cast<size_t>(-1) ? 0 : length);
  return wide;
}

// The entity layer asks for a connection before every statement.
class Connection : public IDBConnectionProvider {
 public:
  explicit Connection(const std::wstring& path) {
    m_connection = ado::Connection::Create();
    // ReadWriteCreate: the example makes its database on first use.
    m_connection->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + path);
  }
  ado::ConnectionPtr GetConnection() override { return m_connection; }

 private:
  ado::ConnectionPtr m_connection;
};

// A patient as a business entity: its columns are those of the description.
class Patient : public CBusinessEntity {
 public:
  explicit Patient(const CEntityDesc& desc) : m_desc(desc) {}

 protected:
  const GuidSet& GetEntityColumns() const override { return m_desc.GetColumns(); }

 private:
  const CEntityDesc& m_desc;
};

void FillOnFirstUse(IDBConnectionProvider& provider) {
  ado::ConnectionPtr connection = provider.GetConnection();
  try {
    connection->Execute(L"SELECT COUNT(*) FROM tblPatient");
    return;
  } catch (const std::exception&) {
    // No table yet.
  }
  connection->Execute(
      L"CREATE TABLE tblPatient (PatientGUID NVARCHAR(38) NOT NULL PRIMARY KEY, LastName NVARCHAR(64), "
      L"City NVARCHAR(64))");
  connection->Execute(std::wstring(L"INSERT INTO tblPatient (PatientGUID, LastName, City) VALUES (N'") +
                      kPatient + L"', N'Weber', N'Wien')");
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");  // wide text in and out as UTF-8
  try {
    Connection connection(Wide(argc > 1 ? argv[1] : "example-record.db"));
    FillOnFirstUse(connection);

    // The table's columns, and the entity over them: its key, and the
    // columns an insert writes (none but the key here).
    CDBStruct structure;
    structure.AddColumn(kKey, L"tblPatient", L"PatientGUID");
    structure.AddColumn(kLastName, L"tblPatient", L"LastName");
    structure.AddColumn(kCity, L"tblPatient", L"City");
    const CEntityDesc desc(&structure, {kKey, kLastName, kCity}, kKey, {});

    // Read: forget the current record, give the key, load.
    CEntityDALC dalc(&desc, &connection);
    dalc.BeginOperation();
    dalc.SetColumnValue(kKey, _variant_t(std::wstring(kPatient)));
    if (!dalc.Load()) {
      std::fprintf(stderr, "record: no patient %ls\n", kPatient);
      return 1;
    }
    Patient patient(desc);
    patient.LoadEntityData(&dalc);
    std::printf("%ls lives in %ls\n", patient.GetCString(kLastName).c_str(),
                patient.GetCString(kCity).c_str());

    // Change and save: only the modified columns go to the entity layer,
    // which writes them to the row of the key.
    patient.SetCString(kCity, argc > 2 ? Wide(argv[2]) : L"Berlin");
    dalc.BeginOperation();
    dalc.SetColumnValue(kKey, *patient.GetValue(kKey));
    patient.SaveEntityData(&dalc, /*onlyModified=*/true);
    dalc.Save();

    // Read again to show what the database holds now.
    dalc.BeginOperation();
    dalc.SetColumnValue(kKey, _variant_t(std::wstring(kPatient)));
    dalc.Load();
    patient.LoadEntityData(&dalc);
    std::printf("%ls now lives in %ls\n", patient.GetCString(kLastName).c_str(),
                patient.GetCString(kCity).c_str());
    return 0;
  } catch (...) {
    std::fprintf(stderr, "record: %s\n", rz::DescribeError(std::current_exception()).c_str());
    return 1;
  }
}
