// Showing a connection string without its secrets.
//
// A connection string ("Driver={X};Server=db1;UID=u;PWD=p") may carry a
// password. Wherever one is shown (an error text, a log line, a status
// line), it goes through MaskConnectionSecrets first.
#pragma once

#include <string>

#include "platform/Export.h"

namespace rz {

// `connectionString` with the value of every PWD or ...Password keyword
// (any case, blanks around the key ignored) replaced by "***"; everything
// else is kept as written. Values are read as the drivers read them: a value
// in {braces} ("}}" is one brace) or in single or double quotes may hold ';'.
// An unterminated brace or quote runs to the end of the text, so that a
// damaged string is masked rather than shown.
RZ_API std::wstring MaskConnectionSecrets(const std::wstring& connectionString);

}  // namespace rz
