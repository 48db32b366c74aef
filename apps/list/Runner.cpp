#include "apps/list/Runner.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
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

// While it lives, every statement sent is written to `out`, each followed
// by a line "-- next".
class SqlEcho {
 public:
  SqlEcho(bool on, std::ostream& out) : m_on(on) {
    if (m_on)
      ado::SetStatementListener([&out](const std::wstring& sql, const std::wstring&) {
        out << rz::ToUtf8(rz::TrimRight(sql)) << "\n-- next\n";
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
    case RefreshError::Configuration: return "the listing is not configured";
    case RefreshError::Recordset: return "cannot create a recordset";
    case RefreshError::ServerVersion: return "getting the server version failed";
    case RefreshError::Count: return "counting the rows failed";
    case RefreshError::PatientNames: return "reading the patient names failed";
    case RefreshError::SortingFunction: return "installing the pinyin function failed";
    case RefreshError::Data: return "reading the rows failed";
    case RefreshError::LoadRows: return "loading rows failed";
  }
  return "the listing failed";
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
    const bool rowsFirst = &out == &std::cout && isatty(STDOUT_FILENO) && options.format == OutputFormat::Table &&
                           !findId && options.rows > 0;
    if (rowsFirst) lister.SetRefreshMode(CRIZavazo::RefreshMode::RowsFirst);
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
        for (const RefreshError& error : lister.GetRefreshErrors())
          err << "rizavazo-list: " << StepText(error.step) << ": " << rz::ToUtf8(error.text) << "\n";
        if (row == -1) err << "rizavazo-list: no study " << options.find << " in the listing\n";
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
    for (int64_t row = first; row < end; ++row) {
      lister.Seek(static_cast<int>(row));
      std::vector<_variant_t> values;
      values.reserve(columns.ids.size());
      for (const CGuid& id : columns.ids) values.push_back(*lister.GetData(id));
      listing.rows.push_back(std::move(values));
    }
    }
    if (rowsFirst) {
      for (const RefreshError& error : errors)
        err << "rizavazo-list: " << StepText(error.step) << ": " << rz::ToUtf8(error.text) << "\n";
      return errors.empty() ? kExitOk : kExitFailure;
    }
    // The lister records what failed, whatever the log (RIZAVAZO_LOG) does.
    errors = lister.GetRefreshErrors();
    factory.SetDataProvider(nullptr);
  }

  out << FormatListing(listing, options.format);
  out.flush();
  for (const RefreshError& error : errors)
    err << "rizavazo-list: " << StepText(error.step) << ": " << rz::ToUtf8(error.text) << "\n";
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
