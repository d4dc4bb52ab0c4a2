#include "OwnerStorage.h"

#include <algorithm>

#include "Database.h"

namespace backend {

namespace {

bool hasColumn(Database& db, const char* tableInfo, const std::string& column) {
    auto q = db.query(tableInfo);
    while (q.step())
        if (q.text(1) == column) return true;
    return false;
}

// A card's photos name an upload as "{media}/uploads/<name>" (16 characters before the name); the triggers
// below take the name out of such a value, and find nothing in any other.
#define ZD_UPLOAD_NAMED_BY(photo) \
    "CASE WHEN substr(" photo ", 1, 16) = '{media}/uploads/' THEN substr(" photo ", 17) END"
// The uploads that a card's old photos named, once no card refers to them.
#define ZD_NO_LONGER_REFERRED_TO                                                                                    \
    "UPDATE uploads SET unreferenced_since = (julianday('now') - 2440587.5) * 86400.0 "                           \
    "WHERE unreferenced_since IS NULL "                                                                           \
    "AND name IN (" ZD_UPLOAD_NAMED_BY("OLD.face_photo") ", " ZD_UPLOAD_NAMED_BY("OLD.back_photo") ") "          \
    "AND NOT EXISTS (SELECT 1 FROM cards WHERE face_photo = '{media}/uploads/' || uploads.name) "                 \
    "AND NOT EXISTS (SELECT 1 FROM cards WHERE back_photo = '{media}/uploads/' || uploads.name);"
// The uploads that a card's new photos name.
#define ZD_REFERRED_TO                                                                                              \
    "UPDATE uploads SET unreferenced_since = NULL "                                                               \
    "WHERE unreferenced_since IS NOT NULL "                                                                       \
    "AND name IN (" ZD_UPLOAD_NAMED_BY("NEW.face_photo") ", " ZD_UPLOAD_NAMED_BY("NEW.back_photo") ");"
// An owner's card added, or taken away.
#define ZD_CARD_COUNTED                                                                                             \
    "INSERT INTO storage(owner, cards, card_bytes) VALUES(NEW.owner, 1, NEW.size) "                               \
    "ON CONFLICT(owner) DO UPDATE SET cards = cards + 1, card_bytes = card_bytes + excluded.card_bytes;"
#define ZD_CARD_UNCOUNTED \
    "UPDATE storage SET cards = cards - 1, card_bytes = card_bytes - OLD.size WHERE owner = OLD.owner;"
// An owner's upload added, or taken away.
#define ZD_UPLOAD_COUNTED                                                                                           \
    "INSERT INTO storage(owner, upload_bytes) VALUES(NEW.owner, max(NEW.size, 4096)) "                            \
    "ON CONFLICT(owner) DO UPDATE SET upload_bytes = upload_bytes + excluded.upload_bytes;"
#define ZD_UPLOAD_UNCOUNTED \
    "UPDATE storage SET upload_bytes = upload_bytes - max(OLD.size, 4096) WHERE owner = OLD.owner;"

constexpr const char* kTriggers =
    "CREATE TRIGGER IF NOT EXISTS card_added AFTER INSERT ON cards BEGIN " ZD_CARD_COUNTED ZD_REFERRED_TO " END;"
    "CREATE TRIGGER IF NOT EXISTS card_removed AFTER DELETE ON cards BEGIN " ZD_CARD_UNCOUNTED
    ZD_NO_LONGER_REFERRED_TO " END;"
    "CREATE TRIGGER IF NOT EXISTS card_recounted AFTER UPDATE OF owner, size ON cards "
    "WHEN OLD.owner IS NOT NEW.owner OR OLD.size IS NOT NEW.size BEGIN " ZD_CARD_UNCOUNTED
    ZD_CARD_COUNTED " END;"
    "CREATE TRIGGER IF NOT EXISTS card_photos_changed AFTER UPDATE OF face_photo, back_photo ON cards "
    "WHEN OLD.face_photo IS NOT NEW.face_photo OR OLD.back_photo IS NOT NEW.back_photo BEGIN "
    ZD_NO_LONGER_REFERRED_TO ZD_REFERRED_TO " END;"
    "CREATE TRIGGER IF NOT EXISTS upload_added AFTER INSERT ON uploads BEGIN " ZD_UPLOAD_COUNTED " END;"
    "CREATE TRIGGER IF NOT EXISTS upload_removed AFTER DELETE ON uploads BEGIN " ZD_UPLOAD_UNCOUNTED " END;"
    "CREATE TRIGGER IF NOT EXISTS upload_moved AFTER UPDATE OF owner ON uploads BEGIN " ZD_UPLOAD_UNCOUNTED
    ZD_UPLOAD_COUNTED " END;";

#undef ZD_UPLOAD_NAMED_BY
#undef ZD_NO_LONGER_REFERRED_TO
#undef ZD_REFERRED_TO
#undef ZD_CARD_COUNTED
#undef ZD_CARD_UNCOUNTED
#undef ZD_UPLOAD_COUNTED
#undef ZD_UPLOAD_UNCOUNTED

static_assert(OwnerStorage::kLeastUploadBytes == 4096, "the triggers count a photo as at least 4096 bytes");

}  // namespace

void OwnerStorage::prepare(Database& db, double now, const std::function<void()>& measureCards) {
    if (!hasColumn(db, "PRAGMA table_info(cards)", "size"))
        db.exec("ALTER TABLE cards ADD COLUMN size INTEGER NOT NULL DEFAULT 0");
    if (!hasColumn(db, "PRAGMA table_info(uploads)", "unreferenced_since"))
        db.exec("ALTER TABLE uploads ADD COLUMN unreferenced_since REAL");
    db.exec(R"SQL(
        CREATE TABLE IF NOT EXISTS storage(
            owner TEXT PRIMARY KEY, cards INTEGER NOT NULL DEFAULT 0, card_bytes INTEGER NOT NULL DEFAULT 0,
            upload_bytes INTEGER NOT NULL DEFAULT 0);
        CREATE INDEX IF NOT EXISTS cards_face_photo ON cards(face_photo);
        CREATE INDEX IF NOT EXISTS cards_back_photo ON cards(back_photo);
        CREATE INDEX IF NOT EXISTS uploads_owner ON uploads(owner, unreferenced_since);
        CREATE INDEX IF NOT EXISTS uploads_unreferenced ON uploads(unreferenced_since)
            WHERE unreferenced_since IS NOT NULL;
    )SQL");

    auto counted = db.query("SELECT 1 FROM meta WHERE key = 'storageCounted'");
    const bool done = counted.step();
    if (!done) {
        // Before the triggers exist, so that nothing is counted twice.
        Transaction transaction(db);
        measureCards();
        db.exec(R"SQL(
            DELETE FROM storage;
            INSERT INTO storage(owner, cards, card_bytes) SELECT owner, count(*), sum(size) FROM cards GROUP BY owner;
            INSERT INTO storage(owner, upload_bytes) SELECT owner, sum(max(size, 4096)) FROM uploads WHERE true
                GROUP BY owner ON CONFLICT(owner) DO UPDATE SET upload_bytes = excluded.upload_bytes;
        )SQL");
        db.query("UPDATE uploads SET unreferenced_since = ? WHERE "
                 "NOT EXISTS (SELECT 1 FROM cards WHERE face_photo = '{media}/uploads/' || uploads.name) AND "
                 "NOT EXISTS (SELECT 1 FROM cards WHERE back_photo = '{media}/uploads/' || uploads.name)")
            .bind(1, now)
            .run();
        db.exec("INSERT INTO meta(key, value) VALUES('storageCounted', '1')");
        transaction.commit();
    }
    db.exec(kTriggers);
}

OwnerStorage::Usage OwnerStorage::of(Database& db, const std::string& owner) {
    auto q = db.query("SELECT cards, card_bytes, upload_bytes FROM storage WHERE owner = ?");
    q.bind(1, owner);
    if (!q.step()) return {};
    return Usage{q.integer(0), q.integer(1), q.integer(2)};
}

std::optional<double> OwnerStorage::untilFreed(Database& db, const std::string& owner, std::int64_t bytes,
                                               double graceSeconds, double now) {
    auto q = db.query("SELECT unreferenced_since, max(size, 4096) FROM uploads WHERE owner = ? AND "
                      "unreferenced_since IS NOT NULL ORDER BY unreferenced_since");
    q.bind(1, owner);
    std::int64_t freed = 0;
    while (q.step()) {
        freed += q.integer(1);
        if (freed >= bytes) return std::max(0.0, q.real(0) + graceSeconds - now);
    }
    return std::nullopt;
}

bool OwnerStorage::anyExpired(Database& db, double graceSeconds, double now) {
    auto q = db.query("SELECT 1 FROM uploads WHERE unreferenced_since IS NOT NULL AND unreferenced_since <= ? LIMIT 1");
    return q.bind(1, now - graceSeconds).step();
}

std::vector<std::string> OwnerStorage::takeExpired(Database& db, double graceSeconds, double now, std::size_t most) {
    std::vector<std::string> names;
    {
        auto q = db.query("SELECT name FROM uploads WHERE unreferenced_since IS NOT NULL AND unreferenced_since <= ? "
                          "ORDER BY unreferenced_since LIMIT ?");
        q.bind(1, now - graceSeconds).bind(2, static_cast<std::int64_t>(most));
        while (q.step()) names.push_back(q.text(0));
    }
    for (const auto& name : names) db.query("DELETE FROM uploads WHERE name = ?").bind(1, name).run();
    return names;
}

}  // namespace backend
