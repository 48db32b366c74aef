// The cursor of one SQLite result, with its keyset. Internal to the SQLite
// provider.
//
// Rows are stepped only when a block of them (64) is first asked for, and
// the most recently used 256 blocks are kept. When the result carries its
// base table's one-column primary key, the cursor records the key of every
// row it steps past (KeySet: 8 bytes a row for an integer key, 16 for a
// GUID), so that a block no longer kept is read again by key and Find on the
// key searches the known keys; otherwise going back re-runs the statement.
// Both happen inside the cursor's read transaction, so they see its
// snapshot. Updates are written on another connection of the pool and shown
// by the cursor from its own record of them.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <vector>

#include "RIZavazo/data/ado/Provider.h"
#include "providers/sqlite/SqliteHandles.h"

namespace sqlite_provider {

// The cursor of `stmt`, a statement checked out of `lease`'s connection with
// `params` bound (its own share, from its first marker). The cursor keeps the
// lease and the statement for its life; with `transaction` it ends the read
// transaction its caller began on the connection when it closes.
std::unique_ptr<ado::provider::ICursor> OpenCursor(Lease lease, rz_sqlite::Statement stmt,
                                                   std::vector<ado::provider::ParamBinding> params,
                                                   bool transaction, bool updatable);

}  // namespace sqlite_provider
