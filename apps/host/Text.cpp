/*
 * Turns values and messages into text for both programs. IsControlCharacter decides which
 * characters EscapeControls rewrites as visible escapes, PrintableMessage applies that escaping to
 * UTF-8 messages, and CellText gives the text of one variant value for a cell.
 */
#include "apps/host/Text.h"

#include <cwchar>

#include "platform/com/ComError.h"
#include "platform/dates/OleDateTime.h"
#include "platform/text/WString.h"

namespace rzhost {

bool IsControlCharacter(wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

bool IsNumber(const _variant_t& value) {
  switch (value.vt()) {
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_R4:
    case VT_R8:
    case VT_CY:
      return true;
    default:
      return false;
  }
}

std::wstring EscapeControls(const std::wstring& text, bool doubleBackslashes) {
  std::wstring escaped;
  for (wchar_t c : text) {
    switch (c) {
      case L'\\':
        // Only TSV fields double a backslash, so that a literal backslash followed by t in the
        // data cannot be read back as an escaped tab; messages are only read by people and keep
        // backslashes single.
        escaped += doubleBackslashes ? L"\\\\" : L"\\";
        break;
      case L'\t':
        escaped += L"\\t";
        break;
      case L'\n':
        escaped += L"\\n";
        break;
      case L'\r':
        escaped += L"\\r";
        break;
      default:
        if (IsControlCharacter(c)) {
          wchar_t hex[8];
          // Every character that reaches here is below 0xA0, so two hex digits always suffice and
          // the nine-character result fits the buffer; for example U+0007 becomes \x07.
          std::swprintf(hex, 8, L"\\x%02x", static_cast<unsigned>(c));
          escaped += hex;
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::string PrintableMessage(const std::string& message) {
  return rz::ToUtf8(EscapeControls(rz::FromUtf8(message), false));
}

std::wstring CellText(const _variant_t& value, bool dateOnly) {
  switch (value.vt()) {
    case VT_EMPTY:
    case VT_NULL:
      return std::wstring();
    case VT_BOOL:
      return value.boolVal() ? L"true" : L"false";
    case VT_DATE: {
      const COleDateTime date(value.date());
      return dateOnly ? date.Format(L"%Y-%m-%d") : date.ToIsoString();
    }
    default:
      try {
        // Any other type is converted by ToString; a value with no text representation raises
        // _com_error, which yields "?" so that one odd cell does not end the whole listing.
        return value.ToString();
      } catch (const _com_error&) {
        return L"?";
      }
  }
}

}  // namespace rzhost
