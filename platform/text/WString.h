// Wide-string helpers: case rules, and the conversions between wide text and
// UTF-8 / UTF-16. Text inside the library is std::wstring (UTF-32 on Linux);
// its formatting routine is rz::Format (Format.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/text/Format.h"

namespace rz {

namespace detail {
// printf-style formatting over a C argument list, with the platform's format
// convention translated (%s -> %ls, %c -> %lc, %S -> %ls). For C-style
// callers; rz::Format is the type-checked way in.
std::wstring FormatC(const wchar_t* format, ...);
}  // namespace detail

// Case rules, Unicode-aware: comparisons use simple case folding code point
// by code point (ICU); ToUpper/ToLower use the simple one-to-one mappings, so
// the length never changes ("\u00df" stays as it is).
int CompareNoCase(std::wstring_view a, std::wstring_view b) noexcept;
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) noexcept;
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) noexcept;
std::wstring ToUpper(std::wstring_view text);
std::wstring ToLower(std::wstring_view text);

// Replaces every occurrence of `from` (non-empty) by `to`, left to right, in
// place; returns the number of replacements.
size_t ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to);
// Text without leading and trailing white space (Unicode White_Space).
std::wstring Trim(std::wstring_view text);
std::wstring TrimLeft(std::wstring_view text);
std::wstring TrimRight(std::wstring_view text);

// Encodings. Invalid input (a stray or truncated UTF-8 sequence, an overlong
// form, a surrogate, a value beyond U+10FFFF, an unpaired UTF-16 surrogate)
// becomes U+FFFD; nothing throws.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view text);

}  // namespace rz
