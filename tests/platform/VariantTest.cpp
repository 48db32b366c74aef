/*
 * Checks the variant type's conversions, equality, throwing accessors and two-dimensional array
 * against tables of expected results. Each VariantChangeType case converts into a destination that
 * starts as the text "untouched", so a failure can be shown to leave it alone. A success is
 * compared with ==, which needs the same type as well as the same value, so every expected variant
 * is built with its exact type. The throwing helpers are checked through ThrownCode, which turns a
 * caught _com_error into its HRESULT, and Describe only feeds failure messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/com/Variant.h"
#include "platform/text/WString.h"

namespace {

// One row of the conversion table: a source value, a target VARTYPE and the HRESULT the conversion
// must return.
struct ConversionCase {
  const char* name;
  _variant_t from;
  VARTYPE to;
  HRESULT hr;
  // Failing rows pass {}, an empty variant, which the loop never reads because it checks the
  // destination against "untouched" instead.
  _variant_t expected;  // checked when hr is S_OK
};

// Builds a failure message from the type and text of a variant; ToString throws _com_error for
// values with no text form (NULL, byte arrays), and the message then falls back to the type alone.
std::string Describe(const _variant_t& v) {
  try {
    return "vt=" + std::to_string(v.vt()) + " '" + rz::ToUtf8(v.ToString()) + "'";
  } catch (const _com_error&) {
    return "vt=" + std::to_string(v.vt());
  }
}

// A fixed date and time used both ways: as a source for date-to-text and as the expected result of
// text-to-date.
const COleDateTime kJuly3(2021, 7, 3, 14, 5, 9);
// The same day at midnight; its text form drops the time part entirely, as "midnight to text"
// expects.
const COleDateTime kJuly3Midnight(2021, 7, 3, 0, 0, 0);

TEST(VariantChangeType, TableOfConversions) {
  // NaN and infinity have no SQL numeral, so converting them to text or to an integer must fail
  // with DISP_E_OVERFLOW rather than print something.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Rules worth knowing: currency is a 64-bit count of ten-thousandths (CY{12345} is 1.2345, the
  // integer 3 is CY{30000}); true converts to -1; halves round to even (2.5 gives 2, 3.5 gives 4);
  // "9007199254740993" lies beyond the integers a double holds exactly, so reaching VT_I8 exactly
  // means the parse never goes through a double; NULL converts only to VT_NULL.
  const ConversionCase cases[] = {
      // numbers to text: plain SQL numerals
      {"int", _variant_t(42), VT_BSTR, S_OK, _variant_t(L"42")},
      {"negative int", _variant_t(-7), VT_BSTR, S_OK, _variant_t(L"-7")},
      {"i8 max", _variant_t(9223372036854775807LL), VT_BSTR, S_OK, _variant_t(L"9223372036854775807")},
      {"ui1", _variant_t(uint8_t{255}), VT_BSTR, S_OK, _variant_t(L"255")},
      {"double", _variant_t(2.5), VT_BSTR, S_OK, _variant_t(L"2.5")},
      {"double shortest", _variant_t(0.1), VT_BSTR, S_OK, _variant_t(L"0.1")},
      {"double large plain", _variant_t(1234567890123.5), VT_BSTR, S_OK, _variant_t(L"1234567890123.5")},
      {"double huge", _variant_t(1e21), VT_BSTR, S_OK, _variant_t(L"1e+21")},
      {"double tiny", _variant_t(1.5e-8), VT_BSTR, S_OK, _variant_t(L"1.5e-08")},
      {"negative zero", _variant_t(-0.0), VT_BSTR, S_OK, _variant_t(L"0")},
      {"float shortest", _variant_t(0.1f), VT_BSTR, S_OK, _variant_t(L"0.1")},
      {"nan has no numeral", _variant_t(nan), VT_BSTR, DISP_E_OVERFLOW, {}},
      {"infinity has no numeral", _variant_t(inf), VT_BSTR, DISP_E_OVERFLOW, {}},
      {"currency", _variant_t(CY{12345}), VT_BSTR, S_OK, _variant_t(L"1.2345")},
      {"currency whole", _variant_t(CY{10000}), VT_BSTR, S_OK, _variant_t(L"1")},
      {"currency negative", _variant_t(CY{-15000}), VT_BSTR, S_OK, _variant_t(L"-1.5")},
      {"bool true", _variant_t(true), VT_BSTR, S_OK, _variant_t(L"-1")},
      {"bool false", _variant_t(false), VT_BSTR, S_OK, _variant_t(L"0")},
      {"empty to text", _variant_t(), VT_BSTR, S_OK, _variant_t(L"")},
      // text to numbers
      {"text to int, blanks", _variant_t(L" 42 "), VT_I4, S_OK, _variant_t(42)},
      {"text to i2", _variant_t(L"-7"), VT_I2, S_OK, _variant_t(int16_t{-7})},
      {"text plus sign", _variant_t(L"+5"), VT_I4, S_OK, _variant_t(5)},
      {"text to double", _variant_t(L"2.5"), VT_R8, S_OK, _variant_t(2.5)},
      {"text exponent to int", _variant_t(L"1e3"), VT_I4, S_OK, _variant_t(1000)},
      {"text half rounds to even (down)", _variant_t(L"2.5"), VT_I4, S_OK, _variant_t(2)},
      {"text half rounds to even (up)", _variant_t(L"3.5"), VT_I4, S_OK, _variant_t(4)},
      {"text i8 exact", _variant_t(L"9007199254740993"), VT_I8, S_OK, _variant_t(9007199254740993LL)},
      {"text beyond i8 to double", _variant_t(L"99999999999999999999"), VT_R8, S_OK, _variant_t(1e20)},
      {"garbage", _variant_t(L"abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"empty text", _variant_t(L""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"comma decimal", _variant_t(L"1,5"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"trailing garbage", _variant_t(L"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"lone sign", _variant_t(L"-"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"bare exponent", _variant_t(L"1e"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"i2 overflow", _variant_t(L"40000"), VT_I2, DISP_E_OVERFLOW, {}},
      {"i8 overflow", _variant_t(L"99999999999999999999"), VT_I8, DISP_E_OVERFLOW, {}},
      {"double overflow", _variant_t(L"1e400"), VT_R8, DISP_E_OVERFLOW, {}},
      {"ui1 overflow", _variant_t(L"256"), VT_UI1, DISP_E_OVERFLOW, {}},
      {"ui1 negative", _variant_t(L"-1"), VT_UI1, DISP_E_OVERFLOW, {}},
      // between numbers
      {"double to i4 overflow", _variant_t(3e9), VT_I4, DISP_E_OVERFLOW, {}},
      {"nan to i4", _variant_t(nan), VT_I4, DISP_E_OVERFLOW, {}},
      {"i8 to i4 fits", _variant_t(-5LL), VT_I4, S_OK, _variant_t(-5)},
      {"i8 to i4 overflow", _variant_t(1LL << 40), VT_I4, DISP_E_OVERFLOW, {}},
      {"float overflow", _variant_t(1e300), VT_R4, DISP_E_OVERFLOW, {}},
      {"int to currency", _variant_t(3), VT_CY, S_OK, _variant_t(CY{30000})},
      {"double to currency rounds", _variant_t(1.23456), VT_CY, S_OK, _variant_t(CY{12346})},
      {"currency overflow", _variant_t(9223372036854775807LL), VT_CY, DISP_E_OVERFLOW, {}},
      {"currency to int, half to even", _variant_t(CY{25000}), VT_I4, S_OK, _variant_t(2)},
      {"empty to int", _variant_t(), VT_I4, S_OK, _variant_t(0)},
      // booleans
      {"bool to int", _variant_t(true), VT_I4, S_OK, _variant_t(-1)},
      {"int to bool", _variant_t(2), VT_BOOL, S_OK, _variant_t(true)},
      {"zero to bool", _variant_t(0.0), VT_BOOL, S_OK, _variant_t(false)},
      {"text true", _variant_t(L"True"), VT_BOOL, S_OK, _variant_t(true)},
      {"text false", _variant_t(L" false "), VT_BOOL, S_OK, _variant_t(false)},
      {"text numeral to bool", _variant_t(L"0"), VT_BOOL, S_OK, _variant_t(false)},
      {"text garbage to bool", _variant_t(L"maybe"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      // dates
      {"date to text", _variant_t(kJuly3), VT_BSTR, S_OK, _variant_t(L"2021-07-03 14:05:09")},
      {"midnight to text", _variant_t(kJuly3Midnight), VT_BSTR, S_OK, _variant_t(L"2021-07-03")},
      {"day 0 to text", _variant_t::Date(0.0), VT_BSTR, S_OK, _variant_t(L"1899-12-30")},
      {"negative date to text", _variant_t::Date(-1.25), VT_BSTR, S_OK, _variant_t(L"1899-12-29 06:00:00")},
      {"out-of-range date to text", _variant_t::Date(3e6), VT_BSTR, DISP_E_OVERFLOW, {}},
      {"iso text", _variant_t(L"2021-07-03 14:05:09"), VT_DATE, S_OK, _variant_t(kJuly3)},
      {"iso text with T", _variant_t(L"2021-07-03T14:05:09"), VT_DATE, S_OK, _variant_t(kJuly3)},
      {"sql literal text", _variant_t(L"7/3/2021 14:5:9"), VT_DATE, S_OK, _variant_t(kJuly3)},
      {"dashed text", _variant_t(L"7-3-2021"), VT_DATE, S_OK, _variant_t(kJuly3Midnight)},
      {"date only iso", _variant_t(L"2021-07-03"), VT_DATE, S_OK, _variant_t(kJuly3Midnight)},
      {"no 30 February", _variant_t(L"2021-02-30"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {"month 13", _variant_t(L"13/1/2021"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {"text date garbage", _variant_t(L"yesterday"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {"date to double", _variant_t::Date(44380.5), VT_R8, S_OK, _variant_t(44380.5)},
      {"double to date", _variant_t(44380.5), VT_DATE, S_OK, _variant_t::Date(44380.5)},
      {"double beyond 9999", _variant_t(1e7), VT_DATE, DISP_E_OVERFLOW, {}},
      // NULL, arrays, unknown types
      {"null to text", _variant_t::Null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {"null to int", _variant_t::Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"null to null", _variant_t::Null(), VT_NULL, S_OK, _variant_t::Null()},
      {"int to null", _variant_t(1), VT_NULL, DISP_E_TYPEMISMATCH, {}},
      {"anything to empty", _variant_t(L"x"), VT_EMPTY, S_OK, _variant_t()},
      {"bytes to text", _variant_t(std::vector<uint8_t>{1, 2}), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {"bytes to bytes", _variant_t(std::vector<uint8_t>{1, 2}), VT_ARRAY | VT_UI1, S_OK,
       _variant_t(std::vector<uint8_t>{1, 2})},
      {"unknown target", _variant_t(1), 99, DISP_E_BADVARTYPE, {}},
  };
  // SCOPED_TRACE tags every failure with the case's name, since the whole table runs in one test.
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as text so that any write on a failing path shows up as a changed type or value.
    _variant_t out(L"untouched");
    // Flags are 0 throughout; the table defines the behaviour for that setting only.
    const HRESULT hr = VariantChangeType(&out, &c.from, 0, c.to);
    EXPECT_EQ(hr, c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(out.vt(), c.to);
      // The type is checked first on its own, because == also fails on a type mismatch and the
      // message would not say which part differed.
      EXPECT_TRUE(out == c.expected) << Describe(out) << " expected " << Describe(c.expected);
    } else {
      // A failed conversion must leave the destination exactly as it was, not cleared or half
      // written.
      EXPECT_TRUE(out == _variant_t(L"untouched")) << "destination changed on failure";
    }
  }
}

// Text from a double must be precise enough to parse back to the identical double, down to the
// smallest denormal (5e-324) and the largest finite value; "0.1" elsewhere shows it is also the
// shortest such text.
TEST(VariantChangeType, DoublesRoundTripThroughText) {
  for (double d : {0.1, 1.0 / 3.0, -123456.789, 5e-324, 1.7976931348623157e308, 1e-7, 123456789012345678.0}) {
    const _variant_t value(d);
    _variant_t text;
    ASSERT_EQ(VariantChangeType(&text, &value, 0, VT_BSTR), S_OK);
    _variant_t back;
    // The text is printed on failure because a wrong numeral, not the parse, is the usual cause.
    ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_R8), S_OK) << rz::ToUtf8(text.bstrVal());
    EXPECT_EQ(back.dblVal(), d) << rz::ToUtf8(text.bstrVal());
  }
}

// Source and destination may be the same variant: "17" becomes the integer 17 in place. A null
// destination or source returns E_POINTER instead of crashing.
TEST(VariantChangeType, InPlaceAndNullPointers) {
  _variant_t v(L"17");
  EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt(), VT_I4);
  EXPECT_EQ(v.lVal(), 17);
  EXPECT_EQ(VariantChangeType(nullptr, &v, 0, VT_I4), E_POINTER);
  EXPECT_EQ(VariantChangeType(&v, nullptr, 0, VT_I4), E_POINTER);
}

// Runs f and returns the HRESULT of a thrown _com_error, or S_OK if nothing was thrown; any other
// exception propagates and fails the test.
template <class F>
HRESULT ThrownCode(F f) {
  try {
    f();
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

// The throwing helpers raise _com_error carrying the same HRESULT VariantChangeType would return.
TEST(Variant, ThrowingHelpersCarryTheCodeAndKeepTheValue) {
  _variant_t v(L"not a number");
  // A failed ChangeType throws and keeps the variant's original type and text.
  EXPECT_EQ(ThrownCode([&] { v.ChangeType(VT_I4); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(v.vt(), VT_BSTR);
  EXPECT_EQ(v.bstrVal(), L"not a number");

  // 70000 fits in 32 bits, so no exception; 3e10 below does not and overflows.
  EXPECT_EQ(ThrownCode([] { (void)_variant_t(L"70000").ToInt32(); }), S_OK);
  EXPECT_EQ(ThrownCode([] { (void)_variant_t(3e10).ToInt32(); }), DISP_E_OVERFLOW);
  // NULL has no text form and throws, while an empty variant (below) converts to the empty string.
  EXPECT_EQ(ThrownCode([] { (void)_variant_t::Null().ToString(); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(ThrownCode([] { (void)_variant_t(L"soon").ToDate(); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(_variant_t().ToString(), L"");
  EXPECT_EQ(_variant_t(L"12").ToInt64(), 12);
  EXPECT_DOUBLE_EQ(_variant_t(L"0.25").ToDouble(), 0.25);
  EXPECT_TRUE(_variant_t(L"-1").ToBool());
  // Day 0 is 1899-12-30, so noon on that day is 0.5.
  EXPECT_DOUBLE_EQ(_variant_t(L"12/30/1899 12:00:00").ToDate(), 0.5);
}

// No conversion happens in ==: VT_EMPTY differs from VT_NULL, VT_I4 from VT_I8 or VT_R8, and text
// compares case-sensitively; byte arrays compare element by element.
TEST(Variant, EqualityNeedsTheSameTypeAndValue) {
  EXPECT_TRUE(_variant_t() == _variant_t());
  EXPECT_TRUE(_variant_t::Null() == _variant_t::Null());
  EXPECT_FALSE(_variant_t() == _variant_t::Null());
  EXPECT_FALSE(_variant_t(1) == _variant_t(1LL)) << "VT_I4 and VT_I8 differ";
  EXPECT_FALSE(_variant_t(1) == _variant_t(1.0));
  EXPECT_TRUE(_variant_t(L"abc") == _variant_t(std::wstring(L"abc")));
  EXPECT_FALSE(_variant_t(L"abc") == _variant_t(L"ABC")) << "text compares with case";
  EXPECT_TRUE(_variant_t(std::vector<uint8_t>{1, 2}) == _variant_t(std::vector<uint8_t>{1, 2}));
  EXPECT_FALSE(_variant_t(std::vector<uint8_t>{1, 2}) == _variant_t(std::vector<uint8_t>{1, 3}));
  EXPECT_TRUE(_variant_t(true) == _variant_t(true));
  EXPECT_FALSE(_variant_t(true) == _variant_t(false));
}

// A long becomes VT_I4 when its value fits 32 bits and VT_I8 otherwise, so 1 << 40 is not
// truncated.
TEST(Variant, LongKeepsItsValue) {
  EXPECT_EQ(_variant_t(5L).vt(), VT_I4);
  const _variant_t big(static_cast<long>(1) << 40);
  EXPECT_EQ(big.vt(), VT_I8);
  EXPECT_EQ(big.llVal(), int64_t{1} << 40);
}

// After Clear the variant is empty, and bstrVal on it yields an empty string rather than throwing.
TEST(Variant, ClearAndArray2D) {
  _variant_t v(L"text");
  v.Clear();
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_TRUE(v.bstrVal().empty());

  // Three rows by two columns, stored column by column.
  CVariantArray2D rows(3, 2);
  rows.At(2, 1) = _variant_t(7);
  // UBound(1) is rows - 1 and UBound(2) is columns - 1; a default-constructed array gives -1.
  EXPECT_EQ(rows.UBound(1), 2);
  EXPECT_EQ(rows.UBound(2), 1);
  // The flat index is column * rows + row: At(2, 1) lands at 1 * 3 + 2 = 5.
  EXPECT_EQ(rows.Values()[1 * 3 + 2].lVal(), 7);
  EXPECT_EQ(CVariantArray2D().UBound(2), -1);
}

}  // namespace
