// Plan rewrites of the dialect bridge: the translated statements reshaped so
// that SQLite chooses the plan a server's optimizer would, with the same rows
// (see PlanRewrite.cpp). Internal to the SQLite provider.
#pragma once

#include <string>
#include <vector>

#include "providers/sqlite/dialect/Dialect.h"

struct sqlite3;

namespace sqlite_dialect {

// One translated SQLite statement with its plan rewrites applied; `db` is
// read for the schema (keys, collations, columns). Returns the text
// unchanged where no rewrite applies or the text cannot be read.
std::wstring RewritePlan(const std::wstring& sql, sqlite3* db);

// A statement that gives the output `key` of the translated SELECT `sql`,
// of the same rows in the same order, and nothing else: the statement's
// FROM, WHERE and ORDER BY under the key alone, with the joins nothing then
// needs dropped ("SELECT key FROM (sql)" when the text is not one plain
// SELECT, or while the rewrites are switched off).
std::wstring KeysStatement(const std::wstring& sql, const std::wstring& key, sqlite3* db);

// Applies RewritePlan to the SELECT and INSERT statements of a translated
// batch that have no parameters, and adds the temporary-table indexes. Does
// nothing while the rewrites are switched off.
void ApplyPlanRewrites(std::vector<Statement>& statements, sqlite3* db);

}  // namespace sqlite_dialect
