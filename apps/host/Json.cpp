/*
 * Turns database variants into JSON values and JSON values into compact UTF-8 text. JsonValue
 * picks a JSON type by the variant's type. DumpJson post-processes the library's dump byte by
 * byte.
 */
#include "apps/host/Json.h"

#include <cmath>
#include <cstdio>

#include "apps/host/Text.h"
#include "platform/text/WString.h"

namespace rzhost {

Json JsonValue(const _variant_t& value) {
  switch (value.vt()) {
    case VT_EMPTY:
    case VT_NULL:
      return nullptr;
    case VT_BOOL:
      return value.boolVal() != 0;
    case VT_UI1:
      return value.bVal();
    case VT_I2:
      return value.iVal();
    case VT_I4:
      return value.lVal();
    case VT_I8:
      return value.llVal();
    case VT_R4:
    case VT_R8:
    case VT_CY: {
      // NaN and infinities have no JSON form, so they become null.
      if (!std::isfinite(value.ToDouble())) return nullptr;
      // As the value's own text reads ("0.1" of a float, "12.5" of a
      // currency amount), not the nearest double's digits.
      Json number = Json::parse(rz::ToUtf8(value.ToString()), nullptr, false);
      // The parse is called without exceptions, so text that is not a JSON number yields a
      // discarded value and the double is used instead.
      return number.is_number() ? number : Json(value.ToDouble());
    }
    default:
      return rz::ToUtf8(CellText(value));
  }
}

std::string DumpJson(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The characters below can only stand inside strings of the dumped text.
  std::string out;
  out.reserve(text.size());
  char escape[8];
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(next));
      out += escape;
      ++i;
    } else if (c == 0xE2 && next == 0x80 && i + 2 < text.size() &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {  // U+2028, U+2029
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace rzhost
