// The SQL literal of a variant value.
#pragma once

#include <string>

#include "RIZavazo/schema/SQLText.h"
#include "platform/Export.h"
#include "platform/com/Variant.h"

// NULL -> "NULL"; a date -> 'M/D/YYYY H:M:S' (unpadded); text -> N'...' (or
// '...' without the unicode prefix) with every quote doubled; anything else
// -> its text form, unquoted (empty for VT_EMPTY). Throws _com_error when
// the value does not convert to text.
RZ_API std::wstring FormatSQLValue(const _variant_t& value, bool unicodePrefix);
