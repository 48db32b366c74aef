// Output of rizavazo-list: the counts, the filter text and one page of rows,
// as an aligned table, as TSV or as JSON. All text out is UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/list/Options.h"
#include "platform/com/Variant.h"

namespace rzlist {

// What one run shows.
struct Listing {
  int64_t count = 0;                // rows under the filter (user and background constraints)
  int64_t total = 0;                // rows under the background constraints only
  std::wstring filterText;          // the filter in words; empty without filters
  int64_t first = 0;                // row number of rows[0]
  std::optional<int64_t> foundRow;  // --find: the row of the study, or -1
  std::vector<std::wstring> columns;
  std::vector<std::vector<_variant_t>> rows;  // one value per column
  bool countsOnly = false;                    // --rows 0: the counts, the filter and --find's row; no table
};

// Makes wcwidth count East Asian wide characters as two columns: sets the
// LC_CTYPE of the process to C.UTF-8 (or the environment's UTF-8 locale).
void UseUtf8CharacterWidths();

// Terminal columns taken by `text` (wcwidth; wide characters take two,
// combining marks none, anything unprintable one).
size_t DisplayWidth(const std::wstring& text);

// `text` with every control character (C0, DEL, C1) written as a visible
// escape: "\t", "\n", "\r", else "\xHH" with the code point. A backslash is
// doubled when `doubleBackslashes` (TSV fields, which must read back).
std::wstring EscapeControls(const std::wstring& text, bool doubleBackslashes = true);

// A message for the terminal (UTF-8 in and out): bytes that are not UTF-8
// become U+FFFD and control characters are escaped, so that nothing echoed
// from the arguments or the database can drive the terminal.
std::string PrintableMessage(const std::string& message);

// The text of a value in a table or TSV cell: NULL and empty give "",
// booleans "true"/"false", dates "YYYY-MM-DD HH:MM:SS" (or only the date
// when `dateOnly`).
std::wstring CellText(const _variant_t& value, bool dateOnly = false);

// The whole output in the chosen format, UTF-8.
std::string FormatListing(const Listing& listing, OutputFormat format);
std::string FormatTable(const Listing& listing);
// The two parts of the table: the counts, filter and found lines; the
// column heads, rows and the "(rows a-b of N)" line ("(rows a-b)" without
// `withCount`, for rows printed before the counts are in).
std::string FormatTableHead(const Listing& listing);
std::string FormatTableBody(const Listing& listing, bool withCount);
std::string FormatTsv(const Listing& listing);
std::string FormatJson(const Listing& listing);

// A value as the JSON output writes it: null, true/false, a number, or a
// string (dates as "YYYY-MM-DD HH:MM:SS").
std::string JsonValue(const _variant_t& value);

// A JSON string literal of `text`, quotes included.
std::string JsonString(const std::wstring& text);

}  // namespace rzlist
