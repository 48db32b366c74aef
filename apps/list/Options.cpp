/*
 * Turns the argument list of rizavazo-list into Options. Each argument is offered first to the
 * shared listing-option reader, and only names it does not take reach this program's own option
 * chain; the helpers ParseChangedSince, ParseAutoMove and ParseVersion turn single values into
 * numbers or conditions. After the loop, the combinations are checked: shared listing options
 * first, then the conflicts between finding, synchronisation lists, saved filters and the
 * single-record jobs. Every rejected argument or combination throws UsageError, and nothing is
 * returned partly parsed.
 */
#include "apps/list/Options.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "apps/host/SavedFilters.h"

namespace rzlist {

using rzhost::ParseNumber;
using rzhost::UsageError;

uint32_t ParseChangedSince(const std::string& text) {
  const std::string usage =
      "--changed-since expects YYYY-MM-DD[ HH:MM[:SS]] or seconds since 1970, not '" + text + "'";
  // A text made only of digits is taken as seconds since 1970 and range-checked by ParseNumber;
  // empty text is not all digits, so it falls through to the date parse and fails there.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
    return static_cast<uint32_t>(ParseNumber("--changed-since", text, 0, UINT32_MAX));
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  char separator = ' ';
  // The return value counts assigned fields, and each %n records how far a complete stage got:
  // "2024-03-05" gives 3 fields with used 10; "2024-03-05 08:30" gives 6 with used 16; adding
  // ":15" gives 7 with used 19. A lone separator (4 fields) or an hour without minutes (5) is
  // refused, and trailing text leaves used short of the size.
  const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n:%2d%n", &year, &month, &day, &used,
                                 &separator, &hour, &minute, &used, &second, &used);
  const bool complete = fields >= 3 && static_cast<size_t>(used) == text.size() && fields != 4 &&
                        fields != 5 && (fields == 3 || separator == ' ' || separator == 'T');
  // Days up to 31 are accepted in every month here; an impossible date such as 2023-02-30 is
  // caught after mktime instead.
  if (!complete || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    throw UsageError(usage);
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Letting mktime decide daylight saving makes the text mean local wall-clock time in either
  // season.
  tm.tm_isdst = -1;
  // mktime normalises out-of-range fields, which is why the day is compared again afterwards.
  const std::time_t t = std::mktime(&tm);
  // Minus one is mktime's failure value; times before 1970 or beyond the uint32 range are also
  // refused. When mktime normalises a date, for example 2023-02-30 into 2 March, the day of the
  // month changes from 30 to 2, so the mismatch rejects that date.
  if (t == static_cast<std::time_t>(-1) || t < 0 || t > static_cast<std::time_t>(UINT32_MAX) ||
      tm.tm_mday != day)
    throw UsageError(usage);
  return static_cast<uint32_t>(t);
}

AutoMoveConditions ParseAutoMove(const std::string& text) {
  AutoMoveConditions conditions;
  const std::vector<std::string> items = rzhost::SplitList(text);
  // An empty condition list would match every study, so at least one condition is required.
  if (items.empty()) throw UsageError("--auto-move needs conditions: reviewed, reported, older:DAYS");
  // A repeated item is harmless; a second older:DAYS replaces the first.
  for (const std::string& item : items) {
    if (item == "reviewed") {
      conditions.reviewed = true;
    } else if (item == "reported") {
      conditions.reported = true;
    } else if (item.rfind("older:", 0) == 0) {
      // The lower bound of 1 keeps 0 free to mean "no age condition" in AutoMoveConditions.
      conditions.olderThanDays =
          static_cast<int>(ParseNumber("--auto-move older", item.substr(6), 1, 1000000));
    } else {
      throw UsageError("--auto-move: unknown condition '" + item + "' (use reviewed, reported, older:DAYS)");
    }
  }
  return conditions;
}

Options ParseArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // argv[0] is the program name and is skipped.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseArguments(args);
}

Options ParseArguments(const std::vector<std::string>& args) {
  Options options;
  rzhost::ArgumentReader reader(args);
  while (reader.Next()) {
    // Shared listing options such as the database, columns, filters and sort are consumed here, so
    // the names below are only those of rizavazo-list itself.
    if (rzhost::ReadListingOption(reader, options)) continue;
    const std::string& name = reader.Name();
    if (name == "--help" || name == "-h") {
      reader.Flag();
      options.help = true;
    } else if (name == "--version") {
      reader.Flag();
      options.version = true;
    } else if (name == "--from") {
      // Kept as an optional, so that an explicit --from 0 still counts as given in the --find and
      // synchronisation-list checks below.
      options.from = ParseNumber(name, reader.Value(), 0, INT32_MAX);
    } else if (name == "--rows") {
      // Zero is allowed and means only the counts; rowsGiven records the option separately because
      // rows already holds the default of 20.
      options.rows = ParseNumber(name, reader.Value(), 0, INT32_MAX);
      options.rowsGiven = true;
    } else if (name == "--find") {
      options.find = reader.Value();
    } else if (name == "--format") {
      const std::string format = reader.Value();
      if (format == "table")
        options.format = OutputFormat::Table;
      else if (format == "tsv")
        options.format = OutputFormat::Tsv;
      else if (format == "csv")
        options.format = OutputFormat::Csv;
      else if (format == "json")
        options.format = OutputFormat::Json;
      else
        throw UsageError("--format expects table, tsv, csv or json, not '" + format + "'");
    } else if (name == "--changed-since") {
      options.changedSince = ParseChangedSince(reader.Value());
    } else if (name == "--auto-move") {
      options.autoMove = ParseAutoMove(reader.Value());
    } else if (name == "--show-sql") {
      reader.Flag();
      options.showSql = true;
    } else if (name == "--save-filter") {
      options.saveFilter = reader.Value();
      // Filter names are checked as they are read, so a bad name fails before any database work.
      rzhost::CheckFilterName(options.saveFilter);
    } else if (name == "--load-filter") {
      options.loadFilter = reader.Value();
      rzhost::CheckFilterName(options.loadFilter);
    } else if (name == "--list-filters") {
      reader.Flag();
      options.listFilters = true;
    } else if (name == "--record") {
      options.record = reader.Value();
      // An empty record string is how "no --record" is represented in the job count below, so an
      // empty GUID must be refused here.
      if (options.record.empty()) throw UsageError("--record needs the GUID of a study");
    } else if (name == "--set") {
      // The GUID, then one FIELD=VALUE or more, up to the next option.
      const std::string guid = reader.Value();
      bool first = true;
      // The first change is always read, and Following throws with the given message when it is
      // missing; further arguments are taken while they are values. For example --set G Reviewer=X
      // StudyGroup=2 --rows 5 yields two assignments for G and stops at --rows.
      while (first || reader.FollowingIsValue()) {
        const std::string change = reader.Following("--set needs a GUID and FIELD=VALUE");
        const size_t equals = change.find('=');
        // An equals sign at position 0 would leave an empty field name; an empty value
        // ("Reviewer=") is allowed.
        if (equals == std::string::npos || equals == 0)
          throw UsageError("--set expects FIELD=VALUE after the GUID, not '" + change + "'");
        // The split is at the first '=', so a value may itself contain '=': "Diagnosis=a=b" gives
        // the field Diagnosis and the value "a=b".
        options.sets.push_back({guid, change.substr(0, equals), change.substr(equals + 1)});
        first = false;
      }
    } else if (name == "--upgrade") {
      options.upgrade = ParseVersion(name, reader.Value());
    } else if (name == "--yes") {
      reader.Flag();
      options.yes = true;
    } else if (name == "--version-of-db") {
      reader.Flag();
      options.versionOfDb = true;
    } else {
      reader.Unknown();
    }
  }

  // The shared listing checks run first, before the combinations specific to this program.
  rzhost::CheckListingOptions(options);
  if (!options.find.empty() && options.from)
    throw UsageError("--find chooses the first row itself: give either --find or --from");
  // --changed-since and --auto-move each list fixed columns of every matching row, so they exclude
  // each other and every option that shapes a normal listing.
  if (options.changedSince || options.autoMove) {
    if (options.changedSince && options.autoMove)
      throw UsageError("give either --changed-since or --auto-move, not both");
    if (options.columnsGiven || !options.filters.empty() || options.any || !options.sorts.empty() ||
        options.from || !options.find.empty())
      throw UsageError(
          std::string(options.autoMove ? "--auto-move" : "--changed-since") +
          " lists fixed columns of every matching row: --columns, --filter, --any, --sort, --from "
          "and --find do not apply");
  }
  // A loaded filter carries its own conditions and sort order, which these options would otherwise
  // contradict.
  if (!options.loadFilter.empty() && (!options.filters.empty() || options.any || !options.sorts.empty()))
    throw UsageError(
        "--load-filter brings its own filter and sort order: give no --filter, --any or --sort with it");
  if (options.listFilters && (!options.saveFilter.empty() || !options.loadFilter.empty()))
    throw UsageError(
        "--list-filters only lists the saved filters: give no --save-filter or --load-filter with it");
  // Each kind of job counts once, however many --set assignments were given, so several --set
  // pairs still make one job.
  const int jobs = (options.record.empty() ? 0 : 1) + (options.sets.empty() ? 0 : 1) +
                   (options.upgrade ? 1 : 0) + (options.versionOfDb ? 1 : 0);
  if (jobs > 1) throw UsageError("give only one of --record, --set, --upgrade and --version-of-db");
  // --yes only answers the upgrade's confirmation and is refused alone.
  if (options.yes && !options.upgrade) throw UsageError("--yes belongs to --upgrade");
  return options;
}

// Splits at the first dot: the whole part needs one to six digits, and the part after the dot
// exactly one digit ("0" when there is no dot). "1.3" gives 13 and "2" gives 20, while "1.10",
// "1." and ".5" are refused; six digits keep the result at most 9999999 within int.
int ParseVersion(const std::string& option, const std::string& text) {
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string tenth = dot == std::string::npos ? "0" : text.substr(dot + 1);
  if (whole.empty() || whole.size() > 6 || whole.find_first_not_of("0123456789") != std::string::npos ||
      tenth.size() != 1 || tenth.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError(option + " expects a version such as 1.3, not '" + text + "'");
  return std::stoi(whole) * 10 + (tenth[0] - '0');
}

std::string HelpText() {
  return R"(Usage: rizavazo-list [OPTIONS]

Lists the studies of a clinical database: the number of rows under the
filter, the number of rows in all, the filter in words, and one page of rows.

Database:
  --db PATH          SQLite database with the sample schema (default: the
                     sample database $XDG_DATA_HOME/rizavazo/sample.db or
                     ~/.local/share/rizavazo/sample.db, generated with 20000
                     studies on first use)
  --connect STRING   any connection string: "Provider=SQLite;Data Source=PATH",
                     "Driver=...;...", "DSN=...", "Server=...;..."
  --generate N       (re)build the database at --db (or the default path)
                     with N generated studies, then list it (with
                     --rows 0: only generate); with --connect, (re)create
                     the sample tables in that database, in one transaction
  --seed S           seed of --generate (default 1; same seed, same data)
  --as-of DATE       with --generate: the generated dates end at DATE
                     (YYYY-MM-DD[ HH:MM[:SS]], local time; default: now), so
                     that the same seed, size and DATE give the same database

Listing:
  --columns A,B,...  logical columns to show (default:
                     LastName,FirstName,BirthDate,CreationTime,StudyType,Diagnosis)
  --filter COND      a filter condition (repeatable; see below)
  --any              keep rows that meet any filter (default: all filters)
  --sort COL[:desc]  sort column (repeatable, at most 3; the first given is
                     the primary key; :asc is the default)
  --from ROW         first row shown, from 0 (default 0)
  --rows N           number of rows shown (default 20; 0: only the counts)
  --find GUID        show the page that begins with the study of that
                     StudyGUID (prints its row)
  --lang LANG        language of the filter text: a language id (1033, 2052)
                     or a name (en, de, fr, it, ja, ru, zh, es)

Synchronisation lists (instead of a listing; every matching row is shown,
or the first N with --rows N):
  --changed-since TIME  the studies (of group 1) and the patients changed
                     since TIME: YYYY-MM-DD[ HH:MM[:SS]] in local time, or
                     seconds since 1970-01-01 UTC
  --auto-move CONDS  the studies that qualify for an automatic move; CONDS is
                     a comma list of reviewed, reported and older:DAYS

Saved filters (kept in the settings store, $RIZAVAZO_SETTINGS):
  --save-filter NAME keep the filter and the sort order under NAME (replacing
                     an earlier one of that name), then list
  --load-filter NAME list with the filter and sort order saved as NAME
                     (no --filter, --any or --sort with it)
  --list-filters     print the names of the saved filters

Single records and the database version:
  --record GUID      print every field of one study and of its patient
  --set GUID FIELD=VALUE [FIELD=VALUE ...]
                     change fields of that study or of its patient
                     (repeatable; FIELD is a short name such as Reviewer,
                     StudyGroup, CreationTime, LastName; NULL empties it;
                     only what changes is saved, all in one transaction,
                     and a change stamps StudyModified / PatientModified)
  --upgrade VERSION  upgrade the database to VERSION (such as 1.3), asking
                     first on a terminal
  --yes              confirm --upgrade without asking (needed when stdin is
                     not a terminal)
  --version-of-db    print the database's schema version

Output:
  --format FMT       table (default, aligned; on a terminal fitted to its
                     width, long values cut with an ellipsis), tsv, csv
                     (RFC 4180: the column heads and the rows) or json
  --show-sql         also print every SQL statement sent (by listings,
                     --record, --set and --upgrade), each followed by a
                     line "-- next"
  -h, --help, --version

Filter conditions (COL is a database column name, e.g. LastName, StudyGroup,
CreationTime, Diagnosis; values are typed by the column: whole numbers, dates
as YYYY-MM-DD[ HH:MM[:SS]], or text; 'single quotes' keep commas and the
word NULL as text, '' inside them is one quote):
  COL=v1,v2          value is one of the list
  COL=v1,NULL        ... or empty (NULL);   COL=NULL   only empty values
  COL!=v1,v2         value is none of the list (empty values are kept)
  COL!=v1,NULL       ... and not empty;     COL!=NULL  only non-empty values
  COL=a..b           range, bounds included; either bound may be left out
                     (COL=..b, COL=a..); several: COL=1..3,7..9,12
  COL>=v  COL<=v     one-sided range
  COL~text           contains text (LIKE: % _ [ ] keep their meaning);
                     COL~ alone: empty or NULL
  COL@last:N:UNIT    dates of the last N units up to now (UNIT: year, month,
                     week, day, hour, minute, second)
  COL@next:N:UNIT    dates from now to N units ahead
  COL@this:UNIT      dates in the current unit (this:month, this:year)
  COL@FROM..TO       relative (-7:day, 0:day) or fixed bounds: 2021-01-01,
                     2021-01-01T08:30 (a time of day alone is refused);
                     either bound may be left out; COL@2021-07-03 is that day
  first:COL[/GROUP]  of each group (default GROUP: PatientGUID), the study
  last:COL[/GROUP]   with the least / greatest COL; COL and GROUP are
                     CreationTime, PatientGUID or StudyGUID
                     (last:CreationTime: the latest study of each patient)

Examples:
  rizavazo-list --filter 'LastName=Müller,Schmidt' --sort CreationTime:desc
  rizavazo-list --filter 'CreationTime@last:30:day' --filter 'Reviewer=NULL'
  rizavazo-list --filter 'Diagnosis~epi' --filter 'StudyGroup=1..3' --any
  rizavazo-list --filter last:CreationTime --columns LastName,CreationTime --format json
)";
}

}  // namespace rzlist
