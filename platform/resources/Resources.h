// The library's string resources: the display texts of filters (ids 135 to
// 200) in eight languages, shipped inside the library. String 189 of each
// language is that language's English name ("English", "German", ...).
//
// The resource language is, in order: the one set with SetResourceLanguage;
// the RIZAVAZO_LANG environment variable (a language id such as "2052", a
// locale name such as "zh_CN.UTF-8", "de_DE" or "ja", or an English language
// name such as "Chinese"); else the first of LC_ALL, LC_MESSAGES and LANG
// that is set; else English. "C" and "POSIX" mean English, and so does a
// locale whose language the library does not carry. An unrecognised
// RIZAVAZO_LANG is ignored. The environment is read at every call, so a
// change of it shows at once.
//
// That process-wide language is only the default: listers, translators and
// filter texts take a language of their own (0 standing for the default),
// so that listings in different languages can run side by side.
//
// Thread-safety: every function may be called from any thread. The tables
// are constant; SetResourceLanguage is an atomic store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"

namespace rz {

typedef uint16_t LANGID;

constexpr LANGID kLangGerman = 1031;
constexpr LANGID kLangEnglish = 1033;
constexpr LANGID kLangFrench = 1036;
constexpr LANGID kLangItalian = 1040;
constexpr LANGID kLangJapanese = 1041;
constexpr LANGID kLangRussian = 1049;
constexpr LANGID kLangChinese = 2052;  // simplified
constexpr LANGID kLangSpanish = 3082;

// The eight languages the library carries.
RZ_API const std::vector<LANGID>& ResourceLanguages();

// The current resource language.
RZ_API LANGID GetResourceLanguage();
// Fixes the resource language for the process (0: back to the environment).
// A language the library does not carry falls back to English.
RZ_API void SetResourceLanguage(LANGID language);
// The language that `language` stands for where 0 means the default: the
// current resource language for 0, `language` itself when carried, English
// for any other.
RZ_API LANGID ResolveLanguage(LANGID language);
// Maps "2052", "zh_CN.UTF-8", "zh", "Chinese", ... to a carried language;
// empty when nothing matches.
RZ_API std::optional<LANGID> ParseLanguage(std::string_view text);
// The ISO 639-1 code of a carried language ("de", "zh"), which ParseLanguage
// reads back; "en" for any other.
RZ_API std::string_view LanguageCode(LANGID language);

// The text of string `id` in the current (or the given) language; empty when
// that language has no such string or is not carried. O(log n).
RZ_API std::optional<std::wstring> LoadResString(unsigned id);
RZ_API std::optional<std::wstring> LoadResString(unsigned id, LANGID language);
// The text of string `id` in ResolveLanguage(language), or its English text
// when that language lacks it; empty when neither has it.
RZ_API std::wstring ResourceText(unsigned id, LANGID language);

}  // namespace rz
