// Masking the secrets of connection strings.
#include <gtest/gtest.h>

#include "platform/text/ConnectionSecrets.h"

namespace {

TEST(ConnectionSecretsTest, PasswordsAreMaskedAsTheProvidersReadThem) {
  struct Case {
    const wchar_t* text;
    const wchar_t* shown;
  } cases[] = {
      {L"Driver={NoSuchDriver};Server=db1;UID=lister;PWD=S3cr3t!",
       L"Driver={NoSuchDriver};Server=db1;UID=lister;PWD=***"},
      {L"DSN=x;pwd=a;Password=b;", L"DSN=x;pwd=***;Password=***;"},
      {L"Server=s; Pwd = {a;b}}c}; UID=u", L"Server=s; Pwd =***; UID=u"},
      {L"Provider=SQLite;Data Source=/tmp/a.db;Jet OLEDB:Database Password=x",
       L"Provider=SQLite;Data Source=/tmp/a.db;Jet OLEDB:Database Password=***"},
      {L"PWD=\t{a;b};UID=u", L"PWD=***;UID=u"},
      // Quotes are not special to the providers: an opening quote does not
      // hide the pairs that follow it, and a quoted password ends at its ';'.
      {L"Driver={X};Server= \"db1;UID=u;PWD=S3cr3t!;x=\"", L"Driver={X};Server= \"db1;UID=u;PWD=***;x=\""},
      {L"PWD='x;y';Server=s", L"PWD=***;y';Server=s"},
      // An unterminated brace hides the rest rather than show it.
      {L"UID=u;PWD={open;Server=s", L"UID=u;PWD=***"},
      // Nothing secret: kept as written, parts without a value included.
      {L"Provider=SQLite;Data Source=/tmp/x;y.db", L"Provider=SQLite;Data Source=/tmp/x;y.db"},
      {L"Server=s;Database={PWD=no}", L"Server=s;Database={PWD=no}"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, rz::MaskConnectionSecrets(c.text)) << c.text;
}

}  // namespace
