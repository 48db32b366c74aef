#include "apps/host/Sentence.h"

#include <optional>
#include <vector>

#include "platform/text/WString.h"

namespace rzhost {
namespace {

// The language of the sentence FilterSentence is making on this thread.
thread_local std::optional<rz::LANGID> t_sentenceLanguage;

// Makes the sentence language of this thread `language` while it lives.
class SentenceScope {
 public:
  explicit SentenceScope(rz::LANGID language) { t_sentenceLanguage = rz::ResolveLanguage(language); }
  ~SentenceScope() { t_sentenceLanguage.reset(); }
  SentenceScope(const SentenceScope&) = delete;
  SentenceScope& operator=(const SentenceScope&) = delete;
};

// The end of the run of blanks that begins at `start`.
size_t BlankRunEnd(const std::wstring& text, size_t start) {
  while (start < text.size() && text[start] == L' ') ++start;
  return start;
}

// Past the values of a list that starts at `pos`: literals (numbers bare,
// text and dates 'quoted', a quote inside as '') joined by ','. Returns the
// position of the list's ';', or npos when the list does not end in one.
size_t ListEnd(const std::wstring& text, size_t pos) {
  while (pos < text.size()) {
    if (text[pos] == L'\'') {
      // A quoted literal: up to the quote that is not doubled.
      ++pos;
      while (pos < text.size()) {
        if (text[pos] == L'\'' && pos + 1 < text.size() && text[pos + 1] == L'\'') {
          pos += 2;
        } else if (text[pos] == L'\'') {
          ++pos;
          break;
        } else {
          ++pos;
        }
      }
    } else {
      while (pos < text.size() && text[pos] != L',' && text[pos] != L';') ++pos;
    }
    if (pos >= text.size()) return std::wstring::npos;
    if (text[pos] == L';') return pos;
    if (text[pos] != L',') return std::wstring::npos;
    ++pos;
  }
  return std::wstring::npos;
}

}  // namespace

std::wstring TidySentence(const std::wstring& text, rz::LANGID language) {
  // The phrases of the two value lists, "N  is one of  'a','b';" and
  // "N  is NOT one of  'a','b';" in English: the library puts a blank on
  // either side of a phrase that has its own.
  std::vector<std::wstring> phrases;
  for (unsigned id : {140u, 141u}) {
    const std::wstring phrase = rz::Trim(rz::ResourceText(id, language));
    if (!phrase.empty()) phrases.push_back(phrase);
  }
  std::wstring out = text;
  size_t pos = 0;
  while (true) {
    // The first phrase from pos (the longer one where two begin there).
    size_t at = std::wstring::npos, length = 0;
    for (const std::wstring& phrase : phrases) {
      const size_t found = out.find(phrase, pos);
      if (found < at || (found == at && found != std::wstring::npos && phrase.size() > length)) {
        at = found;
        length = phrase.size();
      }
    }
    if (at == std::wstring::npos) break;
    // One blank on either side.
    size_t before = at;
    while (before > 0 && out[before - 1] == L' ') --before;
    if (at - before > 1) {
      out.erase(before + 1, at - before - 1);
      at = before + 1;
    }
    const size_t valuesAt = at + length;
    const size_t valuesEnd = BlankRunEnd(out, valuesAt);
    if (valuesEnd - valuesAt > 1) out.erase(valuesAt + 1, valuesEnd - valuesAt - 1);
    // The ';' that ends the list goes: a joiner, a bracket or the end of the
    // sentence follows it.
    const size_t end = ListEnd(out, BlankRunEnd(out, valuesAt));
    if (end == std::wstring::npos) {
      pos = valuesAt;
      continue;
    }
    out.erase(end, 1);
    pos = end;
  }
  return out;
}

std::wstring FilterSentence(const CRIZavazo& lister) {
  const SentenceScope scope(lister.GetLanguage());
  return TidySentence(lister.GetFilterText(), lister.GetLanguage());
}

std::wstring ShownColumnName(const samplehost::SampleListingFactory& factory, const CDBColumn* column) {
  if (!t_sentenceLanguage) return std::wstring();
  return factory.DisplayName(column, *t_sentenceLanguage);
}

}  // namespace rzhost
