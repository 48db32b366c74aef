// Names shared by the translator, the plan rewrites and the native functions
// of the dialect bridge; not part of the provider's interface.
#pragma once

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

// The major version and the compatibility level the bridge reports.
using tsql::kCompatibilityLevel;
using tsql::kMicrosoftVersion;

}  // namespace sqlite_dialect
