// Showing a connection string without its secrets.
//
// A connection string ("Driver={X};Server=db1;UID=u;PWD=p") may carry a
// password. Wherever one is shown (an error text, a log line, a status
// line), it goes through MaskConnectionSecrets first.
#pragma once

#include <string>

namespace rz {

// `connectionString` with the value of every pair whose key is PWD or ends
// with "Password" ("Password", "Jet OLEDB:Database Password"), in any letter
// case, replaced by "***"; everything else is kept as written. The pairs are those that
// ConnectionString (and so every provider) reads, braces included: a value
// that a provider would take as a password is never shown, and an
// unterminated brace hides the rest of the text.
std::wstring MaskConnectionSecrets(const std::wstring& connectionString);

}  // namespace rz
