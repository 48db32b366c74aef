/*
 * Implements the variant's conversions as one pipeline. Convert screens the type pair and handles
 * the text, date and boolean special cases. Otherwise it reads the source into a Num (an exact
 * 64-bit integer, a currency count of ten-thousandths or a double) and narrows that Num to the
 * target with range checks. Text goes through ParseNumber on the way in and through IntegerText,
 * FloatText, CurrencyText or DateText on the way out. VariantChangeType and the converting readers
 * of _variant_t all end in Convert, and equality compares the stored member that the type code
 * selects.
 */
#include "platform/com/Variant.h"

#include <locale.h>
#include <stdlib.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/text/WString.h"

namespace {

// A numeric value on its way between two variant types.
struct Num {
  enum Kind { kInt, kDouble, kCy } kind = kInt;
  int64_t i = 0;  // kInt: the value; kCy: the value times 10000
  double d = 0.0;
};

bool IsKnownType(VARTYPE vt) noexcept {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_BOOL:
    case VT_UI1:
    case VT_I8:
    case VT_ARRAY | VT_UI1:
      return true;
    default:
      return false;
  }
}

bool IsBlank(wchar_t c) noexcept { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Parses a C-locale numeral: blanks, sign, digits, optional fraction and
// exponent, blanks. Integers that fit in 64 bits stay exact.
HRESULT ParseNumber(const std::wstring& text, Num& out) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  std::string s;
  s.reserve(e - b);
  for (size_t k = b; k < e; ++k) {
    // Characters beyond ASCII cannot belong to a numeral, so they fail before the narrowing cast
    // could misread them.
    if (text[k] > 0x7F) return DISP_E_TYPEMISMATCH;
    s.push_back(static_cast<char>(text[k]));
  }
  size_t p = 0;
  bool negative = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
  const size_t numberStart = p;
  size_t digits = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
  bool integral = true;
  if (p < s.size() && s[p] == '.') {
    integral = false;
    ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
  }
  // Digits may stand on either side of the point: ".5" and "5." pass, while "." or "-" alone has
  // no digit and fails.
  if (digits == 0) return DISP_E_TYPEMISMATCH;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    integral = false;
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    size_t expDigits = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++expDigits;
    if (expDigits == 0) return DISP_E_TYPEMISMATCH;
  }
  if (p != s.size()) return DISP_E_TYPEMISMATCH;
  // from_chars takes no '+'; the sign goes back in as '-' only.
  std::string body = (negative ? "-" : "") + s.substr(numberStart);
  const char* first = body.data();
  const char* last = body.data() + body.size();
  // Integral text is tried first as an exact int64; "9223372036854775808" overflows it and falls
  // through to the double reading instead of failing.
  if (integral) {
    int64_t v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc() && r.ptr == last) {
      out.kind = Num::kInt;
      out.i = v;
      return S_OK;
    }
  }
  double d = 0.0;
  const auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is out of every target's range.
    // (from_chars leaves d unset here; strtod tells the two apart.)
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // Underflow such as "1e-400" yields a magnitude of at most 1 and reads as 0; overflow such as
    // "1e400" yields a huge value and is reported.
    if (std::fabs(strtod_l(body.c_str(), nullptr, cLocale)) <= 1.0) {
      out.kind = Num::kDouble;
      out.d = 0.0;
      return S_OK;
    }
    return DISP_E_OVERFLOW;
  }
  if (r.ec != std::errc() || r.ptr != last) return DISP_E_TYPEMISMATCH;
  out.kind = Num::kDouble;
  out.d = d;
  return S_OK;
}

HRESULT ToNum(const _variant_t& v, Num& out) {
  switch (v.vt()) {
    case VT_EMPTY:
      out = Num{};
      return S_OK;
    case VT_I2:
      out.kind = Num::kInt;
      out.i = v.iVal();
      return S_OK;
    case VT_I4:
      out.kind = Num::kInt;
      out.i = v.lVal();
      return S_OK;
    case VT_I8:
      out.kind = Num::kInt;
      out.i = v.llVal();
      return S_OK;
    case VT_UI1:
      out.kind = Num::kInt;
      out.i = v.bVal();
      return S_OK;
    case VT_BOOL:
      out.kind = Num::kInt;
      // Booleans count as -1 and 0, matching their text form.
      out.i = v.boolVal() ? -1 : 0;
      return S_OK;
    case VT_R4:
      out.kind = Num::kDouble;
      out.d = v.fltVal();
      return S_OK;
    case VT_R8:
      out.kind = Num::kDouble;
      out.d = v.dblVal();
      return S_OK;
    case VT_DATE:
      out.kind = Num::kDouble;
      // A date is its day count as a double, fraction included.
      out.d = v.date();
      return S_OK;
    case VT_CY:
      out.kind = Num::kCy;
      out.i = v.cyVal().int64;
      return S_OK;
    case VT_BSTR:
      return ParseNumber(v.bstrVal(), out);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

double NumToDouble(const Num& n) noexcept {
  switch (n.kind) {
    case Num::kInt:
      return static_cast<double>(n.i);
    case Num::kCy:
      return static_cast<double>(n.i) / 10000.0;
    default:
      return n.d;
  }
}

// Rounds to a whole number, halves to even (the platform's rule), checking
// the range [lo, hi].
HRESULT NumToInteger(const Num& n, int64_t lo, int64_t hi, int64_t& out) {
  int64_t v;
  if (n.kind == Num::kInt) {
    v = n.i;
  } else if (n.kind == Num::kCy) {
    // Division truncates toward zero, so r carries the sign of n.i. 25000 (2.5) gives q 2 and r
    // 5000 and stays 2; 35000 gives q 3 and rounds to 4; -35000 gives q -3 and r -5000 and rounds
    // to -4.
    int64_t q = n.i / 10000;
    const int64_t r = n.i % 10000;
    if (r > 5000 || (r == 5000 && (q & 1))) ++q;
    if (r < -5000 || (r == -5000 && (q & 1))) --q;
    v = q;
  } else {
    if (std::isnan(n.d)) return DISP_E_OVERFLOW;
    // nearbyint rounds in the current rounding mode, halves to even in the default mode; 2^63
    // itself is excluded because it does not fit in int64.
    const double d = std::nearbyint(n.d);
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return DISP_E_OVERFLOW;
    v = static_cast<int64_t>(d);
  }
  if (v < lo || v > hi) return DISP_E_OVERFLOW;
  out = v;
  return S_OK;
}

HRESULT NumToCy(const Num& n, int64_t& out) {
  if (n.kind == Num::kCy) {
    out = n.i;
    return S_OK;
  }
  if (n.kind == Num::kInt) {
    // The bound is checked before multiplying, since any integer beyond INT64_MAX / 10000
    // (922337203685477) would overflow the currency count.
    if (n.i > INT64_MAX / 10000 || n.i < INT64_MIN / 10000) return DISP_E_OVERFLOW;
    out = n.i * 10000;
    return S_OK;
  }
  if (std::isnan(n.d)) return DISP_E_OVERFLOW;
  // Scaling before rounding keeps four decimals: 1.23456 becomes 12345.6 and rounds to 12346.
  const double d = std::nearbyint(n.d * 10000.0);
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return DISP_E_OVERFLOW;
  out = static_cast<int64_t>(d);
  return S_OK;
}

std::wstring IntegerText(int64_t v) {
  // 24 bytes hold the 20 characters of INT64_MIN.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::wstring(buf, r.ptr);
}

// Shortest text that reads back exactly; plain digits for magnitudes from
// 1e-7 up to 1e21, an exponent ("1e+21", "1.5e-08") outside that band.
template <class F>
HRESULT FloatText(F v, std::wstring& out) {
  if (!std::isfinite(v)) return DISP_E_OVERFLOW;  // no SQL numeral for it
  if (v == 0) {
    out = L"0";
    return S_OK;
  }
  char buf[400];
  const F mag = std::fabs(v);
  // to_chars with a format but no precision gives the shortest text that reads back exactly. The
  // band picks plain digits or an exponent, so 1.5e-8 becomes "1.5e-08".
  const auto fmt = (mag >= static_cast<F>(1e-7) && mag < static_cast<F>(1e21))
                       ? std::chars_format::fixed
                       : std::chars_format::scientific;
  const auto r = std::to_chars(buf, buf + sizeof buf, v, fmt);
  if (r.ec != std::errc()) return DISP_E_OVERFLOW;
  out.assign(buf, r.ptr);
  return S_OK;
}

std::wstring CurrencyText(int64_t cy) {
  const bool negative = cy < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN from overflowing.
  const uint64_t mag = negative ? 0 - static_cast<uint64_t>(cy) : static_cast<uint64_t>(cy);
  std::wstring s = (negative ? L"-" : L"") + std::to_wstring(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac) {
    wchar_t digits[5];
    // The fraction is written as four digits with leading zeros, then trailing zeros are cut:
    // 12500 gives "1.25" and -5 gives "-0.0005". frac is non-zero here, so the trimming loop stops
    // at a digit.
    for (int k = 3; k >= 0; --k) {
      digits[k] = static_cast<wchar_t>(L'0' + frac % 10);
      frac /= 10;
    }
    int n = 4;
    while (digits[n - 1] == L'0') --n;
    s.push_back(L'.');
    s.append(digits, static_cast<size_t>(n));
  }
  return s;
}

HRESULT DateText(DATE d, std::wstring& out) {
  const COleDateTime dt(d);
  std::tm tm;
  if (!dt.GetAsTm(tm)) return DISP_E_OVERFLOW;
  // Midnight gives the date alone, so date-only values come out as "YYYY-MM-DD".
  if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0)
    out = rz::Format(L"%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  else
    out = rz::Format(L"%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
  return S_OK;
}

HRESULT ToText(const _variant_t& v, std::wstring& out) {
  switch (v.vt()) {
    case VT_EMPTY:
      out.clear();
      return S_OK;
    case VT_BSTR:
      out = v.bstrVal();
      return S_OK;
    case VT_I2:
      out = IntegerText(v.iVal());
      return S_OK;
    case VT_I4:
      out = IntegerText(v.lVal());
      return S_OK;
    case VT_I8:
      out = IntegerText(v.llVal());
      return S_OK;
    case VT_UI1:
      out = IntegerText(v.bVal());
      return S_OK;
    case VT_BOOL:
      out = v.boolVal() ? L"-1" : L"0";
      return S_OK;
    case VT_R4:
      return FloatText(v.fltVal(), out);
    case VT_R8:
      return FloatText(v.dblVal(), out);
    case VT_CY:
      out = CurrencyText(v.cyVal().int64);
      return S_OK;
    case VT_DATE:
      return DateText(v.date(), out);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// A day count outside what COleDateTime accepts yields a status other than valid.
bool IsDateInRange(double d) noexcept { return COleDateTime(d).GetStatus() == COleDateTime::valid; }

HRESULT Convert(const _variant_t& src, VARTYPE vt, _variant_t& out) {
  // Checks run in a fixed order. Unknown types fail first, equal types copy, and a null source
  // converts to nothing. VT_EMPTY then takes any other source, and byte arrays, or VT_NULL as a
  // target, match only themselves.
  if (!IsKnownType(src.vt()) || !IsKnownType(vt)) return DISP_E_BADVARTYPE;
  if (src.vt() == vt) {
    out = src;
    return S_OK;
  }
  if (src.vt() == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (vt == VT_EMPTY) {
    out = _variant_t();
    return S_OK;
  }
  if (vt == VT_NULL || src.vt() == (VT_ARRAY | VT_UI1) || vt == (VT_ARRAY | VT_UI1))
    return DISP_E_TYPEMISMATCH;

  if (vt == VT_BSTR) {
    std::wstring text;
    const HRESULT hr = ToText(src, text);
    if (FAILED(hr)) return hr;
    out = _variant_t(std::move(text));
    return S_OK;
  }
  if (vt == VT_DATE && src.vt() == VT_BSTR) {
    COleDateTime dt;
    if (!dt.ParseDateTime(src.bstrVal())) return DISP_E_TYPEMISMATCH;
    out = _variant_t::Date(dt.m_dt);
    return S_OK;
  }
  // Only "true" and "false" are caught here; other text such as "1" or "0" falls through to the
  // numeric parse, where non-zero becomes true.
  if (vt == VT_BOOL && src.vt() == VT_BSTR) {
    const std::wstring t = rz::Trim(src.bstrVal());
    if (rz::EqualsNoCase(t, L"true")) {
      out = _variant_t(true);
      return S_OK;
    }
    if (rz::EqualsNoCase(t, L"false")) {
      out = _variant_t(false);
      return S_OK;
    }
  }

  Num n;
  HRESULT hr = ToNum(src, n);
  if (FAILED(hr)) return hr;
  int64_t i = 0;
  switch (vt) {
    case VT_I2:
      hr = NumToInteger(n, INT16_MIN, INT16_MAX, i);
      if (SUCCEEDED(hr)) out = _variant_t(static_cast<int16_t>(i));
      return hr;
    case VT_I4:
      hr = NumToInteger(n, INT32_MIN, INT32_MAX, i);
      if (SUCCEEDED(hr)) out = _variant_t(static_cast<int32_t>(i));
      return hr;
    case VT_I8:
      hr = NumToInteger(n, INT64_MIN, INT64_MAX, i);
      if (SUCCEEDED(hr)) out = _variant_t(static_cast<long long>(i));
      return hr;
    case VT_UI1:
      hr = NumToInteger(n, 0, UINT8_MAX, i);
      if (SUCCEEDED(hr)) out = _variant_t(static_cast<uint8_t>(i));
      return hr;
    case VT_CY:
      hr = NumToCy(n, i);
      if (SUCCEEDED(hr)) out = _variant_t(CY{i});
      return hr;
    case VT_R8:
      out = _variant_t(NumToDouble(n));
      return S_OK;
    case VT_R4: {
      const double d = NumToDouble(n);
      // A finite double beyond float range fails; one within it is narrowed and may lose
      // precision.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      out = _variant_t(static_cast<float>(d));
      return S_OK;
    }
    case VT_BOOL: {
      // A double tests its own value; integers and currency test their stored count, where any
      // non-zero is true.
      const bool b = n.kind == Num::kDouble ? n.d != 0.0 : n.i != 0;
      out = _variant_t(b);
      return S_OK;
    }
    case VT_DATE: {
      const double d = NumToDouble(n);
      if (!IsDateInRange(d)) return DISP_E_OVERFLOW;
      out = _variant_t::Date(d);
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

}  // namespace

// Converting into a local first lets dest and src be the same object and leaves dest untouched
// when conversion fails.
HRESULT VariantChangeType(_variant_t* dest, const _variant_t* src, uint16_t /*flags*/, VARTYPE vt) {
  if (!dest || !src) return E_POINTER;
  _variant_t out;
  const HRESULT hr = Convert(*src, vt, out);
  if (SUCCEEDED(hr)) *dest = std::move(out);
  return hr;
}

void _variant_t::Clear() noexcept {
  m_vt = VT_EMPTY;
  // Writing m_i8 zeroes the eight bytes it shares with the other numeric members.
  m_i8 = 0;
  m_str.clear();
  m_bytes.clear();
}

void _variant_t::ChangeType(VARTYPE vt) { ThrowIfFailed(VariantChangeType(this, this, 0, vt)); }

namespace {
_variant_t Converted(const _variant_t& v, VARTYPE vt) {
  _variant_t out;
  ThrowIfFailed(VariantChangeType(&out, &v, 0, vt));
  return out;
}
}  // namespace

// Each reader takes the stored member directly when the type already matches. Otherwise it
// converts a copy, which throws _com_error on failure.
int32_t _variant_t::ToInt32() const { return m_vt == VT_I4 ? m_i4 : Converted(*this, VT_I4).lVal(); }
int64_t _variant_t::ToInt64() const { return m_vt == VT_I8 ? m_i8 : Converted(*this, VT_I8).llVal(); }
double _variant_t::ToDouble() const { return m_vt == VT_R8 ? m_r8 : Converted(*this, VT_R8).dblVal(); }
bool _variant_t::ToBool() const {
  // Any non-zero VARIANT_BOOL counts as true, not just VARIANT_TRUE.
  return (m_vt == VT_BOOL ? m_bool : Converted(*this, VT_BOOL).boolVal()) != VARIANT_FALSE;
}
DATE _variant_t::ToDate() const { return m_vt == VT_DATE ? m_date : Converted(*this, VT_DATE).date(); }
std::wstring _variant_t::ToString() const {
  if (m_vt == VT_BSTR) return m_str;
  return Converted(*this, VT_BSTR).bstrVal();
}

bool operator==(const _variant_t& a, const _variant_t& b) noexcept {
  if (a.m_vt != b.m_vt) return false;
  switch (a.m_vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_I2:
      return a.m_i2 == b.m_i2;
    case VT_I4:
      return a.m_i4 == b.m_i4;
    case VT_I8:
    // Currency shares m_i8 with VT_I8, so both compare the same 64-bit count.
    case VT_CY:
      return a.m_i8 == b.m_i8;
    case VT_UI1:
      return a.m_ui1 == b.m_ui1;
    case VT_R4:
      return a.m_r4 == b.m_r4;
    case VT_R8:
      return a.m_r8 == b.m_r8;
    case VT_DATE:
      return a.m_date == b.m_date;
    case VT_BOOL:
      // Booleans compare by truth, so 1 and -1 are equal.
      return (a.m_bool != 0) == (b.m_bool != 0);
    case VT_BSTR:
      return a.m_str == b.m_str;
    case VT_ARRAY | VT_UI1:
      return a.m_bytes == b.m_bytes;
    default:
      return false;
  }
}
