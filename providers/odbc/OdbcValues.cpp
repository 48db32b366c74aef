/*
 * Maps ODBC column types to variant types, converts automation dates to and from ODBC timestamps
 * at millisecond precision, turns numeric text into an integer or double variant, and binds input
 * parameters. Each bind in ParameterBuffers takes a fresh Slot from the deque, stores the
 * converted value and its length or null indicator there, and hands the Slot's addresses to
 * SQLBindParameter, so the driver reads them when the statement executes. BindTyped picks the SQL
 * type from the ADO type and leaves the rest to BindValue, which picks it from the variant type. A
 * failed bind throws through Check with the parameter's number in the message.
 */
#include "providers/odbc/OdbcValues.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cwchar>

#include "platform/text/WString.h"

namespace odbc_provider {

namespace {
// Milliseconds in a day: the fraction of an automation date times this is the time of day in
// milliseconds.
constexpr long long kMsPerDay = 86400000LL;
// SQL Server sends longer text as nvarchar(max); the same bound for binary.
constexpr size_t kMaxShortText = 4000;
constexpr size_t kMaxShortBinary = 8000;

// Throws the statement handle's diagnostics for a failed bind, naming the parameter, as in
// "binding parameter 3".
void CheckBind(SQLRETURN rc, SQLHSTMT stmt, SQLUSMALLINT number) {
  Check(rc, SQL_HANDLE_STMT, stmt, rz::Format(L"binding parameter %d", static_cast<int>(number)));
}
}  // namespace

// DECIMAL and NUMERIC arrive as doubles; character types, and every type not listed here, arrive
// as text.
VARTYPE VariantTypeOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_SMALLINT:
      return VT_I2;
    case SQL_TINYINT:
      return VT_UI1;
    case SQL_BIT:
      return VT_BOOL;
    case SQL_INTEGER:
      return VT_I4;
    case SQL_BIGINT:
      return VT_I8;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return VT_R8;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
      return VT_DATE;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return VT_ARRAY | VT_UI1;
    default:
      return VT_BSTR;
  }
}

// Only the LONG forms count; SQL_VARCHAR and SQL_VARBINARY are bounded and give false.
bool IsLongType(SQLSMALLINT sqlType) {
  return sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR || sqlType == SQL_LONGVARBINARY;
}

bool IsBinaryType(SQLSMALLINT sqlType) {
  return sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
}

bool IsTextType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

// Example: 2.75 gives day 2 and ms = 0.75 × 86400000 = 64800000, so 1900-01-01 18:00:00.000.
SQL_TIMESTAMP_STRUCT ToTimestamp(DATE date) {
  // An automation date counts whole days in its integer part; the fraction is
  // the time of day, also for negative (pre-1899) dates.
  double day = std::trunc(date);
  long long ms = std::llround(std::fabs(date - day) * static_cast<double>(kMsPerDay));
  // Rounding can reach a whole day: 5.9999999999 gives 86400000 ms, carried here to 0 ms of day 6;
  // without the carry the hour would come out as 24.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    day += 1;
  }
  COleDateTime calendar(day);
  // NaN or infinity, a day the calendar type rejects, or a negative year throws before any field
  // is filled.
  if (!std::isfinite(date) || calendar.GetStatus() != COleDateTime::valid || calendar.GetYear() < 0)
    throw _com_error(DISP_E_OVERFLOW, L"ODBC: date out of range");
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(calendar.GetYear());
  ts.month = static_cast<SQLUSMALLINT>(calendar.GetMonth());
  ts.day = static_cast<SQLUSMALLINT>(calendar.GetDay());
  ts.hour = static_cast<SQLUSMALLINT>(ms / 3600000);
  ts.minute = static_cast<SQLUSMALLINT>(ms / 60000 % 60);
  ts.second = static_cast<SQLUSMALLINT>(ms / 1000 % 60);
  // The fraction is in nanoseconds, so 123 ms becomes 123000000.
  ts.fraction = static_cast<SQLUINTEGER>(ms % 1000 * 1000000);
  return ts;
}

// The reverse of ToTimestamp. A date the calendar type rejects counts as day 0 while its time is
// still added. Nanoseconds round to milliseconds, so 999999999 ns adds 1000 ms.
DATE FromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
  COleDateTime calendar(ts.year, ts.month, ts.day, 0, 0, 0);
  const double day = calendar.GetStatus() == COleDateTime::valid ? static_cast<double>(calendar.m_dt) : 0.0;
  const double time =
      ((ts.hour * 3600.0 + ts.minute * 60.0 + ts.second) * 1000.0 + std::round(ts.fraction / 1e6)) /
      static_cast<double>(kMsPerDay);
  // Before day 0 the time is subtracted, because those dates keep the time of day as the magnitude
  // of the fraction: day -1 at 06:00 gives -1.25.
  return day >= 0 ? day + time : day - time;
}

// Text without '.', 'e' or 'E' that wcstoll reads whole and in range becomes an integer variant:
// "123" gives 123. Anything else goes through VT_R8: "12.50" gives 12.5 and "1E3" gives 1000.
_variant_t NumericTextToVariant(const std::wstring& text) {
  if (text.find_first_of(L".eE") == std::wstring::npos) {
    wchar_t* end = nullptr;
    errno = 0;
    long long value = std::wcstoll(text.c_str(), &end, 10);
    // The end pointer at the terminator means no characters were left over. Empty text is excluded
    // because it would pass the other checks as 0.
    if (errno == 0 && end && *end == 0 && !text.empty()) return _variant_t(static_cast<long>(value));
  }
  _variant_t result(text);
  result.ChangeType(VT_R8);
  return result;
}

// ---------------------------------------------------------------------------

void ParameterBuffers::BindNull(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT sqlType) {
  // Only the slot's indicator is used, set to SQL_NULL_DATA; no data pointer is bound.
  Slot& slot = NewSlot();
  slot.indicator = SQL_NULL_DATA;
  SQLULEN size = 1;
  SQLSMALLINT digits = 0;
  // A NULL timestamp gets the same size and digits as a non-null timestamp bind; every other type
  // gets size 1.
  if (sqlType == SQL_TYPE_TIMESTAMP) {
    size = 23;
    digits = 3;
  }
  CheckBind(SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, size, digits, nullptr, 0,
                             &slot.indicator),
            stmt, number);
}

void ParameterBuffers::BindText(SQLHSTMT stmt, SQLUSMALLINT number, const std::wstring& text,
                                long declaredSize) {
  Slot& slot = NewSlot();
  slot.text = ToSqlText(text);
  const size_t units = slot.text.size();
  // This is the length in bytes, two per UTF-16 unit, and it is also passed as the buffer length
  // below.
  slot.indicator = static_cast<SQLLEN>(units * sizeof(char16_t));
  const bool isLong = units > kMaxShortText;
  // A negative declared size counts as none.
  const SQLULEN declared = static_cast<SQLULEN>(std::max(0L, declaredSize));
  // Column size is the text's length, at least 1, raised to the declared size but capped at
  // kMaxShortText. Examples: "abc" declared 50 gives 50, declared 0 gives 3, and empty text gives
  // 1. Text of 5000 units is bound as SQL_WLONGVARCHAR of size 5000.
  SQLULEN size =
      isLong ? units
             : std::min<SQLULEN>(kMaxShortText, std::max<SQLULEN>(std::max<SQLULEN>(1, units), declared));
  CheckBind(
      SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR, isLong ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                       size, 0, slot.text.data(), slot.indicator, &slot.indicator),
      stmt, number);
}

void ParameterBuffers::BindTyped(SQLHSTMT stmt, SQLUSMALLINT number,
                                 const ado::provider::ParamBinding& param) {
  const _variant_t& value = param.value;
  // Null or empty binds a NULL of the ADO type's SQL type, so the server still sees that type.
  // Other values are converted to the ADO type before any slot is filled.
  switch (param.type) {
    case ado::adBSTR:
      if (value.IsNull() || value.IsEmpty()) return BindNull(stmt, number, SQL_WVARCHAR);
      return BindText(stmt, number, value.ToString(), param.size);
    case ado::adSmallInt: {
      if (value.IsNull() || value.IsEmpty()) return BindNull(stmt, number, SQL_SMALLINT);
      _variant_t converted;
      // VariantChangeType fails for a value outside short range, such as 40000, and ThrowIfFailed
      // turns that into an exception.
      ThrowIfFailed(VariantChangeType(&converted, &value, 0, VT_I2));
      Slot& slot = NewSlot();
      slot.i2 = converted.iVal();
      CheckBind(SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 5, 0, &slot.i2, 0,
                                 &slot.indicator),
                stmt, number);
      return;
    }
    case ado::adInteger: {
      if (value.IsNull() || value.IsEmpty()) return BindNull(stmt, number, SQL_INTEGER);
      Slot& slot = NewSlot();
      slot.i4 = value.ToInt32();
      CheckBind(SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &slot.i4, 0,
                                 &slot.indicator),
                stmt, number);
      return;
    }
    case ado::adDBTimeStamp: {
      if (value.IsNull() || value.IsEmpty()) return BindNull(stmt, number, SQL_TYPE_TIMESTAMP);
      Slot& slot = NewSlot();
      slot.timestamp = ToTimestamp(value.ToDate());
      CheckBind(SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23,
                                 3, &slot.timestamp, 0, &slot.indicator),
                stmt, number);
      return;
    }
    default:
      // Every other ADO type binds by its variant type; a NULL of it goes as SQL_WVARCHAR.
      return BindValue(stmt, number, value, SQL_WVARCHAR);
  }
}

void ParameterBuffers::BindValue(SQLHSTMT stmt, SQLUSMALLINT number, const _variant_t& value,
                                 SQLSMALLINT nullSqlType) {
  // The indicator points at the newest slot, so each case calls this right after NewSlot fills
  // that slot. The indicator stays 0, which is not SQL_NULL_DATA.
  auto bindFixed = [&](SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, void* data) {
    CheckBind(SQLBindParameter(stmt, number, SQL_PARAM_INPUT, cType, sqlType, size, digits, data, 0,
                               &m_slots.back().indicator),
              stmt, number);
  };
  switch (value.vt()) {
    case VT_EMPTY:
    case VT_NULL:
      return BindNull(stmt, number, nullSqlType);
    case VT_I2:
      NewSlot().i2 = value.iVal();
      return bindFixed(SQL_C_SSHORT, SQL_SMALLINT, 5, 0, &m_slots.back().i2);
    case VT_UI1:
      // A byte is widened to a 32-bit INTEGER.
      NewSlot().i4 = value.bVal();
      return bindFixed(SQL_C_SLONG, SQL_INTEGER, 10, 0, &m_slots.back().i4);
    case VT_I4:
      NewSlot().i4 = value.lVal();
      return bindFixed(SQL_C_SLONG, SQL_INTEGER, 10, 0, &m_slots.back().i4);
    case VT_I8:
      NewSlot().i8 = value.llVal();
      return bindFixed(SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &m_slots.back().i8);
    case VT_BOOL:
      NewSlot().bit = value.boolVal() ? 1 : 0;
      return bindFixed(SQL_C_BIT, SQL_BIT, 1, 0, &m_slots.back().bit);
    case VT_R4:
    case VT_R8:
    // Single, double and currency all go as SQL_DOUBLE.
    case VT_CY:
      NewSlot().r8 = value.ToDouble();
      return bindFixed(SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &m_slots.back().r8);
    case VT_DATE:
      NewSlot().timestamp = ToTimestamp(value.date());
      return bindFixed(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &m_slots.back().timestamp);
    case VT_ARRAY | VT_UI1: {
      Slot& slot = NewSlot();
      slot.bytes = value.bytes();
      if (slot.bytes.empty()) slot.bytes.push_back(0);  // a valid pointer; the length says 0
      // The indicator holds the true length, 0 for an empty array, and doubles as the buffer
      // length. The column size is raised to at least 1.
      slot.indicator = static_cast<SQLLEN>(value.bytes().size());
      const bool isLong = value.bytes().size() > kMaxShortBinary;
      CheckBind(SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_BINARY,
                                 isLong ? SQL_LONGVARBINARY : SQL_VARBINARY,
                                 std::max<SQLULEN>(1, value.bytes().size()), 0, slot.bytes.data(),
                                 slot.indicator, &slot.indicator),
                stmt, number);
      return;
    }
    default:
      // Strings and any other variant go as text with no declared size, so the text's own length
      // decides between WVARCHAR and WLONGVARCHAR.
      return BindText(stmt, number, value.ToString(), 0);
  }
}

}  // namespace odbc_provider
