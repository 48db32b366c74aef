/*
 * Carries out the version check and step-wise upgrade that the header describes. VerifyAndUpgrade
 * reads the stored version and asks the host to confirm. It then loops: it picks the registered
 * step that starts at the current version, chooses the ordinary or privileged connection, wraps
 * the step in a local Transaction when the step asks for one, runs the post-upgrade step after the
 * step that reaches the target, and writes the new version before going on. Any thrown error ends
 * the loop, rolls back the open Transaction as it unwinds, and gives false with EndUpgrade(false).
 */
#include "RIZavazo/data/DBUpgrade.h"

#include "platform/logging/Log.h"
#include "platform/text/WString.h"

namespace {
CLogSite s_log(L"MVDB_RIZAVAZO_DBUPGRADE", "MVDB/RIZavazo/DBUpgrade");

// A transaction the upgrade opens around a step; rolled back unless
// committed. Begin does nothing on a connection whose provider has no
// transactions.
class Transaction {
 public:
  Transaction() = default;
  // Runs when a step or the version write threw before Commit. A failed rollback is only logged,
  // since an exception leaving a destructor calls std::terminate.
  ~Transaction() {
    if (!m_connection) return;
    try {
      m_connection->RollbackTrans();
    } catch (const _com_error& e) {
      RZ_LOG(s_log, 4, L"Rolling back an upgrade step failed: %s", e.Description());
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool IsOpen() const { return m_connection != nullptr; }
  // Without transaction support the object stays closed, so IsOpen is false, Commit and the
  // destructor do nothing, and the step runs unwrapped.
  void Begin(const ado::ConnectionPtr& connection) {
    if (!connection || !connection->GetCapabilities().transactions) return;
    connection->BeginTrans();
    m_connection = connection;
  }
  // Does nothing on a closed transaction. This lets the loop call it after a privileged step,
  // before a post-upgrade step and after the version write, all for the same step.
  void Commit() {
    if (!m_connection) return;
    const ado::ConnectionPtr connection = std::move(m_connection);
    connection->CommitTrans();
  }

 private:
  ado::ConnectionPtr m_connection;
};

}  // namespace

bool CDBUpgradeStep::NeedsPrivilegedConnection(ado::ConnectionPtr) { return false; }

bool CDBUpgradeStep::RunsInTransaction() const { return false; }

CDBUpgrade::CDBUpgrade(std::wstring table, std::wstring field)
    : m_versionTable(std::move(table)), m_versionField(std::move(field)) {}

CDBUpgrade::~CDBUpgrade() {
  for (CDBUpgradeStep* step : m_steps) delete step;
  delete m_postUpgradeStep;
}

// Null is ignored. Registration order matters because GetStepForVersion returns the first match.
void CDBUpgrade::RegisterUpgradeStep(CDBUpgradeStep* step) {
  if (step) m_steps.push_back(step);
}

// Registering the pointer already held returns early, since deleting it first would leave the
// member dangling. Null deletes the current post-upgrade step and leaves none.
void CDBUpgrade::RegisterPostUpgradeStep(CDBUpgradeStep* step) {
  if (step == m_postUpgradeStep) return;
  delete m_postUpgradeStep;
  m_postUpgradeStep = step;
}

// Among steps from the same version, the first registered one that stays within the target wins.
// Example: with 50->55 registered before 50->52 and a target of 53, 50->55 is skipped because 55 >
// 53, and 50->52 is returned.
CDBUpgradeStep* CDBUpgrade::GetStepForVersion(int from, int target) const {
  for (CDBUpgradeStep* step : m_steps)
    if (step->GetFrom() == from && step->GetTo() <= target) return step;
  return nullptr;
}

std::wstring CDBUpgrade::VersionText(int version) { return rz::Format(L"%d.%d", version / 10, version % 10); }

int CDBUpgrade::ReadVersion(const ado::ConnectionPtr& connection) {
  ado::CommandPtr command = ado::Command::Create();
  command->PutCommandText(rz::Format(L"SELECT %s FROM %s", m_versionField, m_versionTable));
  command->PutCommandType(ado::adCmdText);
  command->PutRefActiveConnection(connection);
  ado::RecordsetPtr recordset = ado::Recordset::Create();
  recordset->Open(command, ado::adOpenStatic, ado::adLockReadOnly, ado::adCmdText);
  int version = 0;
  if (!recordset->IsEOF()) {
    recordset->MoveFirst();
    const _variant_t& value = recordset->GetField(0L).GetValue();
    const double number = value.vt() == VT_R8 ? value.dblVal() : value.ToDouble();
    // The text "5.3" converts to a double that may fall just under 5.3, so 0.5 is added before
    // truncation. Whether the product is 52.999... or 53.0, the result is 53.
    version = static_cast<int>(number * 10.0 + 0.5);
  }
  recordset->Close();
  return version;
}

void CDBUpgrade::WriteVersion(const ado::ConnectionPtr& connection, int version) {
  const std::wstring text = VersionText(version);
  long affected = -1;
  // The UPDATE has no WHERE, so every row gets the version; Execute reports the number of rows it
  // changed in `affected`.
  connection->Execute(rz::Format(L"UPDATE %s SET %s = '%s'", m_versionTable, m_versionField, text), &affected,
                      0);
  // A table without a row would otherwise keep no version at all, and the
  // next read would find the database back at 0.
  if (affected == 0)
    connection->Execute(
        rz::Format(L"INSERT INTO %s (%s) VALUES ('%s')", m_versionTable, m_versionField, text), nullptr, 0);
}

// Reads without upgrading. Unlike VerifyAndUpgrade, errors from ReadVersion reach the caller.
bool CDBUpgrade::Verify(int version, const ado::ConnectionPtr& connection) {
  RZ_LOG(s_log, 2, L"Database verification for version %d", version);
  return ReadVersion(connection) >= version;
}

bool CDBUpgrade::VerifyAndUpgrade(int version, const ado::ConnectionPtr& connection, DatabaseInfo info,
                                  IDBPrivilegedConnectionProvider* privileged, IDBUpgradeProgress* progress) {
  const std::wstring& database = info.database;
  const std::wstring& server = info.server;
  RZ_LOG(s_log, 2, L"Database verification and upgrade of database %s on %s for version %d", database, server,
         version);
  ado::ConnectionPtr privilegedConnection;
  bool privilegedAsked = false;
  try {
    int current = ReadVersion(connection);
    if (current >= version) return true;
    // A refusal returns without calling BeginUpgrade or EndUpgrade.
    if (progress && !progress->ConfirmUpgrade(version, current, database, server)) {
      RZ_LOG(s_log, 2,
             L"Database verification and upgrade  of database %s on %s for version %d cancelled by user",
             database, server, version);
      return false;
    }
    // Here version > current, so the divisor is never zero. Each version unit gets `share`
    // percent: from 50 to 54 that is 25.
    const double share = 100.0 / (version - current);
    if (progress) progress->BeginUpgrade(version, current, database, server);
    while (current < version) {
      CDBUpgradeStep* step = GetStepForVersion(current, version);
      if (!step) {
        RZ_LOG(
            s_log, 4,
            L"Database verification of database %s on %s for version %d failed : upgrade step for version %d "
            L"was not found",
            database, server, version, current);
        if (progress) progress->EndUpgrade(false);
        return false;
      }
      const int to = step->GetTo();
      // A step whose end is not above its start would never advance `current`, and the loop would
      // not end.
      if (to <= current) {
        RZ_LOG(s_log, 4, L"Database verification of database %s on %s for version %d failed", database,
               server, version);
        if (progress) progress->EndUpgrade(false);
        return false;
      }
      RZ_LOG(s_log, 2,
             L"Database verification of database %s on %s for version %d failed : upgrading from %d to %d",
             database, server, version, current, to);
      // Example: current 50, target 54, step 50->52 gives start 100-4*25=0 and end 100-2*25=50;
      // the next step, 52->54, gets 50..100. The last step's end is fixed at 100, so truncation in
      // the cast cannot stop the bar short.
      const int start = 100 - static_cast<int>((version - current) * share);
      const int end = to < version ? 100 - static_cast<int>((version - to) * share) : 100;
      ado::ConnectionPtr stepConnection = connection;
      const bool needsPrivileged = step->NeedsPrivilegedConnection(connection);
      if (needsPrivileged) {
        // The provider is asked at most once per call; later privileged steps reuse the connection
        // it gave.
        if (!privilegedAsked && privileged) {
          privilegedConnection = privileged->GetPrivilegedConnection(true);
          privilegedAsked = true;
        }
        stepConnection = privilegedConnection;
      }
      // A step that asks for it runs in a transaction that, on the ordinary
      // connection, also takes the version write; any other step looks after
      // itself and the version is written once it returned.
      Transaction transaction;
      if (step->RunsInTransaction()) transaction.Begin(stepConnection);
      step->Upgrade(stepConnection, info, progress, start, end);
      if (needsPrivileged) transaction.Commit();  // the version goes to the ordinary connection
      if (to == version && m_postUpgradeStep) {
        RZ_LOG(s_log, 2,
               L"Database verification of database %s on %s for version %d failed : post-upgrade step for "
               L"version %d",
               database, server, version, to);
        // The post-upgrade step always runs on the ordinary connection with the last step's
        // progress range. If it wants a transaction and none is open (the step asked for none, or
        // its privileged one was just committed), one is opened here.
        if (!m_postUpgradeStep->RunsInTransaction())
          transaction.Commit();
        else if (!transaction.IsOpen())
          transaction.Begin(connection);
        m_postUpgradeStep->Upgrade(connection, info, progress, start, end);
      }
      // Written after every step, so a later failure leaves the database at `to`. When a
      // transaction is still open, the following commit covers the step and its version together.
      WriteVersion(connection, to);
      transaction.Commit();
      RZ_LOG(s_log, 2,
             L"Database verification of database %s on %s for version %d failed : succesfully upgraded from "
             L"%d to %d",
             database, server, version, current, to);
      current = to;
      if (progress) progress->SetProgress(end);
    }
    // Releases the privileged connection before success is reported; on the failure paths the
    // local is released when the function returns.
    privilegedConnection.reset();
    if (progress) progress->EndUpgrade(true);
    return true;
  } catch (const _com_error& e) {
    RZ_LOG(s_log, 4, L"Database verification of database %s on host %s for version %d failed : %s, %s",
           database, server, version, e.ErrorMessage(), e.Description());
  } catch (...) {
    RZ_LOG(s_log, 4,
           L"Database verification  of database %s on host %s for version %d failed : unknown exception",
           database, server, version);
  }
  if (progress) progress->EndUpgrade(false);
  return false;
}
