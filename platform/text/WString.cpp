/*
 * Implements the wide-string helpers on ICU, taking each wide character as one code point.
 * Comparisons fold case unit by unit, and trimming uses ASCII blanks and ICU's White_Space. The
 * encoders first turn anything that is not a Unicode scalar into U+FFFD, while the decoders let
 * ICU replace ill-formed input.
 */
#include "platform/text/WString.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace rz {

namespace {

// ICU simple case operations on UTF-32 code points.
inline wchar_t Fold(wchar_t c) noexcept {
  // ASCII folds by adding 32 to A-Z, with no ICU call.
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  return static_cast<wchar_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

bool IsSpace(wchar_t c) noexcept {
  // Values 9 to 13 are tab through carriage return; other ASCII is never white space, and from
  // 0x80 up ICU decides.
  if (c == L' ' || (c >= 9 && c <= 13)) return true;
  return c >= 0x80 && u_isUWhiteSpace(static_cast<UChar32>(c));
}

// A wide character as a Unicode scalar value; a surrogate or a value beyond
// U+10FFFF (wchar_t is signed here) becomes U+FFFD.
UChar32 ScalarOrReplacement(wchar_t wc) noexcept {
  const auto c = static_cast<UChar32>(wc);  // NOLINT(bugprone-signed-char-misuse): wchar_t, checked below
  // The unsigned cast turns a negative wchar_t into a value above 0x10FFFF, so one bound catches
  // both cases.
  return static_cast<uint32_t>(c) <= 0x10FFFF && !U_IS_SURROGATE(c) ? c : 0xFFFD;
}

}  // namespace

int CompareNoCase(std::wstring_view a, std::wstring_view b) noexcept {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const wchar_t x = Fold(a[i]);
    const wchar_t y = Fold(b[i]);
    // Folded units compare by number, so "abc" against "ABD" gives -1 at the third unit.
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // A proper prefix sorts first: "ab" against "ABC" gives -1.
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) noexcept {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) noexcept {
  return text.size() >= prefix.size() && CompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

std::wstring ToUpper(std::wstring_view text) {
  std::wstring r(text);
  for (wchar_t& c : r) c = static_cast<wchar_t>(u_toupper(static_cast<UChar32>(c)));
  return r;
}

std::wstring ToLower(std::wstring_view text) {
  std::wstring r(text);
  for (wchar_t& c : r) c = static_cast<wchar_t>(u_tolower(static_cast<UChar32>(c)));
  return r;
}

size_t ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to) {
  if (from.empty()) return 0;
  size_t count = 0;
  size_t pos = text.find(from);
  // With no match the text is left untouched and nothing is allocated.
  if (pos == std::wstring::npos) return 0;
  std::wstring out;
  out.reserve(text.size());
  size_t start = 0;
  while (pos != std::wstring::npos) {
    out.append(text, start, pos - start);
    out.append(to);
    // Searching resumes after the matched text, so matches never overlap: "aaa" with "aa" replaced
    // by "b" gives "ba" and a count of 1.
    start = pos + from.size();
    ++count;
    pos = text.find(from, start);
  }
  out.append(text, start, std::wstring::npos);
  text.swap(out);
  return count;
}

std::wstring TrimLeft(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return std::wstring(text.substr(i));
}

std::wstring TrimRight(std::wstring_view text) {
  size_t n = text.size();
  while (n > 0 && IsSpace(text[n - 1])) --n;
  return std::wstring(text.substr(0, n));
}

std::wstring Trim(std::wstring_view text) {
  size_t i = 0;
  size_t n = text.size();
  while (i < n && IsSpace(text[i])) ++i;
  while (n > i && IsSpace(text[n - 1])) --n;
  return std::wstring(text.substr(i, n - i));
}

// The conversions below use ICU's UTF macros, so ill-formed input is replaced
// the way ICU and the Unicode Standard recommend: each maximal subpart of an
// ill-formed sequence becomes one U+FFFD ("E0 80 80" gives three, an overlong
// form never decodes to a character).

std::string ToUtf8(std::wstring_view text) {
  // Each scalar takes at most U8_MAX_LENGTH bytes, so the unchecked append never runs past this
  // buffer; the resize then drops the unused tail.
  std::string out(text.size() * U8_MAX_LENGTH, '\0');
  auto* s = reinterpret_cast<uint8_t*>(out.data());
  size_t i = 0;
  for (wchar_t wc : text) {
    const UChar32 c = ScalarOrReplacement(wc);
    U8_APPEND_UNSAFE(s, i, c);
  }
  out.resize(i);
  return out;
}

std::wstring FromUtf8(std::string_view text) {
  std::wstring out;
  // Each code point takes at least one byte, so the input length bounds the output.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int64_t n = static_cast<int64_t>(text.size());
  int64_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, n, c);
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

std::u16string ToUtf16(std::wstring_view text) {
  // A scalar takes at most two UTF-16 units, which sizes the buffer for the same unchecked append.
  std::u16string out(text.size() * U16_MAX_LENGTH, u'\0');
  size_t i = 0;
  for (wchar_t wc : text) {
    const UChar32 c = ScalarOrReplacement(wc);
    U16_APPEND_UNSAFE(out.data(), i, c);
  }
  out.resize(i);
  return out;
}

std::wstring FromUtf16(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  const char16_t* s = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    UChar32 c;
    U16_NEXT_OR_FFFD(s, i, n, c);
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

}  // namespace rz
