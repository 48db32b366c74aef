// Conversions between variants and ODBC buffers: the variant type of a result
// column, dates to and from SQL_TIMESTAMP_STRUCT, and the bound input
// parameters of one execution.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Provider.h"
#include "platform/com/Variant.h"
#include "providers/odbc/OdbcHandles.h"

namespace odbc_provider {

// The variant type in which values of an ODBC SQL type arrive.
VARTYPE VariantTypeOf(SQLSMALLINT sqlType);
// True for the text and binary types whose length has no useful bound.
bool IsLongType(SQLSMALLINT sqlType);
bool IsTextType(SQLSMALLINT sqlType);
bool IsBinaryType(SQLSMALLINT sqlType);

// Automation date <-> ODBC timestamp, to the millisecond. Throws _com_error
// (DISP_E_OVERFLOW) for a date outside the years 100 to 9999.
SQL_TIMESTAMP_STRUCT ToTimestamp(DATE date);
DATE FromTimestamp(const SQL_TIMESTAMP_STRUCT& ts);

// Text of a DECIMAL/NUMERIC column as a variant: an integer (VT_I4, VT_I8)
// when it has no fraction and fits, else a double.
_variant_t NumericTextToVariant(const std::wstring& text);

// Input parameters of one execution. Owns the buffers the driver reads, so
// it must outlive SQLExecute of the statement it was bound to.
class ParameterBuffers {
 public:
  // Binds a seam parameter with the SQL type its ADO type names; the value is
  // converted to that type (throws _com_error when it does not convert).
  void BindTyped(SQLHSTMT stmt, SQLUSMALLINT number, const ado::provider::ParamBinding& param);
  // Binds a value with the SQL type its variant type suggests; a NULL takes
  // `nullSqlType` (the target column's type).
  void BindValue(SQLHSTMT stmt, SQLUSMALLINT number, const _variant_t& value, SQLSMALLINT nullSqlType);

 private:
  struct Slot {
    std::vector<unsigned char> bytes;
    std::u16string text;
    SQL_TIMESTAMP_STRUCT timestamp{};
    SQLINTEGER i4 = 0;
    SQLSMALLINT i2 = 0;
    SQLBIGINT i8 = 0;
    double r8 = 0;
    unsigned char bit = 0;
    SQLLEN indicator = 0;
  };
  Slot& NewSlot() { return m_slots.emplace_back(); }  // deque: addresses stay put
  void BindText(SQLHSTMT stmt, SQLUSMALLINT number, const std::wstring& text, long declaredSize);
  void BindNull(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT sqlType);
  std::deque<Slot> m_slots;
};

}  // namespace odbc_provider
