/*
 * Checks the localized string table and how its language is chosen. The fixed tests compare sample
 * texts per language. The id scans require every carried language to have exactly the ids English
 * has and the same printf conversions in the same order. Further tests check that separators keep
 * their blanks, that display words stay unique, and how ParseLanguage, the environment and
 * SetResourceLanguage decide what LoadResString and ResourceText return. ResourceLanguageTest
 * clears the four locale variables and the override before each test and restores them afterwards,
 * so each case sees only what it sets.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"

namespace rz {
namespace {

// Inclusive upper bound of the id scans below; an id above it is never compared between languages.
constexpr unsigned kLastIdToScan = 1000;

// The printf conversions of a format, "%%" left out: "%-5.2ls" and "%d" of
// "%-5.2ls is %d%%" give {"%-5.2ls", "%d"}.
std::vector<std::wstring> FormatSpecifiers(const std::wstring& text) {
  std::vector<std::wstring> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') continue;
    // end walks over flag, width, precision and length characters, and the character it stops on
    // is taken as the conversion letter. For "%-5.2ls", end skips "-5.2l" and stops on 's', so
    // substr(i, end + 1 - i) is all seven characters.
    size_t end = i + 1;
    while (end < text.size() && std::wcschr(L"-+ #0123456789.*hlLIw", text[end])) ++end;
    // Only a '%' directly after '%' is the escape, and the pair is stepped over as one. "%5%"
    // fails end == i + 1 and is kept as a specifier.
    if (end < text.size() && text[end] == L'%' && end == i + 1) {
      i = end;
      continue;
    }
    // If the text ends after '%' or its flags, end equals size and substr clips, so a trailing "%"
    // or "%5" is still collected.
    out.push_back(text.substr(i, end + 1 - i));
    // Resumes after the conversion letter; the loop's ++i steps past it.
    i = end;
  }
  return out;
}

// The date translators of Chinese and Japanese fill these in their own order.
bool HasOwnArgumentOrder(LANGID language, unsigned id) {
  // Exempts only ids 152 and 155, and only for these two languages; every other pair goes through
  // the order check.
  return (language == kLangChinese || language == kLangJapanese) && (id == 152 || id == 155);
}

TEST(ResourcesTest, KnownStringsInEachLanguage) {
  struct Case {
    LANGID language;
    unsigned id;
    const wchar_t* text;
  };
  // The Chinese and Japanese texts of 152 and 155 show the reordered placeholders that the order
  // check skips.
  const Case cases[] = {
      {kLangEnglish, 139, L" and "},
      {kLangEnglish, 155, L"%s is not %s than %d %s%s %s"},
      {kLangEnglish, 171, L"ToBeReviewedBy"},
      {kLangEnglish, 200, L"%s is within %s"},
      {kLangChinese, 152, L"%s不%s于此%s"},
      {kLangChinese, 155, L"%s不%s于%s%s"},
      {kLangChinese, 200, L"%s在%s内"},
      {kLangJapanese, 152, L"%sがこの一%sより%sでない"},
      {kLangJapanese, 155, L"%sが%s%sより%sでない"},
      {kLangJapanese, 200, L"%sは%sより前でもなく、後でもない"},
      {kLangGerman, 136, L"Geschlecht"},
      {kLangFrench, 139, L" et "},
      {kLangItalian, 197, L"oggi"},
      {kLangRussian, 144, L" или "},
      {kLangSpanish, 198, L"ayer"},
  };
  for (const Case& c : cases) {
    // Comparing the optional with a wstring fails both on a different text and on a missing id.
    EXPECT_EQ(LoadResString(c.id, c.language), std::wstring(c.text)) << c.language << " " << c.id;
  }
}

TEST(ResourcesTest, String189IsTheEnglishNameOfEachLanguage) {
  const std::map<LANGID, std::wstring> names = {
      {kLangGerman, L"German"},   {kLangEnglish, L"English"},   {kLangFrench, L"French"},
      {kLangItalian, L"Italian"}, {kLangJapanese, L"Japanese"}, {kLangRussian, L"Russian"},
      {kLangChinese, L"Chinese"}, {kLangSpanish, L"Spanish"},
  };
  // Checked first, so an added or dropped language fails here and not only through the lookups
  // below.
  ASSERT_EQ(ResourceLanguages().size(), names.size());
  for (LANGID language : ResourceLanguages()) {
    // ASSERT stops the test before names.at could throw for an unknown language.
    ASSERT_TRUE(names.count(language)) << language;
    EXPECT_EQ(LoadResString(189, language), names.at(language));
    // The name also selects the language.
    EXPECT_EQ(ParseLanguage(std::string(names.at(language).begin(), names.at(language).end())), language);
  }
}

TEST(ResourcesTest, EveryLanguageCarriesTheIdsOfEnglish) {
  for (LANGID language : ResourceLanguages()) {
    // Compares presence only, not text: a language may neither drop an English id nor add one
    // English lacks.
    for (unsigned id = 0; id <= kLastIdToScan; ++id) {
      EXPECT_EQ(LoadResString(id, language).has_value(), LoadResString(id, kLangEnglish).has_value())
          << "language " << language << ", id " << id;
    }
  }
}

TEST(ResourcesTest, FormatSpecifiersMatchEnglishInOrder) {
  for (LANGID language : ResourceLanguages()) {
    for (unsigned id = 0; id <= kLastIdToScan; ++id) {
      auto english = LoadResString(id, kLangEnglish);
      auto text = LoadResString(id, language);
      // Ids missing in either language are reported by the previous test and skipped here.
      if (!english || !text || HasOwnArgumentOrder(language, id)) continue;
      // Element-wise comparison, so swapped conversions fail as well as changed or missing ones.
      EXPECT_EQ(FormatSpecifiers(*text), FormatSpecifiers(*english))
          << "language " << language << ", id " << id;
    }
  }
}

// Separators are glued between other texts: a translation must keep their
// surrounding blanks.
TEST(ResourcesTest, SeparatorsKeepTheirBlanks) {
  for (LANGID language : ResourceLanguages()) {
    for (unsigned id : {139u, 140u, 141u, 144u}) {
      // value() throws on a missing separator, and gtest reports that as a failure.
      std::wstring text = LoadResString(id, language).value();
      // Requires something between the two blanks; "  " would pass both end checks.
      ASSERT_GE(text.size(), 3u);
      EXPECT_EQ(text.front(), L' ') << language << " " << id;
      EXPECT_EQ(text.back(), L' ') << language << " " << id;
    }
  }
}

// The filter texts are mapped back from display word to field name, so two
// different names must not share a display word within one language.
TEST(ResourcesTest, DisplayWordsOfDifferentNamesDiffer) {
  // For each id, the English text serves as the field name and the translation as the display
  // word.
  const unsigned ids[] = {135, 136, 162, 163, 164, 165, 166, 167, 168, 169, 170,
                          171, 172, 173, 174, 190, 191, 192, 193, 194, 195, 196};
  for (LANGID language : ResourceLanguages()) {
    std::map<std::wstring, std::wstring> nameOfWord;
    for (unsigned id : ids) {
      std::wstring name = LoadResString(id, kLangEnglish).value();
      std::wstring word = LoadResString(id, language).value();
      // emplace keeps the first name for a word; a later id with the same word passes only if it
      // has the same name.
      auto [it, inserted] = nameOfWord.emplace(word, name);
      EXPECT_TRUE(inserted || it->second == name) << "language " << language << ", id " << id;
    }
  }
}

TEST(ResourcesTest, MissingIdsAndLanguagesReportMissing) {
  // 65536 + 135 must not wrap to 16 bits, which would hit 135, an id that is present.
  for (unsigned id : {0u, 134u, 137u, 175u, 188u, 203u, 65535u, 65536u + 135u}) {
    EXPECT_FALSE(LoadResString(id, kLangEnglish).has_value()) << id;
  }
  EXPECT_FALSE(LoadResString(135, 1028).has_value());  // traditional Chinese is not carried
  // Language 0 is not a carried language here, although ResolveLanguage maps 0 to the default.
  EXPECT_FALSE(LoadResString(135, 0).has_value());
}

TEST(ResourcesTest, ParseLanguage) {
  // Decimal ids, locale names with territory, codeset or modifier, English names in any case, and
  // C or POSIX are accepted; empty, zero, unknown, too large or trailing-junk text gives nullopt.
  const std::pair<const char*, std::optional<LANGID>> cases[] = {
      {"2052", kLangChinese},
      {"1033", kLangEnglish},
      {"2055", kLangGerman},   // Swiss German: same primary language
      {"3084", kLangFrench},   // Canadian French
      {"1028", kLangChinese},  // traditional Chinese
      {"zh_CN.UTF-8", kLangChinese},
      {"zh-Hans", kLangChinese},
      {"de_DE", kLangGerman},
      {"ja", kLangJapanese},
      {"ru_RU.UTF-8", kLangRussian},
      {"es_ES@euro", kLangSpanish},
      {"it_IT.ISO-8859-1", kLangItalian},
      {"Chinese", kLangChinese},
      {"SPANISH", kLangSpanish},
      {"C", kLangEnglish},
      {"C.UTF-8", kLangEnglish},
      {"POSIX", kLangEnglish},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"9999", std::nullopt},
      {"99999999999", std::nullopt},
      {"xx_YY", std::nullopt},
      {"Klingon", std::nullopt},
      {"english2", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ParseLanguage(text), expected) << '"' << text << '"';
  }
}

// Each test starts from an empty language environment and no override, and
// puts the original environment back.
class ResourceLanguageTest : public ::testing::Test {
 protected:
  // Index i here matches value i of each Case below: the override variable, then LC_ALL,
  // LC_MESSAGES, LANG.
  static constexpr const char* kVars[] = {"RIZAVAZO_LANG", "LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    for (const char* var : kVars) {
      const char* value = std::getenv(var);
      // Saved before unsetenv, so TearDown can restore an unset variable as unset.
      saved_[var] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(var);
    }
    // 0 clears any override, so the language follows the environment alone.
    SetResourceLanguage(0);
  }
  void TearDown() override {
    // Cleared before the variables come back, so no override outlives the test.
    SetResourceLanguage(0);
    for (const auto& [var, value] : saved_) {
      if (value) {
        setenv(var.c_str(), value->c_str(), 1);
      } else {
        unsetenv(var.c_str());
      }
    }
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ResourceLanguageTest, ChosenFromTheEnvironment) {
  struct Case {
    const char* own;  // RIZAVAZO_LANG; null: unset
    const char* all;
    const char* messages;
    const char* lang;
    LANGID expected;
  };
  // The first set, non-empty variable decides, and C or POSIX counts as English. An uncarried
  // locale name falls back to English, but an unrecognised override is skipped in favour of the
  // rest.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, kLangEnglish},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", kLangGerman},
      {nullptr, nullptr, "fr_FR", "de_DE", kLangFrench},
      {nullptr, "it_IT", "fr_FR", "de_DE", kLangItalian},
      {nullptr, "", nullptr, "es_ES", kLangSpanish},  // set but empty: not set
      {nullptr, "C", nullptr, "de_DE", kLangEnglish},
      {nullptr, "POSIX", nullptr, nullptr, kLangEnglish},
      {nullptr, nullptr, nullptr, "pt_BR", kLangEnglish},  // not carried
      {"2052", "de_DE", nullptr, nullptr, kLangChinese},
      {"Japanese", nullptr, nullptr, "de_DE", kLangJapanese},
      {"ru", nullptr, nullptr, nullptr, kLangRussian},
      {"bogus", nullptr, nullptr, "ru_RU", kLangRussian},  // unrecognised: ignored
  };
  for (const Case& c : cases) {
    const char* values[] = {c.own, c.all, c.messages, c.lang};
    // Every variable is set or unset in each case, so nothing leaks between cases.
    for (size_t i = 0; i < 4; ++i) {
      if (values[i]) {
        setenv(kVars[i], values[i], 1);
      } else {
        unsetenv(kVars[i]);
      }
    }
    SCOPED_TRACE(testing::Message() << (c.own ? c.own : "-") << " " << (c.all ? c.all : "-") << " "
                                    << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-"));
    EXPECT_EQ(GetResourceLanguage(), c.expected);
    // Loading without a language must follow the same resolution as GetResourceLanguage.
    EXPECT_EQ(LoadResString(189), LoadResString(189, c.expected));
  }
}

TEST_F(ResourceLanguageTest, OverrideBeatsTheEnvironmentUntilCleared) {
  setenv("RIZAVAZO_LANG", "de", 1);
  SetResourceLanguage(kLangJapanese);
  EXPECT_EQ(GetResourceLanguage(), kLangJapanese);
  EXPECT_EQ(LoadResString(189), L"Japanese");

  // An uncarried override gives English, not the environment's German.
  SetResourceLanguage(1028);  // not carried
  EXPECT_EQ(GetResourceLanguage(), kLangEnglish);

  // 0 hands the choice back to the environment.
  SetResourceLanguage(0);
  EXPECT_EQ(GetResourceLanguage(), kLangGerman);
  EXPECT_EQ(LoadResString(189), L"German");
}

// A language named by a caller stands for itself; 0 for the default.
TEST_F(ResourceLanguageTest, NamedLanguageOrTheDefault) {
  setenv("RIZAVAZO_LANG", "de", 1);
  struct Case {
    LANGID named;
    LANGID resolved;
  };
  // 0 resolves to the default, a carried language to itself, and an uncarried one to English.
  for (const Case& c : {Case{0, kLangGerman}, Case{kLangChinese, kLangChinese}, Case{1028, kLangEnglish}}) {
    SCOPED_TRACE(c.named);
    EXPECT_EQ(ResolveLanguage(c.named), c.resolved);
    EXPECT_EQ(ResourceText(189, c.named), LoadResString(189, c.resolved).value());
  }
  SetResourceLanguage(kLangJapanese);
  EXPECT_EQ(ResolveLanguage(0), kLangJapanese);
  // A named language is not replaced by the override.
  EXPECT_EQ(ResourceText(189, kLangRussian), L"Russian");
  // Where LoadResString has no value, ResourceText gives an empty string.
  EXPECT_EQ(ResourceText(100, kLangRussian), L"");  // no such string anywhere
}

}  // namespace
}  // namespace rz
