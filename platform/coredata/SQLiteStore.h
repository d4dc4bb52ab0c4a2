#pragma once
// The SQLite file behind a store coordinator (not for application code).
//
// Layout: one table per entity, named after it, with Z_PK (the row's key), Z_OPT (the row's version,
// raised by every update) and one column per property: attributes as INTEGER, REAL (doubles and dates in
// seconds since 2001), TEXT or BLOB (binary data and transformable values); a to-one relationship as the
// destination's Z_PK; a to-many one as a BLOB of the destinations' keys (8 bytes each, little-endian, in
// order). Z_METADATA holds the model version, the schema description and the store's identifier;
// Z_PRIMARYKEY the last key given out per entity, so a deleted row's key is never used again.
// Every value goes to SQL as a bound parameter; only names from the model appear in statement text.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coredata/ManagedObjectState.h"
#include "coredata/PredicateSQL.h"
#include "foundation/NSError.h"

struct sqlite3;
struct sqlite3_stmt;
class NSEntityDescription;
class NSManagedObjectModel;

class SQLiteStore {
public:
    using IDResolver = std::function<NSManagedObjectIDPtr(const NSEntityDescription&, std::int64_t)>;
    using KeyOf = std::function<std::int64_t(const NSManagedObjectIDPtr&)>;

    // Opens or creates the file; migrates a file of another schema when `migrate` is set.
    static std::unique_ptr<SQLiteStore> open(const std::string& path, std::shared_ptr<const NSManagedObjectModel> model,
                                             bool migrate, IDResolver resolver, NSError* error);
    ~SQLiteStore();

    const std::string& identifier() const { return identifier_; }
    const std::string& path() const { return path_; }

    // One row as it is read, decoded on demand.
    class Row {
    public:
        std::int64_t primaryKey() const;
        std::int64_t version() const;
        PropertySlot slot(std::size_t index) const;
        void decodeSlot(std::size_t index, PropertySlot& out) const;
        void decodeAll(SlotVector& out) const;
        // Whether the row meets the scan's condition (every row does when there is none).
        bool matches() const;

    private:
        friend class SQLiteStore;
        Row(const SQLiteStore& store, const NSEntityDescription& entity, sqlite3_stmt* statement, int matchColumn = -1)
            : store_(store), entity_(entity), statement_(statement), matchColumn_(matchColumn) {}
        const SQLiteStore& store_;
        const NSEntityDescription& entity_;
        sqlite3_stmt* statement_;
        int matchColumn_;
    };

    // Every row of the entity in key order, each telling whether it meets the condition (only the rows that
    // meet it with `onlyMatching`); the visitor answers false to stop. With a condition SQLite cannot take
    // (too deep, too many values) nothing is visited and `refused` is set, with no error.
    bool scan(const NSEntityDescription& entity, const std::function<bool(const Row&)>& visit, NSError* error,
              const SQLCondition* condition = nullptr, bool onlyMatching = false, bool* refused = nullptr);
    // The row of that key (values and version filled when found); false on failure.
    bool loadRow(const NSEntityDescription& entity, std::int64_t primaryKey, SlotVector& values,
                 std::int64_t& version, bool& found, NSError* error);
    // The number of rows (meeting the condition when there is one); `refused` as for scan.
    std::optional<std::int64_t> count(const NSEntityDescription& entity, NSError* error,
                                      const SQLCondition* condition = nullptr, bool* refused = nullptr);

    // A number that moves whenever the file's rows may have changed: rows written through this connection,
    // or a commit of another connection since the last call.
    std::uint64_t writeGeneration();

    // Writing, inside one transaction.
    bool begin(NSError* error);
    bool commit(NSError* error);
    void rollback();
    // The row's version, or nothing when the row is missing; false on failure.
    bool rowVersion(const NSEntityDescription& entity, std::int64_t primaryKey, std::optional<std::int64_t>& version,
                    NSError* error);
    // Reserves `count` new keys for the entity; answers the first.
    std::optional<std::int64_t> reserveKeys(const NSEntityDescription& entity, std::int64_t count, NSError* error);
    bool insertRow(const NSEntityDescription& entity, std::int64_t primaryKey, const SlotVector& values,
                   const KeyOf& keyOf, NSError* error);
    bool updateRow(const NSEntityDescription& entity, std::int64_t primaryKey, std::int64_t newVersion,
                   const std::vector<std::size_t>& slots, const SlotVector& values, const KeyOf& keyOf, NSError* error);
    bool deleteRow(const NSEntityDescription& entity, std::int64_t primaryKey, NSError* error);

private:
    SQLiteStore() = default;
    bool prepareOpen(NSError* error);
    bool createSchema(NSError* error);
    bool migrateFrom(const std::string& storedSchema, NSError* error);
    bool exec(const std::string& sql, NSError* error);
    sqlite3_stmt* statement(const std::string& sql, NSError* error);
    // A statement with a condition's text in it, its values bound; null with `refused` set when SQLite
    // does not take it.
    sqlite3_stmt* conditionStatement(const std::string& sql, const SQLCondition& condition, bool* refused, NSError* error);
    NSError sqliteError(int rc, const std::string& what) const;
    bool bindSlot(sqlite3_stmt* st, int index, const NSEntityDescription& entity, std::size_t slot,
                  const PropertySlot& value, const KeyOf& keyOf, NSError* error) const;
    std::string selectColumns(const NSEntityDescription& entity) const;

    sqlite3* db_ = nullptr;
    std::string path_;
    std::string identifier_;
    std::shared_ptr<const NSManagedObjectModel> model_;
    IDResolver resolver_;
    std::map<std::string, sqlite3_stmt*> statements_;
    // Kept apart and bounded: their texts vary with the predicates asked.
    std::map<std::string, sqlite3_stmt*> conditionStatements_;
    std::optional<std::int64_t> dataVersion_;
    std::uint64_t outsideCommits_ = 0;
};

// SQL text for an identifier from the model: quoted, with quotes doubled.
std::string quoteIdentifier(const std::string& name);
