#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/text/WString.h"

namespace {

TEST(Format, WindowsWideConventionAndSpecifiers) {
  const std::wstring table = L"PATIENT";
  const wchar_t* column = L"Name";
  const struct {
    std::wstring got;
    const wchar_t* expected;
  } cases[] = {
      {rz::Format(L"SELECT %s FROM %s", column, table), L"SELECT Name FROM PATIENT"},
      {rz::Format(L"%ls|%S|%s", column, column, table), L"Name|Name|PATIENT"},
      {rz::Format(L"[%-6s][%6s][%.2s]", column, column, column), L"[Name  ][  Name][Na]"},
      {rz::Format(L"%c%c", L'\u00e9', 'x'), L"\u00e9x"},
      {rz::Format(L"%d %i %u", -42, 7, 3000000000u), L"-42 7 3000000000"},
      {rz::Format(L"%x %X %o %#x", 255, 255, 8, 255), L"ff FF 10 0xff"},
      {rz::Format(L"%05d|%-5d|%+d", 42, 42, 42), L"00042|42   |+42"},
      {rz::Format(L"%*d|%.*f", 5, 42, 2, 3.14159), L"   42|3.14"},
      {rz::Format(L"%f %.1f %e %g", 2.5, 2.25, 1500.0, 0.0001), L"2.500000 2.2 1.500000e+03 0.0001"},
      {rz::Format(L"%.20g", 0.1), L"0.10000000000000000555"},
      {rz::Format(L"%0lX", static_cast<unsigned long>(0x800A0BCDu)), L"800A0BCD"},
      {rz::Format(L"100%% of %d", 3), L"100% of 3"},
      // arguments print by their own type, whatever the length modifier says
      {rz::Format(L"%d", int64_t{1} << 40), L"1099511627776"},
      {rz::Format(L"%ld", int32_t{-5}), L"-5"},
      {rz::Format(L"%X", int32_t{-1}), L"FFFFFFFF"},
      {rz::Format(L"%X", int16_t{-1}), L"FFFF"},
      {rz::Format(L"%hd", 70000), L"4464"},
      {rz::Format(L"%d", true), L"1"},
      {rz::Format(L"%d", 2.9), L"2"},
      // doubles beyond the integer range saturate; NaN counts as 0
      {rz::Format(L"%d|%d|%d", -1e300, 1e300, std::nan("")), L"-9223372036854775808|9223372036854775807|0"},
      {rz::Format(L"%f", 2), L"2.000000"},
      {rz::Format(L"%s", 42), L"42"},
      {rz::Format(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)"},
      // nothing to print from: the conversion is copied as written
      {rz::Format(L"%d and %s", 1), L"1 and %s"},
      {rz::Format(L"%n%y|%", 1), L"%n%y|%"},
      // widths and precisions beyond a million are no conversion either
      {rz::Format(L"%.42177619e|%2000000d", -1e300, 1), L"%.42177619e|%2000000d"},
      {rz::Format(L"%*d|%d", 1000001, 5, 6), L"%*d|6"},
      {rz::Format(L"no arguments %%"), L"no arguments %"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, LongOutputGrowsTheBuffer) {
  const std::wstring big(100000, L'q');
  const std::wstring out = rz::Format(L"<%s>%10000d", big, 7);
  ASSERT_EQ(out.size(), big.size() + 2 + 10000);
  EXPECT_EQ(out.substr(0, 3), L"<qq");
  EXPECT_EQ(out.back(), L'7');
}

TEST(Format, CArgumentListForm) {
  EXPECT_EQ(rz::detail::FormatC(L"%s=%d (%c) %ls %%", L"id", 5, L'z', L"w"), L"id=5 (z) w %");
  EXPECT_EQ(rz::detail::FormatC(L"%n|%s", L"x"), L"%n|x");
}

TEST(CaseRules, CompareNoCaseFoldsUnicode) {
  EXPECT_TRUE(rz::EqualsNoCase(L"Patient", L"PATIENT"));
  EXPECT_TRUE(rz::EqualsNoCase(L"\u00c9cole", L"\u00e9COLE"));                  // É / é
  EXPECT_TRUE(rz::EqualsNoCase(L"\u0394\u0395\u039b", L"\u03b4\u03b5\u03bb"));  // Greek
  EXPECT_FALSE(rz::EqualsNoCase(L"abc", L"abcd"));
  EXPECT_LT(rz::CompareNoCase(L"abc", L"ABD"), 0);
  EXPECT_GT(rz::CompareNoCase(L"b", L"A"), 0);
  EXPECT_LT(rz::CompareNoCase(L"ab", L"ABC"), 0);
  EXPECT_EQ(rz::CompareNoCase(L"", L""), 0);
  EXPECT_TRUE(rz::StartsWithNoCase(L"SELECT x", L"select"));
  EXPECT_FALSE(rz::StartsWithNoCase(L"SEL", L"select"));
  EXPECT_EQ(rz::ToUpper(L"stra\u00dfe \u00e9"), L"STRA\u00dfE \u00c9");  // simple mapping keeps ß
  EXPECT_EQ(rz::ToLower(L"\u00c9COLE \u0130"), L"\u00e9cole i");
}

TEST(TextHelpers, ReplaceAndTrim) {
  std::wstring s = L"O'Brien's";
  EXPECT_EQ(rz::ReplaceAll(s, L"'", L"''"), 2u);
  EXPECT_EQ(s, L"O''Brien''s");
  std::wstring overlapping = L"aaaa";
  EXPECT_EQ(rz::ReplaceAll(overlapping, L"aa", L"a"), 2u);  // left to right, no rescan
  EXPECT_EQ(overlapping, L"aa");
  std::wstring unchanged = L"abc";
  EXPECT_EQ(rz::ReplaceAll(unchanged, L"", L"x"), 0u);
  EXPECT_EQ(rz::ReplaceAll(unchanged, L"z", L"x"), 0u);
  EXPECT_EQ(unchanged, L"abc");

  EXPECT_EQ(rz::Trim(L" \t x y \r\n"), L"x y");
  EXPECT_EQ(rz::TrimLeft(L"  x "), L"x ");
  EXPECT_EQ(rz::TrimRight(L"  x "), L"  x");
  EXPECT_EQ(rz::Trim(L"\u3000x\u00a0"), L"x");  // ideographic and no-break spaces
  EXPECT_EQ(rz::Trim(L"   "), L"");
}

TEST(Encodings, RoundTripsAndReplacement) {
  const std::wstring text = L"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(rz::ToUtf8(text), "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
  EXPECT_EQ(rz::FromUtf8(rz::ToUtf8(text)), text);
  EXPECT_EQ(rz::ToUtf16(text), u"a\u00e9\u4e2d\U0001F600");
  EXPECT_EQ(rz::FromUtf16(rz::ToUtf16(text)), text);

  // Ill-formed input: each maximal subpart of a bad sequence becomes one
  // U+FFFD, and no overlong form, surrogate or out-of-range value decodes.
  const struct {
    std::string bytes;
    std::wstring expected;
  } bad[] = {
      {"a\xff"
       "b",
       L"a\uFFFDb"},  // byte that never occurs
      {"\x80"
       "a",
       L"\uFFFDa"},         // stray continuation byte
      {"\xc3", L"\uFFFD"},  // truncated at the end
      {"\xe4\xb8"
       "x",
       L"\uFFFDx"},                                       // truncated before a character
      {"\xf0\x9f\x98", L"\uFFFD"},                        // four-byte form cut after three
      {"\xc0\xaf", L"\uFFFD\uFFFD"},                      // overlong '/' in two bytes
      {"\xe0\x80\xaf", L"\uFFFD\uFFFD\uFFFD"},            // overlong '/' in three bytes
      {"\xe0\x80\x80", L"\uFFFD\uFFFD\uFFFD"},            // overlong NUL in three bytes
      {"\xf0\x80\x80\xaf", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong '/' in four bytes
      {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},            // encoded high surrogate
      {"\xed\xbf\xbf"
       "a",
       L"\uFFFD\uFFFD\uFFFDa"},                           // encoded low surrogate
      {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xf5\x80", L"\uFFFD\uFFFD"},                      // lead byte beyond U+10FFFF
      {"\xe0\xa0\x80\xed\x9f\xbf\xf4\x8f\xbf\xbf",
       L"\u0800\ud7ff\U0010FFFF"},  // the valid edges next to them
  };
  for (const auto& c : bad) EXPECT_EQ(rz::FromUtf8(c.bytes), c.expected) << testing::PrintToString(c.bytes);

  const struct {
    std::u16string units;
    std::wstring expected;
  } bad16[] = {
      {u"x\xd800y", L"x\uFFFDy"},                 // lone high surrogate
      {std::u16string(1, u'\xdc00'), L"\uFFFD"},  // lone low surrogate
      {u"\xdbff", L"\uFFFD"},                     // high surrogate cut at the end
      {u"\xdc00\xd800", L"\uFFFD\uFFFD"},         // pair in the wrong order
      {u"\xdbff\xdfff", L"\U0010FFFF"},           // the highest pair
  };
  for (const auto& c : bad16) EXPECT_EQ(rz::FromUtf16(c.units), c.expected);

  EXPECT_EQ(rz::ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
  EXPECT_EQ(rz::ToUtf16(std::wstring(1, static_cast<wchar_t>(0x110000))), u"\uFFFD");
  EXPECT_EQ(rz::ToUtf8(std::wstring(1, static_cast<wchar_t>(-1))), "\xef\xbf\xbd");
}

}  // namespace
