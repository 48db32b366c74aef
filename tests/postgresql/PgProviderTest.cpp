// The PostgreSQL provider without a server: which strings it takes, the
// libpq keywords it makes of them, and values between PostgreSQL's text
// forms and variants.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/com/ComError.h"
#include "platform/text/ConnectionSecrets.h"
#include "platform/text/WString.h"
#include "providers/postgresql/PgProvider.h"
#include "providers/postgresql/PgValues.h"

using pg_provider::LibpqKeywords;
using pg_provider::Param;
using pg_provider::ParamFromBinding;
using pg_provider::ValueFromText;
namespace oid = pg_provider::type_oid;

namespace {

std::string Keyword(const pg_provider::PgSession::Keywords& keywords, const std::string& key) {
  for (const auto& [k, v] : keywords)
    if (k == key) return v;
  return "<none>";
}

// A string is accepted only when a top-level Provider key names PostgreSQL, ignoring case and
// blanks around key and value. An ODBC Driver string, a bare file path and a braced value that
// merely contains "Provider=PostgreSQL" are all refused.
TEST(PgProviderAccepts, OnlyStringsThatNameIt) {
  const struct {
    const wchar_t* text;
    bool accepted;
  } cases[] = {
      {L"Provider=PostgreSQL;Host=db1", true},
      {L" provider = postgresql ;Service=clinic", true},
      {L"Provider=SQLite;Data Source=/tmp/x.db", false},
      {L"Driver={PostgreSQL Unicode};Server=db1", false},
      {L"/var/lib/clinic.db", false},
      {L"Host=db1;Database={Provider=PostgreSQL}", false},
  };
  pg_provider::PgProvider provider;
  for (const auto& c : cases) EXPECT_EQ(provider.Accepts(c.text), c.accepted) << rz::ToUtf8(c.text);
}

// ADO-style aliases map to libpq keywords: Server to host, Initial Catalog to dbname, UID to user,
// PWD to password. Braces let a value hold ';' and '='. client_encoding is UTF8 even though the
// string never names it. Provider and Command Timeout are consumed by the provider and never reach
// libpq.
TEST(PgConnectionString, MapsKeysToLibpqKeywordsValueForValue) {
  const auto keywords = LibpqKeywords(
      L"Provider=PostgreSQL;Server=db1;Port=6432;Initial Catalog=clinic;UID=u;PWD={p;w=d};"
      L"sslmode=require;Connect Timeout=7;Command Timeout=9",
      L"", L"");
  EXPECT_EQ("db1", Keyword(keywords, "host"));
  EXPECT_EQ("6432", Keyword(keywords, "port"));
  EXPECT_EQ("clinic", Keyword(keywords, "dbname"));
  EXPECT_EQ("u", Keyword(keywords, "user"));
  EXPECT_EQ("p;w=d", Keyword(keywords, "password"));
  EXPECT_EQ("require", Keyword(keywords, "sslmode"));
  EXPECT_EQ("7", Keyword(keywords, "connect_timeout"));
  EXPECT_EQ("UTF8", Keyword(keywords, "client_encoding"));
  EXPECT_EQ("<none>", Keyword(keywords, "provider"));
  EXPECT_EQ("<none>", Keyword(keywords, "command timeout"));
}

// Each key yields exactly one keyword with its value intact, so a value shaped like a connection
// string or a URI stays plain text and cannot add host or sslmode.
TEST(PgConnectionString, AValueNeverBecomesKeywordsOfItsOwn) {
  // libpq would read "dbname=x host=evil" or a URI as a connection string
  // of its own if it expanded dbname; the provider never lets it.
  const auto keywords = LibpqKeywords(
      L"Provider=PostgreSQL;Host=db1;Database={dbname=x host=evil sslmode=disable};User "
      L"ID=postgresql://evil/",
      L"", L"");
  EXPECT_EQ("dbname=x host=evil sslmode=disable", Keyword(keywords, "dbname"));
  EXPECT_EQ("postgresql://evil/", Keyword(keywords, "user"));
  EXPECT_EQ("db1", Keyword(keywords, "host"));
  EXPECT_EQ("<none>", Keyword(keywords, "sslmode"));
}

// Non-empty user and password passed to Open override the string's User ID and Password; the empty
// ones in the other tests leave the string's own login in force.
TEST(PgConnectionString, TheLoginGivenToOpenReplacesTheString) {
  const auto keywords = LibpqKeywords(L"Provider=PostgreSQL;Service=clinic;User ID=a;Password=b", L"c", L"d");
  EXPECT_EQ("clinic", Keyword(keywords, "service"));
  EXPECT_EQ("c", Keyword(keywords, "user"));
  EXPECT_EQ("d", Keyword(keywords, "password"));
}

// A misspelt key or a non-numeric timeout throws adErrInvalidArgument, and the description must
// not echo the password appearing in the same string.
TEST(PgConnectionString, UnknownKeysAndBadTimeoutsFailWithoutShowingValues) {
  for (const wchar_t* text : {L"Provider=PostgreSQL;Hots=db1;Password=s3cret",
                              L"Provider=PostgreSQL;Password=s3cret;Connect Timeout=soon"}) {
    try {
      LibpqKeywords(text, L"", L"");
      // Reached only if no exception was thrown.
      ADD_FAILURE() << rz::ToUtf8(text);
    } catch (const _com_error& e) {
      EXPECT_EQ(adErrInvalidArgument, e.Error());
      EXPECT_EQ(std::wstring::npos, e.Description().find(L"s3cret"));
    }
  }
}

// Every password-bearing key's value is replaced by ***, braced values included, while host and
// user stay readable.
TEST(PgConnectionString, ItsSecretsAreMasked) {
  const std::wstring masked =
      rz::MaskConnectionSecrets(L"Provider=PostgreSQL;Host=db1;User ID=u;Password={a;b};PWD=c;sslpassword=d");
  EXPECT_EQ(L"Provider=PostgreSQL;Host=db1;User ID=u;Password=***;PWD=***;sslpassword=***", masked);
}

// Each server type OID picks the variant type: a NUMERIC without a fraction becomes an integer and
// one with a fraction a double; booleans come as "t" or "f"; a UUID becomes braced upper-case
// text; bytea's hex form "\x..." becomes bytes.
TEST(PgValues, ColumnTextsBecomeVariantsOfTheirType) {
  const struct {
    Oid type;
    const char* text;
    _variant_t expected;
  } cases[] = {
      {oid::kInt2, "-7", _variant_t(static_cast<int16_t>(-7))},
      {oid::kInt4, "2147483647", _variant_t(static_cast<int32_t>(2147483647))},
      {oid::kInt8, "9007199254740993", _variant_t(9007199254740993LL)},
      {oid::kNumeric, "42", _variant_t(static_cast<long>(42))},
      {oid::kNumeric, "-1.25", _variant_t(-1.25)},
      {oid::kFloat8, "0.1", _variant_t(0.1)},
      {oid::kBool, "t", _variant_t(true)},
      {oid::kBool, "f", _variant_t(false)},
      {oid::kVarchar, "Zoë 中文", _variant_t(L"Zoë 中文")},
      {oid::kUuid, "6f9619ff-8b86-d011-b42d-00c04fc964ff",
       _variant_t(L"{6F9619FF-8B86-D011-B42D-00C04FC964FF}")},
      {oid::kBytea, "\\x00ff10", _variant_t(std::vector<uint8_t>{0x00, 0xff, 0x10})},
  };
  // == needs the same variant type, so this checks the chosen type as well as the value.
  for (const auto& c : cases) EXPECT_EQ(c.expected, ValueFromText(c.type, c.text)) << c.text;
}

// Timestamps keep milliseconds and round anything finer: .1236 becomes .124. A timestamptz's
// offset leaves the clock time as written, and a date gets midnight.
TEST(PgValues, DatesKeepTheMillisecondAndRoundBelowIt) {
  const struct {
    Oid type;
    const char* text;
    const char* expected;  // as TimestampText writes it back
  } cases[] = {
      {oid::kTimestamp, "2024-02-29 23:59:59.123", "2024-02-29 23:59:59.123"},
      {oid::kTimestamp, "2024-02-29 23:59:59.1236", "2024-02-29 23:59:59.124"},
      {oid::kTimestamp, "1850-06-01 06:30:00", "1850-06-01 06:30:00.000"},
      {oid::kTimestampTz, "2021-07-03 10:00:00.5+02", "2021-07-03 10:00:00.500"},
      {oid::kDate, "1999-12-31", "1999-12-31 00:00:00.000"},
  };
  for (const auto& c : cases) {
    const _variant_t value = ValueFromText(c.type, c.text);
    ASSERT_EQ(VT_DATE, value.vt()) << c.text;
    EXPECT_EQ(c.expected, pg_provider::TimestampText(value.date())) << c.text;
  }
  // Values with no variant date (infinity, BC dates, years past 9999) throw DISP_E_OVERFLOW
  // instead of being clamped.
  for (const char* bad : {"infinity", "0044-03-15 00:00:00 BC", "12000-01-01 00:00:00"}) {
    try {
      ValueFromText(oid::kTimestamp, bad);
      ADD_FAILURE() << bad;
    } catch (const _com_error& e) {
      EXPECT_EQ(DISP_E_OVERFLOW, e.Error()) << bad;
    }
  }
}

// A binding's ADO type picks the parameter's OID. adBSTR gives 0, which lets the server infer the
// type from the column it is compared with. NULL gives no text, and text travels as written with
// no quoting, since parameters are never spliced into the SQL. Dates go out as timestamp text with
// milliseconds.
TEST(PgValues, ParametersCarryTheTypeTheirAdoTypeNames) {
  auto binding = [](ado::DataTypeEnum type, _variant_t value) {
    ado::provider::ParamBinding b;
    b.type = type;
    b.value = std::move(value);
    return b;
  };
  const struct {
    ado::provider::ParamBinding binding;
    Oid type;
    std::optional<std::string> text;
  } cases[] = {
      {binding(ado::adSmallInt, _variant_t(static_cast<int16_t>(3))), oid::kInt2, "3"},
      {binding(ado::adInteger, _variant_t(static_cast<int32_t>(-4))), oid::kInt4, "-4"},
      {binding(ado::adInteger, _variant_t::Null()), oid::kInt4, std::nullopt},
      {binding(ado::adBSTR, _variant_t(L"O'Brien; DROP")), 0, "O'Brien; DROP"},
      {binding(ado::adBSTR, _variant_t::Null()), 0, std::nullopt},
      {binding(ado::adDBTimeStamp, _variant_t::Date(45000.5)), oid::kTimestamp, "2023-03-15 12:00:00.000"},
  };
  for (const auto& c : cases) {
    const Param p = ParamFromBinding(c.binding);
    EXPECT_EQ(c.type, p.type);
    EXPECT_EQ(c.text, p.text);
  }
}

}  // namespace
