/*
 * Wraps one SQLite connection and turns SQLite's error codes into exceptions. `Database::query`
 * looks up or prepares a statement and lends it to a `Query`, which binds values, steps through
 * rows and hands the statement back reset. Failures pass through `failIfFull`, so a full disk
 * surfaces as `DiskFull` and other errors as `DatabaseError`. `Transaction` brackets several
 * queries on the same connection.
 */
#include "Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Support.h"

namespace backend {

namespace {
// A write the disk had no room for can succeed later: the call is answered so.
void failIfFull(sqlite3* db) {
    // The mask reduces an extended code to its primary one: 778 (a failed write) & 0xff gives 10,
    // `SQLITE_IOERR`. A null handle becomes `SQLITE_NOMEM`, which matches neither test below.
    const int code = db ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
    if (code == SQLITE_FULL || (code == SQLITE_IOERR && isDiskFull(sqlite3_system_errno(db)))) {
        logLine(LogLevel::Error, std::string("cannot write the database: ") + sqlite3_errmsg(db));
        throw DiskFull();
    }
}

[[noreturn]] void fail(sqlite3* db, const char* what) {
    failIfFull(db);
    throw DatabaseError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}
}  // namespace

Query::~Query() {
    // Resetting leaves bindings in place, so they are cleared separately; otherwise the next user
    // of the cached statement would inherit them, including pointers given to `bindKept`.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Query& Query::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
    return *this;
}

Query& Query::bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
    return *this;
}

Query& Query::bind(int index, std::string_view value) {
    // `SQLITE_TRANSIENT` makes SQLite copy the text at once, so the caller's string may go away
    // before `step`.
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Query& Query::bindKept(int index, std::string_view value) {
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Query& Query::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bindNull(index);
}

Query& Query::bindNull(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
    return *this;
}

bool Query::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step");
}

void Query::run() {
    while (step()) {
    }
}

bool Query::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Query::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double Query::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Query::text(int column) const {
    // Fetch the text before its byte count: the fetch may convert the value, and the count then
    // measures the converted form.
    const auto* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Query::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

Database::Database(const std::string& path) {
    // Create the file ourselves so that it is private from the first byte.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw DatabaseError("cannot create " + path);
    ::close(fd);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close. A failed open
        // can still leave a handle to release.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    try {
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
    } catch (...) {
        // A constructor that throws never reaches its destructor, so the connection is closed
        // here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Database::~Database() {
    // `sqlite3_close` refuses while statements remain, so they are finalized first.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    if (db_) sqlite3_close(db_);
}

void Database::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        failIfFull(db_);
        throw DatabaseError(message);
    }
}

Query Database::query(const char* sql) {
    // The key is the pointer, not the characters: pass literals or other text that stays unchanged
    // at its address. Queries on the same key share one statement, so finish one before starting
    // the next.
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            fail(db_, "prepare");
        it = statements_.emplace(sql, stmt).first;
    }
    return Query(db_, it->second);
}

std::int64_t Database::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

// `IMMEDIATE` takes the write lock up front, so waiting for another writer happens here rather
// than midway.
Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    if (!done_) {
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Set only after `COMMIT` succeeds; if it throws, the destructor still attempts the rollback.
    done_ = true;
}

}  // namespace backend
