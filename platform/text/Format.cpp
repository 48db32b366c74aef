#include "platform/text/Format.h"

#include <locale.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "platform/text/WString.h"  // FormatC

namespace rz {
namespace detail {
namespace {

constexpr size_t kMaxOutput = size_t{1} << 28;  // characters; beyond it formatting gives up
// Largest width or precision of one conversion; one beyond it is copied as
// written (printing a double with millions of digits takes seconds).
constexpr long long kMaxField = 1000000;

// vswprintf into a growing buffer; appends to `out`. False when the text
// cannot be produced (an encoding error or an absurd size).
bool AppendV(std::wstring& out, const wchar_t* format, va_list args) {
  wchar_t stack[256];
  va_list copy;
  va_copy(copy, args);
  int n = std::vswprintf(stack, sizeof stack / sizeof stack[0], format, copy);
  va_end(copy);
  if (n >= 0) {
    out.append(stack, static_cast<size_t>(n));
    return true;
  }
  std::vector<wchar_t> buf;
  for (size_t size = 1024; size <= kMaxOutput; size *= 4) {
    buf.resize(size);
    va_copy(copy, args);
    n = std::vswprintf(buf.data(), buf.size(), format, copy);
    va_end(copy);
    if (n >= 0) {
      out.append(buf.data(), static_cast<size_t>(n));
      return true;
    }
  }
  return false;
}

bool Append(std::wstring& out, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = AppendV(out, format, args);
  va_end(args);
  return ok;
}

locale_t CLocale() noexcept {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

bool IsFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// A double as an integer: truncated, saturated at the ends of the range,
// NaN as 0 (a plain cast of a value out of range is undefined).
long long Truncated(double d) {
  if (std::isnan(d)) return 0;
  if (d <= -9223372036854775808.0) return LLONG_MIN;
  if (d >= 9223372036854775808.0) return LLONG_MAX;
  return static_cast<long long>(d);
}

long long AsSigned(const FormatValue& v) {
  switch (v.kind) {
    case FormatValue::kSigned:
      return v.i;
    case FormatValue::kUnsigned:
      return static_cast<long long>(v.u);
    case FormatValue::kDouble:
      return Truncated(v.d);
    case FormatValue::kPointer:
      return static_cast<long long>(reinterpret_cast<uintptr_t>(v.p));
    case FormatValue::kString:
      return 0;
  }
  return 0;
}

// The value under an unsigned conversion: a signed value shows its two's
// complement at the width it had.
unsigned long long AsUnsigned(const FormatValue& v) {
  if (v.kind == FormatValue::kSigned) {
    switch (v.bytes) {
      case 1:
        return static_cast<uint8_t>(v.i);
      case 2:
        return static_cast<uint16_t>(v.i);
      case 4:
        return static_cast<uint32_t>(v.i);
      default:
        return static_cast<unsigned long long>(v.i);
    }
  }
  if (v.kind == FormatValue::kUnsigned) return v.u;
  return static_cast<unsigned long long>(AsSigned(v));
}

double AsDouble(const FormatValue& v) {
  switch (v.kind) {
    case FormatValue::kDouble:
      return v.d;
    case FormatValue::kUnsigned:
      return static_cast<double>(v.u);
    default:
      return static_cast<double>(AsSigned(v));
  }
}

// printf of a number in the C locale ('.' as the decimal point), whatever
// the host has set.
bool AppendInCLocale(std::wstring& out, const wchar_t* format, double d) {
  const locale_t previous = uselocale(CLocale());
  const bool ok = Append(out, format, d);
  uselocale(previous);
  return ok;
}

// The arguments of one call, taken in order.
class Arguments {
 public:
  Arguments(const FormatValue* values, size_t count) : m_values(values), m_count(count) {}
  bool Left() const { return m_next < m_count; }
  const FormatValue& Take() { return m_values[m_next++]; }
  bool AllUsed() const { return m_next == m_count; }

 private:
  const FormatValue* m_values;
  size_t m_count;
  size_t m_next = 0;
};

// One conversion of a format ("%-8.*lx"), as read.
struct Conversion {
  const wchar_t* end = nullptr;  // past the conversion character
  std::wstring printf{L"%"};     // flags, width and precision, with "*" replaced by the numbers taken
  int shorts = 0;                // "h" count
  wchar_t conv = 0;              // 0: the format ended inside the conversion
  bool missing = false;          // a "*" found no argument
  bool tooWide = false;          // a width or precision beyond kMaxField
};

// A width or a precision at `q`: digits, or "*" with the number taken from
// the arguments (a negative precision counts as 0).
void ReadField(const wchar_t*& q, Conversion& c, Arguments& args, bool precision) {
  long long n = 0;
  if (*q == L'*') {
    ++q;
    if (!args.Left()) {
      c.missing = true;
      return;
    }
    n = AsSigned(args.Take());
    if (precision && n < 0) n = 0;
    c.printf += std::to_wstring(n);
  } else {
    while (IsDigit(*q)) {
      if (n <= kMaxField) n = n * 10 + (*q - L'0');
      c.printf.push_back(*q++);
    }
  }
  c.tooWide |= n > kMaxField || n < -kMaxField;
}

// Skips the length modifiers at `q` (each one changes nothing, as every
// value keeps its own width) and counts the "h"s, which narrow.
const wchar_t* SkipLengthModifiers(const wchar_t* q, int& shorts) {
  for (;;) {
    if (*q == L'h') {
      ++shorts;
      ++q;
    } else if (*q == L'l' || *q == L'L' || *q == L'q' || *q == L'j' || *q == L'z' || *q == L't') {
      ++q;
    } else if (*q == L'I' && ((q[1] == L'6' && q[2] == L'4') || (q[1] == L'3' && q[2] == L'2'))) {
      q += 3;
    } else {
      return q;
    }
  }
}

// Reads the conversion that starts at the '%' `pct`.
Conversion ReadConversion(const wchar_t* pct, Arguments& args) {
  Conversion c;
  const wchar_t* q = pct + 1;
  while (IsFlag(*q)) c.printf.push_back(*q++);
  ReadField(q, c, args, false);
  if (*q == L'.') {
    c.printf.push_back(*q++);
    ReadField(q, c, args, true);
  }
  q = SkipLengthModifiers(q, c.shorts);
  c.conv = *q;
  c.end = c.conv ? q + 1 : q;
  return c;
}

bool IsKnownConversion(wchar_t conv) {
  return conv != 0 && std::wcschr(L"diuxXofFeEgGaAsScCp", conv) != nullptr;
}

// A value under %s: a string with the conversion's width and precision; a
// number as %g or %d would print it.
bool PrintAsString(std::wstring& out, std::wstring& printf, const FormatValue& v) {
  switch (v.kind) {
    case FormatValue::kString: {
      const wchar_t* s = v.s ? v.s : L"(null)";
      if (printf.size() == 1) {  // plain "%s": no printf needed
        out.append(s);
        return true;
      }
      printf += L"ls";
      return Append(out, printf.c_str(), s);
    }
    case FormatValue::kDouble:
      return AppendInCLocale(out, L"%g", v.d);
    case FormatValue::kUnsigned:
      return Append(out, L"%llu", v.u);
    default:
      return Append(out, L"%lld", AsSigned(v));
  }
}

// Prints one value under its conversion; false when printf cannot produce
// the text.
bool PrintValue(std::wstring& out, Conversion& c, const FormatValue& v) {
  if (v.kind == FormatValue::kString && c.conv != L'p') return PrintAsString(out, c.printf, v);
  switch (c.conv) {
    case L'd':
    case L'i': {
      long long x = AsSigned(v);
      if (c.shorts == 1) x = static_cast<short>(x);
      if (c.shorts >= 2)
        x = static_cast<signed char>(x);  // NOLINT(bugprone-signed-char-misuse): %hh as printf
      c.printf += L"lld";
      return Append(out, c.printf.c_str(), x);
    }
    case L'u':
    case L'x':
    case L'X':
    case L'o': {
      unsigned long long x = AsUnsigned(v);
      if (c.shorts == 1) x = static_cast<unsigned short>(x);
      if (c.shorts >= 2) x = static_cast<unsigned char>(x);
      c.printf += L"ll";
      c.printf.push_back(c.conv);
      return Append(out, c.printf.c_str(), x);
    }
    case L'f':
    case L'F':
    case L'e':
    case L'E':
    case L'g':
    case L'G':
    case L'a':
    case L'A':
      c.printf.push_back(c.conv);
      return AppendInCLocale(out, c.printf.c_str(), AsDouble(v));
    case L'c':
    case L'C':
      c.printf += L"lc";
      return Append(out, c.printf.c_str(), static_cast<wint_t>(AsUnsigned(v)));
    case L'p':
      c.printf.push_back(L'p');
      return Append(out, c.printf.c_str(), v.kind == FormatValue::kPointer ? v.p : nullptr);
    default:  // s, S
      return PrintAsString(out, c.printf, v);
  }
}

// Appends `format` with its conversions filled from `args`. False when a
// conversion could not be printed and was copied as written.
bool AppendFormatted(std::wstring& out, const wchar_t* format, Arguments& args) {
  bool whole = true;
  const wchar_t* p = format;
  while (*p) {
    const wchar_t* pct = std::wcschr(p, L'%');
    if (!pct) {
      out.append(p);
      break;
    }
    out.append(p, static_cast<size_t>(pct - p));
    if (pct[1] == L'%') {
      out.push_back(L'%');
      p = pct + 2;
      continue;
    }
    Conversion c = ReadConversion(pct, args);
    if (!c.conv) {  // a lone "%..." at the end
      out.append(pct);
      return false;
    }
    p = c.end;
    const std::wstring_view written(pct, static_cast<size_t>(p - pct));
    if (!IsKnownConversion(c.conv) || c.missing || !args.Left()) {
      out.append(written);
      whole = false;
      continue;
    }
    const FormatValue& v = args.Take();
    if (c.tooWide) {  // its argument is used up, and the conversion shown as written
      out.append(written);
      continue;
    }
    if (!PrintValue(out, c, v)) {
      out.append(written);
      whole = false;
    }
  }
  return whole;
}

}  // namespace

std::wstring FormatValues(const wchar_t* format, const FormatValue* values, size_t count, bool* complete) {
  std::wstring out;
  Arguments args(values, count);
  const bool whole = format ? AppendFormatted(out, format, args) : true;
  if (complete) *complete = whole && args.AllUsed();
  return out;
}

std::wstring FormatC(const wchar_t* format, ...) {
  std::wstring out;
  if (!format) return out;
  // Translate the platform convention: %s/%S -> %ls, %c/%C -> %lc.
  std::wstring f;
  f.reserve(std::wcslen(format) + 8);
  for (const wchar_t* p = format; *p;) {
    if (*p != L'%') {
      f.push_back(*p++);
      continue;
    }
    const size_t start = f.size();
    f.push_back(*p++);
    if (*p == L'%') {
      f.push_back(*p++);
      continue;
    }
    bool wide = false;
    while (*p && std::wcschr(L"-+ #0123456789.*hlLqjzt", *p)) {
      if (*p == L'l') wide = true;
      f.push_back(*p++);
    }
    if (!*p) break;
    const wchar_t c = *p++;
    if (c == L's' || c == L'S')
      f += wide ? L"s" : L"ls";
    else if (c == L'c' || c == L'C')
      f += wide ? L"c" : L"lc";
    else if (c == L'n') {  // never written through: shown literally
      f.resize(start);
      f += L"%%n";
    } else
      f.push_back(c);
  }
  va_list args;
  va_start(args, format);
  AppendV(out, f.c_str(), args);
  va_end(args);
  return out;
}

}  // namespace detail

}  // namespace rz
