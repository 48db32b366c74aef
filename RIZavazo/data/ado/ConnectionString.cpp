/*
 * Reads a connection string into an ordered list of key/value pairs, looks keys up without regard
 * to case, and reads the two timeout settings as seconds. Parse fills m_pairs once, and Get,
 * Timeouts and IsSeamKey only read it or compare keys. QuoteConnectionValue writes a value in the
 * braced form that Parse reads back unchanged.
 */
#include "RIZavazo/data/ado/ConnectionString.h"

#include "platform/com/ComError.h"
#include "platform/text/WString.h"

namespace ado {

ConnectionString ConnectionString::Parse(std::wstring_view text) {
  ConnectionString result;
  size_t i = 0;
  while (i < text.size()) {
    const size_t eq = text.find(L'=', i);
    size_t semi = text.find(L';', i);
    // A part with no '=' before its ';' is skipped whole; when no ';' is left either, parsing
    // ends.
    if (eq == std::wstring_view::npos || (semi != std::wstring_view::npos && semi < eq)) {
      if (semi == std::wstring_view::npos) break;
      i = semi + 1;  // a part without '='
      continue;
    }
    std::wstring key = rz::Trim(std::wstring(text.substr(i, eq - i)));
    size_t v = eq + 1;
    while (v < text.size() && (text[v] == L' ' || text[v] == L'\t')) ++v;
    std::wstring value;
    // A braced value is kept as written, spaces included, up to a lone '}', and '}}' stands for
    // one '}'. E.g. Password={a;}}b} gives a;}b. Text between the closing brace and the next ';'
    // is dropped, and an unclosed brace takes the rest of the string.
    if (v < text.size() && text[v] == L'{') {
      size_t k = v + 1;
      for (; k < text.size(); ++k) {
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
      semi = text.find(L';', k);
    } else {
      semi = text.find(L';', v);
      value = rz::Trim(
          std::wstring(text.substr(v, semi == std::wstring_view::npos ? std::wstring_view::npos : semi - v)));
    }
    // An empty key is dropped; duplicate keys are all kept, and Get returns the first.
    if (!key.empty()) result.m_pairs.emplace_back(std::move(key), std::move(value));
    if (semi == std::wstring_view::npos) break;
    i = semi + 1;
  }
  return result;
}

std::optional<std::wstring> ConnectionString::Get(std::wstring_view key) const {
  for (const auto& [k, v] : m_pairs)
    if (rz::EqualsNoCase(k, key)) return v;
  return std::nullopt;
}

namespace {
constexpr wchar_t kConnectTimeout[] = L"Connect Timeout";
constexpr wchar_t kCommandTimeout[] = L"Command Timeout";

std::chrono::seconds Seconds(const std::optional<std::wstring>& text, std::chrono::seconds fallback,
                             const wchar_t* key) {
  if (!text) return fallback;
  long long value = 0;
  // At most ten digits, so value cannot overflow long long before the range check. "30" gives 30
  // s; "", "-1" and "1.5" throw.
  bool ok = !text->empty() && text->size() <= 10;
  for (wchar_t c : *text) {
    if (c < L'0' || c > L'9') {
      ok = false;
      break;
    }
    value = value * 10 + (c - L'0');
  }
  if (!ok || value > 2147483647LL)
    throw _com_error(
        adErrInvalidArgument,
        std::wstring(key) + L" must be a whole number of seconds (0 for no limit), not '" + *text + L"'.");
  return std::chrono::seconds(value);
}
}  // namespace

ConnectionString::TimeoutSettings ConnectionString::Timeouts() const {
  TimeoutSettings settings;
  // When a key is absent, the default of TimeoutSettings stays.
  settings.connect = Seconds(Get(kConnectTimeout), settings.connect, kConnectTimeout);
  settings.command = Seconds(Get(kCommandTimeout), settings.command, kCommandTimeout);
  return settings;
}

bool ConnectionString::IsSeamKey(std::wstring_view key) {
  return rz::EqualsNoCase(key, kConnectTimeout) || rz::EqualsNoCase(key, kCommandTimeout);
}

std::wstring QuoteConnectionValue(const std::wstring& value) {
  const bool edgeSpace = !value.empty() && (value.front() == L' ' || value.back() == L' ' ||
                                            value.front() == L'\t' || value.back() == L'\t');
  // Parse trims unbraced values and cuts them at ';', so edge spaces or any of ;{}= force braces.
  // E.g. a}b becomes {a}}b}.
  if (!edgeSpace && value.find_first_of(L";{}=") == std::wstring::npos) return value;
  std::wstring quoted = value;
  rz::ReplaceAll(quoted, L"}", L"}}");
  return L"{" + quoted + L"}";
}

}  // namespace ado
