// The job of rizavazo-list: open (or generate) the database, configure a
// lister over the sample host from the options, refresh it, read one page of
// rows and print it.
#pragma once

#include <ostream>

#include "apps/list/Options.h"

namespace rzlist {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the database or a statement failed
inline constexpr int kExitUsage = 2;    // bad arguments

// Runs the listing the options ask for, writing the result to `out` and
// messages to `err`. Returns an exit status. Bad names of columns are
// reported as usage errors (status 2), with the valid names.
int Run(const Options& options, std::ostream& out, std::ostream& err);

// Parses argv and runs; usage errors print "rizavazo-list: <message>" on
// `err` and give status 2.
int Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace rzlist
