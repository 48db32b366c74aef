// Names shared by the translator, the plan rewrites and the native functions
// of the dialect bridge; not part of the provider's interface.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/text/SqlQuote.h"
#include "providers/tsql/ServerVersion.h"

struct sqlite3;

namespace sqlite_dialect {

// A name as SQLite reads it between double quotes.
inline std::wstring QuoteName(std::wstring_view name) { return rz::SqlQuoted(name, L"\""); }

// The table in which a database remembers the functions created in it with
// CREATE FUNCTION (each one has a native implementation registered on every
// connection; the table says whether the database "has" it).
inline constexpr const char* kFunctionsTable = "rz_sql_functions";
inline constexpr const wchar_t* kFunctionsTableW = L"rz_sql_functions";
// The pinyin-initials function that the library creates.
inline constexpr const wchar_t* kPinyinFunction = L"fnCHNGetPYFirstLetter";
inline constexpr const char* kPinyinFunctionUtf8 = "fnCHNGetPYFirstLetter";
// The full-pinyin function that the library creates beside it.
inline constexpr const wchar_t* kPinyinFullFunction = L"fnCHNGetPYFull";
inline constexpr const char* kPinyinFullFunctionUtf8 = "fnCHNGetPYFull";

// The library's function that `name` names (letter case aside), or null:
// those a database "has" once CREATE FUNCTION recorded them.
inline const wchar_t* LibraryFunction(std::wstring_view name) {
  for (const wchar_t* fn : {kPinyinFunction, kPinyinFullFunction}) {
    const std::wstring_view f(fn);
    if (name.size() == f.size() && std::equal(name.begin(), name.end(), f.begin(), [](wchar_t a, wchar_t b) {
          auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
          return lower(a) == lower(b);
        }))
      return fn;
  }
  return nullptr;
}

// The major version and the compatibility level the bridge reports.
using tsql::kCompatibilityLevel;
using tsql::kMicrosoftVersion;

}  // namespace sqlite_dialect
