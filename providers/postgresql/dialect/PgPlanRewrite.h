// Plan rewrites of the PostgreSQL bridge: shapes of the library's SQL that
// SQL Server's optimizer plans well and PostgreSQL's does not, written as
// shapes it plans well, with the same rows. They run on the translated
// statements of one command text; what they do not recognise is left as
// translated.
//
//  - SELECT DISTINCT of columns of B over "A LEFT JOIN B ON A.x = B.k" and
//    more (the names of a listing's patients), where the server enforces
//    that every A has its B (a foreign key of A.x, NOT NULL, onto B.k),
//    reads B and keeps the B rows some row of the FROM clause reaches: the
//    distinct values of far fewer rows, with one index search each.
//  - A grouped derived table LEFT JOINed on its group key (the custom-field
//    columns of a listing) becomes a LEFT JOIN LATERAL aggregate over the
//    outer row's own group, when its columns are read and the statement is
//    sorted (not when a temporary table is filled with every row), or when
//    the WHERE clause is one condition on such a column: then the studies
//    that have a value meeting it are kept first, from the values' index.
//  - The first/last-of-group filter (the listing into a temporary table,
//    then a statement that keeps each group's extreme row by correlated
//    subqueries) becomes one statement: each group's chosen key from the
//    listing narrowed to its group, value and key, then the listing's rows
//    by key. Where the batch goes on to use the temporary table, the table
//    stays and gets an index on the group and the extreme, and its
//    statistics.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "providers/postgresql/dialect/PgDialect.h"
#include "providers/tsql/Tokenizer.h"

namespace pg_dialect {

// A name token as PostgreSQL reads it: a quoted name as written (inside its
// quotes), any other in lower case.
std::wstring FoldedName(const tsql::Token& t);

void ApplyPlanRewrites(std::vector<Statement>& statements, Catalog* catalog);

// The keys of a sorted query's rows in its order, "SELECT <the output named
// keyName> FROM ... [WHERE ...] ORDER BY ...", without the joins that give
// each row exactly one row and that nothing else names (a LEFT JOIN on a
// unique column, a LATERAL aggregate): the server then reads the keys from
// an index alone where one holds them. Nullopt when it leaves nothing out
// or does not read the query.
std::optional<std::string> KeysStatement(const std::string& query, const std::string& keyName,
                                         Catalog* catalog);

}  // namespace pg_dialect
