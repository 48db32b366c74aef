// The optimistic update of one row, planned once for every provider: which
// base tables change, which columns are set, and which columns find the row.
// A provider only runs the plan (one UPDATE per table, with its own quoting
// and binding) and hands the number of rows each UPDATE changed to
// CheckOneRowChanged.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "RIZavazo/data/ado/Provider.h"

namespace ado::provider {

// One UPDATE: SET `set` columns to their new values WHERE each `where`
// column equals its original value (IS NULL for a NULL).
struct TableUpdate {
  std::wstring qualifier;  // what names the table's container: a schema, a database; may be empty
  std::wstring table;
  std::vector<size_t> set;
  std::vector<size_t> where;
};

// Plans the UPDATEs that write `changes` (column index, new value) of a row
// whose values were `original`. `columns` and `qualifiers` describe the
// result's columns. The row is found by its table's key columns in the
// result plus the original values of the changed columns (optimistic
// locking); a table without key columns in the result is found by all of its
// columns whose values compare exactly. Throws as ADO does: an expression
// (errors::NotATableColumn), nothing to find the row by (errors::TooManyRows).
std::vector<TableUpdate> PlanUpdate(const std::vector<ColumnInfo>& columns,
                                    const std::vector<std::wstring>& qualifiers,
                                    const std::vector<std::pair<size_t, _variant_t>>& changes,
                                    const std::vector<_variant_t>& original);

// Throws unless an UPDATE of the plan changed exactly one row: none is
// errors::RowNotFound, several errors::TooManyRows.
void CheckOneRowChanged(long long affected);

// The new value of `column` among the changes.
const _variant_t& NewValue(const std::vector<std::pair<size_t, _variant_t>>& changes, size_t column);

}  // namespace ado::provider
