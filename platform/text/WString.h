// Wide-string helpers: the one formatting routine of the library, case rules,
// and the conversions between wide text and UTF-8 / UTF-16.
//
// Text inside the library is std::wstring (UTF-32 on Linux). Formats are
// written in the original platform's wide convention, where "%s" and "%c" in
// a wide format take a wide string and a wide character; rz::Format accepts
// them as written (and "%ls", "%S" as well). Supported conversions: %s %c %d
// %i %u %x %X %o %f %g %e with flags, width, precision and the l/ll/h length
// modifiers, and %%.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace rz {

namespace detail {
// printf-style formatting over a C argument list, with the platform's format
// convention translated. Call through rz::Format.
std::wstring FormatC(const wchar_t* format, ...);

// std::wstring arguments pass as their C string; everything else unchanged.
inline const wchar_t* FormatArg(const std::wstring& s) noexcept { return s.c_str(); }
template <class T>
inline T FormatArg(T v) noexcept {
  static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>,
                "rz::Format takes numbers, wide C strings and std::wstring");
  static_assert(!std::is_same_v<T, const char*> && !std::is_same_v<T, char*>,
                "rz::Format takes wide strings only");
  return v;
}
}  // namespace detail

// Formats like swprintf with the platform's wide format convention.
template <class... Args>
std::wstring Format(const wchar_t* format, const Args&... args) {
  return detail::FormatC(format, detail::FormatArg(args)...);
}

// Case rules, Unicode-aware (simple case folding).
int CompareNoCase(std::wstring_view a, std::wstring_view b) noexcept;
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) noexcept;
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) noexcept;
std::wstring ToUpper(std::wstring_view text);
std::wstring ToLower(std::wstring_view text);

// Replaces every occurrence of `from` (non-empty) by `to`, left to right, in
// place; returns the number of replacements.
size_t ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to);
// Text without leading and trailing white space.
std::wstring Trim(std::wstring_view text);
std::wstring TrimLeft(std::wstring_view text);
std::wstring TrimRight(std::wstring_view text);

// Encodings. Invalid input sequences become U+FFFD; nothing throws.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view text);

}  // namespace rz
