/*
 * Reads the shared command-line arguments. ArgumentReader walks the argument vector with a cursor
 * and splits "--name=value" into a name and an inline value. A program calls Next, tries its own
 * options, hands the rest to ReadListingOption and calls Unknown for anything left. The parsers of
 * sorts, numbers, dates and comma lists throw UsageError, which ReportFailure maps to exit status
 * 2. CheckListingOptions runs once after all options have been read and checks rules that span
 * several options.
 */
#include "apps/host/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "RIZavazo/data/ErrorText.h"
#include "apps/host/Text.h"
#include "platform/dates/OleDateTime.h"
#include "platform/resources/Resources.h"
#include "platform/text/WString.h"

namespace rzhost {
namespace {

SortKey ParseSort(const std::string& text) {
  SortKey sort;
  // rfind takes the last colon, so "a:b:desc" gives the column "a:b", descending. Without a colon,
  // substr(0, npos) keeps the whole text as the column.
  const size_t colon = text.rfind(':');
  sort.column = text.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string direction = text.substr(colon + 1);
    if (direction == "desc" || direction == "DESC")
      sort.descending = true;
    else if (direction != "asc" && direction != "ASC")
      throw UsageError("--sort expects COLUMN, COLUMN:asc or COLUMN:desc, not '" + text + "'");
  }
  // This catches ":desc" as well as an empty argument.
  if (sort.column.empty()) throw UsageError("--sort needs a column name");
  return sort;
}

bool IsUsageError(const std::exception_ptr& failure) {
  // Rethrowing is how the dynamic type held by an exception_ptr is tested. The catch-all keeps
  // every other type from escaping.
  try {
    std::rethrow_exception(failure);
  } catch (const UsageError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

int ReportFailure(const std::string& program, const std::exception_ptr& failure, std::ostream& err) {
  err << program << ": " << PrintableMessage(rz::DescribeError(failure)) << "\n";
  return IsUsageError(failure) ? kExitUsage : kExitFailure;
}

bool ArgumentReader::Next() {
  if (m_next >= m_args.size()) return false;
  m_name = m_args[m_next++];
  m_inlineValue.reset();
  // Only arguments that begin with "--" are split, at the first '='. "--rows=5" gives "--rows" and
  // "5", and "--x==y" gives the value "=y". A plain "a=b" stays whole.
  if (m_name.rfind("--", 0) == 0) {
    const size_t equals = m_name.find('=');
    if (equals != std::string::npos) {
      m_inlineValue = m_name.substr(equals + 1);
      m_name.resize(equals);
    }
  }
  return true;
}

std::string ArgumentReader::Value() {
  // An inline value wins even when it is empty ("--db=" gives ""), so callers test for emptiness
  // themselves.
  if (m_inlineValue) return *m_inlineValue;
  // Otherwise the next argument is taken whatever it looks like, so "--db --any" reads "--any" as
  // the path.
  if (m_next >= m_args.size()) throw UsageError(m_name + " needs a value");
  return m_args[m_next++];
}

std::string ArgumentReader::Following(const std::string& missing) {
  if (m_next >= m_args.size()) throw UsageError(missing);
  return m_args[m_next++];
}

bool ArgumentReader::FollowingIsValue() const {
  if (m_next >= m_args.size()) return false;
  const std::string& next = m_args[m_next];
  return next.rfind("--", 0) != 0 && next != "-h";
}

void ArgumentReader::Flag() const {
  if (m_inlineValue) throw UsageError(m_name + " takes no value");
}

void ArgumentReader::Unknown() const {
  if (m_name.rfind("--", 0) != 0)
    throw UsageError("unexpected argument '" + m_name + "' (options begin with --; see --help)");
  throw UsageError("unknown option '" + m_name + "' (see --help)");
}

bool ReadListingOption(ArgumentReader& reader, ListingOptions& options) {
  const std::string& name = reader.Name();
  // Repeating an option overwrites the single-valued fields, while columns, filters and sorts
  // accumulate.
  if (name == "--db") {
    options.db = reader.Value();
    if (options.db.empty()) throw UsageError("--db needs a path");
  } else if (name == "--connect") {
    options.connect = reader.Value();
    if (options.connect.empty()) throw UsageError("--connect needs a connection string");
  } else if (name == "--generate") {
    options.generate = ParseNumber(name, reader.Value(), 1, 100000000);
  } else if (name == "--seed") {
    // The lower bound of 0 keeps the cast to uint64_t from wrapping.
    options.seed = static_cast<uint64_t>(ParseNumber(name, reader.Value(), 0, INT64_MAX));
  } else if (name == "--as-of") {
    options.asOf = ParseAsOf(reader.Value());
  } else if (name == "--columns") {
    // The flag records that the option appeared even when its list split into nothing, a case
    // CheckListingOptions refuses.
    for (std::string& column : SplitList(reader.Value())) options.columns.push_back(std::move(column));
    options.columnsGiven = true;
  } else if (name == "--filter") {
    std::string filter = reader.Value();
    if (filter.empty()) throw UsageError("--filter needs a condition");
    options.filters.push_back(std::move(filter));
  } else if (name == "--any") {
    reader.Flag();
    options.any = true;
  } else if (name == "--sort") {
    options.sorts.push_back(ParseSort(reader.Value()));
  } else if (name == "--lang") {
    const std::string text = reader.Value();
    const std::optional<rz::LANGID> language = rz::ParseLanguage(text);
    if (!language)
      throw UsageError("--lang: unknown language '" + text +
                       "' (use a language id such as 2052 or a name such as zh, de, ja, en)");
    options.language = *language;
  } else {
    return false;
  }
  return true;
}

void CheckListingOptions(const ListingOptions& options) {
  if (options.columnsGiven && options.columns.empty())
    throw UsageError("--columns needs at least one column name");
  if (static_cast<int>(options.sorts.size()) > kMaxSortColumns)
    throw UsageError("at most " + std::to_string(kMaxSortColumns) + " --sort columns");
  // The pair check runs over at most kMaxSortColumns entries, because the count check above runs
  // first. Names compare case-sensitively.
  for (size_t a = 0; a < options.sorts.size(); ++a)
    for (size_t b = a + 1; b < options.sorts.size(); ++b)
      if (options.sorts[a].column == options.sorts[b].column)
        throw UsageError("--sort names " + options.sorts[a].column + " twice");
  if (!options.db.empty() && !options.connect.empty())
    throw UsageError("give either --db or --connect, not both");
  // Only whether --generate was given is tested, not its value.
  if (options.asOf && !options.generate) throw UsageError("--as-of belongs to --generate");
}

int64_t ParseAsOf(const std::string& text) {
  // The forms of a date the user writes elsewhere: year first, a blank or
  // 'T' before the time.
  const bool yearFirst = text.size() >= 10 && text[4] == '-' && text[7] == '-';
  COleDateTime date;
  if (!yearFirst || !date.ParseDateTime(rz::FromUtf8(text)) || date.GetYear() < 1970)
    throw UsageError("--as-of expects a date from 1970 on as YYYY-MM-DD[ HH:MM[:SS]], not '" + text + "'");
  // 2021-07-03 00:00 is 44380.0, so (44380 - 25569) * 86400 gives 1625270400 seconds. llround
  // absorbs the floating-point error of the day fraction.
  constexpr double kUnixEpochInDays = 25569.0;  // 1970-01-01 as an automation date
  return static_cast<int64_t>(std::llround((static_cast<DATE>(date) - kUnixEpochInDays) * 86400.0));
}

int64_t ParseNumber(const std::string& option, const std::string& text, int64_t min, int64_t max) {
  // Blanks and other characters are refused before strtoll, which would skip leading whitespace.
  // Misplaced signs such as "1-2" stop strtoll early and fail the end test.
  if (text.empty() || text.find_first_not_of("0123456789+-") != std::string::npos)
    throw UsageError(option + " expects a whole number, not '" + text + "'");
  errno = 0;
  char* end = nullptr;
  // errno catches overflow beyond long long (ERANGE).
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0')
    throw UsageError(option + " expects a whole number, not '" + text + "'");
  if (value < min || value > max)
    throw UsageError(option + " must be between " + std::to_string(min) + " and " + std::to_string(max) +
                     ", not " + text);
  return value;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // For the last item `comma` is npos, so substr takes the rest of the text.
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t first = item.find_first_not_of(' ');
    const size_t last = item.find_last_not_of(' ');
    // Only spaces are trimmed. An item of blanks becomes empty and is dropped, so " a, ,b," gives
    // {"a","b"}.
    item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
    if (!item.empty()) items.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

const std::vector<std::string>& DefaultColumns() {
  static const std::vector<std::string> columns = {"LastName",     "FirstName", "BirthDate",
                                                   "CreationTime", "StudyType", "Diagnosis"};
  return columns;
}

std::string DefaultDatabasePath() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  std::string base;
  // XDG_DATA_HOME counts only when it is an absolute path. An unset, empty or relative value falls
  // back to HOME.
  if (dataHome && *dataHome == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset.
    base = home && *home ? std::string(home) + "/.local/share" : std::string(".");
  }
  return base + "/rizavazo/sample.db";
}

}  // namespace rzhost
