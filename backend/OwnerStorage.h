#pragma once
// What each owner (a device without a user, or a user's account) keeps stored: its cards and its uploaded
// photos, counted in the store itself. A table of totals is kept by triggers, so that every change of the
// cards and uploads, whichever call makes it (an upsert, a deletion, a sign-in that moves a device's cards to
// its user), is counted in its own transaction. The same triggers count what the devices without a user of one
// address keep together (the address a device registered from), and note when a photo stops being referred to
// by any card, so that one no card has referred to for a grace time can be removed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace backend {

class Database;

class OwnerStorage {
public:
    struct Usage {
        std::int64_t cards = 0;
        std::int64_t cardBytes = 0;    // its cards as the card list reply writes them
        std::int64_t uploadBytes = 0;  // its photos, each counted as at least kLeastUploadBytes
        std::int64_t total() const { return cardBytes + uploadBytes; }
    };
    // What an owner may keep: its cards (as many as the largest wallet, within what one card list reply
    // holds) and, with its photos, its quota.
    struct Room {
        std::int64_t cards = 0;
        std::int64_t cardBytes = 0;
        std::int64_t total = 0;
    };
    enum class Fit {
        Fits,
        PastTheList,   // the cards would be more than the application reads back in one list
        PastTheQuota,  // the owner's cards and photos would pass its quota
    };
    // What a photo counts at least: a file takes a block of the disk and a record, however small it is.
    static constexpr std::int64_t kLeastUploadBytes = 4096;

    // The upload a card's stored photo names ("{media}/uploads/<name>"), or "".
    static std::string uploadNamed(std::string_view photo);

    // Creates what the counting needs. A store from before it had any is counted once, in one transaction:
    // `measureCards` writes the size of every card whose size is not known (0), and the photos no card refers
    // to start their grace time at `now`.
    static void prepare(Database& db, double now, const std::function<void()>& measureCards);
    static Usage of(Database& db, const std::string& owner);
    // What the devices without a user that registered from the same address as `device` keep together (only
    // the bytes are counted).
    static Usage ofDevicesBeside(Database& db, std::int64_t device);
    // Whether a write that adds `bytes` to what an owner keeps, of which `cardBytes` and `cards` to its card
    // list, fits its room: the same arithmetic for every route that adds to what an owner keeps.
    static Fit fit(const Usage& usage, const Room& room, std::int64_t bytes, std::int64_t cardBytes,
                   std::int64_t cards);
    // Seconds from `now` until so many of the owner's photos that no card refers to, other than `kept`, have
    // gone their grace time that `bytes` are given back; none when they do not add up to that.
    static std::optional<double> untilFreed(Database& db, const std::string& owner, std::int64_t bytes,
                                            double graceSeconds, double now, const std::set<std::string>& kept = {});
    // The named photos that the store has no record of.
    static std::vector<std::string> missing(Database& db, const std::set<std::string>& names);
    // The owner's named photos that no card refers to start their grace time again at `now`.
    static void restartGrace(Database& db, const std::string& owner, const std::set<std::string>& names, double now);
    // Whether a photo has gone its grace time without a card that refers to it.
    static bool anyExpired(Database& db, double graceSeconds, double now);
    // Removes the records of at most `most` photos that no card has referred to for the grace time (their
    // bytes go back to their owners); answers their names, whose files are the caller's to remove.
    static std::vector<std::string> takeExpired(Database& db, double graceSeconds, double now, std::size_t most);
};

}  // namespace backend
