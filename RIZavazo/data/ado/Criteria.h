// The search criterion of Recordset::Find, written once over any provider's
// rows: "Field op value", where op is =, <>, <, >, <=, >= or LIKE, and value is
// a number, a 'quoted text' (quotes doubled inside), a #date#, or a bare word
// such as a GUID in braces. Text compares without regard to letter case; a
// GUID matches with or without its braces; LIKE takes * or % as wildcards.
// A NULL value matches nothing.
#pragma once

#include <string>

#include "platform/com/Variant.h"

namespace ado {

struct Criterion {
  enum Op { Eq, Ne, Lt, Gt, Le, Ge, Like };
  std::wstring field;
  Op op = Eq;
  _variant_t value;  // VT_BSTR, VT_R8 or VT_DATE

  bool Matches(const _variant_t& fieldValue) const;
};

// Parses a criterion; throws _com_error(adErrInvalidArgument) when malformed.
Criterion ParseCriterion(const std::wstring& text);

}  // namespace ado
