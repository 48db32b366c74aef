/*
 * Masks secrets by parsing with ConnectionString and splicing "***" over each secret pair's value
 * extent, copying all other text unchanged.
 */
#include "platform/text/ConnectionSecrets.h"

#include "platform/text/ConnectionString.h"
#include "platform/text/WString.h"

namespace rz {
namespace {

// Matches "pwd", or any key ending in "password", in any letter case.
bool IsSecretKey(std::wstring_view key) {
  constexpr std::wstring_view kPassword = L"password";
  return EqualsNoCase(key, L"pwd") || (key.size() >= kPassword.size() &&
                                       EqualsNoCase(key.substr(key.size() - kPassword.size()), kPassword));
}

}  // namespace

std::wstring MaskConnectionSecrets(const std::wstring& connectionString) {
  const ConnectionString parsed = ConnectionString::Parse(connectionString);
  std::wstring out;
  size_t shown = 0;  // what is copied of the original so far
  for (size_t i = 0; i < parsed.Pairs().size(); ++i) {
    if (!IsSecretKey(parsed.Pairs()[i].first)) continue;
    const ConnectionString::Extent value = parsed.ValueExtents()[i];
    // Extents come in text order, so each copy runs from the end of the last masked value to this
    // one's start; "UID=u;PWD=p" gives "UID=u;PWD=***".
    out.append(connectionString, shown, value.begin - shown);
    out += L"***";
    shown = value.end;
  }
  out.append(connectionString, shown, std::wstring::npos);
  return out;
}

}  // namespace rz
