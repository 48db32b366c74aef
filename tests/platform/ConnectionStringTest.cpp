// The one connection-string reader and writer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/text/ConnectionString.h"
#include "platform/text/WString.h"

namespace {

// Keys match regardless of case and surrounding spaces, and values lose their surrounding spaces.
// A braced value keeps ';' and '=' literally, and '}}' inside braces reads as one '}'. Empty and
// key-less parts are skipped, the first of two equal keys wins, and an unterminated brace takes
// the rest of the text.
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
    // Text without any '=' yields no pairs, so Get returns an empty optional.
    const std::optional<std::wstring> value = rz::ConnectionString::Parse(c.text).Get(c.key);
    if (!c.value) {
      EXPECT_FALSE(value) << rz::ToUtf8(c.text);
      continue;
    }
    ASSERT_TRUE(value) << rz::ToUtf8(c.text);
    EXPECT_EQ(std::wstring(c.value), *value) << rz::ToUtf8(c.text);
  }
}

// Each quoted value is placed between two pairs and must read back unchanged, and Mode must still
// read Read. This shows that ';', braces, '=', edge spaces and the empty value never spill into a
// neighbouring pair. A plain path is returned unquoted.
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

// The defaults are 15 seconds to connect and 30 for commands. A given value must be a whole number
// from 0 to 2147483647; anything else makes Timeouts() throw std::invalid_argument, while Parse
// accepts the text.
TEST(ConnectionString, TimeoutsInSecondsWithDefaults) {
  const struct {
    const wchar_t* text;
    long long connect, command;  // -1: the text is refused
  } cases[] = {
      {L"DSN=a", 15, 30},
      {L"DSN=a;Connect Timeout=5;command timeout=0", 5, 0},
      {L"DSN=a;CONNECT TIMEOUT = 2147483647 ;Command Timeout=120", 2147483647, 120},
      {L"DSN=a;Connect Timeout=", -1, -1},
      {L"DSN=a;Command Timeout=-1", -1, -1},
      {L"DSN=a;Command Timeout=1.5", -1, -1},
      {L"DSN=a;Connect Timeout=2147483648", -1, -1},
      {L"DSN=a;Connect Timeout=10s", -1, -1},
  };
  for (const auto& c : cases) {
    const rz::ConnectionString cs = rz::ConnectionString::Parse(c.text);
    if (c.connect < 0) {
      EXPECT_THROW(cs.Timeouts(), std::invalid_argument) << rz::ToUtf8(c.text);
      continue;
    }
    EXPECT_EQ(c.connect, cs.Timeouts().connect.count()) << rz::ToUtf8(c.text);
    EXPECT_EQ(c.command, cs.Timeouts().command.count()) << rz::ToUtf8(c.text);
  }
  // IsSeamKey is true for Command Timeout in any letter case but false for the bare word Timeout.
  EXPECT_TRUE(rz::ConnectionString::IsSeamKey(L"command TIMEOUT"));
  EXPECT_FALSE(rz::ConnectionString::IsSeamKey(L"Timeout"));
}

}  // namespace
