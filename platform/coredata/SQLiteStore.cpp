/*
 * Keeps the objects of one model in an SQLite file: a table per entity, a row per object, a column
 * per property. Opening creates the schema, checks the stored one or migrates it, and the store
 * then shares one connection and its caches of prepared statements among all reads and writes.
 * Reads turn rows into property slots through Row, while writes take the opposite path through
 * bindSlot, so the two must agree on each column's format. The row writers open no transaction
 * themselves; a caller groups them between begin and commit, or rollback.
 */
#include "coredata/SQLiteStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "coredata/CoreDataErrors.h"
#include "coredata/NSManagedObjectModel.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSUUID.h"
#include "foundation/NSValueTransformer.h"

// Makes a model name usable as an SQL name whatever characters it holds, by doubling quotes inside
// it: a"b becomes "a""b". Names cannot be bound as parameters, so each one put into a statement's
// text passes through here.
std::string quoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

// Resets a cached statement when the use ends, so it can be used again.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* st) : st_(st) {}
    ~StatementUse() {
        // Resetting ends the read or write the statement has open, which would otherwise hold
        // locks and block a later DROP TABLE or COMMIT. SQLite keeps bound values across a reset,
        // so they are cleared separately; a parameter left unbound in the next use then reads as
        // NULL.
        if (st_) {
            sqlite3_reset(st_);
            sqlite3_clear_bindings(st_);
        }
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* st_;
};

// Chooses the declared type from the form bindSlot writes: to-one keys as integers, dates as
// seconds in a REAL, and a to-many relationship as one BLOB of packed keys. A change here has to
// go together with bindSlot and Row::decodeSlot.
const char* columnType(const NSPropertyDescription& property, bool isAttribute) {
    if (!isAttribute) {
        auto& r = static_cast<const NSRelationshipDescription&>(property);
        return r.isToMany() ? "BLOB" : "INTEGER";
    }
    switch (static_cast<const NSAttributeDescription&>(property).attributeType()) {
        case NSAttributeType::Integer16:
        case NSAttributeType::Integer32:
        case NSAttributeType::Integer64:
        case NSAttributeType::Boolean: return "INTEGER";
        case NSAttributeType::Double:
        case NSAttributeType::Date: return "REAL";
        case NSAttributeType::String: return "TEXT";
        case NSAttributeType::Binary:
        case NSAttributeType::Transformable: return "BLOB";
    }
    return "BLOB";
}

// The integer widths share the INTEGER column type, so migrateFrom accepts a change from one to
// another without touching the rows.
bool isIntegerType(std::string_view name) { return name == "int16" || name == "int32" || name == "int64"; }

// One property as the store's saved schema text describes it, kept apart from the model's own
// descriptions so that migrateFrom can compare the two. The kind is 'A' for an attribute and 'R'
// for a relationship.
struct StoredProperty {
    char kind = 'A';
    std::string name;
    std::string type;  // attribute type name, or the destination entity
    bool toMany = false;
};

// Reads back the schema text saved in the metadata, one tab-separated record per line. An "E" line
// opens an entity and the "A" and "R" lines after it belong to that entity: "A", "age", "int32"
// gives an attribute age of type int32. Lines with another number of fields, or properties before
// the first entity, are skipped.
std::map<std::string, std::vector<StoredProperty>> parseSchema(const std::string& text) {
    std::map<std::string, std::vector<StoredProperty>> out;
    std::istringstream in(text);
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t start = 0;
        // Splits by hand so that empty fields are kept; a line without tabs gives one field, and
        // the field count checked below stays exact.
        for (;;) {
            auto tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (f.size() == 2 && f[0] == "E") {
            current = f[1];
            // Makes the entry even if no property follows, so that migrateFrom knows the entity
            // already has a table and does not try to create it again.
            out[current];
        } else if (f.size() == 3 && f[0] == "A" && !current.empty()) {
            out[current].push_back({'A', f[1], f[2], false});
        } else if (f.size() == 4 && f[0] == "R" && !current.empty()) {
            out[current].push_back({'R', f[1], f[2], f[3] == "many"});
        }
    }
    return out;
}

}  // namespace

NSError SQLiteStore::sqliteError(int rc, const std::string& what) const {
    // Extended result codes are on, so the kind of failure sits in the low byte:
    // SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff is 11, SQLITE_CORRUPT. The full code is still
    // kept in the error's user info.
    int primary = rc & 0xff;
    long code = (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) ? NSFileReadCorruptFileError : NSFileReadUnknownError;
    // Without a connection there is no message to ask for, so the general text of the code is
    // used. With one, the message describes its latest failed call, so this must run before
    // another SQLite call replaces it.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    NSError e(std::string(NSCocoaErrorDomain), code, what + ": " + message);
    e.userInfo[std::string(NSSQLiteErrorDomain)] = Value(rc);
    e.userInfo["NSFilePath"] = Value(path_);
    return e;
}

// Returns a store ready for use, or null with the error set. Each early return destroys the
// half-built store, whose destructor finalizes what was prepared and closes the connection.
std::unique_ptr<SQLiteStore> SQLiteStore::open(const std::string& path, std::shared_ptr<const NSManagedObjectModel> model,
                                               bool migrate, IDResolver resolver, NSError* error) {
    std::unique_ptr<SQLiteStore> s(new SQLiteStore);
    s->path_ = path;
    s->model_ = std::move(model);
    s->resolver_ = std::move(resolver);

    auto& fm = NSFileManager::defaultManager();
    auto slash = path.rfind('/');
    // A bare file name means the current folder and "/a.db" means the root; "/x/a.db" gives "/x".
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (!fm.fileExistsAtPath(folder)) {
        NSError e;
        if (!fm.createDirectoryAtPath(folder, true, &e, 0700)) {
            if (error) *error = e;
            return nullptr;
        }
    }
    // Created by hand so that it is 0600 from the start; SQLite gives its -wal and -shm files the same mode.
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    // O_EXCL makes the call fail with EEXIST when the file is already there, which is the normal
    // case of opening an existing store and leaves its content and mode alone.
    if (fd >= 0) ::close(fd);
    else if (errno != EEXIST) {
        if (error) *error = posixError(errno, "Cannot create the store file " + path);
        return nullptr;
    }

    // There is no SQLITE_OPEN_CREATE because the step above made sure that the file exists.
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use this
    // store at the same time.
    int rc = sqlite3_open_v2(path.c_str(), &s->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (error) *error = s->sqliteError(rc, "Cannot open the store file");
        return nullptr;
    }
    // From here on result codes carry detail above the low byte, so comparisons with a primary
    // code have to mask with 0xff first.
    sqlite3_extended_result_codes(s->db_, 1);
    // Lets a statement wait up to five seconds for another connection's lock before it fails as
    // busy.
    sqlite3_busy_timeout(s->db_, 5000);
    // Has to come before any condition is prepared, since a statement that names an unknown
    // function does not compile.
    if (!registerPredicateFunctions(s->db_)) {
        if (error) *error = s->sqliteError(sqlite3_errcode(s->db_), "Cannot open the store file");
        return nullptr;
    }
    if (!s->prepareOpen(error)) return nullptr;
    std::vector<std::string> tables;
    {
        // The table list tells three cases apart: no tables is a new file, Z_METADATA marks a
        // store of this engine, and anything else is a foreign database. The inner block resets
        // the statement before the schema is created.
        auto* st = s->statement("SELECT name FROM sqlite_master WHERE type = 'table'", error);
        if (!st) return nullptr;
        StatementUse use(st);
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        if (rc != SQLITE_DONE) {
            if (error) *error = s->sqliteError(rc, "Cannot read the store file");
            return nullptr;
        }
    }
    bool hasMetadata = false;
    for (auto& t : tables)
        if (t == "Z_METADATA") hasMetadata = true;
    // SQLite reads the zero-length file made above as an empty database, so a new store arrives
    // here with no tables. createSchema works in one transaction, so a creation that was cut short
    // leaves the file empty and the next open starts again.
    if (!hasMetadata) {
        if (!tables.empty()) {
            if (error)
                *error = NSError(std::string(NSCocoaErrorDomain), NSPersistentStoreIncompatibleSchemaError,
                                 "The file is not a store of this engine: " + path);
            return nullptr;
        }
        if (!s->createSchema(error)) return nullptr;
        return s;
    }

    std::map<std::string, std::string> meta;
    {
        auto* st = s->statement("SELECT Z_KEY, Z_VALUE FROM Z_METADATA", error);
        if (!st) return nullptr;
        StatementUse use(st);
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            auto* k = sqlite3_column_text(st, 0);
            auto* v = sqlite3_column_text(st, 1);
            if (k && v) meta[reinterpret_cast<const char*>(k)] = reinterpret_cast<const char*>(v);
        }
        if (rc != SQLITE_DONE) {
            if (error) *error = s->sqliteError(rc, "Cannot read the store's metadata");
            return nullptr;
        }
    }
    // Without the saved schema there is nothing to compare the model with, and without the
    // identifier the store has no identity, so neither is filled in by guesswork.
    if (!meta.count("schema") || !meta.count("identifier")) {
        if (error)
            *error = NSError(std::string(NSCocoaErrorDomain), NSFileReadCorruptFileError,
                             "The store's metadata is incomplete: " + path);
        return nullptr;
    }
    s->identifier_ = meta["identifier"];
    std::string current = s->model_->schemaDescription();
    // The shape decides and not the version number: a different schema text leads to migration, or
    // to refusal when migration is off, even if both versions have the same number.
    if (meta["schema"] != current) {
        if (!migrate) {
            if (error)
                *error = NSError(std::string(NSCocoaErrorDomain), NSPersistentStoreIncompatibleVersionHashError,
                                 "The model used to open the store is incompatible with the one used to create it");
            return nullptr;
        }
        if (!s->migrateFrom(meta["schema"], error)) return nullptr;
        ZDLogInfo("Store {} migrated from model version {} to {}", path, meta["version"], s->model_->version());
    } else if (meta["version"] != std::to_string(s->model_->version())) {
        // Same shape under a new version number: only the number changes.
        auto* st = s->statement("INSERT OR REPLACE INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES ('version', ?)", error);
        if (!st) return nullptr;
        StatementUse use(st);
        // The string is a temporary that is gone after this call, so SQLite must take its own
        // copy.
        sqlite3_bind_text(st, 1, std::to_string(s->model_->version()).c_str(), -1, SQLITE_TRANSIENT);
        if ((rc = sqlite3_step(st)) != SQLITE_DONE) {
            if (error) *error = s->sqliteError(rc, "Cannot write the store's metadata");
            return nullptr;
        }
    }
    return s;
}

SQLiteStore::~SQLiteStore() {
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // prepared statements.
    for (auto& [sql, st] : statements_) sqlite3_finalize(st);
    for (auto& [sql, st] : conditionStatements_) sqlite3_finalize(st);
    if (db_) sqlite3_close(db_);
}

bool SQLiteStore::prepareOpen(NSError* error) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (!mode || std::strcmp(mode, "wal") != 0) ZDLogError("Store {} runs without WAL ({})", path_, mode ? mode : "?");
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) {
        if (error) *error = sqliteError(rc, "Cannot open the store file");
        return false;
    }
    return exec("PRAGMA synchronous=NORMAL", error);
}

bool SQLiteStore::exec(const std::string& sql, NSError* error) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    // The message is released unread because sqliteError takes the text from the connection;
    // freeing a null pointer is allowed.
    sqlite3_free(message);
    if (rc != SQLITE_OK) {
        if (error) *error = sqliteError(rc, "Store statement failed");
        return false;
    }
    return true;
}

// Returns the one prepared statement for this text, compiling it on first use. The cache owns it,
// so callers must not finalize it but wrap it in a StatementUse, and two uses of the same text
// must not overlap. A failed compilation is not cached.
sqlite3_stmt* SQLiteStore::statement(const std::string& sql, NSError* error) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
        if (error) *error = sqliteError(rc, "Cannot prepare a store statement");
        sqlite3_finalize(st);
        return nullptr;
    }
    statements_.emplace(sql, st);
    return st;
}

// Prepares a statement that holds a predicate's condition and binds its values. On null, either
// `refused` is set, meaning the caller should evaluate in memory, or the error is. `refused` is
// only ever set to true here, so the caller must start it at false.
sqlite3_stmt* SQLiteStore::conditionStatement(const std::string& sql, const SQLCondition& condition, bool* refused,
                                              NSError* error) {
    sqlite3_stmt* st = nullptr;
    auto it = conditionStatements_.find(sql);
    if (it != conditionStatements_.end()) {
        st = it->second;
    } else {
        int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(st);
            // Limits of SQLite (expression depth, number of values) send the caller back to memory; a failing
            // file is an error.
            if ((rc & 0xff) == SQLITE_ERROR || (rc & 0xff) == SQLITE_TOOBIG || (rc & 0xff) == SQLITE_RANGE) {
                if (refused) *refused = true;
            } else if (error) {
                *error = sqliteError(rc, "Cannot prepare a store statement");
            }
            return nullptr;
        }
        // Condition texts vary with the predicates of the application, so this cache has a limit,
        // unlike the one in statement(). At 64 entries all are finalized at once; the statement
        // just prepared is not in the map yet and survives.
        if (conditionStatements_.size() >= 64) {
            for (auto& [text, prepared] : conditionStatements_) sqlite3_finalize(prepared);
            conditionStatements_.clear();
        }
        conditionStatements_.emplace(sql, st);
    }
    // A cached statement has the same text but not the same values, so binding happens on every
    // call, found or new.
    bindCondition(st, condition);
    return st;
}

namespace {
// An entity Person with an int32 age and a to-many friends gives CREATE TABLE "Person" (Z_PK
// INTEGER PRIMARY KEY, Z_OPT INTEGER NOT NULL, "age" INTEGER, "friends" BLOB). Property columns
// have no NOT NULL, as decodeSlot deals with a NULL in a property that is not optional.
std::string createTableSQL(const NSEntityDescription& entity) {
    std::string sql = "CREATE TABLE " + quoteIdentifier(entity.name()) + " (Z_PK INTEGER PRIMARY KEY, Z_OPT INTEGER NOT NULL";
    for (std::size_t i = 0; i < entity.propertyCount(); ++i) {
        auto& p = entity.propertyAtSlot(i);
        sql += ", " + quoteIdentifier(p.name()) + " " + columnType(p, entity.isAttributeSlot(i));
    }
    return sql + ")";
}
}  // namespace

// Creates the metadata, key and entity tables and a fresh identifier in one transaction, so a
// failure at any step leaves no partial schema behind.
bool SQLiteStore::createSchema(NSError* error) {
    identifier_ = NSUUID().UUIDString();
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    bool ok = exec("CREATE TABLE Z_METADATA (Z_KEY TEXT PRIMARY KEY, Z_VALUE TEXT)", error) &&
              exec("CREATE TABLE Z_PRIMARYKEY (Z_ENTITY TEXT PRIMARY KEY, Z_MAX INTEGER NOT NULL)", error);
    // Once a step has failed, ok short-circuits the remaining ones, so the error of the first
    // failure is the one reported.
    for (auto& e : model_->entities()) ok = ok && exec(createTableSQL(*e), error);
    if (ok) {
        auto* st = statement("INSERT INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?)", error);
        ok = st != nullptr;
        std::pair<const char*, std::string> rows[] = {{"version", std::to_string(model_->version())},
                                                      {"schema", model_->schemaDescription()},
                                                      {"identifier", identifier_}};
        for (auto& [k, v] : rows) {
            if (!ok) break;
            StatementUse use(st);
            sqlite3_bind_text(st, 1, k, -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            int rc = sqlite3_step(st);
            if (rc != SQLITE_DONE) {
                if (error) *error = sqliteError(rc, "Cannot write the store's metadata");
                ok = false;
            }
        }
    }
    ok = ok && exec("COMMIT", error);
    // Also reached when COMMIT itself failed; rollback looks whether a transaction is still open.
    if (!ok) rollback();
    return ok;
}

// Changes the tables to the model's shape by comparing property names. It can add and drop
// entities and properties and change an integer's width; any other change of type, kind,
// destination or cardinality is refused. A rename looks like one property gone and another one
// new, so its old values are dropped with the old column.
bool SQLiteStore::migrateFrom(const std::string& storedSchema, NSError* error) {
    auto stored = parseSchema(storedSchema);
    auto noMapping = [&](const std::string& why) {
        if (error)
            *error = NSError(std::string(NSCocoaErrorDomain), NSMigrationMissingMappingModelError,
                             "Cannot migrate the store automatically: " + why);
        return false;
    };
    // Check everything before changing anything.
    for (auto& e : model_->entities()) {
        auto it = stored.find(e->name());
        // An entity that is only in the model has nothing to conflict with and gets its table
        // below; a stored property missing from the model is skipped for the same reason and
        // dropped later.
        if (it == stored.end()) continue;
        for (auto& sp : it->second) {
            auto* p = e->propertyNamed(sp.name);
            if (!p) continue;
            bool isAttribute = e->isAttributeSlot(p->slot());
            if ((sp.kind == 'A') != isAttribute) return noMapping(e->name() + "." + sp.name + " changed its kind");
            if (isAttribute) {
                auto t = attributeTypeName(static_cast<const NSAttributeDescription*>(p)->attributeType());
                if (t != sp.type && !(isIntegerType(t) && isIntegerType(sp.type)))
                    return noMapping(e->name() + "." + sp.name + " changed its type");
            } else {
                auto* r = static_cast<const NSRelationshipDescription*>(p);
                if (r->destinationEntityName() != sp.type || r->isToMany() != sp.toMany)
                    return noMapping(e->name() + "." + sp.name + " changed its destination or cardinality");
            }
        }
    }

    if (!exec("BEGIN IMMEDIATE", error)) return false;
    auto fail = [&] {
        rollback();
        return false;
    };
    for (auto& [name, props] : stored) {
        if (model_->entityNamed(name)) continue;
        // The entity's key record goes with its table, so an entity of the same name added later
        // starts counting from the beginning.
        if (!exec("DROP TABLE IF EXISTS " + quoteIdentifier(name), error)) return fail();
        auto* st = statement("DELETE FROM Z_PRIMARYKEY WHERE Z_ENTITY = ?", error);
        if (!st) return fail();
        StatementUse use(st);
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) {
            if (error) *error = sqliteError(rc, "Cannot migrate the store");
            return fail();
        }
    }
    for (auto& e : model_->entities()) {
        auto it = stored.find(e->name());
        if (it == stored.end()) {
            if (!exec(createTableSQL(*e), error)) return fail();
            continue;
        }
        std::set<std::string> storedNames;
        for (auto& sp : it->second) {
            storedNames.insert(sp.name);
            if (!e->propertyNamed(sp.name) &&
                !exec("ALTER TABLE " + quoteIdentifier(e->name()) + " DROP COLUMN " + quoteIdentifier(sp.name), error))
                return fail();
        }
        for (std::size_t i = 0; i < e->propertyCount(); ++i) {
            auto& p = e->propertyAtSlot(i);
            if (storedNames.count(p.name())) continue;
            if (!exec("ALTER TABLE " + quoteIdentifier(e->name()) + " ADD COLUMN " + quoteIdentifier(p.name()) + " " +
                          columnType(p, e->isAttributeSlot(i)),
                      error))
                return fail();
            // ADD COLUMN leaves NULL in the existing rows, so a default value is written to all of
            // them with one UPDATE. New relationships and attributes without a default keep the
            // NULL, which decodes as empty.
            if (e->isAttributeSlot(i) && !static_cast<const NSAttributeDescription&>(p).defaultValue().isNull()) {
                auto* st = statement("UPDATE " + quoteIdentifier(e->name()) + " SET " + quoteIdentifier(p.name()) + " = ?", error);
                if (!st) return fail();
                StatementUse use(st);
                PropertySlot slot{static_cast<const NSAttributeDescription&>(p).defaultValue(), {}};
                // Only attributes get here and bindSlot asks for keys only for relationships, so
                // the key function is a placeholder that is not called.
                if (!bindSlot(st, 1, *e, i, slot, [](const NSManagedObjectIDPtr&) { return std::int64_t(0); }, error))
                    return fail();
                int rc = sqlite3_step(st);
                if (rc != SQLITE_DONE) {
                    if (error) *error = sqliteError(rc, "Cannot migrate the store");
                    return fail();
                }
            }
        }
    }
    auto* st = statement("INSERT OR REPLACE INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?)", error);
    if (!st) return fail();
    // The identifier is left out on purpose: the migrated store keeps the identity it had.
    std::pair<const char*, std::string> rows[] = {{"version", std::to_string(model_->version())},
                                                  {"schema", model_->schemaDescription()}};
    for (auto& [k, v] : rows) {
        StatementUse use(st);
        sqlite3_bind_text(st, 1, k, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) {
            if (error) *error = sqliteError(rc, "Cannot write the store's metadata");
            return fail();
        }
    }
    // Statements prepared against the old tables are stale now.
    for (auto& [sql, prepared] : statements_) sqlite3_finalize(prepared);
    statements_.clear();
    for (auto& [sql, prepared] : conditionStatements_) sqlite3_finalize(prepared);
    conditionStatements_.clear();
    if (!exec("COMMIT", error)) return fail();
    return true;
}

// ---- reading

std::string SQLiteStore::selectColumns(const NSEntityDescription& entity) const {
    // Fixes the column order that Row relies on: key, version, then the properties in slot order.
    // Columns are named one by one because a migrated table has its added columns at the end,
    // where SELECT * would not match the slots.
    std::string cols = "Z_PK, Z_OPT";
    for (std::size_t i = 0; i < entity.propertyCount(); ++i) cols += ", " + quoteIdentifier(entity.propertyAtSlot(i).name());
    return cols;
}

// A Row holds no data of its own but reads the statement's current row, so it is valid only until
// the next step or reset.
std::int64_t SQLiteStore::Row::primaryKey() const { return sqlite3_column_int64(statement_, 0); }
std::int64_t SQLiteStore::Row::version() const { return sqlite3_column_int64(statement_, 1); }

PropertySlot SQLiteStore::Row::slot(std::size_t index) const {
    PropertySlot out;
    decodeSlot(index, out);
    return out;
}

// Turns one column into a slot. It follows the type the model declares, and a NULL, an empty
// relationship and a missing transformer each have a defined result instead of an error.
void SQLiteStore::Row::decodeSlot(std::size_t index, PropertySlot& out) const {
    // Written in place: a fetch decodes every property of every new object, so temporaries cost.
    out.refs.clear();
    // Columns 0 and 1 are the key and the version, so slot 0 is column 2.
    int col = static_cast<int>(index) + 2;
    int type = sqlite3_column_type(statement_, col);
    if (!entity_.isAttributeSlot(index)) {
        out.value = Value();
        auto& r = static_cast<const NSRelationshipDescription&>(entity_.propertyAtSlot(index));
        auto* dest = r.destinationEntity();
        if (type == SQLITE_NULL || !dest) return;
        if (!r.isToMany()) {
            // Keys start at 1, so zero or less means no destination. The resolver supplies the
            // object ID that belongs to the destination entity and key.
            if (auto pk = sqlite3_column_int64(statement_, col); pk > 0) out.refs.push_back(store_.resolver_(*dest, pk));
            return;
        }
        auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, col));
        // Each key takes eight bytes; a shorter remainder at the end is ignored by the division.
        int n = sqlite3_column_bytes(statement_, col) / 8;
        out.refs.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            std::uint64_t k = 0;
            // Keys are stored lowest byte first, so the loop starts at the highest: the bytes 02
            // 01 00 00 00 00 00 00 give 1 * 256 + 2 = 258. Building the number by shifts makes the
            // format independent of the machine's byte order.
            for (int b = 7; b >= 0; --b) k = (k << 8) | bytes[i * 8 + b];
            if (k > 0) out.refs.push_back(store_.resolver_(*dest, static_cast<std::int64_t>(k)));
        }
        return;
    }
    auto& a = static_cast<const NSAttributeDescription&>(entity_.propertyAtSlot(index));
    if (type == SQLITE_NULL) {
        // A NULL in an attribute that must have a value reads as the model's default, so such rows
        // need no rewriting.
        out.value = a.isOptional() ? Value() : a.defaultValue();
        return;
    }
    switch (a.attributeType()) {
        case NSAttributeType::Integer16:
        case NSAttributeType::Integer32:
        case NSAttributeType::Integer64:
            out.value = Value(static_cast<long long>(sqlite3_column_int64(statement_, col)));
            break;
        case NSAttributeType::Double: out.value = Value(sqlite3_column_double(statement_, col)); break;
        case NSAttributeType::Boolean: out.value = Value(sqlite3_column_int64(statement_, col) != 0); break;
        case NSAttributeType::Date: out.value = Value(NSDate(sqlite3_column_double(statement_, col))); break;
        case NSAttributeType::String: {
            auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, col));
            // The length comes from SQLite and not from a terminator, so text with zero bytes
            // inside stays whole. sqlite3_column_text has to be called first, because it may
            // convert the value and the byte count must be that of the converted form.
            out.value = Value(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, col))));
            break;
        }
        case NSAttributeType::Binary:
        case NSAttributeType::Transformable: {
            auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, col));
            // For an empty blob SQLite returns a null pointer with length 0, which makes an empty
            // range here.
            NSData data(bytes, bytes + sqlite3_column_bytes(statement_, col));
            if (a.attributeType() == NSAttributeType::Binary) {
                out.value = Value(std::move(data));
                break;
            }
            // Set first so that a missing transformer leaves null in the slot: it is logged, and
            // the rest of the row still decodes.
            out.value = Value();
            auto transformer = NSValueTransformer::valueTransformerForName(a.valueTransformerName());
            if (!transformer) {
                ZDLogError("No value transformer named {} for {}.{}", a.valueTransformerName(), entity_.name(), a.name());
                break;
            }
            out.value = transformer->reverseTransformedValue(Value(std::move(data)));
            break;
        }
    }
}

void SQLiteStore::Row::decodeAll(SlotVector& out) const {
    // Resizing instead of rebuilding lets a vector that is passed in again reuse its slots.
    out.resize(entity_.propertyCount());
    for (std::size_t i = 0; i < out.size(); ++i) decodeSlot(i, out[i]);
}

// Without a match column the rows were not flagged, either because there is no condition or
// because WHERE already removed the others, so every row seen counts as matching.
bool SQLiteStore::Row::matches() const { return matchColumn_ < 0 || sqlite3_column_int(statement_, matchColumn_) != 0; }

bool SQLiteStore::scan(const NSEntityDescription& entity, const std::function<bool(const Row&)>& visit, NSError* error,
                       const SQLCondition* condition, bool onlyMatching, bool* refused) {
    // Filtering in WHERE spares SQLite reading the columns of rows that do not match.
    bool flagged = condition && !onlyMatching;
    // A condition can work in two ways: in WHERE, so that only matching rows arrive, or as an
    // extra result column, so that all rows arrive and Row::matches tells them apart. In both, its
    // '?' marks are the only ones in the text, so binding can start at index 1.
    std::string sql = "SELECT " + selectColumns(entity);
    if (flagged) sql += ", " + condition->text;
    sql += " FROM " + quoteIdentifier(entity.name());
    if (condition && onlyMatching) sql += " WHERE " + condition->text;
    sql += " ORDER BY Z_PK";
    auto* st = condition ? conditionStatement(sql, *condition, refused, error) : statement(sql, error);
    // A refused condition returns true although no row was visited, so a caller that passes
    // `refused` must look at it before trusting the result.
    if (!st) return refused && *refused;
    StatementUse use(st);
    // The flag follows the last property: with 3 properties the columns are 0 and 1, then 2 to 4,
    // and the flag is column 5.
    Row row(*this, entity, st, flagged ? static_cast<int>(entity.propertyCount()) + 2 : -1);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        if (!visit(row)) return true;
    if (rc != SQLITE_DONE) {
        if (error) *error = sqliteError(rc, "Cannot read " + entity.name() + " rows");
        return false;
    }
    return true;
}

// True means the read worked, not that there is a row: for an unknown key `found` is false and
// `values` and `version` keep what they had.
bool SQLiteStore::loadRow(const NSEntityDescription& entity, std::int64_t primaryKey, SlotVector& values,
                          std::int64_t& version, bool& found, NSError* error) {
    found = false;
    auto* st = statement("SELECT " + selectColumns(entity) + " FROM " + quoteIdentifier(entity.name()) + " WHERE Z_PK = ?", error);
    if (!st) return false;
    StatementUse use(st);
    sqlite3_bind_int64(st, 1, primaryKey);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        Row row(*this, entity, st);
        row.decodeAll(values);
        version = row.version();
        found = true;
        return true;
    }
    if (rc != SQLITE_DONE) {
        if (error) *error = sqliteError(rc, "Cannot read a " + entity.name() + " row");
        return false;
    }
    return true;
}

// Gives no number both on failure and when SQLite refuses the condition; `refused` tells the two
// apart, and in the second case the error is left alone.
std::optional<std::int64_t> SQLiteStore::count(const NSEntityDescription& entity, NSError* error,
                                               const SQLCondition* condition, bool* refused) {
    std::string sql = "SELECT count(*) FROM " + quoteIdentifier(entity.name());
    if (condition) sql += " WHERE " + condition->text;
    auto* st = condition ? conditionStatement(sql, *condition, refused, error) : statement(sql, error);
    if (!st) return std::nullopt;
    StatementUse use(st);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
        if (error) *error = sqliteError(rc, "Cannot count " + entity.name() + " rows");
        return std::nullopt;
    }
    return sqlite3_column_int64(st, 0);
}

// Gives a number that callers can compare with an earlier one to learn whether the store may have
// changed. This connection's writes come from SQLite's change counter and those of others from the
// data version: 40 own changes and 2 outside commits give 42, and one more outside commit seen
// gives 43.
std::uint64_t SQLiteStore::writeGeneration() {
    // SQLite's data version changes with every commit of another connection; a version that cannot be
    // read counts as a change.
    std::optional<std::int64_t> version;
    if (auto* st = statement("PRAGMA data_version", nullptr)) {
        StatementUse use(st);
        if (sqlite3_step(st) == SQLITE_ROW) version = sqlite3_column_int64(st, 0);
    }
    // Two empty optionals compare equal, so without the first test repeated failed reads would
    // look like an unchanged store. Several outside commits between two calls count as one, which
    // is enough to make the sum differ.
    if (!version || version != dataVersion_) ++outsideCommits_;
    dataVersion_ = version;
    return static_cast<std::uint64_t>(sqlite3_total_changes64(db_)) + outsideCommits_;
}

// ---- writing

bool SQLiteStore::begin(NSError* error) { return exec("BEGIN IMMEDIATE", error); }

bool SQLiteStore::commit(NSError* error) { return exec("COMMIT", error); }

void SQLiteStore::rollback() {
    // SQLite ends the transaction by itself after some errors, such as a full disk; ROLLBACK would
    // then fail, so it is sent only while a transaction is open. A failure here is not reported,
    // which lets callers keep their first error.
    if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK", nullptr);
}

// Reads only the version column, for checking a row before it is written. True with an empty
// `version` means that the row does not exist; false means that the read failed.
bool SQLiteStore::rowVersion(const NSEntityDescription& entity, std::int64_t primaryKey,
                             std::optional<std::int64_t>& version, NSError* error) {
    version.reset();
    auto* st = statement("SELECT Z_OPT FROM " + quoteIdentifier(entity.name()) + " WHERE Z_PK = ?", error);
    if (!st) return false;
    StatementUse use(st);
    sqlite3_bind_int64(st, 1, primaryKey);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        version = sqlite3_column_int64(st, 0);
        return true;
    }
    if (rc == SQLITE_DONE) return true;
    if (error) *error = sqliteError(rc, "Cannot read a " + entity.name() + " row");
    return false;
}

// Reserves `count` consecutive keys and returns the first. Reading the maximum and storing the new
// one are two statements, so the caller should hold the transaction from begin, which keeps other
// connections from reserving the same range in between.
std::optional<std::int64_t> SQLiteStore::reserveKeys(const NSEntityDescription& entity, std::int64_t count,
                                                     NSError* error) {
    std::int64_t last = 0;
    {
        // Takes the larger of the recorded maximum and the highest key in the table. The record
        // keeps keys of deleted rows from being used again, and the table covers a missing or
        // lower record. With a record of 10, a highest key of 12 and a count of 3, it stores 15
        // and returns 13.
        auto* st = statement("SELECT max(coalesce((SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENTITY = ?), 0), "
                             "coalesce((SELECT max(Z_PK) FROM " + quoteIdentifier(entity.name()) + "), 0))",
                             error);
        if (!st) return std::nullopt;
        StatementUse use(st);
        sqlite3_bind_text(st, 1, entity.name().c_str(), -1, SQLITE_TRANSIENT);
        int rc = sqlite3_step(st);
        if (rc != SQLITE_ROW) {
            if (error) *error = sqliteError(rc, "Cannot reserve keys");
            return std::nullopt;
        }
        last = sqlite3_column_int64(st, 0);
    }
    auto* st = statement("INSERT OR REPLACE INTO Z_PRIMARYKEY (Z_ENTITY, Z_MAX) VALUES (?, ?)", error);
    if (!st) return std::nullopt;
    StatementUse use(st);
    sqlite3_bind_text(st, 1, entity.name().c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, last + count);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        if (error) *error = sqliteError(rc, "Cannot reserve keys");
        return std::nullopt;
    }
    return last + 1;
}

// Writes one slot in the format that Row::decodeSlot reads. The model's attribute type decides the
// form and not the kind of the value. It fails only when a transformable value does not become
// data; the caller must then give up the row.
bool SQLiteStore::bindSlot(sqlite3_stmt* st, int index, const NSEntityDescription& entity, std::size_t slot,
                           const PropertySlot& value, const KeyOf& keyOf, NSError* error) const {
    if (!entity.isAttributeSlot(slot)) {
        auto& r = static_cast<const NSRelationshipDescription&>(entity.propertyAtSlot(slot));
        if (!r.isToMany()) {
            // A key of zero from `keyOf` means the object has no row to point to; it is stored as
            // NULL, like an empty relationship.
            std::int64_t k = value.refs.empty() ? 0 : keyOf(value.refs.front());
            if (k > 0) sqlite3_bind_int64(st, index, k);
            else sqlite3_bind_null(st, index);
            return true;
        }
        std::vector<unsigned char> bytes;
        bytes.reserve(value.refs.size() * 8);
        for (auto& ref : value.refs) {
            auto k = static_cast<std::uint64_t>(keyOf(ref));
            if (k == 0) continue;
            // Lowest byte first, as decodeSlot expects: key 258 becomes 02 01 followed by six zero
            // bytes. The order of the references is kept, and those without a key are left out.
            for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<unsigned char>(k >> (8 * b)));
        }
        if (bytes.empty()) sqlite3_bind_null(st, index);
        else sqlite3_bind_blob(st, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return true;
    }
    auto& a = static_cast<const NSAttributeDescription&>(entity.propertyAtSlot(slot));
    const Value& v = value.value;
    if (v.isNull()) {
        sqlite3_bind_null(st, index);
        return true;
    }
    auto bindData = [&](const NSData& d) {
        // An empty container may have a null data pointer, which sqlite3_bind_blob would store as
        // NULL. A blob of length zero keeps empty data distinct from nil.
        if (d.empty()) sqlite3_bind_zeroblob(st, index, 0);
        else sqlite3_bind_blob(st, index, d.data(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
    };
    switch (a.attributeType()) {
        case NSAttributeType::Integer16:
        case NSAttributeType::Integer32:
        // A value that cannot be read as the attribute's type is stored as 0 here, and as 0.0 or
        // false in the numeric and boolean cases below.
        case NSAttributeType::Integer64: sqlite3_bind_int64(st, index, v.asInteger().value_or(0)); return true;
        case NSAttributeType::Double: sqlite3_bind_double(st, index, v.asDouble().value_or(0)); return true;
        case NSAttributeType::Boolean: sqlite3_bind_int(st, index, v.asBool().value_or(false) ? 1 : 0); return true;
        case NSAttributeType::Date:
            // A date is stored as seconds since the reference date; a plain number is taken to be
            // such seconds already.
            sqlite3_bind_double(st, index, v.isDate() ? v.datePtr()->timeIntervalSinceReferenceDate() : v.asDouble().value_or(0));
            return true;
        case NSAttributeType::String:
            if (auto* s = v.stringPtr()) sqlite3_bind_text(st, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            else sqlite3_bind_null(st, index);
            return true;
        case NSAttributeType::Binary:
            if (auto* d = v.dataPtr()) bindData(*d);
            else sqlite3_bind_null(st, index);
            return true;
        case NSAttributeType::Transformable: {
            auto transformer = NSValueTransformer::valueTransformerForName(a.valueTransformerName());
            Value data = transformer ? transformer->transformedValue(v) : Value();
            // A missing transformer and one that returns something other than data both end here,
            // and the error text says which it was. Reading is more lenient and gives null, but a
            // save must not replace a value with nothing.
            if (!data.isData()) {
                if (error)
                    *error = NSError(std::string(NSCocoaErrorDomain), NSPersistentStoreSaveError,
                                     transformer ? "The value of " + entity.name() + "." + a.name() + " could not be transformed"
                                                 : "No value transformer named " + a.valueTransformerName());
                return false;
            }
            bindData(*data.dataPtr());
            return true;
        }
    }
    return true;
}

bool SQLiteStore::insertRow(const NSEntityDescription& entity, std::int64_t primaryKey, const SlotVector& values,
                            const KeyOf& keyOf, NSError* error) {
    std::string cols = "Z_PK, Z_OPT";
    // A new row's version is the literal 1 and takes no parameter, so the key is parameter 1 and
    // slot i is parameter i + 2.
    std::string marks = "?, 1";
    for (std::size_t i = 0; i < entity.propertyCount(); ++i) {
        cols += ", " + quoteIdentifier(entity.propertyAtSlot(i).name());
        marks += ", ?";
    }
    auto* st = statement("INSERT INTO " + quoteIdentifier(entity.name()) + " (" + cols + ") VALUES (" + marks + ")", error);
    if (!st) return false;
    StatementUse use(st);
    sqlite3_bind_int64(st, 1, primaryKey);
    // If `values` is shorter than the property list, the remaining parameters stay unbound and are
    // stored as NULL.
    for (std::size_t i = 0; i < entity.propertyCount() && i < values.size(); ++i)
        if (!bindSlot(st, static_cast<int>(i) + 2, entity, i, values[i], keyOf, error)) return false;
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        if (error) *error = sqliteError(rc, "Cannot insert a " + entity.name() + " row");
        return false;
    }
    return true;
}

// Writes only the listed slots, along with the new version. `values` is indexed by slot and must
// reach the highest slot listed. The version is not compared here, so a caller that needs a
// conflict check does it first with rowVersion.
bool SQLiteStore::updateRow(const NSEntityDescription& entity, std::int64_t primaryKey, std::int64_t newVersion,
                            const std::vector<std::size_t>& slots, const SlotVector& values, const KeyOf& keyOf,
                            NSError* error) {
    std::string sql = "UPDATE " + quoteIdentifier(entity.name()) + " SET ";
    // Every property ends with a comma because Z_OPT always follows, so an empty slot list still
    // gives a valid statement that changes just the version.
    for (auto s : slots) sql += quoteIdentifier(entity.propertyAtSlot(s).name()) + " = ?, ";
    sql += "Z_OPT = ? WHERE Z_PK = ?";
    auto* st = statement(sql, error);
    if (!st) return false;
    StatementUse use(st);
    int index = 1;
    // Parameters follow the order of `slots`, the same order used for the text; slots 4 and 1 bind
    // as 1 and 2, then the version as 3 and the key as 4.
    for (auto s : slots)
        if (!bindSlot(st, index++, entity, s, values[s], keyOf, error)) return false;
    sqlite3_bind_int64(st, index++, newVersion);
    sqlite3_bind_int64(st, index, primaryKey);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        if (error) *error = sqliteError(rc, "Cannot update a " + entity.name() + " row");
        return false;
    }
    return true;
}

// Succeeds also when there is no row with that key, since SQLite reports the statement as done
// either way. The entity's key record is left alone, so reserveKeys does not hand out a recorded
// key again.
bool SQLiteStore::deleteRow(const NSEntityDescription& entity, std::int64_t primaryKey, NSError* error) {
    auto* st = statement("DELETE FROM " + quoteIdentifier(entity.name()) + " WHERE Z_PK = ?", error);
    if (!st) return false;
    StatementUse use(st);
    sqlite3_bind_int64(st, 1, primaryKey);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        if (error) *error = sqliteError(rc, "Cannot delete a " + entity.name() + " row");
        return false;
    }
    return true;
}
