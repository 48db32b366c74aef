#include "apps/list/Runner.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "RIZavazo/data/ErrorText.h"
#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/listing/DBExtendedLister.h"
#include "RIZavazo/listing/DBZelvarLister.h"
#include "RIZavazo/listing/RIZavazo.h"
#include "apps/host/Filter.h"
#include "apps/host/SavedFilters.h"
#include "apps/host/Sentence.h"
#include "apps/host/Setup.h"
#include "apps/host/Text.h"
#include "apps/list/Output.h"
#include "apps/list/RecordJobs.h"
#include "apps/samplehost/SampleHost.h"
#include "credentials/CredentialStore.h"
#include "credentials/IntegratedSecurity.h"
#include "platform/dates/OleDateTime.h"
#include "platform/resources/Resources.h"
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
  err << "rizavazo-list: " << rzhost::PrintableMessage(message) << "\n";
}

// Reports the failures the lister recorded (whatever the log does); the exit
// status they give.
int ReportRefreshErrors(const std::vector<RefreshError>& errors, std::ostream& err) {
  for (const RefreshError& error : errors)
    Report(err, std::string(rzhost::StepText(error.step)) + ": " + rz::ToUtf8(error.text));
  return errors.empty() ? rzhost::kExitOk : rzhost::kExitFailure;
}

// A GUID of a synchronisation list as listings print it: the library reads
// them in lower case, the database keeps them in upper case.
std::wstring ListedGuid(const std::string& guid) { return rz::ToUpper(rz::FromUtf8(guid)); }

// The width a table printed on `out` must fit: the terminal's, when `out`
// is standard output on a terminal that tells its width; else 0, no limit.
size_t TerminalWidth(const std::ostream& out, const Options& options) {
  if (&out != &std::cout || options.format != OutputFormat::Table || !isatty(STDOUT_FILENO)) return 0;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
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
                                  _variant_t(ListedGuid(detail.m_guid)), _variant_t(detail.m_lastModified)});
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
      for (const std::string& guid : guids) listing.rows.push_back({_variant_t(ListedGuid(guid))});
    }
  }
  listing.count = listing.total = static_cast<int64_t>(listing.rows.size());
  // Every row, unless --rows says how many.
  if (options.rowsGiven && listing.rows.size() > static_cast<size_t>(options.rows))
    listing.rows.resize(static_cast<size_t>(options.rows));
  listing.countsOnly = options.rowsGiven && options.rows == 0;
  if (ok) {
    out << FormatListing(listing, options.format, TerminalWidth(out, options));
    out.flush();
  }
  if (!ok) Report(err, error.empty() ? std::string("the list could not be read") : rz::ToUtf8(error));
  return ok ? rzhost::kExitOk : rzhost::kExitFailure;
}

// What the command line asks of the listing, checked against the factory.
struct ListingPlan {
  rzhost::ResolvedColumns columns;
  std::vector<rzhost::SortItem> sortOrder;  // primary first
  CRIZavazo::GuidSet required;              // database columns fetched whatever is shown
  std::optional<CGuid> findId;              // --find
};

// Checks every name and value of the command line before the database is
// touched: the columns, the sort order, the saved filter to load and the
// filters, which go into the factory's user constraints (made in `pool`);
// then saves the filter when --save-filter asks.
ListingPlan PlanListing(const Options& options, samplehost::SampleListingFactory& factory,
                        rzhost::ConstraintPool& pool, std::ostream& err) {
  ListingPlan plan;
  plan.columns =
      rzhost::ResolveColumns(options.columns.empty() ? rzhost::DefaultColumns() : options.columns, factory);
  plan.sortOrder = rzhost::ResolveSort(options.sorts, factory);
  plan.required = rzhost::BaseRequiredColumns(factory);
  CDBCompositeConstraint* user = factory.GetConstraints();
  if (!options.loadFilter.empty()) {
    // Used only once it has loaded whole.
    const rzhost::LoadedFilter loaded = rzhost::LoadFilter(options.loadFilter, factory, pool);
    rzhost::AdoptTree(*user, *loaded.tree);
    for (const CDBColumn* column : loaded.requiredColumns) plan.required.insert(column->GetID());
    plan.sortOrder = loaded.sort;
  }
  if (!options.filters.empty()) {
    const rzhost::BuiltFilters built = rzhost::BuildFilters(options.filters, options.any, factory, pool);
    rzhost::AdoptTree(*user, *built.tree);
    for (const CDBColumn* column : built.requiredColumns) plan.required.insert(column->GetID());
  }
  if (!options.find.empty()) {
    plan.findId = CGuid::Parse(rz::FromUtf8(options.find));
    if (!plan.findId)
      throw rzhost::UsageError("--find expects a GUID such as {5D000000-0000-4000-8000-000000000001}");
  }
  if (!options.saveFilter.empty()) {
    rzhost::SaveFilter(options.saveFilter, *user, plan.sortOrder, factory);
    err << "rizavazo-list: saved the filter and sort order as '" << options.saveFilter << "'\n";
  }
  return plan;
}

// Integrated security takes its account from the credential store: says why
// when the store cannot be read (the opening then says what failed).
void WarnWithoutStoredAccount(const std::wstring& connectionString, std::ostream& err) {
  if (!WindowsUserManagement::IsIntegratedSecurity(connectionString)) return;
  try {
    WindowsUserManagement::CCredentialStore::Load(WindowsUserManagement::CCredentialStore::DefaultPath());
  } catch (const WindowsUserManagement::CredentialStoreError& e) {
    err << "rizavazo-list: warning: no stored integrated-security account: " << e.what() << "\n";
  }
}

// The lister of one listing, taken from the factory again when it goes.
struct AttachedLister {
  explicit AttachedLister(samplehost::SampleListingFactory& factory) : factory(factory) {}
  ~AttachedLister() { factory.SetDataProvider(nullptr); }
  AttachedLister(const AttachedLister&) = delete;
  AttachedLister& operator=(const AttachedLister&) = delete;

  samplehost::SampleListingFactory& factory;
  CRIZavazo lister;
};

// --find: the row of the study in the refreshed listing; nothing, after
// saying why on `err`, when it is not there or the search failed.
std::optional<int64_t> FindStudy(CRIZavazo& lister, const CDBColumn* studyKey, const CGuid& id,
                                 const std::string& text, std::ostream& err) {
  int row = -1;
  try {
    row = lister.GetItemIndex(studyKey, id);
  } catch (const std::exception&) {
    Report(err, "--find failed: " + rz::DescribeError(std::current_exception()));
    row = -2;
  }
  if (row >= 0) return row;
  ReportRefreshErrors(lister.GetRefreshErrors(), err);
  if (row == -1) Report(err, "no study " + text + " in the listing");
  return std::nullopt;
}

// The rows of one page from listing.first, as far as the count goes.
void ReadPage(CRIZavazo& lister, const std::vector<CGuid>& columns, int64_t rows, Listing& listing,
              std::ostream& err) {
  const int64_t end = std::min<int64_t>(listing.count, listing.first + rows);
  for (int64_t row = listing.first; row < end && row < lister.GetRowCount(); ++row) {
    lister.Seek(static_cast<int>(row));
    if (row >= lister.GetRowCount()) break;  // the data ended before the count
    listing.rows.push_back(rzhost::ReadRow(lister, columns));
  }
  if (lister.GetRowShortfall() > 0)
    err << "rizavazo-list: the database changed while it was listed: " << lister.GetRowShortfall()
        << " of the rows counted were no longer there\n";
}

// What a terminal shows while the counts run; the counts line replaces it.
constexpr const char* kCounting = "counting\u2026";
// Back to the start of the line, and the line cleared.
constexpr const char* kClearLine = "\r\x1b[K";

// On a terminal: prints the rows of one page as the data statement yields
// them, then "counting…" until the counts are in, then the counts line in
// its place.
void PrintRowsThenCounts(CRIZavazo& lister, const std::vector<CGuid>& columns, int64_t rows, Listing& listing,
                         size_t maxWidth, std::ostream& out) {
  for (int64_t row = listing.first; row < listing.first + rows; ++row) {
    lister.Seek(static_cast<int>(row));
    if (lister.GetCurrentRow() != row) break;  // past the last row
    listing.rows.push_back(rzhost::ReadRow(lister, columns));
  }
  out << FormatTableBody(listing, false, maxWidth) << "\n" << kCounting;
  out.flush();
  lister.WaitForCounts();
  listing.count = lister.GetRowCount();
  listing.total = lister.GetBkgTotalCount();
  out << kClearLine << FormatTableHead(listing);
  out.flush();
}

// The listing itself: refresh, find, one page of rows, printed.
int RunListing(const Options& options, const ListingPlan& plan, samplehost::SampleListingFactory& factory,
               IRIZavazoConnProvider& provider, std::ostream& out, std::ostream& err) {
  Listing listing;
  listing.columns = plan.columns.names;
  listing.countsOnly = options.rows == 0;
  // On a terminal the rows come first and the counts line when the counts
  // are in.
  const bool rowsFirst = &out == &std::cout && isatty(STDOUT_FILENO) &&
                         options.format == OutputFormat::Table && !plan.findId && options.rows > 0;
  std::vector<RefreshError> errors;
  {
    SqlEcho echo(options.showSql, out);
    AttachedLister attached(factory);
    CRIZavazo& lister = attached.lister;
    rzhost::ConfigureLister(lister, factory, provider, plan.columns.ids, plan.required, plan.sortOrder);
    if (rowsFirst) lister.SetRefreshMode(CRIZavazo::RefreshMode::RowsFirst);
    lister.Refresh(true);

    listing.count = lister.GetRowCount();
    listing.total = lister.GetBkgTotalCount();
    listing.filterText = rzhost::FilterSentence(lister);
    listing.first = options.from.value_or(0);
    if (plan.findId) {
      const std::optional<int64_t> row =
          FindStudy(lister, factory.FindDBColumn(L"StudyGUID"), *plan.findId, options.find, err);
      if (!row) return rzhost::kExitFailure;
      listing.foundRow = listing.first = *row;
    }
    if (rowsFirst) {
      PrintRowsThenCounts(lister, plan.columns.ids, options.rows, listing, TerminalWidth(out, options), out);
      return ReportRefreshErrors(lister.GetRefreshErrors(), err);
    }
    ReadPage(lister, plan.columns.ids, options.rows, listing, err);
    errors = lister.GetRefreshErrors();
  }

  out << FormatListing(listing, options.format, TerminalWidth(out, options));
  out.flush();
  return ReportRefreshErrors(errors, err);
}

}  // namespace

int Run(const Options& options, std::ostream& out, std::ostream& err) {
  if (options.help) {
    out << HelpText();
    return rzhost::kExitOk;
  }
  if (options.version) {
    out << "rizavazo-list " << RIZAVAZO_VERSION << "\n";
    return rzhost::kExitOk;
  }
  if (options.language) rz::SetResourceLanguage(*options.language);
  UseUtf8CharacterWidths();
  if (options.listFilters) {
    for (const std::wstring& name : rzhost::SavedFilterNames()) out << rz::ToUtf8(name) << "\n";
    return rzhost::kExitOk;
  }

  rzhost::ConstraintPool pool;  // outlives the factory, whose composites borrow the constraints
  samplehost::SampleListingFactory factory;
  const ListingPlan plan = PlanListing(options, factory, pool, err);

  const std::wstring connectionString = rzhost::ConnectionStringOf(options, "rizavazo-list", err);
  WarnWithoutStoredAccount(connectionString, err);
  // Generating with no rows to show: no listing is run.
  if (options.generate && options.rows == 0) return rzhost::kExitOk;
  rzhost::ConnectionStringProvider provider(connectionString);
  if (!rzhost::OpenDatabase(provider, "rizavazo-list", err)) return rzhost::kExitFailure;
  if (IsRecordJob(options)) {
    SqlEcho echo(options.showSql, out);
    return RunRecordJob(options, factory, provider, connectionString, out, err);
  }
  if (options.changedSince || options.autoMove) return RunSpecialList(options, factory, provider, out, err);
  return RunListing(options, plan, factory, provider, out, err);
}

int Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    return Run(ParseArguments(argc, argv), out, err);
  } catch (...) {
    return rzhost::ReportFailure("rizavazo-list", std::current_exception(), err);
  }
}

}  // namespace rzlist
