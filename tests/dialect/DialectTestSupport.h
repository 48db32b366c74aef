// The tests of this folder run SQL Server text through the dialect bridge
// on a small SQLite database of the shared test support.
#pragma once

#include "platform/com/ComError.h"
#include "platform/text/WString.h"
#include "providers/sqlite/dialect/Dialect.h"
#include "tests/support/DialectDb.h"

namespace dialect_test {
using Db = rz_test::DialectDb;
using Result = rz_test::DialectDb::Result;
}  // namespace dialect_test
