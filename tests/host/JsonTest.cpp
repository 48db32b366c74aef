// The one JSON writer of both programs: strings escaped so that nothing in
// them can drive a terminal, and numbers as the values' own text reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "apps/host/Json.h"

namespace rzhost {
namespace {

std::string Dumped(const _variant_t& value) { return DumpJson(JsonValue(value)); }

TEST(Json, StringsAreEscaped) {
  EXPECT_EQ(Dumped(_variant_t(L"plain")), "\"plain\"");
  EXPECT_EQ(Dumped(_variant_t(L"a\"b\\c/d")), "\"a\\\"b\\\\c/d\"");
  EXPECT_EQ(Dumped(_variant_t(L"\n\r\t\b\f")), "\"\\n\\r\\t\\b\\f\"");
  EXPECT_EQ(Dumped(_variant_t(std::wstring(L"\x01\x1f\x7f\x9b", 4))), "\"\\u0001\\u001f\\u007f\\u009b\"");
  EXPECT_EQ(Dumped(_variant_t(std::wstring(1, L'\0'))), "\"\\u0000\"");
  EXPECT_EQ(Dumped(_variant_t(L"张 Müller \U0001F600")), "\"张 Müller \U0001F600\"");
  EXPECT_EQ(Dumped(_variant_t(L"\u2028\u2029")), "\"\\u2028\\u2029\"");
  // Keys are strings too.
  EXPECT_EQ(DumpJson(Json{{"a\x7f", 1}}), "{\"a\\u007f\":1}");
}

TEST(Json, NumbersReadAsTheirValues) {
  const struct {
    _variant_t value;
    const char* text;
  } cases[] = {
      {_variant_t(0.1f), "0.1"},
      {_variant_t(0.5), "0.5"},
      {_variant_t(3.0), "3"},
      {_variant_t(std::numeric_limits<double>::quiet_NaN()), "null"},
      {_variant_t(std::numeric_limits<double>::infinity()), "null"},
      {_variant_t(static_cast<long long>(-9007199254740993LL)), "-9007199254740993"},
      {_variant_t(CY{125000}), "12.5"},
      {_variant_t(static_cast<uint8_t>(200)), "200"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dumped(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace rzhost
