// What the command lines of rizavazo-list and rizavazo-view share: the
// reader of "--name value" arguments, the options that name the database and
// the listing a program starts with, the usage error, and how a program
// reports the failure it ends with.
//
// Each program reads its own options with an ArgumentReader and hands every
// other one to ReadListingOption; names of columns are checked later against
// the listing factory (Setup.h). Every fault is a UsageError, whose text the
// program prints on stderr before it exits with status 2.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace rzhost {

// A bad command line or request; what() is the message for the user.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the database or a statement failed
inline constexpr int kExitUsage = 2;    // bad arguments

// Writes "<program>: <reason>" for `failure` on `err` (the reason as
// rz::DescribeError gives it, made printable) and returns the exit status:
// kExitUsage for a UsageError, kExitFailure for anything else.
int ReportFailure(const std::string& program, const std::exception_ptr& failure, std::ostream& err);

struct SortKey {
  std::string column;  // logical column name
  bool descending = false;
};

// Largest --sort count: the lister keeps three sort conditions.
inline constexpr int kMaxSortColumns = 3;
// Size of the sample database generated on first use.
inline constexpr int64_t kDefaultSampleStudies = 20000;

// The database a program opens and the listing it starts with.
struct ListingOptions {
  std::string db;                   // --db; empty: the default sample database
  std::string connect;              // --connect; any connection string of the seam
  std::optional<int64_t> generate;  // --generate N: build N studies at the database path
  uint64_t seed = 1;                // --seed
  std::optional<int64_t> asOf;      // --as-of: where the generated dates end (local seconds); empty: now

  std::vector<std::string> columns;  // --columns (empty: the default columns)
  bool columnsGiven = false;         // --columns was given, even as an empty list
  std::vector<std::string> filters;  // --filter, in order
  bool any = false;                  // --any: filters joined with OR
  std::vector<SortKey> sorts;        // --sort, primary first
  std::optional<uint16_t> language;  // --lang, as a resource language id
};

// Walks the arguments of a command line (without the program name). Options
// take their value as the next argument or after '=' ("--rows 5",
// "--rows=5").
class ArgumentReader {
 public:
  explicit ArgumentReader(std::vector<std::string> args) : m_args(std::move(args)) {}

  // Moves to the next argument; false after the last.
  bool Next();
  // The option's name ("--rows"), or the whole argument when it does not
  // begin with "--".
  const std::string& Name() const { return m_name; }
  // The option's value. Throws UsageError when it has none.
  std::string Value();
  // The argument after the current one, taken as it is ("--set GUID
  // FIELD=VALUE"). Throws UsageError with `missing` when there is none.
  std::string Following(const std::string& missing);
  // True when there is an argument after the current one that is not an
  // option (does not begin with "--"; "-h" counts as an option).
  bool FollowingIsValue() const;
  // Throws UsageError when the option was given a value ("--any=1").
  void Flag() const;
  // Throws the UsageError of an argument that no reader took.
  [[noreturn]] void Unknown() const;

 private:
  std::vector<std::string> m_args;
  size_t m_next = 0;
  std::string m_name;
  std::optional<std::string> m_inlineValue;
};

// Reads the current option into `options` when it is one of ListingOptions'
// (--db, --connect, --generate, --seed, --as-of, --columns, --filter, --any,
// --sort, --lang); false when it is another. Throws UsageError.
bool ReadListingOption(ArgumentReader& reader, ListingOptions& options);

// The checks across the listing options, once all are read. Throws
// UsageError.
void CheckListingOptions(const ListingOptions& options);

// --as-of: "YYYY-MM-DD[ HH:MM[:SS]]" (or 'T' for the blank), a local date and
// time, as local seconds (samplehost::LocalSeconds). Throws UsageError.
int64_t ParseAsOf(const std::string& text);

// A whole decimal number in [min, max]. Throws UsageError naming `option`.
int64_t ParseNumber(const std::string& option, const std::string& text, int64_t min, int64_t max);

// The items of a comma list, blanks around them dropped, empty ones left out.
std::vector<std::string> SplitList(const std::string& text);

// The columns shown when --columns is not given.
const std::vector<std::string>& DefaultColumns();

// The default sample database: $XDG_DATA_HOME/rizavazo/sample.db, else
// ~/.local/share/rizavazo/sample.db (HOME unset: the current directory).
std::string DefaultDatabasePath();

}  // namespace rzhost
