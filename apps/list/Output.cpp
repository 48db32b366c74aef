#include "apps/list/Output.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "platform/com/ComError.h"
#include "platform/dates/OleDateTime.h"
#include "platform/text/WString.h"

namespace rzlist {
namespace {

bool IsControl(wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

bool IsMidnight(const _variant_t& value) {
  const COleDateTime date(value.date());
  return date.GetHour() == 0 && date.GetMinute() == 0 && date.GetSecond() == 0;
}

bool IsNumber(const _variant_t& value) {
  switch (value.vt()) {
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_R4:
    case VT_R8:
    case VT_CY:
      return true;
    default:
      return false;
  }
}

std::string CountsLine(const Listing& listing) {
  return "Rows: " + std::to_string(listing.count) + " of " + std::to_string(listing.total);
}

// Per column: true when every date in it falls on midnight, so the table
// shows dates only.
std::vector<bool> DateOnlyColumns(const Listing& listing) {
  std::vector<bool> dateOnly(listing.columns.size(), true);
  for (const auto& row : listing.rows)
    for (size_t c = 0; c < row.size() && c < dateOnly.size(); ++c)
      if (row[c].vt() == VT_DATE && !IsMidnight(row[c])) dateOnly[c] = false;
  return dateOnly;
}

std::string TsvField(const std::wstring& text) { return rz::ToUtf8(EscapeControls(text)); }

// A line of the table's head: control characters shown as blanks.
std::wstring Blanked(std::wstring text) {
  for (wchar_t& ch : text)
    if (IsControl(ch)) ch = L' ';
  return text;
}

}  // namespace

std::wstring EscapeControls(const std::wstring& text, bool doubleBackslashes) {
  std::wstring escaped;
  for (wchar_t c : text) {
    switch (c) {
      case L'\\':
        escaped += doubleBackslashes ? L"\\\\" : L"\\";
        break;
      case L'\t':
        escaped += L"\\t";
        break;
      case L'\n':
        escaped += L"\\n";
        break;
      case L'\r':
        escaped += L"\\r";
        break;
      default:
        if (IsControl(c)) {
          wchar_t hex[8];
          std::swprintf(hex, 8, L"\\x%02x", static_cast<unsigned>(c));
          escaped += hex;
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::string PrintableMessage(const std::string& message) {
  return rz::ToUtf8(EscapeControls(rz::FromUtf8(message), false));
}

void UseUtf8CharacterWidths() {
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
}

size_t DisplayWidth(const std::wstring& text) {
  size_t width = 0;
  for (wchar_t c : text) {
    const int w = ::wcwidth(c);
    width += w < 0 ? 1 : static_cast<size_t>(w);
  }
  return width;
}

std::wstring CellText(const _variant_t& value, bool dateOnly) {
  switch (value.vt()) {
    case VT_EMPTY:
    case VT_NULL:
      return std::wstring();
    case VT_BOOL:
      return value.boolVal() ? L"true" : L"false";
    case VT_DATE: {
      const COleDateTime date(value.date());
      return dateOnly ? date.Format(L"%Y-%m-%d") : date.ToIsoString();
    }
    default:
      try {
        return value.ToString();
      } catch (const _com_error&) {
        return L"?";
      }
  }
}

std::string FormatTableHead(const Listing& listing) {
  std::string out = CountsLine(listing) + "\n";
  if (!listing.filterText.empty()) out += "Filter: " + rz::ToUtf8(Blanked(listing.filterText)) + "\n";
  if (listing.foundRow) out += "Found: row " + std::to_string(*listing.foundRow) + "\n";
  return out;
}

std::string FormatTable(const Listing& listing) {
  if (listing.countsOnly) return FormatTableHead(listing);
  return FormatTableHead(listing) + "\n" + FormatTableBody(listing, true);
}

std::string FormatTableBody(const Listing& listing, bool withCount) {
  std::string out;

  const std::vector<bool> dateOnly = DateOnlyColumns(listing);
  const size_t columns = listing.columns.size();
  // Cells as shown: control characters become blanks so that a value cannot
  // move the cursor or break the table.
  std::vector<std::vector<std::wstring>> cells;
  std::vector<size_t> widths(columns, 0);
  std::vector<bool> numeric(columns, true);
  std::vector<bool> anyValue(columns, false);
  for (size_t c = 0; c < columns; ++c) widths[c] = DisplayWidth(listing.columns[c]);
  for (const auto& row : listing.rows) {
    std::vector<std::wstring> line(columns);
    for (size_t c = 0; c < columns && c < row.size(); ++c) {
      std::wstring text = Blanked(CellText(row[c], dateOnly[c]));
      if (!row[c].IsNull() && !row[c].IsEmpty()) {
        anyValue[c] = true;
        if (!IsNumber(row[c])) numeric[c] = false;
      }
      widths[c] = std::max(widths[c], DisplayWidth(text));
      line[c] = std::move(text);
    }
    cells.push_back(std::move(line));
  }

  auto appendLine = [&](const std::vector<std::wstring>& line) {
    std::wstring text;
    for (size_t c = 0; c < columns; ++c) {
      const size_t pad = widths[c] - DisplayWidth(line[c]);
      const bool right = numeric[c] && anyValue[c];
      if (c > 0) text += L"  ";
      if (right) text.append(pad, L' ');
      text += line[c];
      if (!right && c + 1 < columns) text.append(pad, L' ');
    }
    while (!text.empty() && text.back() == L' ') text.pop_back();
    out += rz::ToUtf8(text) + "\n";
  };
  appendLine(listing.columns);
  std::vector<std::wstring> rule(columns);
  for (size_t c = 0; c < columns; ++c) rule[c] = std::wstring(widths[c], L'-');
  appendLine(rule);
  for (const auto& line : cells) appendLine(line);

  if (listing.rows.empty())
    out += "(no rows)\n";
  else
    out += "(rows " + std::to_string(listing.first) + "-" +
           std::to_string(listing.first + static_cast<int64_t>(listing.rows.size()) - 1) +
           (withCount ? " of " + std::to_string(listing.count) : std::string()) + ")\n";
  return out;
}

std::string FormatTsv(const Listing& listing) {
  std::string out = "# " + CountsLine(listing) + "\n";
  if (!listing.filterText.empty()) out += "# Filter: " + TsvField(listing.filterText) + "\n";
  if (listing.foundRow) out += "# Found: row " + std::to_string(*listing.foundRow) + "\n";
  if (listing.countsOnly) return out;
  for (size_t c = 0; c < listing.columns.size(); ++c) out += (c ? "\t" : "") + TsvField(listing.columns[c]);
  out += "\n";
  for (const auto& row : listing.rows) {
    for (size_t c = 0; c < row.size(); ++c) out += (c ? "\t" : "") + TsvField(CellText(row[c]));
    out += "\n";
  }
  return out;
}

std::string JsonString(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    switch (c) {
      case L'"':
        out += L"\\\"";
        break;
      case L'\\':
        out += L"\\\\";
        break;
      case L'\b':
        out += L"\\b";
        break;
      case L'\f':
        out += L"\\f";
        break;
      case L'\n':
        out += L"\\n";
        break;
      case L'\r':
        out += L"\\r";
        break;
      case L'\t':
        out += L"\\t";
        break;
      default:
        if (IsControl(c) || c == 0x2028 || c == 0x2029) {
          wchar_t escape[8];
          std::swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += L'"';
  return rz::ToUtf8(out);
}

std::string JsonValue(const _variant_t& value) {
  switch (value.vt()) {
    case VT_EMPTY:
    case VT_NULL:
      return "null";
    case VT_BOOL:
      return value.boolVal() ? "true" : "false";
    case VT_DATE:
      return JsonString(CellText(value));
    case VT_R4:
    case VT_R8: {
      const double d = value.ToDouble();
      if (!std::isfinite(d)) return "null";
      return rz::ToUtf8(value.ToString());
    }
    default:
      if (IsNumber(value)) return rz::ToUtf8(value.ToString());
      return JsonString(CellText(value));
  }
}

std::string FormatJson(const Listing& listing) {
  std::string out =
      "{\"count\":" + std::to_string(listing.count) + ",\"total\":" + std::to_string(listing.total);
  out += ",\"filter\":" + JsonString(listing.filterText);
  if (listing.foundRow) out += ",\"found\":" + std::to_string(*listing.foundRow);
  if (listing.countsOnly) return out + "}\n";
  out += ",\"from\":" + std::to_string(listing.first) + ",\"columns\":[";
  for (size_t c = 0; c < listing.columns.size(); ++c) out += (c ? "," : "") + JsonString(listing.columns[c]);
  out += "],\"rows\":[";
  for (size_t r = 0; r < listing.rows.size(); ++r) {
    out += r ? ",\n{" : "\n{";
    const auto& row = listing.rows[r];
    for (size_t c = 0; c < row.size() && c < listing.columns.size(); ++c)
      out += (c ? "," : "") + JsonString(listing.columns[c]) + ":" + JsonValue(row[c]);
    out += "}";
  }
  out += "]}\n";
  return out;
}

std::string FormatListing(const Listing& listing, OutputFormat format) {
  switch (format) {
    case OutputFormat::Tsv:
      return FormatTsv(listing);
    case OutputFormat::Json:
      return FormatJson(listing);
    case OutputFormat::Table:
      break;
  }
  return FormatTable(listing);
}

}  // namespace rzlist
