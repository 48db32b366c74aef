/*
 * Parses a Find criterion into a field, an operator and a typed value, then tests field values
 * against it. ParseCriterion settles the value's type once: text, double or date. Matches picks
 * its comparison from that type and the field value's type, tried in this order: LIKE, numbers,
 * dates, a date field against text, then text, where two GUIDs compare by their digits. Compare
 * reduces every ordering operator to == and < of the chosen type.
 */
#include "RIZavazo/data/ado/Criteria.h"

#include <cwchar>
#include <cwctype>

#include "platform/text/WString.h"
#include "platform/text/Wildcard.h"

namespace ado {

namespace {

[[noreturn]] void Malformed() {
  throw _com_error(
      adErrInvalidArgument,
      L"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.");
}

// A GUID's 32 hex digits (hyphens and braces dropped), or empty when `text`
// is no GUID.
std::wstring GuidDigits(const std::wstring& text) {
  std::wstring t = rz::Trim(text);
  // The braced form of 38 characters is cut to the bare 36. Hyphens must sit at 8, 13, 18 and 23,
  // and digits are upper-cased so either case matches.
  if (t.size() == 38 && t.front() == L'{' && t.back() == L'}') t = t.substr(1, 36);
  if (t.size() != 36) return {};
  std::wstring digits;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen) {
      if (t[i] != L'-') return {};
    } else {
      if (!std::iswxdigit(static_cast<wint_t>(t[i]))) return {};
      digits.push_back(static_cast<wchar_t>(std::towupper(static_cast<wint_t>(t[i]))));
    }
  }
  return digits;
}

// Match with * and % for any run and _ and ? for one character (the caller
// folds case).
bool LikeMatch(const std::wstring& text, const std::wstring& pattern) {
  return rz::WildcardMatch(
      text.size(), pattern.size(), [&](size_t pi) { return pattern[pi] == L'*' || pattern[pi] == L'%'; },
      [&](size_t pi, size_t ti) {
        return pattern[pi] == L'_' || pattern[pi] == L'?' || pattern[pi] == text[ti];
      });
}

template <class T>
bool Compare(Criterion::Op op, const T& a, const T& b) {
  switch (op) {
    case Criterion::Eq:
      return a == b;
    case Criterion::Ne:
      return !(a == b);
    case Criterion::Lt:
      return a < b;
    case Criterion::Gt:
      return b < a;
    case Criterion::Le:
      return !(b < a);
    case Criterion::Ge:
      return !(a < b);
    case Criterion::Like:
      return false;
  }
  return false;
}

bool IsNumeric(VARTYPE vt) {
  switch (vt) {
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_UI1:
    // A Boolean field counts as numeric, so it is converted to a double and compared with a number
    // criterion.
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

}  // namespace

Criterion ParseCriterion(const std::wstring& text) {
  Criterion c;
  const std::wstring t = rz::Trim(text);
  // The field: a [bracketed] name or a run up to the operator.
  size_t i = 0;
  // A [bracketed] name may hold spaces and operator characters. "[]" leaves the field empty and
  // fails below.
  if (!t.empty() && t[0] == L'[') {
    const size_t close = t.find(L']');
    if (close == std::wstring::npos) Malformed();
    c.field = t.substr(1, close - 1);
    i = close + 1;
  } else {
    while (i < t.size() && t[i] != L'=' && t[i] != L'<' && t[i] != L'>' &&
           !std::iswspace(static_cast<wint_t>(t[i])))
      ++i;
    c.field = t.substr(0, i);
  }
  if (c.field.empty()) Malformed();
  while (i < t.size() && std::iswspace(static_cast<wint_t>(t[i]))) ++i;
  auto starts = [&](const wchar_t* op) { return t.compare(i, std::wcslen(op), op) == 0; };
  // Two-character operators are tried before '<', '>' and '='. Otherwise "a <= 3" would read as
  // '<' followed by the value "= 3".
  if (starts(L"<>"))
    c.op = Criterion::Ne, i += 2;
  else if (starts(L"<="))
    c.op = Criterion::Le, i += 2;
  else if (starts(L">="))
    c.op = Criterion::Ge, i += 2;
  else if (starts(L"="))
    c.op = Criterion::Eq, i += 1;
  else if (starts(L"<"))
    c.op = Criterion::Lt, i += 1;
  else if (starts(L">"))
    c.op = Criterion::Gt, i += 1;
  else if (rz::StartsWithNoCase(std::wstring_view(t).substr(i), L"LIKE") && i + 4 < t.size() &&
           std::iswspace(static_cast<wint_t>(t[i + 4])))
    c.op = Criterion::Like, i += 4;
  else
    Malformed();
  const std::wstring v = rz::Trim(std::wstring_view(t).substr(i));
  if (v.empty()) Malformed();
  // In quoted text, '' stands for one quote. The closing quote must end the criterion, so Name =
  // 'a' b is malformed. E.g. Name = 'O''Brien' gives O'Brien.
  if (v.front() == L'\'') {
    std::wstring s;
    size_t k = 1;
    for (;; ++k) {
      if (k >= v.size()) Malformed();
      if (v[k] == L'\'') {
        if (k + 1 < v.size() && v[k + 1] == L'\'') {
          s.push_back(L'\'');
          ++k;
          continue;
        }
        break;
      }
      s.push_back(v[k]);
    }
    if (k + 1 != v.size()) Malformed();
    c.value = _variant_t(std::move(s));
  } else if (v.front() == L'#') {
    if (v.size() < 3 || v.back() != L'#') Malformed();
    COleDateTime d;
    if (!d.ParseDateTime(v.substr(1, v.size() - 2))) Malformed();
    c.value = _variant_t(d);
  } else {
    _variant_t number(v);
    // A bare word becomes a double when it converts to one, e.g. Age >= 18 gives 18.0. Otherwise,
    // and always under LIKE, it stays text, as a braced GUID does.
    if (c.op != Criterion::Like && SUCCEEDED(VariantChangeType(&number, &number, 0, VT_R8)))
      c.value = number;
    else
      c.value = _variant_t(v);
  }
  // LIKE accepts only text, so a #date# pattern is rejected.
  if (c.op == Criterion::Like && c.value.vt() != VT_BSTR) Malformed();
  return c;
}

bool Criterion::Matches(const _variant_t& fieldValue) const {
  if (fieldValue.IsNull() || fieldValue.IsEmpty()) return false;
  // LIKE ignores case by upper-casing both sides before matching.
  if (op == Like) return LikeMatch(rz::ToUpper(fieldValue.ToString()), rz::ToUpper(value.bstrVal()));
  _variant_t converted;
  // A number criterion against a field that is not numeric falls through to the text comparison
  // below.
  if (value.vt() == VT_R8 && IsNumeric(fieldValue.vt())) {
    if (FAILED(VariantChangeType(&converted, &fieldValue, 0, VT_R8))) return false;
    return Compare(op, converted.dblVal(), value.dblVal());
  }
  if (value.vt() == VT_DATE) {
    if (FAILED(VariantChangeType(&converted, &fieldValue, 0, VT_DATE))) return false;
    return Compare(op, converted.date(), value.date());
  }
  // A date field against text compares as dates when the text converts to a date; otherwise the
  // two compare as text.
  if (fieldValue.vt() == VT_DATE && value.vt() == VT_BSTR) {
    _variant_t date;
    if (SUCCEEDED(VariantChangeType(&date, &value, 0, VT_DATE)))
      return Compare(op, fieldValue.date(), date.date());
  }
  // Text: GUIDs by their digits, anything else without regard to case.
  const std::wstring fieldText = fieldValue.vt() == VT_BSTR ? fieldValue.bstrVal() : fieldValue.ToString();
  const std::wstring valueText = value.vt() == VT_BSTR ? value.bstrVal() : value.ToString();
  // Both sides must parse as GUIDs for the digit comparison. Then a braced lower-case GUID equals
  // the same GUID bare in upper case.
  const std::wstring a = GuidDigits(fieldText);
  if (!a.empty()) {
    const std::wstring b = GuidDigits(valueText);
    if (!b.empty()) return Compare(op, a, b);
  }
  // The sign of the case-insensitive comparison is tested against 0, so Lt holds when the field
  // text sorts before the value.
  return Compare(op, rz::CompareNoCase(fieldText, valueText), 0);
}

}  // namespace ado
