/*
 * Doubles quotes for SQL literals, and finds or replaces tokens only outside quoted literals. It
 * tracks one in-literal flag that each quote character flips.
 */
#include "RIZavazo/schema/SQLText.h"

#include "platform/text/SqlQuote.h"
#include "platform/text/WString.h"

std::wstring EscapeSQLQuotes(std::wstring text) { return rz::DoubleSqlQuotes(text, L"'"); }

size_t FindOutsideLiterals(std::wstring_view text, std::wstring_view token, size_t from) {
  bool inLiteral = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The flag is updated before `from` too. For "a'x'x" with token "x", the quote at 1 enters the
    // literal, the quote at 3 leaves it, and 4 is returned.
    if (!inLiteral && i >= from && text.substr(i, token.size()) == token) return i;
    if (text[i] == L'\'') inLiteral = !inLiteral;
  }
  return std::wstring_view::npos;
}

void ReplaceOutsideLiterals(std::wstring& text, std::wstring_view from, std::wstring_view to) {
  std::wstring result;
  result.reserve(text.size());
  bool inLiteral = false;
  size_t i = 0;
  while (i < text.size()) {
    // A match is copied as `to` and skipped whole, so its characters never flip the flag.
    if (!inLiteral && std::wstring_view(text).substr(i, from.size()) == from) {
      result += to;
      i += from.size();
      continue;
    }
    if (text[i] == L'\'') inLiteral = !inLiteral;
    result += text[i];
    ++i;
  }
  text.swap(result);
}
