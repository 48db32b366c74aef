/*
 * Maps each Han character of the block to a syllable through a generated table, and parses typed
 * name searches into leading characters and lower-cased letters. The tables are file-local
 * constants and the functions keep no state; ReadNameSearchPattern only strips the '%' signs and
 * hands the rest to ReadNameSearch.
 */
#include "platform/text/Pinyin.h"

#include <algorithm>
#include <iterator>

namespace rz::pinyin {
namespace {

#include "platform/text/PinyinReadings.inc"
static_assert(std::size(kPinyinReadingOf) == kLastHan - kFirstHan + 1);

constexpr Surname kSurnames[] = {
#include "platform/text/ChineseSurnames.inc"
};

}  // namespace

std::string_view Reading(char32_t c) {
  if (!IsHan(c)) return {};
  // Entries are one-based indexes into kPinyinSyllables, and 0 marks a character without a
  // reading.
  const unsigned short n = kPinyinReadingOf[c - kFirstHan];
  return n == 0 ? std::string_view() : std::string_view(kPinyinSyllables[n - 1]);
}

bool IsSyllable(std::string_view syllable) {
  // The syllables are generated in ascending order.
  return std::binary_search(std::begin(kPinyinSyllables), std::end(kPinyinSyllables), syllable,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

std::span<const Surname> Surnames() { return kSurnames; }

std::optional<NameSearch> ReadNameSearch(std::wstring_view text) {
  NameSearch search;
  size_t i = 0;
  while (i < text.size() && IsHan(static_cast<char32_t>(text[i]))) search.characters += text[i++];
  for (; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L' ') continue;
    if (c >= L'A' && c <= L'Z')
      search.letters += static_cast<char>(c - L'A' + 'a');
    else if (c >= L'a' && c <= L'z')
      search.letters += static_cast<char>(c);
    else
      return std::nullopt;
  }
  if (search.letters.empty()) return std::nullopt;
  return search;
}

std::optional<NameSearch> ReadNameSearchPattern(std::wstring_view pattern) {
  const size_t first = pattern.find_first_not_of(L'%');
  const size_t last = pattern.find_last_not_of(L'%');
  // Only a pattern that ends in '%' and holds something else qualifies: "%wxy%" gives first 1,
  // last 3 and the text "wxy". "wxy" has last + 1 == size and stays exact, and an all-'%' pattern
  // gives npos.
  if (first == std::wstring_view::npos || last + 1 == pattern.size()) return std::nullopt;
  return ReadNameSearch(pattern.substr(first, last + 1 - first));
}

}  // namespace rz::pinyin
