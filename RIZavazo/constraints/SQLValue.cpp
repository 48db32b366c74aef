/*
 * Renders a variant as an SQL literal for WHERE text.
 */
#include "RIZavazo/constraints/SQLValue.h"

#include "platform/text/WString.h"

std::wstring FormatSQLValue(const _variant_t& value, bool unicodePrefix) {
  switch (value.vt()) {
    case VT_NULL:
      return L"NULL";
    case VT_DATE: {
      const COleDateTime dt(value.date());
      // The year in four digits (0500 for 500), so that it reads as a date.
      return rz::Format(dt.GetYear() >= 0 ? L"'%d/%d/%04d %d:%d:%d'" : L"'%d/%d/%d %d:%d:%d'", dt.GetMonth(),
                        dt.GetDay(), dt.GetYear(), dt.GetHour(), dt.GetMinute(), dt.GetSecond());
    }
    case VT_BSTR:
      // The N prefix makes SQL Server read the literal as Unicode, and doubling the quotes keeps
      // the text inside the literal.
      return rz::Format(L"%s'%s'", unicodePrefix ? L"N" : L"", EscapeSQLQuotes(value.bstrVal()));
    default: {
      _variant_t text;
      const HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
      // A type with no text form reaches the caller as _com_error rather than as an empty literal.
      if (FAILED(hr)) throw _com_error(hr);
      return text.bstrVal();
    }
  }
}
