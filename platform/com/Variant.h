// Variant values: the tagged value that carries every column value between
// recordsets, the row cache, entities and the host.
//
// `_variant_t` owns its value (text and byte arrays included) and copies it
// by value. The type codes are the platform's. All conversions between types
// live in VariantChangeType (one place, one rule set):
//
//  - numbers to text: plain SQL numerals in the C locale ("42", "-7",
//    "2.5"; doubles and floats in the shortest form that reads back
//    exactly, plain digits for magnitudes from 1e-7 to below 1e21 and an
//    exponent outside that band, "1e+21", "1.5e-08"); NaN and infinities
//    have no numeral and fail with DISP_E_OVERFLOW; currency with up to four
//    decimals, trailing zeros dropped; booleans as "-1" (true) and "0", so
//    that the text is a valid SQL numeral as well.
//  - text to numbers: optional blanks, sign, digits, optional fraction and
//    exponent, in the C locale; anything else is DISP_E_TYPEMISMATCH; a value
//    outside the target's range is DISP_E_OVERFLOW. Integral text converts
//    exactly (all 64 bits); text to VT_BOOL also takes "true" and "false"
//    (any case).
//  - to integer types and currency: fractions round to the nearest, halves
//    to even (2.5 -> 2, 3.5 -> 4); out of range is DISP_E_OVERFLOW.
//  - dates to text: "YYYY-MM-DD HH:MM:SS" (seconds rounded), or "YYYY-MM-DD"
//    when the time is midnight; text to dates accepts that form (seconds
//    optional, a fraction of a second allowed), the same with 'T' between
//    date and time, "M/D/YYYY[ H:M[:S]]" (the form SQL literals of the
//    library use) and "M-D-YYYY[ H:M[:S]]"; other text is
//    DISP_E_TYPEMISMATCH. See COleDateTime::ParseDateTime.
//  - dates to and from numbers: the day count itself; a count outside
//    1 Jan 100 .. 31 Dec 9999 is DISP_E_OVERFLOW.
//  - booleans to numbers: -1 and 0; numbers to booleans: non-zero is true.
//  - VT_EMPTY converts to 0, "" or date 0; VT_NULL converts to nothing but
//    VT_NULL (DISP_E_TYPEMISMATCH otherwise). Anything but VT_NULL converts
//    to VT_EMPTY (the value is dropped). Byte arrays (VT_ARRAY | VT_UI1)
//    convert only to themselves.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"
#include "platform/com/ComError.h"
#include "platform/dates/OleDateTime.h"

typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI1 = 17,
  VT_I8 = 20,
  VT_ARRAY = 0x2000,
};

// Currency: a fixed-point number, the value times 10000.
struct RZ_API CY {
  int64_t int64;
};

class RZ_API _variant_t {
 public:
  _variant_t() noexcept : m_vt(VT_EMPTY), m_i8(0) {}
  _variant_t(const _variant_t&) = default;
  _variant_t(_variant_t&&) noexcept = default;
  _variant_t& operator=(const _variant_t&) = default;
  _variant_t& operator=(_variant_t&&) noexcept = default;

  // Typed construction; the variant type follows the C++ type.
  _variant_t(int16_t v) noexcept : m_vt(VT_I2), m_i8(0) { m_i2 = v; }  // VT_I2
  _variant_t(int32_t v) noexcept : m_vt(VT_I4), m_i8(0) { m_i4 = v; }  // VT_I4
  // `long` is 32 bits on the original platform: VT_I4 when the value fits,
  // VT_I8 otherwise (never truncated).
  _variant_t(long v) noexcept : m_vt(VT_I8), m_i8(v) {
    if (v >= INT32_MIN && v <= INT32_MAX) {
      m_vt = VT_I4;
      m_i4 = static_cast<int32_t>(v);
    }
  }
  _variant_t(long long v) noexcept : m_vt(VT_I8), m_i8(v) {}             // VT_I8
  _variant_t(uint8_t v) noexcept : m_vt(VT_UI1), m_i8(0) { m_ui1 = v; }  // VT_UI1
  _variant_t(float v) noexcept : m_vt(VT_R4), m_i8(0) { m_r4 = v; }      // VT_R4
  _variant_t(double v) noexcept : m_vt(VT_R8), m_i8(0) { m_r8 = v; }     // VT_R8
  _variant_t(bool v) noexcept : m_vt(VT_BOOL), m_i8(0) { m_bool = v ? VARIANT_TRUE : VARIANT_FALSE; }
  _variant_t(CY v) noexcept : m_vt(VT_CY), m_i8(v.int64) {}                                 // VT_CY
  _variant_t(const COleDateTime& v) noexcept : m_vt(VT_DATE), m_i8(0) { m_date = v.m_dt; }  // VT_DATE
  _variant_t(const wchar_t* v) : m_vt(VT_BSTR), m_i8(0), m_str(v ? v : L"") {}              // VT_BSTR
  _variant_t(wchar_t* v) : _variant_t(static_cast<const wchar_t*>(v)) {}
  template <class T>
  _variant_t(T*) = delete;  // no silent pointer-to-bool conversion
  _variant_t(std::wstring v) noexcept : m_vt(VT_BSTR), m_i8(0), m_str(std::move(v)) {}
  _variant_t(std::wstring_view v) : m_vt(VT_BSTR), m_i8(0), m_str(v) {}
  _variant_t(std::vector<uint8_t> bytes) noexcept  // VT_ARRAY | VT_UI1
      : m_vt(VT_ARRAY | VT_UI1), m_i8(0), m_bytes(std::move(bytes)) {}

  static _variant_t Null() noexcept {
    _variant_t v;
    v.m_vt = VT_NULL;
    return v;
  }
  static _variant_t Date(DATE d) noexcept {
    _variant_t v;
    v.m_vt = VT_DATE;
    v.m_date = d;
    return v;
  }

  VARTYPE vt() const noexcept { return m_vt; }
  bool IsEmpty() const noexcept { return m_vt == VT_EMPTY; }
  bool IsNull() const noexcept { return m_vt == VT_NULL; }
  void Clear() noexcept;  // back to VT_EMPTY

  // Raw access to the stored value; the caller checks vt() first.
  int16_t iVal() const noexcept { return m_i2; }
  int32_t lVal() const noexcept { return m_i4; }
  int64_t llVal() const noexcept { return m_i8; }
  uint8_t bVal() const noexcept { return m_ui1; }
  float fltVal() const noexcept { return m_r4; }
  double dblVal() const noexcept { return m_r8; }
  VARIANT_BOOL boolVal() const noexcept { return m_bool; }
  CY cyVal() const noexcept { return CY{m_i8}; }
  DATE date() const noexcept { return m_date; }
  const std::wstring& bstrVal() const noexcept { return m_str; }
  const std::vector<uint8_t>& bytes() const noexcept { return m_bytes; }

  // Converts in place (VariantChangeType); throws _com_error on failure and
  // leaves the value unchanged.
  void ChangeType(VARTYPE vt);

  // Converting reads; each throws _com_error when the value does not convert.
  int32_t ToInt32() const;
  int64_t ToInt64() const;
  double ToDouble() const;
  bool ToBool() const;
  DATE ToDate() const;
  std::wstring ToString() const;  // the text form; VT_EMPTY gives ""

  // Equal when the types are equal and the values are equal; text compares
  // exactly (case included), byte arrays by content, VT_EMPTY equals VT_EMPTY
  // and VT_NULL equals VT_NULL.
  friend bool operator==(const _variant_t& a, const _variant_t& b) noexcept;
  friend bool operator!=(const _variant_t& a, const _variant_t& b) noexcept { return !(a == b); }

 private:
  VARTYPE m_vt;
  union {
    int16_t m_i2;
    int32_t m_i4;
    int64_t m_i8;
    uint8_t m_ui1;
    float m_r4;
    double m_r8;
    VARIANT_BOOL m_bool;
    DATE m_date;
  };
  std::wstring m_str;
  std::vector<uint8_t> m_bytes;
};

// Exported with the class (a friend is not a member, so it does not inherit
// the class's visibility).
RZ_API bool operator==(const _variant_t& a, const _variant_t& b) noexcept;

// The platform's conversion routine: *dest receives src converted to vt.
// Returns S_OK, DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW or DISP_E_BADVARTYPE
// (dest unchanged on failure). dest and src may be the same object.
// `flags` is accepted for the platform's signature and ignored.
RZ_API HRESULT VariantChangeType(_variant_t* dest, const _variant_t* src, uint16_t flags, VARTYPE vt);

// The two-dimensional array of variants that a recordset's GetRows returns:
// dimension 1 over the fields, dimension 2 over the rows.
class RZ_API CVariantArray2D {
 public:
  CVariantArray2D() = default;
  CVariantArray2D(size_t fields, size_t rows) : m_fields(fields), m_rows(rows), m_values(fields * rows) {}

  size_t Fields() const noexcept { return m_fields; }
  size_t Rows() const noexcept { return m_rows; }
  // Upper bound of a dimension (1 or 2), as the platform's SafeArrayGetUBound:
  // the count minus one, -1 when empty.
  long UBound(int dimension) const noexcept {
    return static_cast<long>(dimension == 1 ? m_fields : m_rows) - 1;
  }
  _variant_t& At(size_t field, size_t row) noexcept { return m_values[row * m_fields + field]; }
  const _variant_t& At(size_t field, size_t row) const noexcept { return m_values[row * m_fields + field]; }
  // Row-major storage: the fields of row 0, then of row 1, ...
  std::vector<_variant_t>& Values() noexcept { return m_values; }
  void Reset(size_t fields, size_t rows) {
    m_fields = fields;
    m_rows = rows;
    m_values.assign(fields * rows, _variant_t());
  }
  void swap(CVariantArray2D& other) noexcept {
    std::swap(m_fields, other.m_fields);
    std::swap(m_rows, other.m_rows);
    m_values.swap(other.m_values);
  }

 private:
  size_t m_fields = 0;
  size_t m_rows = 0;
  std::vector<_variant_t> m_values;
};
