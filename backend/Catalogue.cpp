/*
 * Checks, stores and looks up the catalogue documents. A document reaches documents_ only through
 * checked, which throws at the first rule it breaks, and load, reseed and replace all take that
 * path. Offers are checked against the categories already in documents_, so categories have to be
 * taken before offers. offerIndex_ holds array positions inside the offers document, so index has
 * to run after each change to documents_. Texts keep their media placeholder in memory and in the
 * database; expandMedia is meant for copies that go into a reply.
 */
#include "Catalogue.h"

#include <cmath>
#include <cctype>
#include <set>

#include "Support.h"

namespace backend {

using nlohmann::json;

namespace {

// Being noreturn, it lets callers use a value straight after the check that rejects it, without an
// else branch.
[[noreturn]] void invalid(const std::string& where, const std::string& what) {
    throw unprocessable(where + ": " + what);
}

// The result refers into object, so it is valid only while object lives and the member is not
// erased.
const json& member(const json& object, const char* name, const std::string& where) {
    auto it = object.find(name);
    if (it == object.end()) invalid(where, std::string("missing \"") + name + "\"");
    return *it;
}

std::string requiredText(const json& object, const char* name, const std::string& where) {
    const json& value = member(object, name, where);
    // The type is tested first because get_ref throws the library's own type error on a value that
    // is not a string, which would bypass invalid.
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        invalid(where, std::string("\"") + name + "\" must be a non-empty text");
    return value.get<std::string>();
}

// Absence is fine, but a member that is present has to be a string: an explicit null is rejected,
// and an empty string passes.
void optionalText(const json& object, const char* name, const std::string& where) {
    auto it = object.find(name);
    if (it != object.end() && !it->is_string()) invalid(where, std::string("\"") + name + "\" must be a text");
}

// An empty list passes even when required is true; only a missing member, a non-list or a
// non-string element is rejected.
void textArray(const json& object, const char* name, const std::string& where, bool required) {
    auto it = object.find(name);
    if (it == object.end()) {
        if (required) invalid(where, std::string("missing \"") + name + "\"");
        return;
    }
    if (!it->is_array()) invalid(where, std::string("\"") + name + "\" must be a list of texts");
    for (const auto& item : *it)
        if (!item.is_string()) invalid(where, std::string("\"") + name + "\" must be a list of texts");
}

// Checks the shape shared by the list kinds, so the loops in checked can look up members of each
// element without testing its type again. The result refers into document.
const json& list(const json& document, const char* name, const std::string& kind) {
    if (!document.is_object()) invalid(kind, "the document must be a JSON object");
    const json& items = member(document, name, kind);
    if (!items.is_array()) invalid(kind, std::string("\"") + name + "\" must be a list");
    for (const auto& item : items)
        if (!item.is_object()) invalid(kind, std::string("every element of \"") + name + "\" must be an object");
    return items;
}

// Accepts "#" with six or eight hex digits: "#1E88E5" has 7 characters and passes, "#FFF" has 4
// and fails.
bool isColour(const std::string& text) {
    if (text.size() != 7 && text.size() != 9) return false;
    if (text[0] != '#') return false;
    // The cast matters because isxdigit is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    for (std::size_t i = 1; i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// rfind with position 0 can match only at the very start, so it works as a prefix test. The media
// placeholder counts as an address because expandMedia turns it into one for the reply.
bool isWebAddress(const std::string& text) {
    return text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0 ||
           text.rfind(std::string(Catalogue::mediaPlaceholder) + "/", 0) == 0;
}

void checkAddress(const json& object, const char* name, const std::string& where) {
    auto it = object.find(name);
    if (it == object.end()) return;
    if (!it->is_string() || !isWebAddress(it->get<std::string>()))
        invalid(where, std::string("\"") + name + "\" must be an http(s) address");
}

}  // namespace

// The order is a rule, not a matter of taste: categories stands before offers because load and
// reseed check the kinds in this order and offers look their categories up.
const std::vector<std::string>& Catalogue::kinds() {
    static const std::vector<std::string> all{"cities", "brands", "categories", "offers", "links"};
    return all;
}

// Takes the document by value because offers are rewritten on the way: relative times become
// absolute ones. The result, not the argument, is what callers have to keep. It changes no member
// of the catalogue, so a throw leaves the catalogue as it was.
json Catalogue::checked(const std::string& kind, json document, double now) const {
    if (kind == "cities") {
        std::set<std::string> seen;
        for (const auto& city : list(document, "cities", kind)) {
            std::string nick = requiredText(city, "uniqIdent", "cities");
            if (nick.find('/') != std::string::npos) invalid("cities", "a city code must not contain \"/\"");
            requiredText(city, "name", "cities/" + nick);
            // insert reports false in second when the code is already in the set, which is how a
            // duplicate shows.
            if (!seen.insert(nick).second) invalid("cities", "city code \"" + nick + "\" appears twice");
        }
    } else if (kind == "brands") {
        std::set<std::string> seen;
        for (const auto& brand : list(document, "brands", kind)) {
            std::string id = requiredText(brand, "id", "brands");
            std::string where = "brands/" + id;
            const json& name = member(brand, "shopName", where);
            if (!name.is_object() || name.empty()) invalid(where, "\"shopName\" must be an object of texts");
            for (const auto& [language, text] : name.items())
                if (!text.is_string() || text.get_ref<const std::string&>().empty())
                    invalid(where, "\"shopName\" must be an object of texts");
            for (const char* key : {"brandType", "binRegExp"}) optionalText(brand, key, where);
            checkAddress(brand, "listLogo", where);
            // contains has to come first: brand is const, and operator[] on a const object
            // requires the key to exist.
            if (brand.contains("cardBgColor") &&
                (!brand["cardBgColor"].is_string() || !isColour(brand["cardBgColor"].get<std::string>())))
                invalid(where, "\"cardBgColor\" must be a colour such as #1E88E5");
            if (brand.contains("supported") && !brand["supported"].is_boolean())
                invalid(where, "\"supported\" must be true or false");
            textArray(brand, "keywords", where, false);
            textArray(brand, "regions", where, false);
            if (!seen.insert(id).second) invalid("brands", "brand \"" + id + "\" appears twice");
        }
    } else if (kind == "categories") {
        std::set<std::string> seen;
        for (const auto& category : list(document, "categories", kind)) {
            std::string hash = requiredText(category, "hash", "categories");
            std::string where = "categories/" + hash;
            requiredText(category, "name", where);
            if (category.contains("cellColor") &&
                (!category["cellColor"].is_string() || !isColour(category["cellColor"].get<std::string>())))
                invalid(where, "\"cellColor\" must be a colour such as #FFB300");
            checkAddress(category, "logoImage", where);
            // offerCategories writes this member into each reply, so a stored value would be
            // overwritten anyway.
            if (category.contains("itemsCount")) invalid(where, "\"itemsCount\" is counted by the server");
            if (!seen.insert(hash).second) invalid("categories", "category \"" + hash + "\" appears twice");
        }
    } else if (kind == "offers") {
        std::set<std::string> seen;
        // Called for its checks alone. The loop below needs elements it can change, and list
        // returns a const reference.
        list(document, "specialOffers", kind);
        for (auto& offer : document["specialOffers"]) {
            std::string hash = requiredText(offer, "hash", "offers");
            std::string where = "offers/" + hash;
            std::string type = requiredText(offer, "type", where);
            if (type != "card" && type != "special" && type != "online")
                invalid(where, "\"type\" must be card, special or online");
            textArray(offer, "categories", where, true);
            // Looks in documents_, not in the document being checked, so an offer can name only
            // categories that were taken earlier.
            for (const auto& category : offer["categories"])
                if (!hasCategory(category.get<std::string>()))
                    invalid(where, "unknown category \"" + category.get<std::string>() + "\"");
            // Seed files give times relative to the moment they are loaded, so a new database is always current.
            if (offer.contains("createdDaysAgo") || offer.contains("expiresInDays")) {
                // Either relative member makes both required. The two references stay valid while
                // createdAt and expireAt are added, since the library's default object is a
                // std::map; the members are erased only after their last use.
                const json& ago = member(offer, "createdDaysAgo", where);
                const json& left = member(offer, "expiresInDays", where);
                if (!ago.is_number() || !left.is_number()) invalid(where, "relative days must be numbers");
                // With now at 1000000, createdDaysAgo 1.5 gives 1000000 - 129600 = 870400, and
                // expiresInDays 2 gives 1172800. Any absolute times already in the offer are
                // overwritten.
                offer["createdAt"] = std::floor(now - ago.get<double>() * 86400.0);
                offer["expireAt"] = std::floor(now + left.get<double>() * 86400.0);
                // Only absolute times are kept, so a document read back from the database is not
                // shifted again by a later now.
                offer.erase("createdDaysAgo");
                offer.erase("expiresInDays");
            }
            for (const char* key : {"createdAt", "expireAt"}) {
                const json& value = member(offer, key, where);
                // A huge number of relative days can overflow to infinity in the sum above. It has
                // to be stopped here, because dump writes a number that is not finite as null.
                if (!value.is_number() || !std::isfinite(value.get<double>()))
                    invalid(where, std::string("\"") + key + "\" must be a number of seconds since 1970");
            }
            // Equal times pass; such an offer is live for that single instant.
            if (offer["expireAt"].get<double>() < offer["createdAt"].get<double>())
                invalid(where, "\"expireAt\" lies before \"createdAt\"");
            for (const char* key : {"shopName", "title", "conditions", "description"}) optionalText(offer, key, where);
            for (const char* key : {"logoImage", "listImage", "shareLink", "deepLink"}) checkAddress(offer, key, where);
            for (const char* part : {"card", "special", "online"}) {
                // For type "card" this demands that card is present and that special and online
                // are absent. It also guarantees that offer[type] below finds an existing member
                // instead of inserting a null one.
                if (offer.contains(part) != (type == part))
                    invalid(where, std::string("an offer of type ") + type + " carries exactly its own part");
            }
            const json& part = offer[type];
            if (!part.is_object()) invalid(where, "\"" + type + "\" must be an object");
            if (type == "card") {
                textArray(part, "kelvoOffers", where + "/card", false);
                textArray(part, "brands", where + "/card", false);
                checkAddress(part, "bannerImage", where + "/card");
                checkAddress(part, "contentImage", where + "/card");
                // specialOffers fills this member from the cards of the user who asks.
                if (part.contains("cards")) invalid(where, "\"cards\" of a card offer is made per user by the server");
            } else if (type == "special") {
                checkAddress(part, "bannerImage", where + "/special");
                checkAddress(part, "contentImage", where + "/special");
                checkAddress(part, "deeplink", where + "/special");
            } else {
                checkAddress(part, "deeplink", where + "/online");
            }
            if (offer.contains("liked")) invalid(where, "\"liked\" is kept per user by the server");
            if (!seen.insert(hash).second) invalid("offers", "offer \"" + hash + "\" appears twice");
        }
    } else if (kind == "links") {
        if (!document.is_object()) invalid(kind, "the document must be a JSON object");
        std::string url = requiredText(document, "preOrderUrl", "links");
        // Stricter than checkAddress: neither http nor the media placeholder passes. preOrderLink
        // sends this text without expandMedia, so a placeholder would never be completed.
        if (url.rfind("https://", 0) != 0) invalid("links", "\"preOrderUrl\" must be an https address");
    } else {
        throw notFound("unknown catalogue kind \"" + kind + "\"");
    }
    return document;
}

// Keeps one row per kind: a second store of the same kind overwrites its document. The upsert
// relies on kind being unique in the table.
void Catalogue::store(Database& db, const std::string& kind, const json& document) {
    db.query("INSERT INTO catalogue(kind, document) VALUES(?, ?) "
             "ON CONFLICT(kind) DO UPDATE SET document = excluded.document")
        .bind(1, kind)
        .bind(2, document.dump())
        .run();
}

// Only an entirely empty table is seeded. A table that holds some kinds but lacks one makes it
// throw, so existing data is not overwritten by seed files.
void Catalogue::load(Database& db, const std::string& seedDir, double now) {
    std::map<std::string, json> stored;
    {
        // The inner scope ends the query before the transaction for the seed begins.
        auto q = db.query("SELECT kind, document FROM catalogue");
        while (q.step()) stored[q.text(0)] = json::parse(q.text(1));
    }
    if (stored.empty()) {
        // reseed opens no transaction itself. If it throws, commit is not reached.
        Transaction transaction(db);
        reseed(db, seedDir, now);
        transaction.commit();
        return;
    }
    documents_.clear();
    // Kinds are checked in order, so that offers can refer to the categories already taken.
    for (const auto& kind : kinds()) {
        auto it = stored.find(kind);
        if (it == stored.end()) throw std::runtime_error("the database lacks the catalogue kind " + kind);
        // Stored documents pass the same checks as new ones, so one that breaks a rule stops the
        // load with an HttpError.
        documents_[kind] = checked(kind, it->second, now);
        index();
    }
}

void Catalogue::reseed(Database& db, const std::string& seedDir, double now) {
    // Works directly on documents_, because checked looks categories up there, and keeps a copy to
    // put back on failure.
    auto previous = documents_;
    try {
        documents_.clear();
        for (const auto& kind : kinds()) {
            std::string path = seedDir + "/" + kind + ".json";
            json document;
            try {
                document = json::parse(readFile(path));
            } catch (const std::exception& e) {
                throw std::runtime_error("seed file " + path + ": " + e.what());
            }
            try {
                documents_[kind] = checked(kind, std::move(document), now);
                index();
            } catch (const HttpError& e) {
                // The HttpError is turned into a plain runtime error that names the file, since
                // the fault lies in a seed file and not in a request.
                throw std::runtime_error("seed file " + path + ": " + e.what());
            }
        }
        // Writing starts only when all kinds have passed, so a bad last file causes no write for
        // the earlier ones.
        for (const auto& kind : kinds()) store(db, kind, documents_[kind]);
    } catch (...) {
        documents_ = std::move(previous);
        // The index may already describe the new offers, so it is rebuilt for the restored ones.
        index();
        throw;
    }
}

// The order protects memory: if the check or the write throws, documents_ and the index still hold
// the old document.
void Catalogue::replace(Database& db, const std::string& kind, json document, double now) {
    json checkedDocument = checked(kind, std::move(document), now);
    store(db, kind, checkedDocument);
    documents_[kind] = std::move(checkedDocument);
    index();
}

// Rebuilds the whole map from offer hash to array position. Without an offers document it leaves
// the map empty, which is normal while load and reseed are still at earlier kinds.
void Catalogue::index() {
    offerIndex_.clear();
    auto it = documents_.find("offers");
    if (it == documents_.end()) return;
    const json& offers = it->second["specialOffers"];
    for (std::size_t i = 0; i < offers.size(); ++i) offerIndex_[offers[i]["hash"].get<std::string>()] = i;
}

bool Catalogue::hasCity(const std::string& nick) const {
    auto it = documents_.find("cities");
    if (it == documents_.end()) return false;
    for (const auto& city : it->second["cities"])
        if (city["uniqIdent"] == nick) return true;
    return false;
}

// False also when no categories are loaded yet, in which case every offer that names a category is
// rejected.
bool Catalogue::hasCategory(const std::string& hash) const {
    auto it = documents_.find("categories");
    if (it == documents_.end()) return false;
    for (const auto& category : it->second["categories"])
        if (category["hash"] == hash) return true;
    return false;
}

// The pointer leads into the stored document, so it must not be kept across a load, reseed or
// replace.
const json* Catalogue::offer(const std::string& hash) const {
    auto found = offerIndex_.find(hash);
    if (found == offerIndex_.end()) return nullptr;
    return &documents_.at("offers")["specialOffers"][found->second];
}

// Changes value in place and walks through arrays and object values to any depth; object keys stay
// as they are.
void Catalogue::expandMedia(json& value, const std::string& base) {
    static const std::string prefix = std::string(mediaPlaceholder) + "/";
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        // Only the 7 characters of the placeholder are cut and the slash stays: "{media}/a.png"
        // becomes base followed by "/a.png". So base should not end in a slash.
        if (text.rfind(prefix, 0) == 0) text = base + text.substr(std::string(mediaPlaceholder).size());
    } else if (value.is_structured()) {
        for (auto& item : value) expandMedia(item, base);
    }
}

}  // namespace backend
