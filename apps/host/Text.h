// How both programs write values and messages as text: the text of a value
// in a cell, and messages that nothing from the arguments or the database
// can turn into terminal commands. All text out is UTF-8.
#pragma once

#include <string>

#include "platform/com/Variant.h"

namespace rzhost {

// C0 controls, DEL and C1 controls.
bool IsControlCharacter(wchar_t c);

// True for the numeric variant types (integers, floating point, currency).
bool IsNumber(const _variant_t& value);

// `text` with every control character written as a visible escape: "\t",
// "\n", "\r", else "\xHH" with the code point. A backslash is doubled when
// `doubleBackslashes` (TSV fields, which must read back).
std::wstring EscapeControls(const std::wstring& text, bool doubleBackslashes = true);

// A message for the terminal (UTF-8 in and out): bytes that are not UTF-8
// become U+FFFD and control characters are escaped.
std::string PrintableMessage(const std::string& message);

// The text of a value in a cell: NULL and empty give "", booleans
// "true"/"false", dates "YYYY-MM-DD HH:MM:SS" (or only the date when
// `dateOnly`), a value that has no text "?".
std::wstring CellText(const _variant_t& value, bool dateOnly = false);

}  // namespace rzhost
