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

// Hands the lister one connection opened from any connection string of the
// seam (through CSQLHelper::GetConnection, so that integrated security uses
// the stored account); opens it again when it has been closed.
class ConnectionStringProvider : public IRIZavazoConnProvider {
 public:
  explicit ConnectionStringProvider(std::wstring connectionString)
      : m_connectionString(std::move(connectionString)) {}

  ado::ConnectionPtr GetActiveConnection() override {
    if (!m_connection || m_connection->GetState() != ado::adStateOpen) {
      m_connection = CSQLHelper::GetConnection(m_connectionString);
    }
    return m_connection;
  }

 private:
  std::wstring m_connectionString;
  ado::ConnectionPtr m_connection;
};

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

// What failed, for the message of a recorded refresh failure.
const char* StepText(RefreshError::Step step) {
  switch (step) {
    case RefreshError::Configuration:
      return "the listing is not configured";
    case RefreshError::Recordset:
      return "cannot create a recordset";
    case RefreshError::ServerVersion:
      return "getting the server version failed";
    case RefreshError::Count:
      return "counting the rows failed";
    case RefreshError::PatientNames:
      return "reading the patient names failed";
    case RefreshError::SortingFunction:
      return "installing the pinyin function failed";
    case RefreshError::Data:
      return "reading the rows failed";
    case RefreshError::LoadRows:
      return "loading rows failed";
  }
  return "the listing failed";
}

// Writes one message line for the user on `err`, made printable.
void Report(std::ostream& err, const std::string& message) {
  err << "rizavazo-list: " << PrintableMessage(message) << "\n";
}

std::string ErrorText(const _com_error& e) {
  const std::wstring description = e.Description();
  return rz::ToUtf8(description.empty() ? std::wstring(e.ErrorMessage()) : description);
}

std::string JoinNames(const std::vector<std::wstring>& names) {
  std::string text;
  for (const std::wstring& name : names) text += (text.empty() ? "" : ", ") + rz::ToUtf8(name);
  return text;
}

// Makes sure the database file exists: generates it when asked, or on first
// use of the default sample database. Returns its path.
std::string PrepareDatabase(const Options& options, std::ostream& err) {
  const bool isDefault = options.db.empty();
  const std::string path = isDefault ? DefaultDatabasePath() : options.db;
  std::error_code ignored;
  const int64_t studies = options.generate ? *options.generate : kDefaultSampleStudies;
  samplehost::RemoveGenerationLeftovers(path);
  if (options.generate || (isDefault && !std::filesystem::exists(path, ignored))) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    Report(err, "generating " + std::to_string(studies) + " studies into " + path);
    samplehost::GeneratorOptions generator;
    generator.studies = studies;
    generator.seed = options.seed;
    generator.progress = samplehost::TerminalProgressBar("Generating");
    samplehost::GenerateSampleDatabase(path, generator);
  } else if (!std::filesystem::exists(path, ignored)) {
    throw std::runtime_error("no database at " + path + " (--generate N builds one)");
  }
  return path;
}

struct Resolved {
  std::vector<std::wstring> names;  // as the factory spells them
  std::vector<CGuid> ids;
};

Resolved ResolveColumns(const std::vector<std::string>& names,
                        const samplehost::SampleListingFactory& factory) {
  Resolved resolved;
  for (const std::string& name : names) {
    const std::optional<CGuid> id = factory.LogicColumnId(rz::FromUtf8(name));
    if (!id)
      throw UsageError("unknown column '" + name +
                       "'; valid columns: " + JoinNames(factory.LogicColumnNames()));
    if (std::find(resolved.ids.begin(), resolved.ids.end(), *id) != resolved.ids.end())
      throw UsageError("column " + name + " is named twice");
    resolved.ids.push_back(*id);
    resolved.names.push_back(factory.LogicColumnName(*id));
  }
  return resolved;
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
  const Resolved columns =
      ResolveColumns(options.columns.empty() ? DefaultColumns() : options.columns, factory);

  std::vector<std::string> sortNames;
  for (const SortKey& sort : options.sorts) sortNames.push_back(sort.column);
  const Resolved sorts = ResolveColumns(sortNames, factory);
  std::vector<SortItem> sortOrder;  // primary first
  for (size_t i = 0; i < sorts.ids.size(); ++i)
    sortOrder.push_back({sorts.ids[i], options.sorts[i].descending ? CDBOrderSet::SortDirection::Descending
                                                                   : CDBOrderSet::SortDirection::Ascending});

  // Database columns fetched whatever is shown: the study key, so that the
  // listing is one of studies even when only patient columns are shown (and
  // --find can search it); the patient names, which the lister reads for its
  // name pick lists from the listing's own FROM clause; and what first/last
  // filters look at.
  const CDBColumn* studyKey = factory.FindDBColumn(L"StudyGUID");
  CRIZavazo::GuidSet required = {studyKey->GetID(), factory.FindDBColumn(L"LastName")->GetID(),
                                 factory.FindDBColumn(L"FirstName")->GetID()};
  // A first/last filter picks among the rows the other filters keep, so it
  // always joins them with AND; --any joins the other filters with OR, in a
  // composite of their own.
  CDBCompositeConstraint* user = factory.GetConstraints();
  CDBCompositeConstraint* others = user;
  if (options.any) {
    auto either = std::make_unique<CDBCompositeConstraint>(CGuid::Create());
    either->SetCompositionOperator(CDBCompositeConstraint::Or);
    others = either.get();
    pool.push_back(std::move(either));
  }
  bool grouped = false;
  if (!options.loadFilter.empty()) {
    // Used only once it has loaded whole.
    const LoadedFilter loaded = LoadFilter(options.loadFilter, factory, pool);
    for (int i = 0; i < loaded.tree->GetConstraintCount(); ++i)
      user->AddConstraint(loaded.tree->GetConstraint(i));
    user->SetCompositionOperator(loaded.tree->GetCompositionOperator());
    for (const CDBColumn* column : loaded.requiredColumns) required.insert(column->GetID());
    sortOrder = loaded.sort;
  }
  for (const std::string& text : options.filters) {
    const ParsedFilter parsed = ParseFilter(text);
    const bool firstOrLast = parsed.kind == ParsedFilter::First || parsed.kind == ParsedFilter::Last;
    // The listing applies one grouped condition; a second one would be dropped.
    if (firstOrLast && grouped) throw UsageError("only one first:/last: filter can be given");
    grouped |= firstOrLast;
    (firstOrLast ? user : others)->AddConstraint(BuildFilter(parsed, factory, pool));
    for (const CDBColumn* column : RequiredColumns(parsed, factory)) required.insert(column->GetID());
  }
  if (others != user && others->GetConstraintCount() > 0) user->AddConstraint(others);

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
    connectionString = options.connect.empty()
                           ? samplehost::SampleConnectionString(PrepareDatabase(options, err))
                           : rz::FromUtf8(options.connect);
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
    factory.SetDataProvider(&lister);
    lister.SetFactory(&factory);
    lister.SetConnectionProvider(&provider);
    lister.SetColumns(CRIZavazo::GuidSet(columns.ids.begin(), columns.ids.end()));
    lister.SetRequiredDatabaseColumns(required);
    // On a terminal the rows come first and the counts line when the counts
    // are in.
    const bool rowsFirst = &out == &std::cout && isatty(STDOUT_FILENO) &&
                           options.format == OutputFormat::Table && !findId && options.rows > 0;
    if (rowsFirst) lister.SetRefreshMode(CRIZavazo::RefreshMode::RowsFirst);
    // The primary key comes first; each toggle puts its column in front.
    for (auto it = sortOrder.rbegin(); it != sortOrder.rend(); ++it)
      lister.ToggleSortOrder(it->column, it->direction);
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
        std::vector<_variant_t> values;
        values.reserve(columns.ids.size());
        for (const CGuid& id : columns.ids) values.push_back(*lister.GetData(id));
        listing.rows.push_back(std::move(values));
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
        std::vector<_variant_t> values;
        values.reserve(columns.ids.size());
        for (const CGuid& id : columns.ids) values.push_back(*lister.GetData(id));
        listing.rows.push_back(std::move(values));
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
