/*
 * Turns variant field values into integers, wide text, dates and lower-case UTF-8 GUID text. Each
 * getter maps NULL to an empty default and passes its own variant type through directly. Anything
 * else goes through VariantChangeType.
 */
#include "RIZavazo/listing/Variant2Data.h"

#include "platform/text/WString.h"

int64_t CVariant2Data::GetIntegerValue(const _variant_t& value) {
  if (value.vt() == VT_NULL) return 0;
  if (value.vt() == VT_I8) return value.llVal();
  _variant_t converted;
  ThrowIfFailed(VariantChangeType(&converted, &value, 0, VT_I8));
  return converted.llVal();
}

std::wstring CVariant2Data::GetStringValue(const _variant_t& value) {
  if (value.vt() == VT_NULL) return std::wstring();
  if (value.vt() == VT_BSTR) return value.bstrVal();
  _variant_t converted;
  ThrowIfFailed(VariantChangeType(&converted, &value, 0, VT_BSTR));
  return converted.bstrVal();
}

COleDateTime CVariant2Data::GetCOleDateTimeValue(const _variant_t& value) {
  if (value.vt() == VT_NULL) return COleDateTime();
  COleDateTime result;  // date 0, valid
  if (value.vt() == VT_DATE) {
    result.m_dt = value.date();
    return result;
  }
  _variant_t converted;
  // Unlike the integer and text getters, a failed conversion here does not throw: the caller gets
  // date 0 marked invalid and must check its status.
  if (FAILED(VariantChangeType(&converted, &value, 0, VT_DATE))) {
    result.SetStatus(COleDateTime::invalid);
    return result;
  }
  result.m_dt = converted.date();
  return result;
}

std::string CVariant2Data::GetGUIDStringValue(const _variant_t& value) {
  if (value.vt() == VT_NULL) return std::string();
  return rz::ToUtf8(rz::ToLower(GetStringValue(value)));
}
