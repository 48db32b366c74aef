// How a program of the sample host sets up a listing: the database it opens,
// the connection it hands the lister, the columns and filters named on its
// command line (or in a request), and the reading of a row. rizavazo-list and
// rizavazo-view both configure their listers through these.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RIZavazo/listing/RIZavazo.h"
#include "apps/host/CommandLine.h"
#include "apps/host/Filter.h"
#include "apps/host/SavedFilters.h"

namespace samplehost {
class SampleListingFactory;
}

namespace rzhost {

// The database file of a connection string the SQLite provider takes (a
// bare path, or "Provider=SQLite" with Data Source, DataSource or Database);
// nothing for other providers, an in-memory database or a file: URI.
std::optional<std::string> SqliteFileOf(const std::wstring& connectionString);

// Hands the lister one connection opened from any connection string of the
// seam (through CSQLHelper::GetConnection, so that integrated security uses
// the stored account); opens it again when it has been closed.
//
// A SQLite database file that is not there (never made, or deleted since)
// is never opened, since the provider would make a new, empty one: only
// --generate makes a database. Every request for the connection then throws
// _com_error "There is no database at PATH".
class ConnectionStringProvider : public IRIZavazoConnProvider {
 public:
  explicit ConnectionStringProvider(std::wstring connectionString)
      : m_connectionString(std::move(connectionString)), m_file(SqliteFileOf(m_connectionString)) {}

  ado::ConnectionPtr GetActiveConnection() override;
  const std::wstring& ConnectionString() const { return m_connectionString; }

 private:
  std::wstring m_connectionString;
  std::optional<std::string> m_file;  // of a SQLite connection string
  ado::ConnectionPtr m_connection;
};

// Opens the provider's connection: true when it opens, else false after
// writing "<program>: cannot open <connection string without its password>:
// <reason>" on `err`.
bool OpenDatabase(ConnectionStringProvider& provider, const std::string& program, std::ostream& err);

// Makes sure the database file of --db (or the default sample database)
// exists: generates it when --generate asks, or on first use of the default
// sample database, reporting that on `err` as "<program>: generating ...".
// Returns its path; throws std::runtime_error when there is none.
std::string PrepareDatabase(const ListingOptions& options, const std::string& program, std::ostream& err);

// The connection string of --connect, else of the prepared database file.
std::wstring ConnectionStringOf(const ListingOptions& options, const std::string& program, std::ostream& err);

// What failed, for the message of a recorded refresh failure.
const char* StepText(RefreshError::Step step);

// Logical columns named by their short names, in the order given.
struct ResolvedColumns {
  std::vector<std::wstring> names;  // as the factory spells them
  std::vector<NMarvoCom::CGuid> ids;
};
// Throws UsageError for an unknown name (listing the valid ones) or a name
// given twice.
ResolvedColumns ResolveColumns(const std::vector<std::string>& names,
                               const samplehost::SampleListingFactory& factory);

// The sort order of --sort keys, primary first. Throws UsageError.
std::vector<SortItem> ResolveSort(const std::vector<SortKey>& keys,
                                  const samplehost::SampleListingFactory& factory);

// The filters of a listing in the grammar of Filter.h, made into one AND
// composite (kept in `pool`, as every constraint made): a first/last filter
// picks among the rows the other filters keep, so it always joins them with
// AND; with `any` the other filters are joined with OR in a composite of
// their own. The host moves the tree's children into its user constraints.
struct BuiltFilters {
  CDBCompositeConstraint* tree = nullptr;
  std::vector<const CDBColumn*> requiredColumns;  // what first/last filters look at
};
// Throws UsageError for a text that does not parse or build, or for a second
// first:/last: filter. Nothing outside `pool` is touched.
BuiltFilters BuildFilters(const std::vector<std::string>& filters, bool any,
                          const samplehost::SampleListingFactory& factory, ConstraintPool& pool);

// Adds the children of `tree` to `user`, with its operator.
void AdoptTree(CDBCompositeConstraint& user, CDBCompositeConstraint& tree);

// Database columns fetched whatever is shown: the study key, so that the
// listing is one of studies even when only patient columns are shown (and
// GetItemIndex can search it), and the patient names, which the lister reads
// for its name pick lists from the listing's own FROM clause.
CRIZavazo::GuidSet BaseRequiredColumns(const samplehost::SampleListingFactory& factory);

// Points `lister` at the factory and provider and gives it the columns, the
// required database columns and the sort order (primary first).
void ConfigureLister(CRIZavazo& lister, samplehost::SampleListingFactory& factory,
                     IRIZavazoConnProvider& provider, const std::vector<NMarvoCom::CGuid>& columns,
                     const CRIZavazo::GuidSet& required, const std::vector<SortItem>& sort);

// The values of the lister's current row for `columns`, in their order.
std::vector<_variant_t> ReadRow(CRIZavazo& lister, const std::vector<NMarvoCom::CGuid>& columns);

}  // namespace rzhost
