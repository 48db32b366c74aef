// The grid as its user left it, kept in the settings store between runs of
// rizavazo-view: the columns shown, in their order, and the widths the user
// gave columns (in CSS pixels).
//
// It lives under kLayoutKey\<user>, the login name of the user that runs the
// viewer (a store in /var/lib/rizavazo serves every user of the machine):
// "Columns" (names joined by ",") and "Widths" ("Name=120,Other=80").
// Loading never fails: a store that cannot be read, or values that do not
// read as such, give an empty layout. The caller checks the names.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace rzview {

extern const wchar_t kLayoutKey[];

// Column widths a user may set, in CSS pixels.
inline constexpr int kMinColumnWidth = 40;
inline constexpr int kMaxColumnWidth = 2000;

struct GridLayout {
  std::vector<std::string> columns;   // empty: none kept
  std::map<std::string, int> widths;  // by column name
};

// The name of the user the layout is kept for.
std::string LayoutUser();

GridLayout LoadLayout();
// Each keeps its part; throws std::runtime_error when the store cannot be
// written.
void SaveLayoutColumns(const std::vector<std::string>& columns);
void SaveLayoutWidths(const std::map<std::string, int>& widths);

}  // namespace rzview
