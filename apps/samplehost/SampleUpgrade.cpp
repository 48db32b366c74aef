#include "apps/samplehost/SampleUpgrade.h"

#include <vector>

namespace samplehost {
namespace {

// A step that runs fixed statements in order on the connection it is given.
class SqlStep : public CDBUpgradeStep {
 public:
  SqlStep(int from, int to, std::vector<const wchar_t*> statements)
      : CDBUpgradeStep(from, to), m_statements(std::move(statements)) {}

  // Each step's statements and its version write are one transaction.
  bool RunsInTransaction() const override { return true; }

  void Upgrade(ado::ConnectionPtr connection, DatabaseInfo, IDBUpgradeProgress*, double, double) override {
    if (!connection) throw _com_error(E_POINTER);
    for (const wchar_t* sql : m_statements) connection->Execute(sql, nullptr, ado::adCmdText);
  }

 private:
  std::vector<const wchar_t*> m_statements;
};

struct StepDef {
  int from, to;
  std::vector<const wchar_t*> statements;
};

// The steps, in order, each from the version the one before reaches.
const std::vector<StepDef>& Steps() {
  static const std::vector<StepDef> steps = {
      {10, 11, {L"ALTER TABLE tblStudy ADD Priority INT NOT NULL CONSTRAINT DF_tblStudy_Priority DEFAULT 0"}},
      {11, 12, {L"CREATE INDEX ixStudyPatientCreation ON tblStudy (PatientGUID, CreationTime)"}},
      // The drop makes the step safe to run again after a failure between
      // its statements.
      {12,
       13,
       {L"DROP TABLE IF EXISTS tblCustomFieldKind",
        L"CREATE TABLE tblCustomFieldKind (FieldName NVARCHAR(64) NOT NULL PRIMARY KEY, ValueKind "
        L"INT NOT NULL, "
        L"MultiValue INT NOT NULL DEFAULT 0)",
        L"INSERT INTO tblCustomFieldKind (FieldName, ValueKind, MultiValue) VALUES "
        L"(N'Diagnosis', 1, 0), (N'Ward', 1, 0), (N'Medication', 1, 1)"}},
  };
  return steps;
}

}  // namespace

std::unique_ptr<CDBUpgrade> MakeSampleUpgrade() {
  auto upgrade = std::make_unique<CDBUpgrade>(kVersionTable, kVersionField);
  for (const StepDef& step : Steps())
    upgrade->RegisterUpgradeStep(new SqlStep(step.from, step.to, step.statements));
  return upgrade;
}

std::vector<int> SampleVersions() {
  std::vector<int> versions = {kSampleBaseVersion};
  for (const StepDef& step : Steps()) versions.push_back(step.to);
  return versions;
}

void EnsureVersionTable(const ado::ConnectionPtr& connection) {
  try {
    connection->Execute(std::wstring(L"SELECT COUNT(*) FROM ") + kVersionTable, nullptr, ado::adCmdText);
    return;
  } catch (const _com_error&) {
    // No such table: the database predates versions and is at the base version.
  }
  connection->Execute(
      std::wstring(L"CREATE TABLE ") + kVersionTable + L" (" + kVersionField + L" NVARCHAR(16))", nullptr,
      ado::adCmdText);
  connection->Execute(std::wstring(L"INSERT INTO ") + kVersionTable + L" (" + kVersionField + L") VALUES ('" +
                          CDBUpgrade::VersionText(kSampleBaseVersion) + L"')",
                      nullptr, ado::adCmdText);
}

}  // namespace samplehost
