// The jobs of rizavazo-list besides the listing: one record (--record), a
// change of fields (--set), the database version (--version-of-db) and its
// upgrade (--upgrade).
#pragma once

#include <ostream>
#include <string>

#include "RIZavazo/listing/RIZavazo.h"
#include "apps/list/Options.h"
#include "apps/samplehost/SampleHost.h"

namespace rzlist {

// True when the options ask for one of these jobs instead of a listing.
bool IsRecordJob(const Options& options);

// Runs the job on the open connection of `provider`. `database` names the
// database in messages (a file path or the connection string without
// secrets). Returns an exit status; bad arguments throw UsageError before
// anything is written.
int RunRecordJob(const Options& options, const samplehost::SampleListingFactory& factory,
                 IRIZavazoConnProvider& provider, const std::wstring& database, std::ostream& out,
                 std::ostream& err);

}  // namespace rzlist
