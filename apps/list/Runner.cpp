#include "apps/list/Runner.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RIZavazo/data/SQLHelper.h"
#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/listing/DBExtendedLister.h"
#include "RIZavazo/listing/DBZelvarLister.h"
#include "RIZavazo/listing/RIZavazo.h"
#include "apps/list/Filter.h"
#include "apps/list/Output.h"
#include "apps/list/Records.h"
#include "apps/list/SavedFilters.h"
#include "apps/list/Setup.h"
#include "apps/samplehost/SampleDatabase.h"
#include "apps/samplehost/SampleHost.h"
#include "credentials/CredentialStore.h"
#include "credentials/IntegratedSecurity.h"
#include "platform/com/ComError.h"
#include "platform/dates/OleDateTime.h"
#include "platform/logging/Log.h"
#include "platform/resources/Resources.h"
#include "platform/text/ConnectionSecrets.h"
#include "platform/text/WString.h"

#ifndef RIZAVAZO_VERSION
#define RIZAVAZO_VERSION "unknown"
#endif

using NMarvoCom::CGuid;

namespace rzlist {
namespace {

// While it lives, every statement sent is written to `out`, then, where the
// provider translated it, the text it ran as comment lines "-- ran: ...",
// and a line "-- next".
class SqlEcho {
 public:
  SqlEcho(bool on, std::ostream& out) : m_on(on) {
    if (m_on)
      ado::SetStatementListener([&out](const std::wstring& sql, const std::wstring& providerSql) {
        const std::wstring sent = rz::TrimRight(sql);
        out << rz::ToUtf8(sent) << "\n";
        const std::wstring ran = rz::TrimRight(providerSql);
        if (ran != sent) {
          size_t start = 0;
          while (start <= ran.size()) {
            size_t end = ran.find(L'\n', start);
            if (end == std::wstring::npos) end = ran.size();
            out << "-- ran: " << rz::ToUtf8(rz::TrimRight(ran.substr(start, end - start))) << "\n";
            start = end + 1;
          }
        }
        out << "-- next\n";
      });
  }
  ~SqlEcho() {
    if (m_on) ado::SetStatementListener({});
  }
  SqlEcho(const SqlEcho&) = delete;
  SqlEcho& operator=(const SqlEcho&) = delete;

 private:
  bool m_on;
};

// Writes one message line for the user on `err`, made printable.
void Report(std::ostream& err, const std::string& message) {
  err << "rizavazo-list: " << PrintableMessage(message) << "\n";
}

// The time text of --changed-since in the listing's heading.
std::wstring LocalTimeText(uint32_t seconds) {
  return COleDateTime::FromUnixTime(seconds).Format(L"%Y-%m-%d %H:%M:%S");
}

// --changed-since and --auto-move: one of the fixed lists, every row.
int RunSpecialList(const Options& options, IDBListingFactory& factory, IRIZavazoConnProvider& provider,
                   std::ostream& out, std::ostream& err) {
  CRIZavazoBase base;
  base.m_factory = &factory;
  base.m_connProvider = &provider;
  Listing listing;
  std::wstring error;
  bool ok = false;
  {
    SqlEcho echo(options.showSql, out);
    if (options.changedSince) {
      CDBZelvarLister lister(base);
      std::vector<CCXStudyInfoSyncDetail> studies, patients;
      ok = lister.GetStudyList(studies, *options.changedSince, {}) &&
           lister.GetPatientList(patients, *options.changedSince);
      error = lister.GetLastError();
      listing.columns = {L"Kind", L"GUID", L"LastModified"};
      listing.filterText = L"Changed since " + LocalTimeText(*options.changedSince);
      for (const auto* list : {&studies, &patients})
        for (const CCXStudyInfoSyncDetail& detail : *list)
          listing.rows.push_back({_variant_t(list == &studies ? L"study" : L"patient"),
                                  _variant_t(rz::FromUtf8(detail.m_guid)),
                                  _variant_t(detail.m_lastModified)});
    } else {
      const AutoMoveConditions& conditions = *options.autoMove;
      CDBExtendedLister lister(base);
      std::vector<std::string> guids;
      ok = lister.GetAutoMoveStudyList(conditions.reviewed, conditions.reported, conditions.olderThanDays > 0,
                                       conditions.olderThanDays, guids);
      error = lister.GetLastError();
      listing.columns = {L"StudyGUID"};
      std::vector<std::wstring> words;
      if (conditions.reviewed) words.push_back(L"reviewed");
      if (conditions.reported) words.push_back(L"reported");
      if (conditions.olderThanDays > 0)
        words.push_back(rz::Format(L"older than %d days", conditions.olderThanDays));
      listing.filterText = L"Automatic-move candidates: ";
      for (size_t i = 0; i < words.size(); ++i) listing.filterText += (i ? L", " : L"") + words[i];
      for (const std::string& guid : guids) listing.rows.push_back({_variant_t(rz::FromUtf8(guid))});
    }
  }
  listing.count = listing.total = static_cast<int64_t>(listing.rows.size());
  if (ok) {
    out << FormatListing(listing, options.format);
    out.flush();
  }
  if (!ok) Report(err, error.empty() ? std::string("the list could not be read") : rz::ToUtf8(error));
  return ok ? kExitOk : kExitFailure;
}

}  // namespace

int Run(const Options& options, std::ostream& out, std::ostream& err) {
  if (options.help) {
    out << HelpText();
    return kExitOk;
  }
  if (options.version) {
    out << "rizavazo-list " << RIZAVAZO_VERSION << "\n";
    return kExitOk;
  }
  if (options.language) rz::SetResourceLanguage(*options.language);
  UseUtf8CharacterWidths();
  if (options.listFilters) {
    for (const std::wstring& name : SavedFilterNames()) out << rz::ToUtf8(name) << "\n";
    return kExitOk;
  }

  // Everything the command line names is checked before the database is touched.
  ConstraintPool pool;  // outlives the factory, whose composites borrow the constraints
  samplehost::SampleListingFactory factory;
  const ResolvedColumns columns =
      ResolveColumns(options.columns.empty() ? DefaultColumns() : options.columns, factory);
  std::vector<SortItem> sortOrder = ResolveSort(options.sorts, factory);  // primary first

  // Database columns fetched whatever is shown (and what first/last filters
  // look at).
  const CDBColumn* studyKey = factory.FindDBColumn(L"StudyGUID");
  CRIZavazo::GuidSet required = BaseRequiredColumns(factory);
  CDBCompositeConstraint* user = factory.GetConstraints();
  if (!options.loadFilter.empty()) {
    // Used only once it has loaded whole.
    const LoadedFilter loaded = LoadFilter(options.loadFilter, factory, pool);
    AdoptTree(*user, *loaded.tree);
    for (const CDBColumn* column : loaded.requiredColumns) required.insert(column->GetID());
    sortOrder = loaded.sort;
  }
  if (!options.filters.empty()) {
    const BuiltFilters built = BuildFilters(options.filters, options.any, factory, pool);
    AdoptTree(*user, *built.tree);
    for (const CDBColumn* column : built.requiredColumns) required.insert(column->GetID());
  }

  std::optional<CGuid> findId;
  if (!options.find.empty()) {
    findId = CGuid::Parse(rz::FromUtf8(options.find));
    if (!findId) throw UsageError("--find expects a GUID such as {5D000000-0000-4000-8000-000000000001}");
  }
  if (!options.saveFilter.empty()) {
    SaveFilter(options.saveFilter, *user, sortOrder, factory);
    err << "rizavazo-list: saved the filter and sort order as '" << options.saveFilter << "'\n";
  }

  std::wstring connectionString;
  try {
    connectionString = ConnectionStringOf(options, "rizavazo-list", err);
  } catch (const std::exception& e) {
    Report(err, e.what());
    return kExitFailure;
  }
  if (WindowsUserManagement::IsIntegratedSecurity(connectionString)) {
    // The account comes from the credential store; say why when it cannot be read.
    try {
      WindowsUserManagement::CCredentialStore::Load(WindowsUserManagement::CCredentialStore::DefaultPath());
    } catch (const WindowsUserManagement::CredentialStoreError& e) {
      err << "rizavazo-list: warning: no stored integrated-security account: " << e.what() << "\n";
    }
  }
  // Generating with no rows to show: no listing is run.
  if (options.generate && options.rows == 0) return kExitOk;
  ConnectionStringProvider provider(connectionString);
  try {
    provider.GetActiveConnection();
  } catch (const CSQLHelper::CSQLException& e) {
    // The connection string is shown without its password.
    Report(err, "cannot open " + rz::ToUtf8(rz::MaskConnectionSecrets(connectionString)) + ": " +
                    rz::ToUtf8(e.ToString()));
    return kExitFailure;
  }
  if (IsRecordJob(options)) return RunRecordJob(options, factory, provider, connectionString, out, err);

  if (options.changedSince || options.autoMove) return RunSpecialList(options, factory, provider, out, err);

  Listing listing;
  listing.columns = columns.names;
  listing.countsOnly = options.rows == 0;
  std::vector<RefreshError> errors;
  {
    SqlEcho echo(options.showSql, out);
    CRIZavazo lister;
    ConfigureLister(lister, factory, provider, columns.ids, required, sortOrder);
    // On a terminal the rows come first and the counts line when the counts
    // are in.
    const bool rowsFirst = &out == &std::cout && isatty(STDOUT_FILENO) &&
                           options.format == OutputFormat::Table && !findId && options.rows > 0;
    if (rowsFirst) lister.SetRefreshMode(CRIZavazo::RefreshMode::RowsFirst);
    lister.Refresh(true);

    listing.count = lister.GetRowCount();
    listing.total = lister.GetBkgTotalCount();
    if (user->GetConstraintCount() > 0) listing.filterText = user->ToString();

    int64_t first = options.from.value_or(0);
    if (findId) {
      int row = -1;
      try {
        row = lister.GetItemIndex(studyKey, *findId);
      } catch (const _com_error& e) {
        Report(err, "--find failed: " + ErrorText(e));
        row = -2;
      }
      if (row < 0) {
        for (const RefreshError& error : lister.GetRefreshErrors())
          Report(err, std::string(StepText(error.step)) + ": " + rz::ToUtf8(error.text));
        if (row == -1) Report(err, "no study " + options.find + " in the listing");
        factory.SetDataProvider(nullptr);
        return kExitFailure;
      }
      listing.foundRow = row;
      first = row;
    }
    listing.first = first;
    if (rowsFirst) {
      for (int64_t row = first; row < first + options.rows; ++row) {
        lister.Seek(static_cast<int>(row));
        if (lister.GetCurrentRow() != row) break;  // past the last row
        listing.rows.push_back(ReadRow(lister, columns.ids));
      }
      out << FormatTableBody(listing, false);
      out.flush();
      lister.WaitForCounts();
      listing.count = lister.GetRowCount();
      listing.total = lister.GetBkgTotalCount();
      out << "\n" << FormatTableHead(listing);
      out.flush();
      errors = lister.GetRefreshErrors();
      factory.SetDataProvider(nullptr);
    } else {
      const int64_t end = std::min<int64_t>(listing.count, first + options.rows);
      for (int64_t row = first; row < end && row < lister.GetRowCount(); ++row) {
        lister.Seek(static_cast<int>(row));
        if (row >= lister.GetRowCount()) break;  // the data ended before the count
        listing.rows.push_back(ReadRow(lister, columns.ids));
      }
      if (lister.GetRowShortfall() > 0)
        err << "rizavazo-list: the database changed while it was listed: " << lister.GetRowShortfall()
            << " of the rows counted were no longer there\n";
    }
    if (rowsFirst) {
      for (const RefreshError& error : errors)
        Report(err, std::string(StepText(error.step)) + ": " + rz::ToUtf8(error.text));
      return errors.empty() ? kExitOk : kExitFailure;
    }
    // The lister records what failed, whatever the log (RIZAVAZO_LOG) does.
    errors = lister.GetRefreshErrors();
    factory.SetDataProvider(nullptr);
  }

  out << FormatListing(listing, options.format);
  out.flush();
  for (const RefreshError& error : errors)
    Report(err, std::string(StepText(error.step)) + ": " + rz::ToUtf8(error.text));
  return errors.empty() ? kExitOk : kExitFailure;
}

int Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    return Run(ParseArguments(argc, argv), out, err);
  } catch (const UsageError& e) {
    Report(err, e.what());
    return kExitUsage;
  } catch (const _com_error& e) {
    Report(err, ErrorText(e));
    return kExitFailure;
  } catch (const std::exception& e) {
    Report(err, e.what());
    return kExitFailure;
  }
}

}  // namespace rzlist
