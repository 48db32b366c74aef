#include "platform/text/ConnectionSecrets.h"

#include "platform/text/WString.h"

namespace rz {
namespace {

bool IsSecretKey(const std::wstring& key) {
  const std::wstring name = ToLower(Trim(key));
  constexpr std::wstring_view kPassword = L"password";
  return name == L"pwd" || (name.size() >= kPassword.size() &&
                            name.compare(name.size() - kPassword.size(), kPassword.size(), kPassword) == 0);
}

// The end of the value that starts at `pos` (the position of its ';' or the
// end of the text).
size_t ValueEnd(const std::wstring& text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && text[i] == L' ') ++i;
  if (i < text.size() && (text[i] == L'{' || text[i] == L'"' || text[i] == L'\'')) {
    const wchar_t close = text[i] == L'{' ? L'}' : text[i];
    for (++i; i < text.size(); ++i) {
      if (text[i] != close) continue;
      if (i + 1 < text.size() && text[i + 1] == close) {  // doubled: one literal character
        ++i;
        continue;
      }
      ++i;
      break;
    }
  }
  while (i < text.size() && text[i] != L';') ++i;
  return i;
}

}  // namespace

std::wstring MaskConnectionSecrets(const std::wstring& connectionString) {
  std::wstring out;
  size_t pos = 0;
  while (pos < connectionString.size()) {
    const size_t semicolon = connectionString.find(L';', pos);
    const size_t equals = connectionString.find(L'=', pos);
    if (equals == std::wstring::npos || (semicolon != std::wstring::npos && semicolon < equals)) {
      // A part without a value: kept as it is.
      const size_t end = semicolon == std::wstring::npos ? connectionString.size() : semicolon + 1;
      out.append(connectionString, pos, end - pos);
      pos = end;
      continue;
    }
    const size_t end = ValueEnd(connectionString, equals + 1);
    out.append(connectionString, pos, equals + 1 - pos);
    if (IsSecretKey(connectionString.substr(pos, equals - pos)))
      out += L"***";
    else
      out.append(connectionString, equals + 1, end - equals - 1);
    if (end < connectionString.size()) out += L';';
    pos = end + 1;
  }
  return out;
}

}  // namespace rz
