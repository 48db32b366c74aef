// The one formatting routine of the library: printf-style formats in the
// original platform's wide convention, where "%s" and "%c" in a wide format
// take a wide string and a wide character; rz::Format accepts them as written
// (and "%ls", "%S" as well). Supported conversions: %s %c %d %i %u %x %X %o
// %f %g %e with flags, width, precision and the l/ll/h length modifiers, and
// %%. Log lines (RZ_LOG) and the entity layer's SQL text are formatted here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/Export.h"

namespace rz {

namespace detail {
// One argument of rz::Format, with the width and signedness it had at the
// call, so that each conversion reads exactly what the caller passed
// (a "%d" given a 64-bit value, or a "%ld" given a 32-bit one, is printed
// correctly rather than read with the wrong size).
struct FormatValue {
  enum Kind : uint8_t { kSigned, kUnsigned, kDouble, kString, kPointer } kind;
  uint8_t bytes;  // size of the original integer type
  union {
    long long i;
    unsigned long long u;
    double d;
    const wchar_t* s;  // may be null: prints "(null)"
    const void* p;
  };
};

inline FormatValue MakeFormatValue(const std::wstring& s) noexcept {
  FormatValue v{FormatValue::kString, 0, {}};
  v.s = s.c_str();
  return v;
}
inline FormatValue MakeFormatValue(std::wstring_view) noexcept = delete;  // not terminated
template <class T>
inline FormatValue MakeFormatValue(T v) noexcept {
  static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>,
                "rz::Format takes numbers, wide C strings and std::wstring");
  static_assert(!std::is_same_v<T, const char*> && !std::is_same_v<T, char*>,
                "rz::Format takes wide strings only");
  FormatValue r{FormatValue::kSigned, 0, {}};
  if constexpr (std::is_same_v<T, const wchar_t*> || std::is_same_v<T, wchar_t*>) {
    r.kind = FormatValue::kString;
    r.s = v;
  } else if constexpr (std::is_pointer_v<T>) {
    r.kind = FormatValue::kPointer;
    r.p = static_cast<const void*>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    r.kind = FormatValue::kDouble;
    r.d = static_cast<double>(v);
  } else if constexpr (std::is_enum_v<T>) {
    r.kind = FormatValue::kSigned;
    r.bytes = sizeof(T);
    r.i = static_cast<long long>(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    r.kind = FormatValue::kSigned;
    r.bytes = sizeof(int);
    r.i = v ? 1 : 0;
  } else if constexpr (std::is_signed_v<T>) {
    r.kind = FormatValue::kSigned;
    r.bytes = sizeof(T);
    r.i = static_cast<long long>(v);
  } else {
    r.kind = FormatValue::kUnsigned;
    r.bytes = sizeof(T);
    r.u = static_cast<unsigned long long>(v);
  }
  return r;
}

// Formats `format` with `count` arguments. Each conversion takes the next
// argument and prints it by its own type: integers for %d %i %u %x %X %o %c
// (a signed value under %u/%x/%X/%o shows its two's complement at its own
// width, "h"/"hh" narrow it as printf does, "l"/"ll" are accepted and change
// nothing), numbers for %f %e %g %a (integers converted), strings for %s %S
// (a number given to %s prints as %d or %g would), %p. Floating-point
// numbers always print in the C locale ('.' as the decimal point). Width and precision
// may be "*" (taken from the arguments). A conversion without an argument,
// an unknown conversion and "%n" are copied to the output as written; so is
// a conversion whose width or precision exceeds 1000000 (its argument used up).
// When a conversion has no argument or arguments are left over, *complete
// (when given) is set to false.
RZ_API std::wstring FormatValues(const wchar_t* format, const FormatValue* values, size_t count,
                                 bool* complete = nullptr);
}  // namespace detail

// Formats like swprintf with the platform's wide format convention.
template <class... Args>
std::wstring Format(const wchar_t* format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return detail::FormatValues(format, nullptr, 0);
  } else {
    const detail::FormatValue values[] = {detail::MakeFormatValue(args)...};
    return detail::FormatValues(format, values, sizeof...(Args));
  }
}

}  // namespace rz
