/*
 * Parses connection strings left to right into key/value pairs, and records for each pair the span
 * of its value in the text, which masking uses to splice over values; Get, Timeouts and IsSeamKey
 * read the parsed pairs, and QuoteConnectionValue braces a value for writing.
 */
#include "platform/text/ConnectionString.h"

#include <stdexcept>

#include "platform/text/WString.h"

namespace rz {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

constexpr wchar_t kConnectTimeout[] = L"Connect Timeout";
constexpr wchar_t kCommandTimeout[] = L"Command Timeout";

// Ten digits at most keep the running value under 10^10, so it cannot overflow before the range
// check; "15" gives 15 s, while "", "-1" or "1.5" throw, and an absent key keeps the fallback.
std::chrono::seconds Seconds(const std::optional<std::wstring>& text, std::chrono::seconds fallback,
                             const wchar_t* key) {
  if (!text) return fallback;
  long long value = 0;
  bool ok = !text->empty() && text->size() <= 10;
  for (wchar_t c : *text) {
    if (c < L'0' || c > L'9') {
      ok = false;
      break;
    }
    value = value * 10 + (c - L'0');
  }
  if (!ok || value > 2147483647LL)
    throw std::invalid_argument(
        ToUtf8(std::wstring(key) + L" must be a whole number of seconds from 0 (no limit) to 2147483647."));
  return std::chrono::seconds(value);
}

// The braced value that opens at `open` ('{'): its text with "}}" read as
// '}', and the position of its closing brace (the end of the text when it
// has none).
std::pair<std::wstring, size_t> ReadBraced(std::wstring_view text, size_t open) {
  std::wstring value;
  size_t k = open + 1;
  for (; k < text.size(); ++k) {
    // "{a}}b}" read from 0 yields "a}b" with the close at 5; without a close, k ends at
    // text.size().
    if (text[k] == L'}') {
      if (k + 1 < text.size() && text[k + 1] == L'}') {
        value += L'}';
        ++k;
        continue;
      }
      break;
    }
    value += text[k];
  }
  return {std::move(value), k};
}

}  // namespace

ConnectionString ConnectionString::Parse(std::wstring_view text) {
  ConnectionString result;
  size_t i = 0;
  while (i < text.size()) {
    const size_t eq = text.find(L'=', i);
    size_t semi = text.find(L';', i);
    // With no '=' before the next ';', the part is skipped; with no '=' and no ';' left, parsing
    // stops.
    if (eq == std::wstring_view::npos || (semi != std::wstring_view::npos && semi < eq)) {
      if (semi == std::wstring_view::npos) break;
      i = semi + 1;  // a part without '='
      continue;
    }
    std::wstring key = Trim(text.substr(i, eq - i));
    size_t v = eq + 1;
    while (v < text.size() && IsBlank(text[v])) ++v;
    std::wstring value;
    if (v < text.size() && text[v] == L'{') {
      auto [braced, close] = ReadBraced(text, v);
      value = std::move(braced);
      // An unterminated brace leaves close at text.size(), so find gives npos and the pair ends
      // with the text.
      semi = text.find(L';', close);  // whatever follows the brace up to ';' is dropped
    } else {
      semi = text.find(L';', v);
      value = Trim(text.substr(v, semi == std::wstring_view::npos ? std::wstring_view::npos : semi - v));
    }
    const size_t end = semi == std::wstring_view::npos ? text.size() : semi;
    if (!key.empty()) {
      result.m_pairs.emplace_back(std::move(key), std::move(value));
      // The extent starts right after '=', so blanks and braces fall inside it: in "UID=u;PWD=
      // {p}" the PWD extent is 10 to 14.
      result.m_extents.push_back({eq + 1, end});
    }
    i = end + 1;
  }
  return result;
}

std::optional<std::wstring> ConnectionString::Get(std::wstring_view key) const {
  // The first match wins, so a later duplicate key is ignored.
  for (const auto& [k, v] : m_pairs)
    if (EqualsNoCase(k, key)) return v;
  return std::nullopt;
}

ConnectionString::TimeoutSettings ConnectionString::Timeouts() const {
  TimeoutSettings settings;
  settings.connect = Seconds(Get(kConnectTimeout), settings.connect, kConnectTimeout);
  settings.command = Seconds(Get(kCommandTimeout), settings.command, kCommandTimeout);
  return settings;
}

bool ConnectionString::IsSeamKey(std::wstring_view key) {
  return EqualsNoCase(key, kConnectTimeout) || EqualsNoCase(key, kCommandTimeout);
}

std::wstring QuoteConnectionValue(const std::wstring& value) {
  const bool edgeSpace = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
  // "a;b" becomes "{a;b}", "x}y" becomes "{x}}y}", and "abc" stays as it is.
  if (!edgeSpace && value.find_first_of(L";{}=") == std::wstring::npos) return value;
  std::wstring quoted = value;
  ReplaceAll(quoted, L"}", L"}}");
  return L"{" + quoted + L"}";
}

}  // namespace rz
