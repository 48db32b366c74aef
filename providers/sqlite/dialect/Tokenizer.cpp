/*
 * Splits one text of statements into tokens, skipping blanks and comments, and throws _com_error
 * with DB_E_ERRORSINCOMMAND on input it cannot read. Each token records its own source span and,
 * in triviaBegin, where the blanks before it start, so callers can copy text back exactly as
 * written. String and bracketed tokens hold their unescaped contents, while the other kinds hold
 * their source text. IsWord, IsOp and SplitAtTopLevelCommas are the token tests and the splitting
 * that the translator and the plan rewrites share.
 */
#include "providers/sqlite/dialect/Tokenizer.h"

#include <cwctype>

#include "platform/com/ComError.h"

namespace sqlite_dialect {
namespace {

[[noreturn]] void Fail(const std::wstring& what) {
  throw _com_error(DB_E_ERRORSINCOMMAND, L"SQL Server dialect: " + what);
}

// A character above 0x7F counts as a letter whatever the locale's iswalpha says, so names in other
// scripts tokenize as words.
bool IsWordStart(wchar_t c) { return c == L'_' || std::iswalpha(static_cast<wint_t>(c)) || c > 0x7F; }
bool IsWordChar(wchar_t c) {
  return c == L'_' || c == L'$' || (c >= L'0' && c <= L'9') || std::iswalpha(static_cast<wint_t>(c)) ||
         c > 0x7F;
}
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Only a-z are folded, so keyword tests do not depend on the locale.
wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

}  // namespace

// Only Word tokens match, so a bracketed or quoted [SELECT] is never taken for the keyword.
bool IsWord(const Token& t, std::wstring_view word) {
  if (t.kind != TokenKind::Word || t.value.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (AsciiUpper(t.value[i]) != AsciiUpper(word[i])) return false;
  }
  return true;
}

bool IsOp(const Token& t, std::wstring_view op) { return t.kind == TokenKind::Operator && t.value == op; }

// Commas inside parentheses do not split. An empty range gives no parts, and a trailing comma
// gives an empty last part: the tokens a , b , over [0, 4) give (0,1), (2,3) and (4,4).
std::vector<std::pair<size_t, size_t>> SplitAtTopLevelCommas(const std::vector<Token>& tokens, size_t b,
                                                             size_t e) {
  std::vector<std::pair<size_t, size_t>> parts;
  size_t start = b;
  int depth = 0;
  for (size_t i = b; i < e; ++i) {
    if (IsOp(tokens[i], L"(")) ++depth;
    if (IsOp(tokens[i], L")")) --depth;
    if (depth == 0 && IsOp(tokens[i], L",")) {
      parts.emplace_back(start, i);
      start = i + 1;
    }
  }
  if (e > b) parts.emplace_back(start, e);
  return parts;
}

std::vector<Token> Tokenize(std::wstring_view s) {
  std::vector<Token> out;
  size_t i = 0;
  const size_t n = s.size();
  // The offset where the previous token ended; the text from there to a token's begin is its
  // blanks and comments.
  size_t trivia = 0;
  while (true) {
    // Blanks and comments.
    while (i < n) {
      if (std::iswspace(static_cast<wint_t>(s[i]))) {
        ++i;
      } else if (s[i] == L'-' && i + 1 < n && s[i + 1] == L'-') {
        while (i < n && s[i] != L'\n') ++i;
      } else if (s[i] == L'/' && i + 1 < n && s[i + 1] == L'*') {
        // Block comments nest, as on the server.
        int depth = 0;
        do {
          if (i + 1 < n && s[i] == L'/' && s[i + 1] == L'*') {
            ++depth;
            i += 2;
          } else if (i + 1 < n && s[i] == L'*' && s[i + 1] == L'/') {
            --depth;
            i += 2;
          } else if (i < n) {
            ++i;
          } else {
            Fail(L"unterminated comment");
          }
        } while (depth > 0);
      } else {
        break;
      }
    }
    if (i >= n) break;
    Token t;
    t.triviaBegin = trivia;
    t.begin = i;
    wchar_t c = s[i];
    // The token's begin stays on the N, so the copied source text keeps the prefix; national marks
    // it.
    if ((c == L'N' || c == L'n') && i + 1 < n && s[i + 1] == L'\'') {
      t.national = true;
      ++i;
      c = L'\'';
    }
    if (c == L'\'') {
      t.kind = TokenKind::String;
      ++i;
      while (true) {
        if (i >= n) Fail(L"unterminated string literal");
        // A doubled quote stands for one quote: 'it''s' gives the value it's, without the outer
        // quotes.
        if (s[i] == L'\'') {
          if (i + 1 < n && s[i + 1] == L'\'') {
            t.value += L'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.value += s[i++];
      }
    } else if (c == L'[') {
      t.kind = TokenKind::Bracketed;
      ++i;
      while (true) {
        if (i >= n) Fail(L"unterminated [name]");
        if (s[i] == L']') {
          if (i + 1 < n && s[i + 1] == L']') {
            t.value += L']';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.value += s[i++];
      }
    } else if (c == L'"') {
      t.kind = TokenKind::Quoted;
      ++i;
      while (true) {
        if (i >= n) Fail(L"unterminated \"name\"");
        if (s[i] == L'"') {
          if (i + 1 < n && s[i + 1] == L'"') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      // The value is the raw text with its quotes and doubled quotes; Bare strips the outer pair.
      t.value.assign(s.substr(t.begin, i - t.begin));
    } else if (c == L'#' || c == L'@') {
      size_t j = i + 1;
      // @@name gives SysVariable and @name gives Variable, while #name and ##name both give
      // TempName.
      if (j < n && s[j] == c) ++j;
      size_t nameStart = j;
      while (j < n && IsWordChar(s[j])) ++j;
      if (j == nameStart) Fail(std::wstring(L"stray '") + c + L"'");
      t.kind = c == L'#' ? TokenKind::TempName
                         : (nameStart - i == 2 ? TokenKind::SysVariable : TokenKind::Variable);
      i = j;
      t.value.assign(s.substr(t.begin, i - t.begin));
    } else if (IsDigit(c) || (c == L'.' && i + 1 < n && IsDigit(s[i + 1]))) {
      t.kind = TokenKind::Number;
      if (c == L'0' && i + 1 < n && (s[i + 1] == L'x' || s[i + 1] == L'X')) {
        i += 2;
        while (i < n && std::iswxdigit(static_cast<wint_t>(s[i]))) ++i;
      } else {
        while (i < n && IsDigit(s[i])) ++i;
        if (i < n && s[i] == L'.') {
          ++i;
          while (i < n && IsDigit(s[i])) ++i;
        }
        // The exponent is taken only when a digit follows, so "1e" gives Number 1 and then Word e.
        if (i < n && (s[i] == L'e' || s[i] == L'E')) {
          size_t j = i + 1;
          if (j < n && (s[j] == L'+' || s[j] == L'-')) ++j;
          if (j < n && IsDigit(s[j])) {
            i = j;
            while (i < n && IsDigit(s[i])) ++i;
          }
        }
      }
      t.value.assign(s.substr(t.begin, i - t.begin));
    } else if (IsWordStart(c)) {
      t.kind = TokenKind::Word;
      while (i < n && IsWordChar(s[i])) ++i;
      t.value.assign(s.substr(t.begin, i - t.begin));
    } else if (c == L'?') {
      t.kind = TokenKind::Parameter;
      ++i;
      t.value = L"?";
    } else {
      t.kind = TokenKind::Operator;
      // Pairs from this table are tried first, so "<=" is one token but "=<" is two.
      static const wchar_t* const kTwo[] = {L"<=", L">=", L"<>", L"!=", L"!<", L"!>", L"||", L"=="};
      bool two = false;
      if (i + 1 < n) {
        for (const wchar_t* op : kTwo) {
          if (s[i] == op[0] && s[i + 1] == op[1]) {
            two = true;
            break;
          }
        }
      }
      i += two ? 2 : 1;
      t.value.assign(s.substr(t.begin, i - t.begin));
    }
    t.end = i;
    out.push_back(std::move(t));
    trivia = i;
  }
  return out;
}

}  // namespace sqlite_dialect
