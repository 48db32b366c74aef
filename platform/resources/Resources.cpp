/*
 * Looks up the library's string resources by id and language, and decides which language applies.
 * The language tables and the strings inside each table are both found by binary search, so both
 * must stay sorted. The current language is the atomic override if one is set, else whatever the
 * environment variables give when parsed by ParseLanguage on each call, else English.
 * ResolveLanguage and ResourceText add the per-call language and the English fallback on top of
 * that.
 */
#include "platform/resources/Resources.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/resources/StringTables.h"

namespace rz {
namespace {

using resources::LanguageTable;
using resources::StringEntry;

// The language fixed with SetResourceLanguage; 0 when the environment decides.
std::atomic<LANGID> g_override{0};

// Relies on the tables being sorted by language id. Returns null for a language that is not
// carried, and every "is it carried" decision here goes through this function.
const LanguageTable* FindTable(LANGID language) {
  auto tables = resources::LanguageTables();
  auto it = std::lower_bound(tables.begin(), tables.end(), language,
                             [](const LanguageTable& t, LANGID l) { return t.language < l; });
  return it != tables.end() && it->language == language ? &*it : nullptr;
}

// The low ten bits of a language id name the language, the rest its region.
constexpr LANGID PrimaryLanguage(unsigned id) { return static_cast<LANGID>(id & 0x3ff); }

struct NamedLanguage {
  std::string_view iso;   // ISO 639-1 code of locale names
  std::string_view name;  // English name, as string 189 holds it (lower case)
  LANGID language;
};

// ParseLanguage matches both the code and the name of each entry, and LanguageCode reads the code
// back. Names must be lower case, because input is lowered before comparing.
constexpr NamedLanguage kNames[] = {
    {"de", "german", kLangGerman},   {"en", "english", kLangEnglish},   {"fr", "french", kLangFrench},
    {"it", "italian", kLangItalian}, {"ja", "japanese", kLangJapanese}, {"ru", "russian", kLangRussian},
    {"zh", "chinese", kLangChinese}, {"es", "spanish", kLangSpanish},
};

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Callers pass only ASCII digits. The check after each digit stops at the first value above 16
// bits, so the value cannot wrap. For example, 2055 is not carried, but 2055 & 0x3ff is 7, the
// same as 1031 & 0x3ff, so it maps to German.
std::optional<LANGID> ParseNumber(std::string_view text) {
  unsigned value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xffff) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  if (FindTable(static_cast<LANGID>(value))) return static_cast<LANGID>(value);
  // A regional variant we do not carry (Swiss German 2055, ...) takes the
  // carried language with the same primary language.
  for (const LanguageTable& t : resources::LanguageTables()) {
    if (PrimaryLanguage(t.language) == PrimaryLanguage(value)) return t.language;
  }
  return std::nullopt;
}

// An RIZAVAZO_LANG that does not parse is skipped. After that, the first locale variable that is
// set decides alone: an unparsable LC_ALL gives nothing, and so English, without falling through
// to LANG.
std::optional<LANGID> FromEnvironment() {
  if (const char* own = std::getenv("RIZAVAZO_LANG"); own && *own) {
    if (auto language = ParseLanguage(own)) return language;
  }
  // As for message catalogues: the first of these that is set decides.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return ParseLanguage(value);
  }
  return std::nullopt;
}

}  // namespace

std::string_view LanguageCode(LANGID language) {
  for (const NamedLanguage& n : kNames)
    if (n.language == language) return n.iso;
  return "en";
}

const std::vector<LANGID>& ResourceLanguages() {
  static const std::vector<LANGID> languages = [] {
    std::vector<LANGID> out;
    for (const LanguageTable& t : resources::LanguageTables()) out.push_back(t.language);
    return out;
  }();
  return languages;
}

LANGID GetResourceLanguage() {
  if (LANGID fixed = g_override.load(std::memory_order_acquire)) return fixed;
  return FromEnvironment().value_or(kLangEnglish);
}

// A value of 0 is stored as it is and hands the choice back to the environment. Any other value is
// always a carried language once stored.
void SetResourceLanguage(LANGID language) {
  if (language != 0 && !FindTable(language)) language = kLangEnglish;
  g_override.store(language, std::memory_order_release);
}

LANGID ResolveLanguage(LANGID language) {
  if (language == 0) return GetResourceLanguage();
  return FindTable(language) ? language : kLangEnglish;
}

// Tried in order: a numeric id, an English name, then a locale name. For example, "zh_CN.UTF-8" is
// lowered, cut at '.' to "zh_cn", then cut at '_' to "zh", which gives Chinese.
std::optional<LANGID> ParseLanguage(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return ParseNumber(text);
  }
  std::string lower = AsciiLower(text);
  for (const NamedLanguage& n : kNames) {
    if (lower == n.name) return n.language;
  }
  // A locale name: language[_territory][.codeset][@modifier], or a tag such
  // as zh-Hans.
  std::string_view locale = lower;
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "c" || locale == "posix") return kLangEnglish;
  std::string_view code = locale.substr(0, locale.find_first_of("_-"));
  for (const NamedLanguage& n : kNames) {
    if (code == n.iso) return n.language;
  }
  return std::nullopt;
}

std::optional<std::wstring> LoadResString(unsigned id) { return LoadResString(id, GetResourceLanguage()); }

std::optional<std::wstring> LoadResString(unsigned id, LANGID language) {
  const LanguageTable* table = FindTable(language);
  if (!table) return std::nullopt;
  auto it = std::lower_bound(table->strings.begin(), table->strings.end(), id,
                             [](const StringEntry& e, unsigned i) { return e.id < i; });
  if (it == table->strings.end() || it->id != id) return std::nullopt;
  return std::wstring(it->text);
}

// An uncarried language resolves to English, so the second lookup then only repeats the first.
std::wstring ResourceText(unsigned id, LANGID language) {
  if (std::optional<std::wstring> text = LoadResString(id, ResolveLanguage(language))) return *text;
  return LoadResString(id, kLangEnglish).value_or(std::wstring());
}

}  // namespace rz
