/*
 * Keeps running totals of stored cards and photos in an SQLite table and answers from them what an
 * owner may still add and which photos can go. All the counting is done by triggers, so the
 * functions here only read the totals, and prepare has to run before them to create the columns,
 * the table and the triggers. The column unreferenced_since ties the photo functions together:
 * NULL means the photo does not expire, and a value is the Unix time in seconds from which its
 * grace time runs. Callers pass `now` on that same scale.
 */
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
// The devices-of-an-address total that an owner's bytes also count in: only a device's (without a user), by
// the address it registered from.
#define ZD_ADDRESS_OF(owner)                                                                                        \
    "(SELECT 'a:' || address FROM devices WHERE substr(" owner ", 1, 2) = 'd:' "                                   \
    "AND id = CAST(substr(" owner ", 3) AS INTEGER))"
// An owner's card added, or taken away.
#define ZD_CARD_COUNTED                                                                                             \
    "INSERT INTO storage(owner, cards, card_bytes) VALUES(NEW.owner, 1, NEW.size) "                               \
    "ON CONFLICT(owner) DO UPDATE SET cards = cards + 1, card_bytes = card_bytes + excluded.card_bytes;"           \
    "INSERT INTO storage(owner, card_bytes) SELECT owner, NEW.size FROM (SELECT " ZD_ADDRESS_OF("NEW.owner")       \
    " AS owner) WHERE owner IS NOT NULL "                                                                         \
    "ON CONFLICT(owner) DO UPDATE SET card_bytes = card_bytes + excluded.card_bytes;"
// Undoes ZD_CARD_COUNTED for the old row. Deleting a 300-byte card of 'd:5' takes 300 from the
// 'd:5' row and 300 from the row of its address. For a user's card the address lookup gives NULL,
// and a comparison with NULL matches no row, so only the first update acts. The address is looked
// up when the trigger runs, so the device's row must still be there.
#define ZD_CARD_UNCOUNTED                                                                                           \
    "UPDATE storage SET cards = cards - 1, card_bytes = card_bytes - OLD.size WHERE owner = OLD.owner;"            \
    "UPDATE storage SET card_bytes = card_bytes - OLD.size WHERE owner = " ZD_ADDRESS_OF("OLD.owner") ";"
// An owner's upload added, or taken away.
#define ZD_UPLOAD_COUNTED                                                                                           \
    "INSERT INTO storage(owner, upload_bytes) VALUES(NEW.owner, max(NEW.size, 4096)) "                            \
    "ON CONFLICT(owner) DO UPDATE SET upload_bytes = upload_bytes + excluded.upload_bytes;"                        \
    "INSERT INTO storage(owner, upload_bytes) SELECT owner, max(NEW.size, 4096) FROM (SELECT "                    \
    ZD_ADDRESS_OF("NEW.owner") " AS owner) WHERE owner IS NOT NULL "                                              \
    "ON CONFLICT(owner) DO UPDATE SET upload_bytes = upload_bytes + excluded.upload_bytes;"
// Has to use the same minimum as the counting above: a 100-byte photo was added as 4096, so 4096
// must come off again or the total would drift.
#define ZD_UPLOAD_UNCOUNTED                                                                                         \
    "UPDATE storage SET upload_bytes = upload_bytes - max(OLD.size, 4096) WHERE owner = OLD.owner;"                \
    "UPDATE storage SET upload_bytes = upload_bytes - max(OLD.size, 4096) WHERE owner = "                         \
    ZD_ADDRESS_OF("OLD.owner") ";"

// Made anew at every start, so that a store of an earlier version counts as this one does.
constexpr const char* kTriggerNames[] = {"card_added",     "card_removed",   "card_recounted", "card_photos_changed",
                                         "upload_added",   "upload_removed", "upload_moved"};
// The old row is uncounted before the new one is counted, so a card going from 100 to 300 bytes
// nets 200, and one moved from a device to a user leaves the device's and the address's totals and
// enters the user's. IS NOT compares NULLs as values. These are AFTER triggers, so the search for
// remaining references sees the changed cards: a photo moved from a card's face to its back is
// still found and is not marked as unreferenced.
constexpr const char* kTriggers =
    "CREATE TRIGGER card_added AFTER INSERT ON cards BEGIN " ZD_CARD_COUNTED ZD_REFERRED_TO " END;"
    "CREATE TRIGGER card_removed AFTER DELETE ON cards BEGIN " ZD_CARD_UNCOUNTED ZD_NO_LONGER_REFERRED_TO " END;"
    "CREATE TRIGGER card_recounted AFTER UPDATE OF owner, size ON cards "
    "WHEN OLD.owner IS NOT NEW.owner OR OLD.size IS NOT NEW.size BEGIN " ZD_CARD_UNCOUNTED ZD_CARD_COUNTED " END;"
    "CREATE TRIGGER card_photos_changed AFTER UPDATE OF face_photo, back_photo ON cards "
    "WHEN OLD.face_photo IS NOT NEW.face_photo OR OLD.back_photo IS NOT NEW.back_photo BEGIN "
    ZD_NO_LONGER_REFERRED_TO ZD_REFERRED_TO " END;"
    "CREATE TRIGGER upload_added AFTER INSERT ON uploads BEGIN " ZD_UPLOAD_COUNTED " END;"
    "CREATE TRIGGER upload_removed AFTER DELETE ON uploads BEGIN " ZD_UPLOAD_UNCOUNTED " END;"
    "CREATE TRIGGER upload_moved AFTER UPDATE OF owner ON uploads BEGIN " ZD_UPLOAD_UNCOUNTED ZD_UPLOAD_COUNTED
    " END;";

#undef ZD_UPLOAD_NAMED_BY
#undef ZD_NO_LONGER_REFERRED_TO
#undef ZD_REFERRED_TO
#undef ZD_CARD_COUNTED
#undef ZD_CARD_UNCOUNTED
#undef ZD_UPLOAD_COUNTED
#undef ZD_UPLOAD_UNCOUNTED
#undef ZD_ADDRESS_OF

// The SQL texts spell the number out, here and also in prepare and untilFreed, so a new minimum
// has to be changed in each of them. Totals already stored would still hold the old one.
static_assert(OwnerStorage::kLeastUploadBytes == 4096, "the triggers count a photo as at least 4096 bytes");

}  // namespace

// The order matters: the indexes name added columns, the first count needs the card sizes, and the
// triggers come last. Later starts skip the count and only renew the triggers.
void OwnerStorage::prepare(Database& db, double now, const std::function<void()>& measureCards) {
    // Cards already stored get size 0, which is what marks them as not yet measured for
    // measureCards.
    if (!hasColumn(db, "PRAGMA table_info(cards)", "size"))
        db.exec("ALTER TABLE cards ADD COLUMN size INTEGER NOT NULL DEFAULT 0");
    if (!hasColumn(db, "PRAGMA table_info(uploads)", "unreferenced_since"))
        db.exec("ALTER TABLE uploads ADD COLUMN unreferenced_since REAL");
    // The address a device registered from; the devices registered before it was kept count at none.
    if (!hasColumn(db, "PRAGMA table_info(devices)", "address")) db.exec("ALTER TABLE devices ADD COLUMN address TEXT");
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

    // This key is written in the same transaction as the first totals, so the mark and the totals
    // are stored together or not at all.
    auto counted = db.query("SELECT 1 FROM meta WHERE key = 'storageCounted'");
    const bool done = counted.step();
    if (!done) {
        // Before the triggers exist, so that nothing is counted twice.
        Transaction transaction(db);
        // Must come before the sums below, which read cards.size; unmeasured cards would count as
        // 0 bytes.
        measureCards();
        // Photos of 100 and 10000 bytes give 4096 + 10000 = 14096. An owner with cards already has
        // a row from the first insert, so the second one sets only its upload_bytes; an owner with
        // photos alone gets a new row with no cards.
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
    // Dropping and creating in one transaction means that no other connection can write while the
    // triggers are gone, which would leave a change uncounted.
    Transaction transaction(db);
    // A trigger added to kTriggers needs its name in this list too, or creating it again at the
    // next start fails because it already exists.
    for (const char* name : kTriggerNames) db.exec(("DROP TRIGGER IF EXISTS " + std::string(name)).c_str());
    db.exec(kTriggers);
    transaction.commit();
}

// Searching backwards from position 0 tests only the start of the text. "{media}/uploads/a.jpg"
// gives "a.jpg", the same name the triggers cut out with substr from character 17.
std::string OwnerStorage::uploadNamed(std::string_view photo) {
    constexpr std::string_view kUploads = "{media}/uploads/";
    return photo.rfind(kUploads, 0) == 0 ? std::string(photo.substr(kUploads.size())) : std::string();
}

OwnerStorage::Usage OwnerStorage::of(Database& db, const std::string& owner) {
    auto q = db.query("SELECT cards, card_bytes, upload_bytes FROM storage WHERE owner = ?");
    q.bind(1, owner);
    // An owner that has never stored anything has no row and counts as all zeros.
    if (!q.step()) return {};
    return Usage{q.integer(0), q.integer(1), q.integer(2)};
}

// A device without an address, or an unknown one, makes the key NULL, which matches no row, so the
// result is all zeros.
OwnerStorage::Usage OwnerStorage::ofDevicesBeside(Database& db, std::int64_t device) {
    auto q = db.query("SELECT cards, card_bytes, upload_bytes FROM storage WHERE owner = "
                      "(SELECT 'a:' || address FROM devices WHERE id = ?)");
    q.bind(1, device);
    if (!q.step()) return {};
    return Usage{0, q.integer(1), q.integer(2)};
}

// The last three arguments are changes, and `bytes` already includes `cardBytes`. With room for
// 100 cards and 100 kept, adding 1 is past the list, while a change of 0 or -1 passes. The list is
// tested first, so a write past both limits answers PastTheList.
OwnerStorage::Fit OwnerStorage::fit(const Usage& usage, const Room& room, std::int64_t bytes, std::int64_t cardBytes,
                                    std::int64_t cards) {
    // What the application cannot read back in one reply, or keep, is never stored; a write that takes nothing
    // away from the list passes, whatever a store written earlier holds.
    if ((cards > 0 && usage.cards + cards > room.cards) || (cardBytes > 0 && usage.cardBytes + cardBytes > room.cardBytes))
        return Fit::PastTheList;
    // Reaching the limit exactly is allowed: with a total of 100 and 90 kept, 10 more fit and 11
    // do not.
    if (bytes > 0 && usage.total() + bytes > room.total) return Fit::PastTheQuota;
    return Fit::Fits;
}

// Adds up the photos from the longest unreferenced on; the one that brings the sum to `bytes` sets
// the wait. With a grace of 3600, `now` 10000 and 5000 bytes wanted, photos of 4096 bytes since
// 7000 and 10000 bytes since 9000 reach 14096 at the second, so the answer is 9000 + 3600 - 10000
// = 2600.
std::optional<double> OwnerStorage::untilFreed(Database& db, const std::string& owner, std::int64_t bytes,
                                               double graceSeconds, double now, const std::set<std::string>& kept) {
    auto q = db.query("SELECT unreferenced_since, max(size, 4096), name FROM uploads WHERE owner = ? AND "
                      "unreferenced_since IS NOT NULL ORDER BY unreferenced_since");
    q.bind(1, owner);
    std::int64_t freed = 0;
    while (q.step()) {
        if (!kept.empty() && kept.count(q.text(2))) continue;
        freed += q.integer(1);
        // A photo past its grace time whose record is not yet removed would give a negative wait,
        // hence the floor of 0.
        if (freed >= bytes) return std::max(0.0, q.real(0) + graceSeconds - now);
    }
    return std::nullopt;
}

std::vector<std::string> OwnerStorage::missing(Database& db, const std::set<std::string>& names) {
    std::vector<std::string> gone;
    for (const auto& name : names)
        if (!db.query("SELECT 1 FROM uploads WHERE name = ?").bind(1, name).step()) gone.push_back(name);
    return gone;
}

// The NULL test matters: a photo that a card refers to must stay NULL, since a time written there
// would let takeExpired remove it while in use. The owner test leaves other owners' photos as they
// are.
void OwnerStorage::restartGrace(Database& db, const std::string& owner, const std::set<std::string>& names,
                                double now) {
    for (const auto& name : names)
        db.query("UPDATE uploads SET unreferenced_since = ? WHERE name = ? AND owner = ? AND "
                 "unreferenced_since IS NOT NULL")
            .bind(1, now)
            .bind(2, name)
            .bind(3, owner)
            .run();
}

// Uses the same condition as takeExpired, so true means that it would find something. With a grace
// of 3600 and `now` 10000, photos unreferenced since 6400 or earlier have expired.
bool OwnerStorage::anyExpired(Database& db, double graceSeconds, double now) {
    auto q = db.query("SELECT 1 FROM uploads WHERE unreferenced_since IS NOT NULL AND unreferenced_since <= ? LIMIT 1");
    return q.bind(1, now - graceSeconds).step();
}

// Takes the longest unreferenced first, so repeated calls with a small `most` work through a
// backlog in order.
std::vector<std::string> OwnerStorage::takeExpired(Database& db, double graceSeconds, double now, std::size_t most) {
    std::vector<std::string> names;
    {
        // The inner block ends this query before the deletions change the table it reads.
        auto q = db.query("SELECT name FROM uploads WHERE unreferenced_since IS NOT NULL AND unreferenced_since <= ? "
                          "ORDER BY unreferenced_since LIMIT ?");
        q.bind(1, now - graceSeconds).bind(2, static_cast<std::int64_t>(most));
        while (q.step()) names.push_back(q.text(0));
    }
    // The upload_removed trigger lowers the owner's and the address's totals on each deletion, so
    // they must not be adjusted here as well.
    for (const auto& name : names) db.query("DELETE FROM uploads WHERE name = ?").bind(1, name).run();
    return names;
}

}  // namespace backend
