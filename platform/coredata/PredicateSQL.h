#pragma once
// A predicate as an SQL condition on one entity's table (not for application code), so that the store can
// count rows and leave out rows that do not match without making objects of them.
//
// Only what has exactly the in-memory meaning is translated: comparisons of one attribute (numbers, dates,
// booleans, texts) with a value or with another attribute, MATCHES, CONTAINS and IN on texts (through the
// same text matching as in memory, given to SQLite as functions), nil tests and identity tests of to-one
// relationships and of SELF, membership in a to-many relationship, and AND, OR, NOT of these. Anything else
// (key paths through relationships, transformable or binary attributes, values of another kind than the
// attribute's, predicate classes other than the grammar's own, subclasses included) is not translated and the
// caller evaluates the predicate in memory instead.
//
// The condition is 0 or 1 for every row, never NULL, so NOT keeps its in-memory meaning. Every value is a
// bound parameter; only names from the model appear in the text.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "coredata/NSManagedObjectID.h"

struct sqlite3;
struct sqlite3_stmt;
class NSEntityDescription;
class NSPredicate;

struct SQLCondition {
    using Binding = std::variant<std::monostate, std::int64_t, double, std::string>;
    std::string text;
    std::vector<Binding> bindings;  // one per '?' in text, in order
};

// The ID a store coordinator gives the row of that key.
using RowIdentity = std::function<NSManagedObjectIDPtr(const NSEntityDescription&, std::int64_t)>;

// The condition for the rows of `entity`, or nothing when some part has no exact SQL form.
std::optional<SQLCondition> translatePredicate(const NSPredicate& predicate, const NSEntityDescription& entity,
                                               const RowIdentity& rowIdentity);

// Binds the condition's values to a statement, the first at index `first`.
void bindCondition(sqlite3_stmt* statement, const SQLCondition& condition, int first = 1);

// Makes the text matching functions that conditions use known to a connection; false when SQLite refuses.
bool registerPredicateFunctions(sqlite3* db);
