#include "apps/list/Runner.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/listing/RIZavazo.h"
#include "apps/list/Filter.h"
#include "apps/list/Output.h"
#include "apps/samplehost/SampleDatabase.h"
#include "apps/samplehost/SampleHost.h"
#include "platform/com/ComError.h"
#include "platform/logging/Log.h"
#include "platform/resources/Resources.h"
#include "platform/text/WString.h"

#ifndef RIZAVAZO_VERSION
#define RIZAVAZO_VERSION "unknown"
#endif

using NMarvoCom::CGuid;

namespace rzlist {
namespace {

// Hands the lister one connection opened from any connection string of the
// seam; opens it again when it has been closed.
class ConnectionStringProvider : public IRIZavazoConnProvider {
 public:
  explicit ConnectionStringProvider(std::wstring connectionString)
      : m_connectionString(std::move(connectionString)) {}

  ado::ConnectionPtr GetActiveConnection() override {
    if (!m_connection || m_connection->GetState() != ado::adStateOpen) {
      ado::ConnectionPtr connection = ado::Connection::Create();
      connection->Open(m_connectionString);
      m_connection = std::move(connection);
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

// The lister logs the failures of a refresh and carries on; while it lives,
// this collects those "Error in ..." lines so that the program can report
// them and fail. It stays out of the way when the user configured logging
// (RIZAVAZO_LOG): the errors then go to the configured log.
class ErrorCollector {
 public:
  ErrorCollector() {
    const char* configured = std::getenv("RIZAVAZO_LOG");
    m_on = !configured || !*configured || std::string(configured) == "0";
    if (!m_on) return;
    CMVLogManager::SetMask(L"*", 0);
    // Refresh steps log their failures at level 1, a failed block load at 4.
    CMVLogManager::SetMask(L"MVDB_RIZAVAZO", 1 | 4);
    CMVLogManager::SetSink([this](const std::wstring&, uint32_t, const char*, int, const std::wstring& text) {
      if (text.rfind(L"Error in ", 0) == 0) m_errors.push_back(rz::TrimRight(text));
    });
    CMVLogManager::SetEnabled(true);
  }
  ~ErrorCollector() {
    if (!m_on) return;
    CMVLogManager::SetEnabled(false);
    CMVLogManager::SetSink({});
  }
  ErrorCollector(const ErrorCollector&) = delete;
  ErrorCollector& operator=(const ErrorCollector&) = delete;

  const std::vector<std::wstring>& Errors() const { return m_errors; }

 private:
  bool m_on = false;
  std::vector<std::wstring> m_errors;
};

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
  if (options.generate || (isDefault && !std::filesystem::exists(path, ignored))) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    err << "rizavazo-list: generating " << studies << " studies into " << path << "\n";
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

Resolved ResolveColumns(const std::vector<std::string>& names, const samplehost::SampleListingFactory& factory) {
  Resolved resolved;
  for (const std::string& name : names) {
    const std::optional<CGuid> id = factory.LogicColumnId(rz::FromUtf8(name));
    if (!id)
      throw UsageError("unknown column '" + name + "'; valid columns: " + JoinNames(factory.LogicColumnNames()));
    if (std::find(resolved.ids.begin(), resolved.ids.end(), *id) != resolved.ids.end())
      throw UsageError("column " + name + " is named twice");
    resolved.ids.push_back(*id);
    resolved.names.push_back(factory.LogicColumnName(*id));
  }
  return resolved;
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

  // Everything the command line names is checked before the database is touched.
  ConstraintPool pool;  // outlives the factory, whose composites borrow the constraints
  samplehost::SampleListingFactory factory;
  const Resolved columns =
      ResolveColumns(options.columns.empty() ? DefaultColumns() : options.columns, factory);

  std::vector<std::string> sortNames;
  for (const SortKey& sort : options.sorts) sortNames.push_back(sort.column);
  const Resolved sorts = ResolveColumns(sortNames, factory);

  // Database columns fetched whatever is shown: the study key, so that the
  // listing is one of studies even when only patient columns are shown (and
  // --find can search it); the patient names, which the lister reads for its
  // name pick lists from the listing's own FROM clause; and what first/last
  // filters look at.
  const CDBColumn* studyKey = factory.FindDBColumn(L"StudyGUID");
  CRIZavazo::GuidSet required = {studyKey->GetID(), factory.FindDBColumn(L"LastName")->GetID(),
                                 factory.FindDBColumn(L"FirstName")->GetID()};
  CDBCompositeConstraint* user = factory.GetConstraints();
  for (const std::string& text : options.filters) {
    const ParsedFilter parsed = ParseFilter(text);
    user->AddConstraint(BuildFilter(parsed, factory, pool));
    for (const CDBColumn* column : RequiredColumns(parsed, factory)) required.insert(column->GetID());
  }
  if (options.any) user->SetCompositionOperator(CDBCompositeConstraint::Or);

  std::optional<CGuid> findId;
  if (!options.find.empty()) {
    findId = CGuid::Parse(rz::FromUtf8(options.find));
    if (!findId) throw UsageError("--find expects a GUID such as {5D000000-0000-4000-8000-000000000001}");
  }

  std::wstring connectionString;
  try {
    connectionString = options.connect.empty() ? samplehost::SampleConnectionString(PrepareDatabase(options, err))
                                               : rz::FromUtf8(options.connect);
  } catch (const std::exception& e) {
    err << "rizavazo-list: " << e.what() << "\n";
    return kExitFailure;
  }
  // Generating with no rows to show: no listing is run.
  if (options.generate && options.rows == 0) return kExitOk;
  ConnectionStringProvider provider(connectionString);
  try {
    provider.GetActiveConnection();
  } catch (const _com_error& e) {
    err << "rizavazo-list: cannot open " << rz::ToUtf8(connectionString) << ": " << ErrorText(e)
        << "\n";
    return kExitFailure;
  }

  Listing listing;
  listing.columns = columns.names;
  std::vector<std::wstring> errors;
  {
    SqlEcho echo(options.showSql, out);
    ErrorCollector collector;
    CRIZavazo lister;
    factory.SetDataProvider(&lister);
    lister.SetFactory(&factory);
    lister.SetConnectionProvider(&provider);
    lister.SetColumns(CRIZavazo::GuidSet(columns.ids.begin(), columns.ids.end()));
    lister.SetRequiredDatabaseColumns(required);
    // The first --sort is the primary key; each toggle puts its column in front.
    for (size_t i = sorts.ids.size(); i-- > 0;)
      lister.ToggleSortOrder(sorts.ids[i], options.sorts[i].descending ? CDBOrderSet::SortDirection::Descending
                                                                       : CDBOrderSet::SortDirection::Ascending);
    lister.Refresh(true);

    listing.count = lister.GetRowCount();
    listing.total = lister.GetBkgTotalCount();
    if (!options.filters.empty()) listing.filterText = user->ToString();

    int64_t first = options.from.value_or(0);
    if (findId) {
      int row = -1;
      try {
        row = lister.GetItemIndex(studyKey, *findId);
      } catch (const _com_error& e) {
        err << "rizavazo-list: --find failed: " << ErrorText(e) << "\n";
        row = -2;
      }
      if (row < 0) {
        for (const std::wstring& error : collector.Errors()) err << "rizavazo-list: " << rz::ToUtf8(error) << "\n";
        if (row == -1) err << "rizavazo-list: no study " << options.find << " in the listing\n";
        factory.SetDataProvider(nullptr);
        return kExitFailure;
      }
      listing.foundRow = row;
      first = row;
    }
    listing.first = first;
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
    errors = collector.Errors();
    factory.SetDataProvider(nullptr);
  }

  out << FormatListing(listing, options.format);
  out.flush();
  for (const std::wstring& error : errors) err << "rizavazo-list: " << rz::ToUtf8(error) << "\n";
  return errors.empty() ? kExitOk : kExitFailure;
}

int Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    return Run(ParseArguments(argc, argv), out, err);
  } catch (const UsageError& e) {
    err << "rizavazo-list: " << e.what() << "\n";
    return kExitUsage;
  } catch (const _com_error& e) {
    err << "rizavazo-list: " << ErrorText(e) << "\n";
    return kExitFailure;
  } catch (const std::exception& e) {
    err << "rizavazo-list: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace rzlist
