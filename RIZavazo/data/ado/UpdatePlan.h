// The optimistic update of one row, planned once for every provider: which
// base tables change, which columns are set, which columns find the row, and
// the text of each UPDATE. A provider only runs the plan (with its own
// identifier quote and binding) and hands the number of rows each UPDATE
// changed to CheckOneRowChanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// One statement of the plan written out: its text and, in the order of its
// '?' markers, the result column each marker stands for and its value.
struct RZ_API UpdateSql {
  struct Marker {
    size_t column;
    _variant_t value;
  };
  std::wstring text;
  std::vector<Marker> markers;
};

// "UPDATE q.t SET a = ?, b = ? WHERE k = ? AND c IS NULL": the UPDATE of one
// table of the plan, names between `quote`s (unquoted when it is empty), the
// table under its qualifier when it has one. The SET markers take the new
// values, the WHERE markers the original ones; a WHERE column whose original
// value is NULL is compared with IS NULL, since "= NULL" finds no row.
RZ_API UpdateSql WriteUpdate(const TableUpdate& update, const std::vector<ColumnInfo>& columns,
                             const std::vector<std::pair<size_t, _variant_t>>& changes,
                             const std::vector<_variant_t>& original, std::wstring_view quote);

// "SELECT COUNT(*) FROM q.t WHERE ...", with the WHERE of WriteUpdate: the
// number of rows that UPDATE would change.
RZ_API UpdateSql WriteRowCount(const TableUpdate& update, const std::vector<ColumnInfo>& columns,
                               const std::vector<_variant_t>& original, std::wstring_view quote);

// Throws unless an UPDATE of the plan changed exactly one row: none is
// errors::RowNotFound, several errors::TooManyRows.
void CheckOneRowChanged(long long affected);

// The new value of `column` among the changes.
const _variant_t& NewValue(const std::vector<std::pair<size_t, _variant_t>>& changes, size_t column);

}  // namespace ado::provider
