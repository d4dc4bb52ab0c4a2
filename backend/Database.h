#pragma once
// A small SQLite wrapper for the back end: one connection, cached prepared statements, scoped queries and
// transactions. Callers serialise access with their own lock; every value reaches SQL as a bound parameter.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace backend {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One execution of a cached statement; resets the statement and clears its bindings when it goes away.
class Query {
public:
    Query(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query();

    Query& bind(int index, std::int64_t value);
    Query& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Query& bind(int index, double value);
    Query& bind(int index, std::string_view value);
    Query& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Query& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Query& bind(int index, const std::optional<std::string>& value);
    // Text that stays in place until the query is done, bound without a copy.
    Query& bindKept(int index, std::string_view value);
    Query& bindNull(int index);

    // Advances to the next row; false when the statement is done. Throws on an error.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class Database {
public:
    // Opens (creating when missing, mode 0600) the database file with WAL and synchronous=NORMAL.
    explicit Database(const std::string& path);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    void exec(const char* sql);
    // A query over a statement prepared once and kept for the connection's life.
    Query query(const char* sql);
    std::int64_t lastInsertRowid() const;
    int changes() const;

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back when it goes away without commit().
class Transaction {
public:
    explicit Transaction(Database& db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Database& db_;
    bool done_ = false;
};

}  // namespace backend
