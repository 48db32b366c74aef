// The job of rizavazo-list: open (or generate) the database, configure a
// lister over the sample host from the options, refresh it, read one page of
// rows and print it.
#pragma once

#include <ostream>

#include "apps/list/Options.h"

namespace rzlist {

// Runs the listing the options ask for, writing the result to `out` and
// messages to `err`. Returns an exit status (rzhost::kExit...). Bad names of
// columns throw rzhost::UsageError, with the valid names; a failure of the
// database is reported on `err` where the run can go on or say more, else
// thrown.
int Run(const Options& options, std::ostream& out, std::ostream& err);

// Parses argv and runs; a failure prints "rizavazo-list: <reason>" on `err`
// and gives status 2 for a usage error, 1 for any other
// (rzhost::ReportFailure).
int Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace rzlist
