// Rules of SQL text that every part of the library which writes SQL shares:
// how a text becomes the inside of a quoted literal, and how to find or
// replace a piece of the statement's own text without touching the inside
// of a literal (literals carry values typed by users, which must never be
// able to move or cut the statement's clauses).
#pragma once

#include <string>
#include <string_view>

#include "platform/Export.h"

// `text` with every "'" doubled, for use inside a quoted SQL literal.
RZ_API std::wstring EscapeSQLQuotes(std::wstring text);

// Position of the first `token` at or after `from` that lies outside string
// literals, or npos. A doubled quote inside a literal leaves and re-enters it,
// so it never ends the literal early.
RZ_API size_t FindOutsideLiterals(std::wstring_view text, std::wstring_view token, size_t from = 0);

// Replaces every `from` (non-empty) outside string literals by `to`, left to right.
RZ_API void ReplaceOutsideLiterals(std::wstring& text, std::wstring_view from, std::wstring_view to);
