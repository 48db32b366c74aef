// The install check's host creates its databases on CI's throwaway server,
// which ends with the run; it has no session of the provider's own to drop
// them with (a later test process of the build drops what is left of a
// process that no longer runs).
#include "tests/postgresql/PgTestSupport.h"

namespace pg_test {

void DropAtExit(const std::wstring&) {}

}  // namespace pg_test
