#include "apps/list/Output.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "apps/host/Json.h"
#include "apps/host/Text.h"
#include "platform/dates/OleDateTime.h"
#include "platform/text/WString.h"

namespace rzlist {
namespace {

using rzhost::CellText;
using rzhost::IsControlCharacter;
using rzhost::IsNumber;

// A date cell counts as midnight when its hour, minute and second are all zero, whatever the day.
bool IsMidnight(const _variant_t& value) {
  const COleDateTime date(value.date());
  return date.GetHour() == 0 && date.GetMinute() == 0 && date.GetSecond() == 0;
}

std::string CountsLine(const Listing& listing) {
  return "Rows: " + std::to_string(listing.count) + " of " + std::to_string(listing.total);
}

// Per column: true when every date in it falls on midnight, so the table
// shows dates only.
std::vector<bool> DateOnlyColumns(const Listing& listing) {
  // Every column starts as date-only; a column without any dates keeps true, which is harmless
  // because CellText only uses the flag for date values.
  std::vector<bool> dateOnly(listing.columns.size(), true);
  for (const auto& row : listing.rows)
    for (size_t c = 0; c < row.size() && c < dateOnly.size(); ++c)
      if (row[c].vt() == VT_DATE && !IsMidnight(row[c])) dateOnly[c] = false;
  return dateOnly;
}

std::string TsvField(const std::wstring& text) { return rz::ToUtf8(rzhost::EscapeControls(text)); }

// A line of the table's head: control characters shown as blanks.
std::wstring Blanked(std::wstring text) {
  for (wchar_t& ch : text)
    if (IsControlCharacter(ch)) ch = L' ';
  return text;
}

// The blanks between two columns of the table.
constexpr size_t kColumnGap = 2;
// A column is never narrowed below this (two characters and the "…").
constexpr size_t kNarrowest = 3;

// Narrows the widest column, one terminal column at a time, until the table
// fits `maxWidth` (0: no limit) or every column is at its narrowest.
void NarrowToFit(std::vector<size_t>& widths, size_t maxWidth) {
  // A maxWidth of 0 means no limit, and an empty table needs nothing.
  if (maxWidth == 0 || widths.empty()) return;
  // The total includes the gaps between columns: widths {10, 20, 5} give 2*2 + 35 = 39, and with
  // maxWidth 30 the 20-wide column is narrowed nine times to 11.
  size_t total = kColumnGap * (widths.size() - 1);
  for (size_t w : widths) total += w;
  while (total > maxWidth) {
    const auto widest = std::max_element(widths.begin(), widths.end());
    // The loop stops once the widest column is at its narrowest, so a table with too many columns
    // can still exceed maxWidth.
    if (*widest <= kNarrowest) break;
    --*widest;
    --total;
  }
}

}  // namespace

void UseUtf8CharacterWidths() {
  // wcwidth depends on LC_CTYPE; C.UTF-8 is tried first, and the environment's locale is used when
  // that locale is absent.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
}

size_t DisplayWidth(const std::wstring& text) {
  size_t width = 0;
  for (wchar_t c : text) {
    const int w = ::wcwidth(c);
    // wcwidth returns -1 for characters it cannot print, and these are counted as one column;
    // combining characters count as zero.
    width += w < 0 ? 1 : static_cast<size_t>(w);
  }
  return width;
}

std::string FormatTableHead(const Listing& listing) {
  std::string out = CountsLine(listing) + "\n";
  if (!listing.filterText.empty()) out += "Filter: " + rz::ToUtf8(Blanked(listing.filterText)) + "\n";
  if (listing.foundRow) out += "Found: row " + std::to_string(*listing.foundRow) + "\n";
  return out;
}

std::wstring FitToWidth(const std::wstring& text, size_t width) {
  if (DisplayWidth(text) <= width) return text;
  if (width == 0) return std::wstring();
  std::wstring cut;
  size_t used = 0;
  for (wchar_t c : text) {
    const size_t w = DisplayWidth(std::wstring(1, c));
    // One column is kept for the ellipsis: at width 5, "Schmidtberger" becomes "Schm…". A wide
    // character that does not fit ends the cut early, and padding fills the gap.
    if (used + w > width - 1) break;
    cut += c;
    used += w;
  }
  return cut + L"\u2026";
}

std::string FormatTable(const Listing& listing, size_t maxWidth) {
  if (listing.countsOnly) return FormatTableHead(listing);
  return FormatTableHead(listing) + "\n" + FormatTableBody(listing, true, maxWidth);
}

std::string FormatTableBody(const Listing& listing, bool withCount, size_t maxWidth) {
  std::string out;

  const std::vector<bool> dateOnly = DateOnlyColumns(listing);
  const size_t columns = listing.columns.size();
  // Cells as shown: control characters become blanks so that a value cannot
  // move the cursor or break the table.
  std::vector<std::vector<std::wstring>> cells;
  std::vector<size_t> widths(columns, 0);
  std::vector<bool> numeric(columns, true);
  std::vector<bool> anyValue(columns, false);
  // Widths start from the column heads, so a column is never narrower than its head before
  // NarrowToFit.
  for (size_t c = 0; c < columns; ++c) widths[c] = DisplayWidth(listing.columns[c]);
  for (const auto& row : listing.rows) {
    std::vector<std::wstring> line(columns);
    for (size_t c = 0; c < columns && c < row.size(); ++c) {
      std::wstring text = Blanked(CellText(row[c], dateOnly[c]));
      // NULL and empty cells decide nothing: a column is right-aligned only when it holds at least
      // one value and all its values are numeric.
      if (!row[c].IsNull() && !row[c].IsEmpty()) {
        anyValue[c] = true;
        if (!IsNumber(row[c])) numeric[c] = false;
      }
      widths[c] = std::max(widths[c], DisplayWidth(text));
      line[c] = std::move(text);
    }
    cells.push_back(std::move(line));
  }

  NarrowToFit(widths, maxWidth);

  auto appendLine = [&](const std::vector<std::wstring>& line) {
    std::wstring text;
    for (size_t c = 0; c < columns; ++c) {
      const std::wstring cell = FitToWidth(line[c], widths[c]);
      const size_t pad = widths[c] - DisplayWidth(cell);
      const bool right = numeric[c] && anyValue[c];
      if (c > 0) text += L"  ";
      if (right) text.append(pad, L' ');
      text += cell;
      // The last left-aligned cell gets no padding, and trailing blanks are removed below, so no
      // line ends in spaces.
      if (!right && c + 1 < columns) text.append(pad, L' ');
    }
    while (!text.empty() && text.back() == L' ') text.pop_back();
    out += rz::ToUtf8(text) + "\n";
  };
  appendLine(listing.columns);
  std::vector<std::wstring> rule(columns);
  // The rule under the heads uses the narrowed widths, so it matches the cut columns.
  for (size_t c = 0; c < columns; ++c) rule[c] = std::wstring(widths[c], L'-');
  appendLine(rule);
  for (const auto& line : cells) appendLine(line);

  // The range is inclusive: with first 40 and 20 rows, this gives "(rows 40-59 of N)", and the
  // count is added only when withCount is set.
  if (listing.rows.empty())
    out += "(no rows)\n";
  else
    out += "(rows " + std::to_string(listing.first) + "-" +
           std::to_string(listing.first + static_cast<int64_t>(listing.rows.size()) - 1) +
           (withCount ? " of " + std::to_string(listing.count) : std::string()) + ")\n";
  return out;
}

std::string FormatTsv(const Listing& listing) {
  // The counts, filter and found row are prefixed with "#", so the lines without that prefix are
  // only the column heads and rows.
  std::string out = "# " + CountsLine(listing) + "\n";
  if (!listing.filterText.empty()) out += "# Filter: " + TsvField(listing.filterText) + "\n";
  if (listing.foundRow) out += "# Found: row " + std::to_string(*listing.foundRow) + "\n";
  if (listing.countsOnly) return out;
  for (size_t c = 0; c < listing.columns.size(); ++c) out += (c ? "\t" : "") + TsvField(listing.columns[c]);
  out += "\n";
  for (const auto& row : listing.rows) {
    // TsvField escapes control characters and doubles backslashes, so tabs and newlines in values
    // cannot split fields or records.
    for (size_t c = 0; c < row.size(); ++c) out += (c ? "\t" : "") + TsvField(CellText(row[c]));
    out += "\n";
  }
  return out;
}

namespace {

// One field of a CSV record (RFC 4180).
std::string CsvField(const std::string& text) {
  // Only fields containing a comma, quote, CR or LF are quoted, and each quote inside is doubled:
  // a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string CsvRecord(const std::vector<std::string>& fields) {
  std::string record;
  for (size_t i = 0; i < fields.size(); ++i) record += (i ? "," : "") + CsvField(fields[i]);
  return record + "\r\n";
}

}  // namespace

std::string FormatCsv(const Listing& listing) {
  // A counts-only listing becomes one header record and one value record, with the found row as an
  // extra column when there is one.
  if (listing.countsOnly) {
    std::vector<std::string> heads = {"count", "total", "filter"};
    std::vector<std::string> values = {std::to_string(listing.count), std::to_string(listing.total),
                                       rz::ToUtf8(listing.filterText)};
    if (listing.foundRow) {
      heads.push_back("found");
      values.push_back(std::to_string(*listing.foundRow));
    }
    return CsvRecord(heads) + CsvRecord(values);
  }
  std::vector<std::string> heads;
  for (const std::wstring& column : listing.columns) heads.push_back(rz::ToUtf8(column));
  std::string out = CsvRecord(heads);
  for (const auto& row : listing.rows) {
    std::vector<std::string> fields;
    for (const _variant_t& value : row) fields.push_back(rz::ToUtf8(CellText(value)));
    out += CsvRecord(fields);
  }
  return out;
}

std::string FormatJson(const Listing& listing) {
  rzhost::Json head = {
      {"count", listing.count}, {"total", listing.total}, {"filter", rz::ToUtf8(listing.filterText)}};
  if (listing.foundRow) head["found"] = *listing.foundRow;
  if (listing.countsOnly) return rzhost::DumpJson(head) + "\n";
  head["from"] = listing.first;
  rzhost::Json columns = rzhost::Json::array();
  for (const std::wstring& column : listing.columns) columns.push_back(rz::ToUtf8(column));
  head["columns"] = columns;
  head["rows"] = rzhost::Json::array();
  // One row to a line: the head's text up to the empty list of rows, then
  // the rows.
  std::string out = rzhost::DumpJson(head);
  // Each row is dumped separately and appended after the head, so two rows give
  // "...[\n{...},\n{...}]}", with the list and the object closed at the end.
  out.resize(out.size() - 2);  // "]}"
  for (size_t r = 0; r < listing.rows.size(); ++r) {
    rzhost::Json row = rzhost::Json::object();
    // Each row is an object keyed by column name; cells beyond the listed columns are ignored.
    for (size_t c = 0; c < listing.rows[r].size() && c < listing.columns.size(); ++c)
      row[rz::ToUtf8(listing.columns[c])] = rzhost::JsonValue(listing.rows[r][c]);
    out += (r ? ",\n" : "\n") + rzhost::DumpJson(row);
  }
  return out + "]}\n";
}

std::string FormatListing(const Listing& listing, OutputFormat format, size_t maxWidth) {
  switch (format) {
    case OutputFormat::Tsv:
      return FormatTsv(listing);
    case OutputFormat::Csv:
      return FormatCsv(listing);
    case OutputFormat::Json:
      return FormatJson(listing);
    case OutputFormat::Table:
      break;
  }
  // Table is also what runs after the switch, so it is the format produced for Table.
  return FormatTable(listing, maxWidth);
}

}  // namespace rzlist
