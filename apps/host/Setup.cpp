/*
 * Prepares a listing run. It produces the connection string, generating a sample database file or
 * sample data when asked, and opens it through a provider that checks the file before each
 * statement. It resolves column, sort and filter arguments into identifiers and constraint trees,
 * then wires factory, lister and provider to each other. Constraints are owned by the caller's
 * ConstraintPool, and the trees hold raw pointers into it.
 */
#include "apps/host/Setup.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "RIZavazo/data/ErrorText.h"
#include "RIZavazo/data/SQLHelper.h"
#include "RIZavazo/data/ado/ConnectionString.h"
#include "apps/host/Text.h"
#include "apps/samplehost/SampleDatabase.h"
#include "apps/samplehost/SampleHost.h"
#include "platform/text/ConnectionSecrets.h"
#include "platform/text/WString.h"

using NMarvoCom::CGuid;

namespace rzhost {
namespace {

// Names are joined with ", ", for example "A, B"; an empty list gives "".
std::string JoinNames(const std::vector<std::wstring>& names) {
  std::string text;
  for (const std::wstring& name : names) text += (text.empty() ? "" : ", ") + rz::ToUtf8(name);
  return text;
}

}  // namespace

// "x.db" with no '=' is a bare path. "Provider=SQLite;Data Source=x.db" gives "x.db". Other
// providers, ":memory:", "file:" URIs and empty values give nullopt.
std::optional<std::string> SqliteFileOf(const std::wstring& connectionString) {
  const std::wstring text = rz::Trim(connectionString);
  std::wstring path;
  if (text.find(L'=') == std::wstring::npos) {
    path = text;  // a bare path
  } else {
    const ado::ConnectionString pairs = ado::ConnectionString::Parse(text);
    const std::wstring provider = rz::Trim(pairs.Get(L"Provider").value_or(L""));
    if (!rz::EqualsNoCase(provider, L"SQLite") && !rz::EqualsNoCase(provider, L"SQLite3"))
      return std::nullopt;
    // The first of these keys present wins, even when its value is empty, which then gives
    // nullopt.
    for (const wchar_t* key : {L"Data Source", L"DataSource", L"Database"})
      if (const std::optional<std::wstring> value = pairs.Get(key)) {
        path = *value;
        break;
      }
  }
  if (path.empty() || path == L":memory:" || path.rfind(L"file:", 0) == 0) return std::nullopt;
  return rz::ToUtf8(path);
}

ado::ConnectionPtr ConnectionStringProvider::GetActiveConnection() {
  // Asked before every statement: a database deleted under a running program
  // is not made anew by its next statement or by a connection opened from
  // this one's string (as the lister's counts are).
  std::error_code ignored;
  // The error_code overload keeps exists from throwing; an error reads as false and is reported as
  // a missing database.
  if (m_file && !std::filesystem::exists(*m_file, ignored))
    throw _com_error(E_FAIL, L"There is no database at " + rz::FromUtf8(*m_file));
  // A new connection is made when there is none or the cached one is no longer open.
  if (!m_connection || m_connection->GetState() != ado::adStateOpen) {
    m_connection = CSQLHelper::GetConnection(m_connectionString);
  }
  return m_connection;
}

// Forces a first connection. Any exception becomes one line on err, with secrets masked, and
// false.
bool OpenDatabase(ConnectionStringProvider& provider, const std::string& program, std::ostream& err) {
  try {
    provider.GetActiveConnection();
    return true;
  } catch (...) {
    err << program << ": "
        << PrintableMessage("cannot open " +
                            rz::ToUtf8(rz::MaskConnectionSecrets(provider.ConnectionString())) + ": " +
                            rz::DescribeError(std::current_exception()))
        << "\n";
    return false;
  }
}

namespace {

// Progress bar and phase lines both carry the label "Generating".
samplehost::GeneratorOptions GeneratorOptionsOf(const ListingOptions& options, int64_t studies) {
  samplehost::GeneratorOptions generator;
  generator.studies = studies;
  generator.seed = options.seed;
  generator.asOf = options.asOf;
  generator.progress = samplehost::TerminalProgressBar("Generating");
  generator.phase = samplehost::TerminalPhaseLines("Generating");
  return generator;
}

}  // namespace

// No --db means the default path, generated when missing. An explicit missing path without
// --generate throws, and --generate always regenerates.
std::string PrepareDatabase(const ListingOptions& options, const std::string& program, std::ostream& err) {
  const bool isDefault = options.db.empty();
  const std::string path = isDefault ? DefaultDatabasePath() : options.db;
  std::error_code ignored;
  const int64_t studies = options.generate ? *options.generate : kDefaultSampleStudies;
  // Leftovers of an interrupted generation are removed on every run, before the existence checks.
  samplehost::RemoveGenerationLeftovers(path);
  if (options.generate || (isDefault && !std::filesystem::exists(path, ignored))) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A failure to create the directory is ignored here and surfaces later, if at all, when
    // generation writes the file.
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    err << program << ": "
        << PrintableMessage("generating " + std::to_string(studies) + " studies into " + path) << "\n";
    samplehost::GenerateSampleDatabase(path, GeneratorOptionsOf(options, studies));
  } else if (!std::filesystem::exists(path, ignored)) {
    throw std::runtime_error("no database at " + path + " (--generate N builds one)");
  }
  return path;
}

// Without --connect, the sample file is used. With it, sample data is optionally generated through
// a connection that is closed afterwards, and the string is returned unchanged.
std::wstring ConnectionStringOf(const ListingOptions& options, const std::string& program,
                                std::ostream& err) {
  if (options.connect.empty())
    return samplehost::SampleConnectionString(PrepareDatabase(options, program, err));
  const std::wstring connectionString = rz::FromUtf8(options.connect);
  if (options.generate) {
    err << program << ": "
        << PrintableMessage("generating " + std::to_string(*options.generate) + " studies into " +
                            rz::ToUtf8(rz::MaskConnectionSecrets(connectionString)))
        << "\n";
    const ado::ConnectionPtr connection = CSQLHelper::GetConnection(connectionString);
    samplehost::GenerateSampleData(connection, GeneratorOptionsOf(options, *options.generate));
    connection->Close();
  }
  return connectionString;
}

// The return after the switch covers values outside the enumeration.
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

// Input order is kept and the first bad name throws. Duplicates are judged by id, so two spellings
// of one column count as twice. The names stored are the factory's, not what was typed.
ResolvedColumns ResolveColumns(const std::vector<std::string>& names,
                               const samplehost::SampleListingFactory& factory) {
  ResolvedColumns resolved;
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

std::vector<SortItem> ResolveSort(const std::vector<SortKey>& keys,
                                  const samplehost::SampleListingFactory& factory) {
  std::vector<std::string> names;
  for (const SortKey& key : keys) names.push_back(key.column);
  const ResolvedColumns columns = ResolveColumns(names, factory);
  std::vector<SortItem> sort;
  // keys[i] pairs with ids[i] because ResolveColumns keeps order and throws instead of skipping a
  // name.
  for (size_t i = 0; i < columns.ids.size(); ++i)
    sort.push_back({columns.ids[i], keys[i].descending ? CDBOrderSet::SortDirection::Descending
                                                       : CDBOrderSet::SortDirection::Ascending});
  return sort;
}

// With any, plain filters go into an Or composite, while first:/last: filters always go to the top
// tree. For "a", "b", "last:x", the top tree holds last:x and then (a OR b).
BuiltFilters BuildFilters(const std::vector<std::string>& filters, bool any,
                          const samplehost::SampleListingFactory& factory, ConstraintPool& pool) {
  BuiltFilters built;
  auto tree = std::make_unique<CDBCompositeConstraint>(CGuid::Create());
  built.tree = tree.get();
  pool.push_back(std::move(tree));
  CDBCompositeConstraint* others = built.tree;
  if (any) {
    auto either = std::make_unique<CDBCompositeConstraint>(CGuid::Create());
    either->SetCompositionOperator(CDBCompositeConstraint::Or);
    others = either.get();
    pool.push_back(std::move(either));
  }
  bool grouped = false;
  for (const std::string& text : filters) {
    const ParsedFilter parsed = ParseFilter(text);
    const bool firstOrLast = parsed.kind == ParsedFilter::First || parsed.kind == ParsedFilter::Last;
    // The listing applies one grouped condition; a second one would be dropped.
    if (firstOrLast && grouped) throw UsageError("only one first:/last: filter can be given");
    grouped |= firstOrLast;
    (firstOrLast ? built.tree : others)->AddConstraint(BuildFilter(parsed, factory, pool));
    for (const CDBColumn* column : RequiredColumns(parsed, factory)) built.requiredColumns.push_back(column);
  }
  // An empty Or composite stays in the pool but is never attached.
  if (others != built.tree && others->GetConstraintCount() > 0) built.tree->AddConstraint(others);
  return built;
}

// Copies child pointers and the operator, not the tree itself, so the pool still owns every
// constraint.
void AdoptTree(CDBCompositeConstraint& user, CDBCompositeConstraint& tree) {
  for (int i = 0; i < tree.GetConstraintCount(); ++i) user.AddConstraint(tree.GetConstraint(i));
  user.SetCompositionOperator(tree.GetCompositionOperator());
}

// The three columns every listing needs; FindDBColumn's result is dereferenced without a check.
CRIZavazo::GuidSet BaseRequiredColumns(const samplehost::SampleListingFactory& factory) {
  return {factory.FindDBColumn(L"StudyGUID")->GetID(), factory.FindDBColumn(L"LastName")->GetID(),
          factory.FindDBColumn(L"FirstName")->GetID()};
}

void ConfigureLister(CRIZavazo& lister, samplehost::SampleListingFactory& factory,
                     IRIZavazoConnProvider& provider, const std::vector<CGuid>& columns,
                     const CRIZavazo::GuidSet& required, const std::vector<SortItem>& sort) {
  // Factory and lister point at each other, and the provider is borrowed; all must outlive the
  // listing.
  factory.SetDataProvider(&lister);
  lister.SetFactory(&factory);
  lister.SetConnectionProvider(&provider);
  lister.SetColumns(CRIZavazo::GuidSet(columns.begin(), columns.end()));
  lister.SetRequiredDatabaseColumns(required);
  // The primary key comes first; each toggle puts its column in front.
  for (auto it = sort.rbegin(); it != sort.rend(); ++it) lister.ToggleSortOrder(it->column, it->direction);
}

// Values come back in the order of columns; each GetData result is dereferenced and copied.
std::vector<_variant_t> ReadRow(CRIZavazo& lister, const std::vector<CGuid>& columns) {
  std::vector<_variant_t> values;
  values.reserve(columns.size());
  for (const CGuid& id : columns) values.push_back(*lister.GetData(id));
  return values;
}

}  // namespace rzhost
