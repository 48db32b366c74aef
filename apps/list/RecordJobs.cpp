/*
 * Runs the rizavazo-list jobs other than the listing: printing one study with its patient,
 * changing fields with --set, printing the database version and upgrading the schema. RunRecordJob
 * builds the sample entities and an entity connection over the provider, then picks one job in a
 * fixed order. RunSet checks every argument and loads every study before it changes anything, then
 * saves all the loaded records in one SaveRecords call. RunUpgrade checks the target version
 * first, then runs VerifyAndUpgrade with an UpgradeProgress that asks for confirmation and shows
 * progress on stderr. While the upgrade runs, RunUpgrade briefly redirects the log so it can
 * repeat the upgrade's error lines.
 */
#include "apps/list/RecordJobs.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "RIZavazo/data/BusinessEntity.h"
#include "RIZavazo/data/DBUpgrade.h"
#include "RIZavazo/data/ado/ConnectionString.h"
#include "apps/host/Records.h"
#include "apps/samplehost/SampleEntities.h"
#include "apps/samplehost/SampleUpgrade.h"
#include "platform/logging/Log.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;
using rzhost::FieldChange;
using rzhost::FieldText;
using rzhost::Record;
using rzhost::ResolveFieldChange;
using rzhost::UsageError;
using samplehost::EntityField;

namespace rzlist {
namespace {

std::string Utf8(const std::wstring& text) { return rz::ToUtf8(text); }

// Throws UsageError with the option's name, so a malformed GUID stops the job before any record is
// loaded.
CGuid ParseStudyGuid(const std::string& text, const char* option) {
  const std::optional<CGuid> guid = CGuid::Parse(rz::FromUtf8(text));
  if (!guid)
    throw UsageError(std::string(option) +
                     " expects the GUID of a study such as {5D000000-0000-4000-8000-000000000001}, not '" +
                     text + "'");
  return *guid;
}

void Print(const samplehost::SampleEntities& entities, Record& record, std::ostream& out) {
  size_t width = 0;
  // The width is the longest name among all fields, study and patient alike, so both sections line
  // up in one column. For example, with names of 4 and 9 characters the width is 9, and the
  // shorter name gets 7 spaces (9 - 4 + 2) before its value.
  for (const EntityField& f : entities.Fields()) width = std::max(width, f.name.size());
  auto section = [&](const char* title, const CBusinessEntity& entity, bool patient) {
    out << title << "\n";
    for (const EntityField& f : entities.Fields()) {
      if (f.patient != patient) continue;
      out << "  " << Utf8(f.name) << std::string(width - f.name.size() + 2, ' ')
          << Utf8(FieldText(*entity.GetValue(f.id))) << "\n";
    }
  };
  section("Study", record.study, false);
  // Without a loaded patient, the study's own patient reference is printed in place of the patient
  // fields.
  if (record.hasPatient)
    section("Patient", record.patient, true);
  else
    out << "Patient\n  (no patient " << Utf8(record.study.GetCString(entities.StudyPatient())) << ")\n";
}

int RunRecord(const Options& options, const samplehost::SampleEntities& entities,
              IDBConnectionProvider* connection, std::ostream& out, std::ostream& err) {
  // Parsed before the Record is built, so a bad --record argument throws without touching the
  // database.
  const CGuid key = ParseStudyGuid(options.record, "--record");
  Record record(entities, connection);
  if (!record.Load(entities, key)) {
    err << "rizavazo-list: no study " << Utf8(key.ToString()) << "\n";
    return 1;
  }
  Print(entities, record, out);
  return 0;
}

int RunSet(const Options& options, const samplehost::SampleEntities& entities,
           IDBConnectionProvider* connection, std::ostream& out, std::ostream& err) {
  // Every argument is checked before the database is read or written.
  std::map<CGuid, std::vector<FieldChange>> changes;  // by study
  // The map groups the changes by study in GUID order, so a study named by several --set arguments
  // is loaded and saved only once, with its changes kept in command-line order.
  for (const Options::Assignment& a : options.sets) {
    const CGuid key = ParseStudyGuid(a.guid, "--set");
    changes[key].push_back(ResolveFieldChange(entities, a.field, a.value));
  }

  // Every study must exist before anything is saved.
  std::vector<std::unique_ptr<Record>> records;
  for (const auto& [key, list] : changes) {
    auto record = std::make_unique<Record>(entities, connection);
    if (!record->Load(entities, key)) {
      err << "rizavazo-list: no study " << Utf8(key.ToString()) << "; nothing was changed\n";
      return 1;
    }
    for (const FieldChange& c : list) {
      // A patient field on a study without a patient fails the whole run here, before any value is
      // set.
      if (c.field->patient && !record->hasPatient) {
        err << "rizavazo-list: study " << Utf8(key.ToString()) << " has no patient; nothing was changed\n";
        return 1;
      }
    }
    records.push_back(std::move(record));
  }

  // Every change is saved in one transaction, and told once it is committed.
  std::string told;
  std::vector<Record*> saved;
  size_t index = 0;
  for (const auto& [key, list] : changes) {
    // The records were pushed in the same map order by the loop above, so the running index pairs
    // each study with its own record.
    Record& record = *records[index++];
    for (const FieldChange& c : list) {
      CBusinessEntity& entity = record.EntityOf(*c.field);
      const _variant_t before = *entity.GetValue(c.field->id);
      // A value equal to the current one is neither set nor reported, but its record is still
      // passed to SaveRecords below.
      if (before == c.value) continue;  // unchanged: not saved
      entity.SetValue(c.field->id, c.value);
      told += Utf8(key.ToString()) + " " + Utf8(c.field->name) + ": " + Utf8(FieldText(before)) + " -> " +
              Utf8(FieldText(c.value)) + "\n";
    }
    saved.push_back(&record);
  }
  rzhost::SaveRecords(entities, saved, *connection);
  // The change lines are printed only after SaveRecords returns; if it throws, nothing is printed.
  out << told;
  return 0;
}

// The progress of an upgrade: a bar on a terminal, plain lines otherwise.
class UpgradeProgress : public IDBUpgradeProgress {
 public:
  // The bar is drawn only when stderr is a terminal, because it redraws its line with carriage
  // returns.
  UpgradeProgress(bool yes, std::ostream& err) : m_yes(yes), m_err(err), m_bar(isatty(STDERR_FILENO) != 0) {}

  bool ConfirmUpgrade(int target, int current, std::wstring database, std::wstring server) override {
    // Set even when --yes answers, so RunUpgrade can tell whether any upgrade was attempted at
    // all.
    m_asked = true;
    if (m_yes) return true;
    // With neither --yes nor a terminal on stdin, this refuses instead of waiting on input that no
    // user could give.
    if (!isatty(STDIN_FILENO)) {
      m_err << "rizavazo-list: the upgrade needs confirmation: give --yes\n";
      return false;
    }
    m_err << "Upgrade database " << Utf8(database) << " on " << Utf8(server) << " from "
          << Utf8(CDBUpgrade::VersionText(current)) << " to " << Utf8(CDBUpgrade::VersionText(target))
          << "? [y/N] ";
    m_err.flush();
    std::string answer;
    std::getline(std::cin, answer);
    // Only "y", "Y" or "yes" confirms; an empty line, end of input or any other text declines.
    const bool confirmed = answer == "y" || answer == "Y" || answer == "yes";
    if (!confirmed) m_err << "rizavazo-list: upgrade declined\n";
    return confirmed;
  }
  void BeginUpgrade(int target, int current, std::wstring, std::wstring) override {
    m_err << "rizavazo-list: upgrading from " << Utf8(CDBUpgrade::VersionText(current)) << " to "
          << Utf8(CDBUpgrade::VersionText(target)) << "\n";
    SetProgress(0);
  }
  void SetProgress(int percent) override {
    if (m_bar) {
      const int width = 40;
      // For percent in 0..100: for example, 55% gives 40 * 55 / 100 = 22 '#' followed by 18
      // spaces.
      const int filled = width * percent / 100;
      m_err << "\rUpgrading [" << std::string(static_cast<size_t>(filled), '#')
            << std::string(static_cast<size_t>(width - filled), ' ') << "] " << percent << "%";
      if (percent >= 100) m_err << "\n";
    } else {
      m_err << "rizavazo-list: upgrade " << percent << "%\n";
    }
    m_err.flush();
  }
  void EndUpgrade(bool success) override {
    if (m_bar) m_err << "\n";
    m_err << "rizavazo-list: upgrade " << (success ? "done" : "failed") << "\n";
  }
  bool Asked() const { return m_asked; }

 private:
  bool m_yes;
  std::ostream& m_err;
  bool m_bar;
  bool m_asked = false;
};

// Refuses, before anything is read or written, a target version that no
// step of the sample host ends at: the steps to it would run and only then
// the upgrade would fail, with the database left at a version between.
void CheckUpgradeTarget(int target) {
  const std::vector<int> versions = samplehost::SampleVersions();
  if (std::find(versions.begin(), versions.end(), target) != versions.end()) return;
  std::string known;
  for (int version : versions) known += (known.empty() ? "" : ", ") + Utf8(CDBUpgrade::VersionText(version));
  throw UsageError("--upgrade: no upgrade leads to " + Utf8(CDBUpgrade::VersionText(target)) +
                   "; the sample schema versions are " + known);
}

int RunUpgrade(const Options& options, const ado::ConnectionPtr& connection, const std::wstring& database,
               std::ostream& out, std::ostream& err) {
  // Runs before EnsureVersionTable, so an unknown target changes nothing in the database.
  CheckUpgradeTarget(*options.upgrade);
  samplehost::EnsureVersionTable(connection);
  std::unique_ptr<CDBUpgrade> upgrade = samplehost::MakeSampleUpgrade();
  const int before = upgrade->ReadVersion(connection);
  out << "version before: " << Utf8(CDBUpgrade::VersionText(before)) << "\n";
  out.flush();
  UpgradeProgress progress(options.yes, err);
  // The upgrade logs why it failed; those lines are shown when it does.
  // (When the user configured logging, they go to that log instead.)
  std::vector<std::wstring> failures;
  // If the user has already set up logging, the sink and masks are left alone and the upgrade's
  // lines go to that log.
  const bool collect = !CMVLogManager::IsLogging();
  if (collect) {
    CMVLogManager::SetSink(
        [&](const std::wstring& component, uint32_t level, const char*, int, const std::wstring& text) {
          if (component == L"MVDB_RIZAVAZO_DBUPGRADE" && level == 4) failures.push_back(rz::TrimRight(text));
        });
    // Every component is masked off first, and then only the upgrade component is opened at level
    // 4, so the sink receives just those lines.
    CMVLogManager::SetMask(L"*", 0);
    CMVLogManager::SetMask(L"MVDB_RIZAVAZO_DBUPGRADE", 4);
    CMVLogManager::SetEnabled(true);
  }
  const bool ok =
      upgrade->VerifyAndUpgrade(*options.upgrade, connection, DatabaseInfoOf(database), nullptr, &progress);
  if (collect) {
    CMVLogManager::SetEnabled(false);
    // Cleared before `failures` goes out of scope, because the sink's lambda holds it by
    // reference.
    CMVLogManager::SetSink({});
  }
  const int after = upgrade->ReadVersion(connection);
  out << "version after: " << Utf8(CDBUpgrade::VersionText(after)) << "\n";
  // Success without a confirmation request means no upgrade step was needed.
  if (ok && !progress.Asked())
    out << "the database is at " << Utf8(CDBUpgrade::VersionText(*options.upgrade))
        << " or later: nothing to do\n";
  for (const std::wstring& line : failures) err << "rizavazo-list: " << Utf8(line) << "\n";
  // Returns 0 only when VerifyAndUpgrade reports success; a declined confirmation or a failed step
  // gives 1.
  return ok ? 0 : 1;
}

}  // namespace

DatabaseInfo DatabaseInfoOf(const std::wstring& connection) {
  const ado::ConnectionString pairs = ado::ConnectionString::Parse(connection);
  DatabaseInfo info;
  // Takes the first non-empty value in this key order. For example, "Server=db1;Initial
  // Catalog=Sales" gives database "Sales" and server "db1".
  for (const wchar_t* key : {L"Database", L"Initial Catalog", L"Data Source", L"DSN"}) {
    info.database = pairs.Get(key).value_or(L"");
    if (!info.database.empty()) break;
  }
  // A bare path (no key at all) names the database itself.
  if (info.database.empty() && connection.find(L'=') == std::wstring::npos) info.database = connection;
  info.server = pairs.Get(L"Server").value_or(L"");
  if (info.server.empty()) {
    char host[256] = {};
    // The buffer starts zeroed and its last byte is never written, so the host name stays
    // terminated even if it is cut short.
    gethostname(host, sizeof host - 1);
    info.server = rz::FromUtf8(host);
  }
  return info;
}

bool IsRecordJob(const Options& options) {
  // True for --record, any --set, --upgrade or --version-of-db; RunRecordJob handles exactly
  // these.
  return !options.record.empty() || !options.sets.empty() || options.upgrade || options.versionOfDb;
}

int RunRecordJob(const Options& options, const samplehost::SampleListingFactory& factory,
                 IRIZavazoConnProvider& provider, const std::wstring& database, std::ostream& out,
                 std::ostream& err) {
  const samplehost::SampleEntities entities(factory);
  samplehost::EntityConnection connection(&provider);
  // The precedence is --record, then --set, then --version-of-db, then the upgrade. That last step
  // is reached only through IsRecordJob, so options.upgrade then holds the value that RunUpgrade
  // dereferences.
  if (!options.record.empty()) return RunRecord(options, entities, &connection, out, err);
  if (!options.sets.empty()) return RunSet(options, entities, &connection, out, err);
  if (options.versionOfDb) {
    std::unique_ptr<CDBUpgrade> upgrade = samplehost::MakeSampleUpgrade();
    out << Utf8(CDBUpgrade::VersionText(upgrade->ReadVersion(provider.GetActiveConnection()))) << "\n";
    return 0;
  }
  return RunUpgrade(options, provider.GetActiveConnection(), database, out, err);
}

}  // namespace rzlist
