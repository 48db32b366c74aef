// Database version verification and step-wise upgrade.
//
// The database keeps its schema version as text ("5.3") in one field of one
// table that the host names. Versions are integers with one implied decimal
// digit: 53 is "5.3". CDBUpgrade reads the version, tells whether it is at
// least a required one, and brings an older database up to it by running the
// host's registered steps one after another, each starting exactly at the
// version the previous one reached and never passing the target, writing the
// new version after every step. An upgrade that fails part way thus leaves
// the database at the last version reached. The host is asked to confirm
// before anything changes and is told the progress (0..100).
//
// Transactions are each step's choice (CDBUpgradeStep::RunsInTransaction):
//   - a step that asks for one, on a connection whose provider has them
//     (Capabilities::transactions), runs inside a transaction the upgrade
//     opens, and the version write goes into the same transaction: the step
//     and its version are committed together or not at all. Statements that
//     an engine does not roll back are outside that promise;
//   - a step that does not (the default) runs on the connection as it is and
//     is responsible for its own consistency: it may open, commit and roll
//     back transactions of its own, and run statements that cannot run
//     inside a user transaction (on SQL Server: ALTER DATABASE, full-text
//     catalogue changes, ...). The version is written after it returned, in
//     a statement of its own.
// The post-upgrade step makes the same choice. It runs after the step that
// reaches the target and before that step's version write: when both ask for
// a transaction they share one with the version write; when only the step
// asks, its transaction is committed before the post-upgrade step runs, and
// the version is written after the post-upgrade step returned.
//
// Steps that need more rights than the ordinary connection run on a
// privileged connection that the host provides on request (asked at most
// once per upgrade, released when it ends). Such a step that asks for a
// transaction gets one on the privileged connection; it is committed before
// the version is written on the ordinary connection, so the two are not one
// transaction.
//
// Log lines go to "MVDB_RIZAVAZO_DBUPGRADE".
//
// Ownership: the upgrade object owns its registered steps (and the
// post-upgrade step) and deletes them; it holds no connection between calls.
// The progress and privileged-connection interfaces are borrowed. Not
// thread-safe; not copyable.
#pragma once

#include <string>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/Export.h"

// Where an upgrade runs; the library only passes the last two on to the steps.
struct RZ_API DatabaseInfo {
  std::wstring server;    // the server's host name
  std::wstring database;  // the database name
  std::wstring extra1;
  std::wstring extra2;
};

// Implemented by the host.
class RZ_API IDBUpgradeProgress {
 public:
  // False cancels the upgrade before any step runs.
  virtual bool ConfirmUpgrade(int targetVersion, int currentVersion, std::wstring database,
                              std::wstring server) = 0;
  virtual void BeginUpgrade(int targetVersion, int currentVersion, std::wstring database,
                            std::wstring server) = 0;
  // Overall progress, 0 to 100.
  virtual void SetProgress(int percent) = 0;
  virtual void EndUpgrade(bool success) = 0;

 protected:
  ~IDBUpgradeProgress() = default;
};

// Implemented by the host: a connection with the rights that privileged
// steps need (called with true).
class RZ_API IDBPrivilegedConnectionProvider {
 public:
  virtual ado::ConnectionPtr GetPrivilegedConnection(bool privileged) = 0;

 protected:
  ~IDBPrivilegedConnectionProvider() = default;
};

// One step of the host's upgrade, from version m_from to m_to. Failures are
// thrown (the seam's _com_error, or anything else).
class RZ_API CDBUpgradeStep {
 public:
  CDBUpgradeStep(int from, int to) : m_from(from), m_to(to) {}
  CDBUpgradeStep(const CDBUpgradeStep&) = delete;
  CDBUpgradeStep& operator=(const CDBUpgradeStep&) = delete;

  int GetFrom() const { return m_from; }
  int GetTo() const { return m_to; }

  // Whether the step must run on the privileged connection; false here.
  virtual bool NeedsPrivilegedConnection(ado::ConnectionPtr connection);
  // Performs the step; may report progress between startPercent and
  // endPercent through `progress` (which may be null).
  virtual void Upgrade(ado::ConnectionPtr connection, DatabaseInfo info, IDBUpgradeProgress* progress,
                       double startPercent, double endPercent) = 0;
  virtual ~CDBUpgradeStep() = default;
  // Whether the upgrade runs the step inside a transaction that it opens,
  // with the version write (see above); false here: the step looks after
  // itself.
  virtual bool RunsInTransaction() const;

 protected:
  int m_from;
  int m_to;
};

class RZ_API CDBUpgrade {
 public:
  // `table` and `field` name where the version text is kept; they come from
  // the host, never from outside input, and are written into SQL as given.
  CDBUpgrade(std::wstring table, std::wstring field);
  CDBUpgrade(const CDBUpgrade&) = delete;
  CDBUpgrade& operator=(const CDBUpgrade&) = delete;
  virtual ~CDBUpgrade();

  // Appends a step; the upgrade takes ownership.
  void RegisterUpgradeStep(CDBUpgradeStep* step);
  // Sets the step run after the step that reaches the target (ownership
  // passes; an earlier one is deleted).
  void RegisterPostUpgradeStep(CDBUpgradeStep* step);

  // The stored version; 0 when the table has no row. _com_error on failure.
  virtual int ReadVersion(const ado::ConnectionPtr& connection);
  // True when the stored version is at least `version`. Errors reach the caller.
  bool Verify(int version, const ado::ConnectionPtr& connection);
  // Brings the database to `version`; true when it is at `version` or above
  // on return. Never throws: failures are logged and give false.
  bool VerifyAndUpgrade(int version, const ado::ConnectionPtr& connection, DatabaseInfo info,
                        IDBPrivilegedConnectionProvider* privileged, IDBUpgradeProgress* progress);

  // "%d.%d" of a version number (53 -> "5.3", 7 -> "0.7").
  static std::wstring VersionText(int version);

 private:
  // Stores the version in every row of the table; a table without a row
  // gets one.
  virtual void WriteVersion(const ado::ConnectionPtr& connection, int version);
  // The first step from `from` that does not pass `target`; null when none.
  CDBUpgradeStep* GetStepForVersion(int from, int target) const;

  std::wstring m_versionTable;
  std::wstring m_versionField;
  std::vector<CDBUpgradeStep*> m_steps;
  CDBUpgradeStep* m_postUpgradeStep = nullptr;
};
