// Pinyin readings of Chinese characters, the surname readings, and the name
// search a text of pinyin letters spells. Data only: the tables are
// generated or checked in beside the code (PinyinReadings.inc from the
// Unicode Han database by scripts/gen-pinyin-readings.py, ChineseSurnames.inc
// by hand, its source named in its header), and every provider reads the
// same ones.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rz::pinyin {

// The block of characters the pinyin functions read.
inline constexpr char32_t kFirstHan = 0x4E00;
inline constexpr char32_t kLastHan = 0x9FA5;

inline bool IsHan(char32_t c) { return c >= kFirstHan && c <= kLastHan; }

// The toneless pinyin of the customary reading of `c` ("wang"; u-umlaut as
// "v"), empty outside the block and for the few characters without one.
std::string_view Reading(char32_t c);

// Whether some character of the block reads `syllable` (lower case).
bool IsSyllable(std::string_view syllable);

// A surname whose reading as a surname differs from the customary reading of
// its characters: 曾 is read "zeng" as a surname, "ceng" otherwise.
struct Surname {
  std::wstring_view characters;  // one or two characters
  std::string_view initials;     // lower case, one per character
  std::string_view spelling;     // toneless full pinyin, syllables joined
};
std::span<const Surname> Surnames();

// A name search as a Chinese user types it: Han characters (possibly none),
// then pinyin letters, full syllables or initials ("wang xiuying",
// "wxy", "zengxm", "曾xm").
struct NameSearch {
  std::wstring characters;  // the leading characters, as typed
  std::string letters;      // the letters in lower case, blanks left out
};

// The name search `text` spells: Han characters of the block first, then at
// least one Latin letter, with blanks anywhere after the characters; nothing
// else (no digit, punctuation or LIKE wildcard). nullopt for any other text.
std::optional<NameSearch> ReadNameSearch(std::wstring_view text);

// The name search of a LIKE pattern: one that asks for a start or a part
// ('x%', '%x%'), its text between the '%'s a name search. An exact pattern
// ('x') keeps its meaning: nullopt.
std::optional<NameSearch> ReadNameSearchPattern(std::wstring_view pattern);

}  // namespace rz::pinyin
