#include <gtest/gtest.h>

#include "platform/text/SqlQuote.h"

namespace {

TEST(SqlQuote, DoublesTheQuoteInsideOnly) {
  const struct {
    std::wstring text, quote, quoted;
  } cases[] = {
      {L"it's", L"'", L"'it''s'"},
      {L"''", L"'", L"''''''"},
      {L"a\"b'c", L"\"", L"\"a\"\"b'c\""},  // the other quote is left alone
      {L"", L"'", L"''"},
      {L"x]]y", L"]]", L"]]x]]]]y]]"},  // a driver's quote of more than one character
  };
  for (const auto& c : cases) EXPECT_EQ(rz::SqlQuoted(c.text, c.quote), c.quoted);
  EXPECT_EQ(rz::DoubleSqlQuotes(L"a'b", L""), L"a'b");
  EXPECT_EQ(rz::SqlQuoted(std::string("t\"\xc3\xa9\""), '"'), "\"t\"\"\xc3\xa9\"\"\"");
}

}  // namespace
