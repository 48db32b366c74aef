// CVariant2Data: the conversions that record readers apply to field values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"
#include "platform/com/Variant.h"
#include "platform/dates/OleDateTime.h"

class RZ_API CVariant2Data {
 public:
  // NULL gives 0; VT_I8 as it is; anything else converted to VT_I8.
  // Throws _com_error when the value does not convert.
  static int64_t GetIntegerValue(const _variant_t& value);
  // NULL gives an empty text; anything else converted to text.
  // Throws _com_error when the value does not convert.
  static std::wstring GetStringValue(const _variant_t& value);
  // NULL gives date 0 (valid); VT_DATE as it is; anything else converted to
  // a date, or date 0 with status invalid when that fails. Never throws.
  static COleDateTime GetCOleDateTimeValue(const _variant_t& value);
  // NULL gives an empty text; anything else converted to text, lower-cased,
  // as UTF-8. Throws _com_error when the value does not convert.
  static std::string GetGUIDStringValue(const _variant_t& value);
};
