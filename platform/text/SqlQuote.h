// The one rule for writing a text between SQL quotes: the quote itself is
// doubled inside. Used for string literals ('...') and quoted identifiers
// ("...", or whatever quote an ODBC driver names), wide or UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace rz {

// `text` with every `quote` doubled (an empty quote changes nothing): the inside of a quoted SQL
// literal or identifier.
std::wstring DoubleSqlQuotes(std::wstring_view text, std::wstring_view quote);

// `text` between `quote`s, the quote doubled inside: 'it''s', "a""b".
std::wstring SqlQuoted(std::wstring_view text, std::wstring_view quote);
std::string SqlQuoted(std::string_view text, char quote);

}  // namespace rz
