/*
 * Turns one row's changed values into UPDATE statements, one per base table the changed columns
 * come from, plus a matching COUNT(*) query. PlanUpdate groups the changes by qualifier and table
 * and picks the WHERE columns. WriteUpdate and WriteRowCount render one plan entry, with markers
 * giving the column and value for each '?' in order. CheckOneRowChanged turns the affected-row
 * count into the seam's errors. columns, qualifiers and original are indexed alike, one entry per
 * result column.
 */
#include "RIZavazo/data/ado/UpdatePlan.h"

#include <algorithm>

#include "platform/text/SqlQuote.h"

namespace ado::provider {

namespace {

// Values that a WHERE finds exactly in the form they are bound in.
bool Comparable(const _variant_t& v) {
  // VT_NULL counts as comparable because AppendWhere writes it as IS NULL and binds no marker for
  // it.
  switch (v.vt()) {
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_BSTR:
    case VT_BOOL:
    case VT_UI1:
      return true;
    default:
      return false;
  }
}

std::wstring Quoted(const std::wstring& name, std::wstring_view quote) {
  return quote.empty() ? name : rz::SqlQuoted(name, quote);
}

std::wstring Target(const TableUpdate& update, std::wstring_view quote) {
  return (update.qualifier.empty() ? L"" : Quoted(update.qualifier, quote) + L".") +
         Quoted(update.table, quote);
}

// " WHERE k = ? AND c IS NULL", its markers added to `sql`.
void AppendWhere(UpdateSql& sql, const TableUpdate& update, const std::vector<ColumnInfo>& columns,
                 const std::vector<_variant_t>& original, std::wstring_view quote) {
  sql.text += L" WHERE ";
  for (size_t k = 0; k < update.where.size(); ++k) {
    const size_t column = update.where[k];
    sql.text += (k ? L" AND " : L"") + Quoted(columns[column].baseColumn, quote);
    // NULL never equals a bound value, so a null original is tested with IS NULL and takes no
    // marker.
    if (original[column].IsNull()) {
      sql.text += L" IS NULL";
    } else {
      sql.text += L" = ?";
      sql.markers.push_back({column, original[column]});
    }
  }
}

}  // namespace

std::vector<TableUpdate> PlanUpdate(const std::vector<ColumnInfo>& columns,
                                    const std::vector<std::wstring>& qualifiers,
                                    const std::vector<std::pair<size_t, _variant_t>>& changes,
                                    const std::vector<_variant_t>& original) {
  std::vector<TableUpdate> plan;
  for (const auto& change : changes) {
    // changes name result columns by index; an index outside the result fails with ADO's
    // missing-item error.
    if (change.first >= columns.size())
      throw _com_error(
          adErrItemNotFound,
          L"Item cannot be found in the collection corresponding to the requested name or ordinal.");
    const ColumnInfo& info = columns[change.first];
    // Only a column read straight from a table column can be written; an expression fails.
    if (info.baseTable.empty() || info.baseColumn.empty()) errors::NotATableColumn(info.name);
    auto it = std::find_if(plan.begin(), plan.end(), [&](const TableUpdate& t) {
      return t.qualifier == qualifiers[change.first] && t.table == info.baseTable;
    });
    // Changes to several columns of one table share one TableUpdate, while each table of a join
    // gets its own.
    if (it == plan.end())
      it = plan.insert(plan.end(), TableUpdate{qualifiers[change.first], info.baseTable, {}, {}});
    it->set.push_back(change.first);
  }
  for (TableUpdate& update : plan) {
    auto ofTable = [&](size_t i) {
      return qualifiers[i] == update.qualifier && columns[i].baseTable == update.table &&
             !columns[i].baseColumn.empty();
    };
    // The table's key columns come first in WHERE. With a key, the changed non-key columns are
    // added too, so a row whose values changed since it was read no longer matches.
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].isKey && ofTable(i)) update.where.push_back(i);
    if (update.where.empty()) {
      // With no key, every comparable column of the table must match. With none, the row cannot be
      // singled out.
      for (size_t i = 0; i < columns.size(); ++i)
        if (ofTable(i) && Comparable(original[i])) update.where.push_back(i);
    } else {
      for (size_t i : update.set)
        if (!columns[i].isKey && Comparable(original[i])) update.where.push_back(i);
    }
    if (update.where.empty()) errors::TooManyRows();
  }
  return plan;
}

UpdateSql WriteUpdate(const TableUpdate& update, const std::vector<ColumnInfo>& columns,
                      const std::vector<std::pair<size_t, _variant_t>>& changes,
                      const std::vector<_variant_t>& original, std::wstring_view quote) {
  UpdateSql sql;
  // E.g. with an empty quote, key id and a change to name: UPDATE T SET name = ? WHERE id = ? AND
  // name = ?. The markers are the new name, the original id and the original name.
  sql.text = L"UPDATE " + Target(update, quote) + L" SET ";
  for (size_t k = 0; k < update.set.size(); ++k) {
    const size_t column = update.set[k];
    sql.text += (k ? L", " : L"") + Quoted(columns[column].baseColumn, quote) + L" = ?";
    sql.markers.push_back({column, NewValue(changes, column)});
  }
  AppendWhere(sql, update, columns, original, quote);
  return sql;
}

UpdateSql WriteRowCount(const TableUpdate& update, const std::vector<ColumnInfo>& columns,
                        const std::vector<_variant_t>& original, std::wstring_view quote) {
  UpdateSql sql;
  sql.text = L"SELECT COUNT(*) FROM " + Target(update, quote);
  // This uses the same WHERE as WriteUpdate, so the count is the number of rows that UPDATE would
  // touch.
  AppendWhere(sql, update, columns, original, quote);
  return sql;
}

void CheckOneRowChanged(long long affected) {
  // Zero means the row is gone or its checked values changed; more than one means the WHERE does
  // not single out the row.
  if (affected == 0) errors::RowNotFound();
  if (affected > 1) errors::TooManyRows();
}

const _variant_t& NewValue(const std::vector<std::pair<size_t, _variant_t>>& changes, size_t column) {
  // The column must be in changes. PlanUpdate builds set from changes, so every set column of a
  // planned update is there.
  return std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.first == column; })
      ->second;
}

}  // namespace ado::provider
