/*
 * Builds the texts a caller reports from libpq's error results and connection, and tells from a
 * SQLSTATE whether the connection itself is gone.
 */
#include "providers/postgresql/PgHandles.h"

#include "platform/text/WString.h"

namespace pg_provider {

std::string SqlState(const PGresult* result) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return state ? state : "";
}

std::wstring ErrorText(const PGconn* conn, const PGresult* result) {
  std::string text;
  const char* message = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (message) {
    text = message;
    if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL))
      text += std::string(" ") + detail;
    const std::string state = SqlState(result);
    if (!state.empty()) text += " (SQLSTATE " + state + ")";
  } else if (conn) {
    // libpq's connection message usually ends in a newline, which the loop below trims along with
    // trailing blanks.
    text = PQerrorMessage(conn);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "the server gave no message";
  return rz::FromUtf8(text);
}

bool IsLostState(std::string_view state) {
  // The prefix test catches the whole class 08; a state shorter than two characters never matches
  // it.
  return state.substr(0, 2) == "08" || state == "57P01" || state == "57P02" || state == "57P03";
}

}  // namespace pg_provider
