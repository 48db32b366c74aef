// Names shared by the translator and the native functions of the dialect
// bridge; not part of the provider's interface.
#pragma once

struct sqlite3;

namespace sqlite_dialect {

// The table in which a database remembers the functions created in it with
// CREATE FUNCTION (each one has a native implementation registered on every
// connection; the table says whether the database "has" it).
inline constexpr const char* kFunctionsTable = "rz_sql_functions";
inline constexpr const wchar_t* kFunctionsTableW = L"rz_sql_functions";
// The pinyin-initials function that the library creates.
inline constexpr const wchar_t* kPinyinFunction = L"fnCHNGetPYFirstLetter";
inline constexpr const char* kPinyinFunctionUtf8 = "fnCHNGetPYFirstLetter";

// The major version and the compatibility level the bridge reports.
inline constexpr int kServerMajorVersion = 16;
inline constexpr int kCompatibilityLevel = 150;
// @@MicrosoftVersion: major version in the high byte, build 1000 below.
inline constexpr long long kMicrosoftVersion = (static_cast<long long>(kServerMajorVersion) << 24) + 1000;

}  // namespace sqlite_dialect
