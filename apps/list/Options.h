// Command-line options of rizavazo-list and their parser.
//
// ParseArguments only checks the form of the arguments (numbers, known
// formats and languages, limits); names of columns are checked later against
// the listing factory, by the runner. Every fault is a rzhost::UsageError
// whose text the program prints on stderr before it exits with status 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/host/CommandLine.h"

namespace rzlist {

enum class OutputFormat { Table, Tsv, Csv, Json };

// --auto-move: the conditions a study must meet to be moved automatically.
struct AutoMoveConditions {
  bool reviewed = false;  // a reviewer is set
  bool reported = false;  // ReportedStatus is 1
  int olderThanDays = 0;  // created more than this many days ago (0: no age condition)
};

// The database and the listing (ListingOptions), and what rizavazo-list
// does with them.
struct Options : rzhost::ListingOptions {
  bool help = false;
  bool version = false;

  std::optional<int64_t> from;  // --from: first row shown, from 0
  int64_t rows = 20;            // --rows
  bool rowsGiven = false;       // --rows was given (the synchronisation lists show every row without it)
  std::string find;             // --find GUID of a study
  OutputFormat format = OutputFormat::Table;
  bool showSql = false;

  // Instead of a listing: the studies and patients changed since this time
  // (seconds since 1970 UTC), or the automatic-move candidates.
  std::optional<uint32_t> changedSince;
  std::optional<AutoMoveConditions> autoMove;
  std::string saveFilter;    // --save-filter NAME: keep the filter and sort order under NAME
  std::string loadFilter;    // --load-filter NAME: list with the filter and sort order saved as NAME
  bool listFilters = false;  // --list-filters: print the saved names
  // Single records and the database version (each a job of its own, instead
  // of the listing).
  std::string record;  // --record GUID: print one study and its patient
  struct Assignment {
    std::string guid;   // the study
    std::string field;  // a field's short name
    std::string value;  // its new value, as text
  };
  std::vector<Assignment> sets;  // --set GUID FIELD=VALUE [FIELD=VALUE ...], in order
  std::optional<int> upgrade;    // --upgrade VERSION, in tenths (1.3 -> 13)
  bool yes = false;              // --yes: confirm the upgrade without asking
  bool versionOfDb = false;      // --version-of-db
};

// --changed-since: "YYYY-MM-DD[ HH:MM[:SS]]" (also with 'T'), local time, or
// whole seconds since 1970-01-01 UTC. Throws rzhost::UsageError.
uint32_t ParseChangedSince(const std::string& text);
// --auto-move: a comma list of "reviewed", "reported" and "older:DAYS".
// Throws rzhost::UsageError.
AutoMoveConditions ParseAutoMove(const std::string& text);

// A schema version as the database stores it: "1.3" -> 13, "2" -> 20.
// Throws rzhost::UsageError naming `option`.
int ParseVersion(const std::string& option, const std::string& text);

// Parses argv[1..argc-1]. Options take their value as the next argument or
// after '=' ("--rows 5", "--rows=5"). Throws rzhost::UsageError.
Options ParseArguments(int argc, const char* const* argv);
Options ParseArguments(const std::vector<std::string>& args);

// The --help text.
std::string HelpText();

}  // namespace rzlist
