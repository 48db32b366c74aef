// For hosts that open a database of the library with a sqlite3 handle of
// their own (to create or bulk-load it, say): the library's schemas declare
// text columns with its case-insensitive collation, and its statements use
// native functions, so such a handle needs them registered too.
#pragma once

#include "platform/Export.h"

struct sqlite3;

namespace sqlite_dialect {

// Installs the native functions and collations of the SQLite provider on a
// connection. Call it once per connection, right after opening it, before
// any statement runs. The handle stays the caller's. Throws
// _com_error(E_FAIL) when SQLite refuses a registration.
RZ_API void RegisterFunctions(sqlite3* db);

}  // namespace sqlite_dialect
