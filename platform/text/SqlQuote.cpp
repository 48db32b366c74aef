/*
 * Doubles each quote inside a text and wraps the text in quotes, for wide text with a quote string
 * or narrow text with one quote character.
 */
#include "platform/text/SqlQuote.h"

namespace rz {

std::wstring DoubleSqlQuotes(std::wstring_view text, std::wstring_view quote) {
  // An empty quote would be found at every position, so the loop below could never advance.
  if (quote.empty()) return std::wstring(text);
  std::wstring out;
  out.reserve(text.size() + 2);
  size_t start = 0;
  for (size_t pos = text.find(quote); pos != std::wstring_view::npos; pos = text.find(quote, start)) {
    // Copies up to and including the found quote, then adds it once more: "it's" gives "it'" plus
    // "'", then "s".
    out.append(text, start, pos + quote.size() - start);
    out.append(quote);
    start = pos + quote.size();
  }
  out.append(text, start);
  return out;
}

std::wstring SqlQuoted(std::wstring_view text, std::wstring_view quote) {
  std::wstring out(quote);
  out += DoubleSqlQuotes(text, quote);
  out += quote;
  return out;
}

std::string SqlQuoted(std::string_view text, char quote) {
  std::string out(1, quote);
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace rz
