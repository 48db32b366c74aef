// Output of rizavazo-list: the counts, the filter text and one page of rows,
// as an aligned table, as TSV or as JSON (through apps/host/Json.h). All
// text out is UTF-8.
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

// `text` cut to `width` terminal columns: unchanged when it fits, else as
// much of it as fits before a final "…".
std::wstring FitToWidth(const std::wstring& text, size_t width);

// The whole output in the chosen format, UTF-8. A table wider than
// `maxWidth` columns (0: no limit) has its widest columns narrowed, the
// values cut with FitToWidth; the other formats always carry whole values.
std::string FormatListing(const Listing& listing, OutputFormat format, size_t maxWidth = 0);
std::string FormatTable(const Listing& listing, size_t maxWidth = 0);
// The two parts of the table: the counts, filter and found lines; the
// column heads, rows and the "(rows a-b of N)" line ("(rows a-b)" without
// `withCount`, for rows printed before the counts are in).
std::string FormatTableHead(const Listing& listing);
std::string FormatTableBody(const Listing& listing, bool withCount, size_t maxWidth = 0);
std::string FormatTsv(const Listing& listing);
// RFC 4180: CRLF line ends; a field with a comma, a quote or a line break
// quoted, its quotes doubled; values as they are. The column heads and the
// rows, or with countsOnly the heads count, total, filter (and found) and
// their values.
std::string FormatCsv(const Listing& listing);
std::string FormatJson(const Listing& listing);

}  // namespace rzlist
