// The last statement of the query builder's first/last-of-group filter, read
// from its tokens. Both bridges rewrite the filter's temporary-table batch
// into one statement and read its condition here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "providers/tsql/Tokenizer.h"

namespace tsql {

// Of the statement that reads the temporary table t:
//   SELECT <* | COUNT(*)> FROM t
//   WHERE (t.g = (SELECT g FROM t AS tt WHERE tt.p = t.p AND tt.v =
//          (SELECT MAX|MIN(v) AS v FROM t AS kk WHERE (kk.p = t.p)) LIMIT 1))
//   [ORDER BY ...]
// (TOP 1 already translated to LIMIT 1): it keeps, of each group p, a row
// with the greatest (least) v, and every row of t with that row's key g.
struct GroupedCondition {
  bool count = false;             // COUNT(*) rather than the rows
  Token key{}, group{}, value{};  // g, p and v as first written
  std::wstring extreme;           // MAX or MIN
  std::wstring orderBy;           // "ORDER BY ..." as written, or empty
};

// Whether two name tokens name the same thing under the bridge's rules.
using SameNameFn = bool (*)(const Token&, const Token&);

// Nullopt when `sql` is not that statement over the table named by `table`.
std::optional<GroupedCondition> ReadGroupedCondition(std::wstring_view sql, const Token& table,
                                                     SameNameFn same);

}  // namespace tsql
