// The jobs of rizavazo-list besides the listing: one record (--record), a
// change of fields (--set), the database version (--version-of-db) and its
// upgrade (--upgrade).
#pragma once

#include <ostream>
#include <string>

#include "RIZavazo/data/DBUpgrade.h"
#include "RIZavazo/listing/RIZavazo.h"
#include "apps/list/Options.h"
#include "apps/samplehost/SampleHost.h"

namespace rzlist {

// True when the options ask for one of these jobs instead of a listing.
bool IsRecordJob(const Options& options);

// Runs the job on the open connection of `provider`. `database` is the
// connection string (or file path) of the database, which the upgrade names
// when it asks. Returns an exit status; bad arguments throw
// rzhost::UsageError before anything is written, and a failure of the
// database is thrown.
int RunRecordJob(const Options& options, const samplehost::SampleListingFactory& factory,
                 IRIZavazoConnProvider& provider, const std::wstring& database, std::ostream& out,
                 std::ostream& err);

// The database and server a connection string names, as the upgrade shows
// them: the first of Database, Initial Catalog, Data Source and DSN (or the
// whole text when it is a bare path), and Server or else this machine's name.
DatabaseInfo DatabaseInfoOf(const std::wstring& connection);

}  // namespace rzlist
