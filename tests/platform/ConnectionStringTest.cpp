// The one connection-string reader and writer.
#include <gtest/gtest.h>

#include "platform/text/ConnectionString.h"
#include "platform/text/WString.h"

namespace {

TEST(ConnectionString, ReadsPairsWithBracedValues) {
  const struct {
    const wchar_t* text;
    const wchar_t* key;
    const wchar_t* value;  // null: no such key
  } cases[] = {
      {L"Provider=SQLite;Data Source=/tmp/a.db", L"data source", L"/tmp/a.db"},
      {L" provider = sqlite ; DATA SOURCE = /tmp/b c.db ;", L"Data Source", L"/tmp/b c.db"},
      {L"Data Source={/tmp/a;Data Source=b.db};Mode=Read", L"Data Source", L"/tmp/a;Data Source=b.db"},
      {L"Data Source={/tmp/a;Data Source=b.db};Mode=Read", L"Mode", L"Read"},
      {L"Driver={ODBC Driver 18 for SQL Server};PWD={a}}b;c}", L"PWD", L"a}b;c"},
      {L"Driver={x};;junk;DSN=y", L"DSN", L"y"},
      {L"Server=a;Server=b", L"Server", L"a"},
      {L"/just/a/path.db", L"Data Source", nullptr},
      {L"Data Source={unterminated;x=y", L"Data Source", L"unterminated;x=y"},
  };
  for (const auto& c : cases) {
    const std::optional<std::wstring> value = rz::ConnectionString::Parse(c.text).Get(c.key);
    if (!c.value) {
      EXPECT_FALSE(value) << rz::ToUtf8(c.text);
      continue;
    }
    ASSERT_TRUE(value) << rz::ToUtf8(c.text);
    EXPECT_EQ(std::wstring(c.value), *value) << rz::ToUtf8(c.text);
  }
}

TEST(ConnectionString, QuotedValuesReadBackUnchanged) {
  for (const wchar_t* value : {L"/plain/path.db", L"/a;b.db", L"{braced}", L"x}y", L" edge ", L"a=b", L""}) {
    const std::wstring quoted = rz::QuoteConnectionValue(value);
    const std::wstring text = L"Provider=SQLite;Data Source=" + quoted + L";Mode=Read";
    const rz::ConnectionString cs = rz::ConnectionString::Parse(text);
    EXPECT_EQ(std::wstring(value), cs.Get(L"Data Source").value_or(L"<none>")) << rz::ToUtf8(text);
    EXPECT_EQ(L"Read", cs.Get(L"Mode").value_or(L"<none>")) << rz::ToUtf8(text);
  }
  EXPECT_EQ(L"/plain/path.db", rz::QuoteConnectionValue(L"/plain/path.db"));
}

}  // namespace
