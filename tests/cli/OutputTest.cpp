// Output formats: the aligned table (wide characters take two columns),
// TSV escaping, and the JSON of a listing.
#include <gtest/gtest.h>

#include <string>

#include "apps/list/Output.h"
#include "platform/dates/OleDateTime.h"

namespace rzlist {
namespace {

// Each test first calls UseUtf8CharacterWidths, so the column widths the expected strings assume
// are in force in every test.
class OutputTest : public testing::Test {
 protected:
  void SetUp() override { UseUtf8CharacterWidths(); }
};

TEST_F(OutputTest, DisplayWidthCountsWideCharactersTwice) {
  EXPECT_EQ(DisplayWidth(L"Muller"), 6u);
  // The precomposed 'ü' takes one column, so "Müller" is as wide as "Muller".
  EXPECT_EQ(DisplayWidth(L"Müller"), 6u);
  EXPECT_EQ(DisplayWidth(L"张伟"), 4u);
  EXPECT_EQ(DisplayWidth(L"e\u0301"), 1u);  // combining accent takes no column
}

TEST_F(OutputTest, TableAlignsChineseAndLatinText) {
  Listing listing;
  listing.count = 3;
  listing.total = 7;
  listing.filterText = L"City is one of 上海, Berlin";
  // first = 4 and three rows give the footer "rows 4-6", and the footer ends with count, not
  // total.
  listing.first = 4;
  listing.columns = {L"LastName", L"City", L"Group", L"Born"};
  // Widths come from the widest cell or header: LastName 16 ("O'Brien-Smithers"), City 7 ("Ber
  // lin"), Group 5 (its header) and Born 10 (a date). Columns are two blanks apart, so "张" (width
  // 2) is followed by 16 blanks.
  listing.rows = {
      {_variant_t(L"张"), _variant_t(L"上海"), _variant_t(int32_t(12)),
       _variant_t(COleDateTime(1950, 3, 1, 0, 0, 0))},
      {_variant_t(L"Müller"), _variant_t(L"Ber\tlin"), _variant_t(int32_t(3)), _variant_t::Null()},
      {_variant_t(L"O'Brien-Smithers"), _variant_t::Null(), _variant_t::Null(),
       _variant_t(COleDateTime(1990, 2, 2, 0, 0, 0))},
  };
  // Numbers are right-aligned; dates that are all midnight show the day only;
  // a tab in a value becomes a blank.
  const std::string expected =
      "Rows: 3 of 7\n"
      "Filter: City is one of 上海, Berlin\n"
      "\n"
      "LastName          City     Group  Born\n"
      "----------------  -------  -----  ----------\n"
      "张                上海        12  1950-03-01\n"
      "Müller            Ber lin      3\n"
      "O'Brien-Smithers                  1990-02-02\n"
      "(rows 4-6 of 3)\n";
  EXPECT_EQ(FormatTable(listing), expected);
}

// With no rows the header and its rule still print, and "(no rows)" takes the footer's place. No
// Filter line appears while filterText is empty.
TEST_F(OutputTest, TableOfNoRowsAndFullDateTimes) {
  Listing listing;
  listing.columns = {L"CreationTime"};
  EXPECT_EQ(FormatTable(listing), "Rows: 0 of 0\n\nCreationTime\n------------\n(no rows)\n");

  listing.count = listing.total = 2;
  listing.rows = {{_variant_t(COleDateTime(2021, 7, 3, 14, 5, 9))},
                  {_variant_t(COleDateTime(2021, 7, 4, 0, 0, 0))}};
  // One value in the column has a time of day, so the midnight value in the same column also keeps
  // its 00:00:00.
  EXPECT_NE(FormatTable(listing).find("2021-07-03 14:05:09\n2021-07-04 00:00:00\n"), std::string::npos);
}

TEST_F(OutputTest, FitToWidthCutsByTerminalColumns) {
  EXPECT_EQ(FitToWidth(L"Müller", 6), L"Müller");
  // At width 5 the ellipsis takes one column, which leaves four for "Müll".
  EXPECT_EQ(FitToWidth(L"Müller", 5), L"Müll\u2026");
  // A wide character that would pass the width is left out whole.
  EXPECT_EQ(FitToWidth(L"王秀英", 5), L"王秀\u2026");
  // At width 4 only "王" (2) and the ellipsis (1) fit, because a second wide character would make
  // 5.
  EXPECT_EQ(FitToWidth(L"王秀英", 4), L"王\u2026");
  // A width of 1 leaves room for the ellipsis alone.
  EXPECT_EQ(FitToWidth(L"abc", 1), L"\u2026");
}

// A table wider than the terminal narrows its widest columns first; the
// narrow ones and the numbers stay whole, and no line passes the width.
TEST_F(OutputTest, TableNarrowsItsWidestColumnsToFit) {
  Listing listing;
  listing.count = listing.total = 2;
  listing.columns = {L"Group", L"StudyName", L"LastName"};
  listing.rows = {
      {_variant_t(int32_t(12)), _variant_t(L"Routine EEG with photic stimulation"), _variant_t(L"王秀英")},
      {_variant_t(int32_t(3)), _variant_t(L"EMG"), _variant_t(L"Schneider-Hoffmann")}};
  // Uncut, the table needs 5 + 2 + 35 + 2 + 18 = 62 columns. To reach 40, StudyName is cut from 35
  // to 15 and LastName from 18 to 16, while Group keeps its 5.
  const std::string table = FormatTableBody(listing, true, 40);
  EXPECT_EQ(table,
            "Group  StudyName        LastName\n"
            "-----  ---------------  ----------------\n"
            "   12  Routine EEG wi\u2026  王秀英\n"
            "    3  EMG              Schneider-Hoffm\u2026\n"
            "(rows 0-1 of 2)\n");
  // Without a limit, or when it fits, nothing is cut.
  EXPECT_EQ(FormatTableBody(listing, true, 0).find("\u2026"), std::string::npos);
  // 200 is more than the 62 columns needed, so the output must match the one with no limit.
  EXPECT_EQ(FormatTableBody(listing, true, 200), FormatTableBody(listing, true, 0));
}

TEST_F(OutputTest, CsvFollowsRfc4180) {
  Listing listing;
  listing.count = 1;
  listing.total = 2;
  listing.filterText = L"LastName=\"x\"";
  listing.columns = {L"Name", L"Group", L"Note", L"Created", L"Missing"};
  listing.rows = {{_variant_t(L"O'Brien, \"Jr\""), _variant_t(int32_t(-4)), _variant_t(L"two\nlines\r"),
                   _variant_t(COleDateTime(2021, 7, 3, 0, 0, 0)), _variant_t::Null()}};
  // Fields holding a comma, a quote or a line break are quoted, with inner quotes doubled. A null
  // is an empty field, and every record ends in CRLF, the last one too.
  EXPECT_EQ(FormatCsv(listing),
            "Name,Group,Note,Created,Missing\r\n"
            "\"O'Brien, \"\"Jr\"\"\",-4,\"two\nlines\r\",2021-07-03 00:00:00,\r\n");
  // With countsOnly the rows give way to a single count, total, filter and found record. A
  // foundRow of 0 is printed, not left out.
  listing.countsOnly = true;
  listing.foundRow = 0;
  EXPECT_EQ(FormatCsv(listing), "count,total,filter,found\r\n1,2,\"LastName=\"\"x\"\"\",0\r\n");
}

TEST_F(OutputTest, TsvEscapesSeparatorsAndShowsCountsAsComments) {
  Listing listing;
  listing.count = 1;
  listing.total = 2;
  listing.foundRow = 0;
  listing.columns = {L"A", L"B", L"C", L"D"};
  listing.rows = {{_variant_t(L"x\ty\nz\\"), _variant_t::Null(), _variant_t(true),
                   _variant_t(COleDateTime(2021, 7, 3, 0, 0, 0))}};
  // Tab, newline and backslash become \t, \n and \\. A null is empty and a boolean prints as true.
  // The counts and the found row go in '#' lines above the header.
  EXPECT_EQ(FormatTsv(listing),
            "# Rows: 1 of 2\n# Found: row 0\nA\tB\tC\tD\nx\\ty\\nz\\\\\t\ttrue\t2021-07-03 00:00:00\n");
}

TEST_F(OutputTest, TsvShowsEveryControlCharacterAsAnEscape) {
  // ESC would drive the terminal, NUL would cut the field for many readers.
  Listing listing;
  listing.columns = {L"A"};
  // The length 15 is passed so that the embedded NUL and the characters after it stay in the
  // string.
  listing.rows = {{_variant_t(std::wstring(L"\x1b[31mred\0end\x7f\x85\r", 15))}};
  // ESC, NUL, DEL and U+0085 become \xNN escapes, carriage return keeps its short \r, and the
  // printable "[31m" stays as it is.
  EXPECT_EQ(FormatTsv(listing), "# Rows: 0 of 0\nA\n\\x1b[31mred\\x00end\\x7f\\x85\\r\n");
}

// With countsOnly no format prints a header or rows, only the counts and the filter.
TEST_F(OutputTest, CountsOnlyInEveryFormat) {
  Listing listing;
  listing.count = 3;
  listing.total = 9;
  listing.filterText = L"LastName";
  listing.columns = {L"LastName"};
  listing.countsOnly = true;
  EXPECT_EQ(FormatTable(listing), "Rows: 3 of 9\nFilter: LastName\n");
  EXPECT_EQ(FormatTsv(listing), "# Rows: 3 of 9\n# Filter: LastName\n");
  EXPECT_EQ(FormatJson(listing), "{\"count\":3,\"total\":9,\"filter\":\"LastName\"}\n");
}

TEST_F(OutputTest, JsonTypesValuesByVariant) {
  Listing listing;
  listing.count = 1;
  listing.total = 9;
  listing.filterText = L"Name \"x\"";
  listing.first = 3;
  listing.columns = {L"Name", L"Group", L"Urgent", L"Missing", L"Created", L"Ratio"};
  listing.rows = {{_variant_t(L"O'Brien \"Jr\""), _variant_t(int32_t(-4)), _variant_t(false),
                   _variant_t::Null(), _variant_t(COleDateTime(2021, 7, 3, 14, 5, 9)), _variant_t(0.5)}};
  // Strings and date-times become JSON strings with quotes escaped, integers and doubles become
  // numbers, and booleans and null become literals. "from" carries listing.first, and each row is
  // an object keyed by column name after a line break.
  EXPECT_EQ(FormatJson(listing),
            "{\"count\":1,\"total\":9,\"filter\":\"Name \\\"x\\\"\",\"from\":3,"
            "\"columns\":[\"Name\",\"Group\",\"Urgent\",\"Missing\",\"Created\",\"Ratio\"],\"rows\":[\n"
            "{\"Name\":\"O'Brien \\\"Jr\\\"\",\"Group\":-4,\"Urgent\":false,\"Missing\":null,"
            "\"Created\":\"2021-07-03 14:05:09\",\"Ratio\":0.5}]}\n");
}

}  // namespace
}  // namespace rzlist
