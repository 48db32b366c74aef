#include "providers/postgresql/dialect/PgDialect.h"

#include "platform/text/WString.h"

namespace pg_dialect {

// Until the bridge is written, portable text passes through as one statement
// with its '?' markers numbered.
std::vector<Statement> Translate(const std::wstring& sqlServerText, Catalog*) {
  std::wstring out;
  int count = 0;
  for (wchar_t c : sqlServerText) {
    if (c == L'?')
      out += L"$" + std::to_wstring(++count);
    else
      out += c;
  }
  return {Statement{rz::ToUtf8(out), 0, count}};
}

std::vector<std::string> SetupStatements() { return {}; }

}  // namespace pg_dialect
