// Argument parsing of rizavazo-list: what each form sets, and the messages of
// bad command lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "apps/list/Options.h"
#include "platform/resources/Resources.h"

namespace rzlist {
namespace {

using rzhost::DefaultDatabasePath;
using rzhost::UsageError;

using Args = std::vector<std::string>;

// With no arguments every option keeps its default: no database path or connection string, no
// generation, no column list, no starting row, twenty rows, the aligned table, no SQL echo and
// --any off.
TEST(Options, DefaultsWithoutArguments) {
  const Options o = ParseArguments(Args{});
  EXPECT_TRUE(o.db.empty());
  EXPECT_TRUE(o.connect.empty());
  EXPECT_FALSE(o.generate);
  EXPECT_TRUE(o.columns.empty());
  EXPECT_FALSE(o.from);
  EXPECT_EQ(o.rows, 20);
  EXPECT_EQ(o.format, OutputFormat::Table);
  EXPECT_FALSE(o.showSql);
  EXPECT_FALSE(o.any);
}

// One command line mixes the separate form ("--db PATH") and the joined form ("--generate=500").
// Repeated --filter and --sort values are appended in order rather than replacing one another.
TEST(Options, ReadsEveryOption) {
  const Options o = ParseArguments(Args{"--db",
                                        "/tmp/x.db",
                                        "--generate=500",
                                        "--seed",
                                        "9",
                                        "--columns",
                                        "LastName, FirstName,,CreationTime",
                                        "--filter",
                                        "LastName=A",
                                        "--filter=StudyGroup=1..3",
                                        "--any",
                                        "--sort",
                                        "LastName",
                                        "--sort=CreationTime:desc",
                                        "--sort",
                                        "StudyGroup:ASC",
                                        "--from",
                                        "40",
                                        "--rows=5",
                                        "--lang",
                                        "zh",
                                        "--format",
                                        "json",
                                        "--show-sql"});
  EXPECT_EQ(o.db, "/tmp/x.db");
  EXPECT_EQ(o.generate, 500);
  EXPECT_EQ(o.seed, 9u);
  // The column list is split at commas and blanks around names are trimmed. The empty piece
  // between the two commas is dropped, so four pieces give three names.
  EXPECT_EQ(o.columns, (Args{"LastName", "FirstName", "CreationTime"}));
  // "--filter=COL=..." keeps everything after the first '='.
  EXPECT_EQ(o.filters, (Args{"LastName=A", "StudyGroup=1..3"}));
  EXPECT_TRUE(o.any);
  // Three sort keys in the order given: a bare name sorts ascending and ":desc" sorts descending.
  ASSERT_EQ(o.sorts.size(), 3u);
  EXPECT_EQ(o.sorts[0].column, "LastName");
  EXPECT_FALSE(o.sorts[0].descending);
  EXPECT_EQ(o.sorts[1].column, "CreationTime");
  EXPECT_TRUE(o.sorts[1].descending);
  // The suffix is matched whatever its case, so ":ASC" is accepted and means ascending.
  EXPECT_FALSE(o.sorts[2].descending);
  EXPECT_EQ(o.from, 40);
  EXPECT_EQ(o.rows, 5);
  // "zh" is matched as a short code and selects the Chinese resource language.
  EXPECT_EQ(o.language, rz::kLangChinese);
  EXPECT_EQ(o.format, OutputFormat::Json);
  EXPECT_TRUE(o.showSql);
}

TEST(Options, ShortHelpAsOfAndSeveralFieldsOfOneStudy) {
  EXPECT_TRUE(ParseArguments(Args{"-h"}).help);
  // The generated dates end at a local date and time, counted as the
  // database stores them.
  EXPECT_EQ(ParseArguments(Args{"--generate", "5", "--as-of", "2021-06-30"}).asOf, 1625011200);
  // A time after 'T' adds its hours and minutes to the same midnight: 8 * 3600 + 15 * 60 = 29700
  // seconds.
  EXPECT_EQ(ParseArguments(Args{"--generate", "5", "--as-of=2021-06-30T08:15"}).asOf,
            1625011200 + 8 * 3600 + 900);
  // --set takes every FIELD=VALUE up to the next option.
  const Options set =
      ParseArguments(Args{"--set", "{x}", "A=1", "B=", "C=x=y", "--rows", "3", "--set", "{y}", "D=4"});
  // The --rows between the two --set groups ends the first group. Each group keeps its own GUID,
  // so four pairs come out: three for {x} and one for {y}.
  EXPECT_EQ(set.rows, 3);
  // rowsGiven tells an explicit --rows apart from the default of 20. It stays false when no
  // argument is given, as the last check shows.
  EXPECT_TRUE(set.rowsGiven);
  ASSERT_EQ(set.sets.size(), 4u);
  const std::vector<std::string> got = {set.sets[0].guid + " " + set.sets[0].field + "=" + set.sets[0].value,
                                        set.sets[1].guid + " " + set.sets[1].field + "=" + set.sets[1].value,
                                        set.sets[2].guid + " " + set.sets[2].field + "=" + set.sets[2].value,
                                        set.sets[3].guid + " " + set.sets[3].field + "=" + set.sets[3].value};
  // Each value keeps everything after the first '=', so "B=" gives an empty value and "C=x=y"
  // gives "x=y".
  EXPECT_EQ(got, (Args{"{x} A=1", "{x} B=", "{x} C=x=y", "{y} D=4"}));
  EXPECT_FALSE(ParseArguments(Args{}).rowsGiven);
}

TEST(Options, SavedFilterOptions) {
  // The name is kept byte for byte, inner blanks and the UTF-8 of non-ASCII letters included.
  const Options save = ParseArguments(Args{"--filter", "LastName=A", "--save-filter", "Ward 3 \u00e4\u738b"});
  EXPECT_EQ(save.saveFilter, "Ward 3 \u00e4\u738b");
  // Loading may save again under another name.
  const Options load = ParseArguments(Args{"--load-filter=old", "--save-filter", "new", "--rows", "3"});
  // --load-filter and --save-filter may be given together, and --rows is allowed with a load,
  // unlike --filter or --sort (see the bad cases below).
  EXPECT_EQ(load.loadFilter, "old");
  EXPECT_EQ(load.saveFilter, "new");
  // --list-filters is a plain flag and takes no value.
  EXPECT_TRUE(ParseArguments(Args{"--list-filters"}).listFilters);
}

TEST(Options, LanguageByIdAndFormats) {
  // A language may be given as a numeric identifier or as a short code. Both 1031 and "de" select
  // German.
  EXPECT_EQ(ParseArguments(Args{"--lang", "1031"}).language, rz::kLangGerman);
  EXPECT_EQ(ParseArguments(Args{"--lang", "de"}).language, rz::kLangGerman);
  EXPECT_EQ(ParseArguments(Args{"--format", "tsv"}).format, OutputFormat::Tsv);
  EXPECT_EQ(ParseArguments(Args{"--format", "csv"}).format, OutputFormat::Csv);
  // The connection string is kept as written, semicolons and '=' included.
  EXPECT_EQ(ParseArguments(Args{"--connect", "Provider=SQLite;Data Source=a.db"}).connect,
            "Provider=SQLite;Data Source=a.db");
}

// Each case must throw UsageError, and its message must contain the given fragment.
TEST(Options, BadCommandLinesSayWhatIsWrong) {
  struct Case {
    Args args;
    // Only a fragment is given, so range limits after "between 0 and" need not be spelled out.
    const char* message;  // part of the message
  };
  // The cases cover text that is not a number or is too large even for 64 bits, values out of
  // range, unknown words, options that exclude one another, dates that are malformed or impossible
  // (month 13, 30 February, minute 61), and filter names unfit to be one settings key.
  const Case cases[] = {
      {{"list"}, "unexpected argument 'list'"},
      {{"--colour"}, "unknown option '--colour'"},
      {{"--rows"}, "--rows needs a value"},
      {{"--rows", "ten"}, "--rows expects a whole number, not 'ten'"},
      {{"--rows", "-1"}, "--rows must be between 0 and"},
      {{"--from", "5x"}, "--from expects a whole number"},
      {{"--generate", "0"}, "--generate must be between 1 and"},
      {{"--rows", "99999999999999999999"}, "--rows expects a whole number"},
      {{"--format", "xml"}, "--format expects table, tsv, csv or json, not 'xml'"},
      {{"--lang", "klingon"}, "--lang: unknown language 'klingon'"},
      {{"--sort", "A:down"}, "--sort expects COLUMN, COLUMN:asc or COLUMN:desc"},
      {{"--sort", ":desc"}, "--sort needs a column name"},
      {{"--sort", "A", "--sort", "B", "--sort", "C", "--sort", "D"}, "at most 3 --sort columns"},
      {{"--columns", " , "}, "--columns needs at least one column name"},
      {{"--filter", ""}, "--filter needs a condition"},
      {{"--any=yes"}, "--any takes no value"},
      {{"--db", "a.db", "--connect", "DSN=x"}, "either --db or --connect"},
      {{"--find", "{5D000000-0000-4000-8000-000000000001}", "--from", "3"}, "either --find or --from"},
      {{"--changed-since", "yesterday"}, "--changed-since expects YYYY-MM-DD"},
      {{"--changed-since", "2024-13-01"}, "--changed-since expects"},
      {{"--changed-since", "2024-02-30"}, "--changed-since expects"},
      {{"--changed-since", "2024-06-01 10"}, "--changed-since expects"},
      {{"--changed-since", "2024-06-01 10:61"}, "--changed-since expects"},
      {{"--changed-since", "2024-06-01x"}, "--changed-since expects"},
      {{"--changed-since", "4294967296"}, "--changed-since must be between 0 and"},
      {{"--auto-move", ""}, "--auto-move needs conditions"},
      {{"--auto-move", "reviewed,moved"}, "unknown condition 'moved'"},
      {{"--auto-move", "older:0"}, "--auto-move older must be between 1 and"},
      {{"--auto-move", "reviewed", "--changed-since", "0"}, "either --changed-since or --auto-move"},
      {{"--auto-move", "reviewed", "--filter", "StudyGroup=1"},
       "--filter, --any, --sort, --from and --find do not apply"},
      {{"--changed-since", "0", "--sort", "LastName"}, "do not apply"},
      // Saved filter names become settings keys: one key, printable, trimmed.
      {{"--save-filter", ""}, "a filter name cannot be empty"},
      {{"--save-filter", "a\\b"}, "cannot hold '\\'"},
      {{"--load-filter", "..\\..\\Connection"}, "cannot hold '\\'"},
      {{"--save-filter", "tab\there"}, "cannot hold control characters"},
      {{"--save-filter", " mine"}, "cannot begin or end with a blank"},
      {{"--save-filter", std::string(256, 'x')}, "at most 255 characters"},
      {{"--load-filter", "x", "--filter", "LastName=A"}, "give no --filter, --any or --sort with it"},
      {{"--load-filter", "x", "--sort", "LastName"}, "give no --filter, --any or --sort with it"},
      {{"--list-filters", "--save-filter", "x"}, "--list-filters only lists"},
      {{"--list-filters=x"}, "--list-filters takes no value"},
      {{"--as-of", "2021-06-30"}, "--as-of belongs to --generate"},
      {{"--generate", "5", "--as-of", "30.06.2021"}, "--as-of expects a date from 1970 on"},
      {{"--generate", "5", "--as-of", "1969-12-31"}, "--as-of expects a date from 1970 on"},
      {{"--set", "{x}", "A=1", "junk"}, "--set expects FIELD=VALUE after the GUID, not 'junk'"},
  };
  for (const Case& c : cases) {
    try {
      ParseArguments(c.args);
      // This line is reached only when ParseArguments returned normally, so a bad command line
      // that was accepted is recorded as a failure.
      ADD_FAILURE() << "accepted: " << testing::PrintToString(c.args);
    } catch (const UsageError& e) {
      // An exception of any other type escapes the loop and fails the whole test.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << testing::PrintToString(c.args) << " gave: " << e.what();
    }
  }
}

TEST(Options, SynchronisationListOptions) {
  // A bare number for --changed-since is taken as a count of seconds and stored unchanged.
  const Options since = ParseArguments(Args{"--changed-since", "1717200000", "--format", "tsv"});
  EXPECT_EQ(since.changedSince, 1717200000u);
  // A date is local time: it comes back as the same local wall-clock time.
  const uint32_t local = ParseChangedSince("2024-06-01 10:30:15");
  const std::time_t t = local;
  std::tm tm{};
  localtime_r(&t, &tm);
  EXPECT_EQ(
      std::vector<int>({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}),
      std::vector<int>({2024, 6, 1, 10, 30, 15}));
  // Leaving out the seconds gives a value 15 seconds earlier.
  EXPECT_EQ(ParseChangedSince("2024-06-01T10:30"), local - 15);
  // Leaving out the time gives local midnight: 10 * 3600 + 30 * 60 + 15 = 37815 seconds earlier.
  EXPECT_EQ(ParseChangedSince("2024-06-01"), local - (10 * 3600 + 30 * 60 + 15));

  // Conditions are comma separated, and "older:N" sets the day count.
  const AutoMoveConditions all = ParseAutoMove("reviewed,reported,older:30");
  EXPECT_TRUE(all.reviewed && all.reported);
  EXPECT_EQ(all.olderThanDays, 30);
  const AutoMoveConditions one = ParseAutoMove("reported");
  // A condition that is not named stays false, or 0 for the day count.
  EXPECT_TRUE(!one.reviewed && one.reported && one.olderThanDays == 0);
}

TEST(Options, DefaultDatabaseFollowsXdgDataHome) {
  // This test changes the process environment, so XDG_DATA_HOME is remembered here and put back at
  // the end.
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  const std::string xdg = savedXdg ? savedXdg : "";
  setenv("XDG_DATA_HOME", "/data/home", 1);
  // With XDG_DATA_HOME set, the default database is rizavazo/sample.db under it.
  EXPECT_EQ(DefaultDatabasePath(), "/data/home/rizavazo/sample.db");
  unsetenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // Without it, the path falls back to .local/share under HOME. That check is skipped when HOME is
  // unset or empty.
  if (home && *home) {
    EXPECT_EQ(DefaultDatabasePath(), std::string(home) + "/.local/share/rizavazo/sample.db");
  }
  // The variable is restored from the copy in xdg, because the text getenv pointed to may not
  // survive setenv. It stays unset if it was unset before.
  if (savedXdg) setenv("XDG_DATA_HOME", xdg.c_str(), 1);
}

}  // namespace
}  // namespace rzlist
