// Values between PostgreSQL's text forms and variants (internal to the
// PostgreSQL provider): the variant type of a result column's type, a
// column value read from its text, and a parameter written with its type.
//
// Results and parameters travel in text format: every type has one, and the
// server checks a parameter's text against the type it is bound with.
#pragma once

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>

#include "RIZavazo/data/ado/Provider.h"
#include "platform/com/Variant.h"

namespace pg_provider {

// The type OIDs the provider reads and binds (fixed in every server).
namespace type_oid {
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kChar = 18;
constexpr Oid kName = 19;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;
constexpr Oid kOid = 26;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kMoney = 790;
constexpr Oid kBpchar = 1042;
constexpr Oid kVarchar = 1043;
constexpr Oid kDate = 1082;
constexpr Oid kTime = 1083;
constexpr Oid kTimestamp = 1114;
constexpr Oid kTimestampTz = 1184;
constexpr Oid kNumeric = 1700;
constexpr Oid kUuid = 2950;
}  // namespace type_oid

// The variant type values of a column of `type` arrive in.
VARTYPE VariantTypeOf(Oid type);

// The value of a column of `type` from its text form. Integers keep their
// width (int2 VT_I2, int4 VT_I4, int8 VT_I8); numeric is an integer when it
// has no fraction and fits 64 bits, else a double; dates and timestamps are
// VT_DATE to the millisecond (the fraction below rounded); uuid is the
// registry form "{XXXXXXXX-...}"; bytea bytes; any other type its text.
// Throws _com_error(DISP_E_OVERFLOW) for a date outside the years 100 to 9999
// (infinity included).
_variant_t ValueFromText(Oid type, std::string_view text);

// A parameter as sent: its type (0 lets the server infer it from where the
// parameter stands) and its text, nothing for NULL.
struct Param {
  Oid type = 0;
  std::optional<std::string> text;
};

// A seam parameter with the type its ADO type names: adSmallInt int2,
// adInteger int4, adDBTimeStamp timestamp. Text (adBSTR) is sent untyped, so
// that the server reads it as the type it is compared with or stored in (a
// uuid, a varchar, a timestamp), as SQL Server converts a string.
Param ParamFromBinding(const ado::provider::ParamBinding& binding);
// A value with the type its variant type names (NULL and text untyped).
Param ParamFromValue(const _variant_t& value);

// "YYYY-MM-DD HH:MM:SS.fff" of an automation date. Throws
// _com_error(DISP_E_OVERFLOW) outside the years 100 to 9999.
std::string TimestampText(DATE date);

}  // namespace pg_provider
