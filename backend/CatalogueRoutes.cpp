// The catalogue calls: cities, brands, offer categories and special offers, likes, sharing, deep links and
// the pre-order link.
#include <map>

#include "Backend.h"
#include "Support.h"

namespace backend {

using nlohmann::json;

namespace {

// Both ends count: an offer is still live when now equals expireAt. The two times can be read
// unchecked because Catalogue::checked lets no offer in without them.
bool isLive(const json& offer, double now) {
    return offer["createdAt"].get<double>() <= now && now <= offer["expireAt"].get<double>();
}

bool isEmailAddress(const std::string& text) {
    std::size_t at = text.find('@');
    if (at == std::string::npos || at == 0 || text.find('@', at + 1) != std::string::npos) return false;
    std::string domain = text.substr(at + 1);
    std::size_t dot = domain.find('.');
    if (domain.empty() || dot == std::string::npos || dot == 0 || domain.back() == '.') return false;
    // The cast keeps bytes above 127 from counting as negative, so non-ASCII letters pass while
    // spaces and control characters do not.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == '"' || c == ',') return false;
    return true;
}

// A missing member and one that is not a string both give an empty text, which offerDeeplink uses
// as the sign to try the next source.
std::string textOf(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The bracketed group in a path is the offer's hash, which the handlers read as capture(1); it
// cannot contain a slash.
void Backend::registerCatalogueRoutes() {
    route("GET", "/redirectLinks/preOrder", Access::Bearer, BodyKind::None, &Backend::preOrderLink);
    route("GET", "/cities/actualList", Access::Bearer, BodyKind::None, &Backend::cityList);
    route("GET", "/offerCategories/actualList", Access::Bearer, BodyKind::None, &Backend::offerCategories);
    route("GET", "/specialOffers/actualList", Access::Bearer, BodyKind::None, &Backend::specialOffers);
    route("POST", "/specialOffers/deeplink", Access::Bearer, BodyKind::Form, &Backend::offerDeeplink);
    route("POST", "/specialOffers/([^/]*)/like", Access::Bearer, BodyKind::Form, &Backend::likeOffer);
    // Each share is a record kept: a write of its sender's quota, as an event is.
    route("POST", "/specialOffers/([^/]*)/share", Access::Bearer, BodyKind::Form, &Backend::shareOffer, {}, nullptr,
          Quota::Writes);
    route("POST", "/specialOffers/([^/]*)/socialShare", Access::Bearer, BodyKind::Form, &Backend::socialShareOffer, {},
          nullptr, Quota::Writes);
    route("GET", "/brands/actualList", Access::Bearer, BodyKind::None, &Backend::brandList);
}

// Picks out the one member, so anything else in the links document stays out of the reply.
Reply Backend::preOrderLink(Call&) {
    return Reply{200, json{{"preOrderUrl", catalogue_.links()["preOrderUrl"]}}, {}};
}

Reply Backend::cityList(Call&) { return Reply{200, catalogue_.cities(), {}}; }

Reply Backend::brandList(Call&) {
    // A copy, because expandMedia rewrites in place and the shared catalogue has to keep its
    // placeholders.
    json brands = catalogue_.brands();
    Catalogue::expandMedia(brands, mediaBase());
    return Reply{200, std::move(brands), {}};
}

// Counts live offers at the time of the call, so the numbers change as offers start and expire
// without any change to the catalogue.
Reply Backend::offerCategories(Call& call) {
    std::map<std::string, int> counts;
    for (const auto& offer : catalogue_.offers()["specialOffers"])
        if (isLive(offer, call.now))
            for (const auto& category : offer["categories"]) ++counts[category.get<std::string>()];
    json reply = catalogue_.categories();
    // operator[] yields 0 for a category that no live offer names, so each category gets a count.
    for (auto& category : reply["categories"]) category["itemsCount"] = counts[category["hash"].get<std::string>()];
    Catalogue::expandMedia(reply, mediaBase());
    return Reply{200, std::move(reply), {}};
}

// Joins the shared offers with what belongs to the caller, the likes and cards, both read once
// before the loop instead of once per offer.
Reply Backend::specialOffers(Call& call) {
    const std::string owner = call.principal().owner();
    std::map<std::string, bool> likes;
    {
        auto q = db_->query("SELECT offer, liked FROM likes WHERE owner = ?");
        q.bind(1, owner);
        while (q.step()) likes[q.text(0)] = q.integer(1) != 0;
    }
    // The owner's cards by brand: a card offer names the cards of its brands that this user holds.
    std::map<std::string, std::vector<std::string>> cardsByBrand;
    {
        // The ordering carries over into each brand's list, and so into the order of cards in the
        // reply.
        auto q = db_->query("SELECT hash, brand_hash FROM cards WHERE owner = ? ORDER BY position, id");
        q.bind(1, owner);
        while (q.step()) cardsByBrand[q.text(1)].push_back(q.text(0));
    }
    json offers = json::array();
    for (const auto& stored : catalogue_.offers()["specialOffers"]) {
        if (!isLive(stored, call.now)) continue;
        json offer = stored;
        // The link is handed out by offerDeeplink instead.
        offer.erase("deepLink");
        if (offer.contains("card")) {
            json& part = offer["card"];
            json cards = json::array();
            // Brands come in the offer's order, cards in the user's. With brands [A, B] and the
            // user holding c1 of B, c2 of A and c3 of B, the result is [c2, c1, c3]. A brand
            // without cards adds nothing.
            if (part.contains("brands"))
                for (const auto& brand : part["brands"])
                    for (const auto& hash : cardsByBrand[brand.get<std::string>()]) cards.push_back(hash);
            // The brands only served to select the cards. The reply carries cards in their place,
            // as an empty list when the user holds none.
            part.erase("brands");
            part["cards"] = std::move(cards);
            if (!part.contains("kelvoOffers")) part["kelvoOffers"] = json::array();
        }
        auto like = likes.find(offer["hash"].get<std::string>());
        // No row and a row with liked 0 both read as false.
        offer["liked"] = like != likes.end() && like->second;
        offers.push_back(std::move(offer));
    }
    json reply{{"specialOffers", std::move(offers)}};
    Catalogue::expandMedia(reply, mediaBase());
    return Reply{200, std::move(reply), {}};
}

// Withdrawing a like writes 0 into the row instead of deleting it.
Reply Backend::likeOffer(Call& call) {
    std::string hash = call.capture(1);
    bool liked = call.form.boolean("liked");
    // A like of an offer that is no longer listed succeeds without being kept, as the deletion of an unknown
    // card does: refusing it would leave the like pending on the phone for good.
    if (!catalogue_.offer(hash)) return Reply{};
    // One row per owner and offer: repeating the call only renews the value and the time, so a
    // phone can send it again without harm.
    db_->query("INSERT INTO likes(owner, offer, liked, updated) VALUES(?, ?, ?, ?) "
               "ON CONFLICT(owner, offer) DO UPDATE SET liked = excluded.liked, updated = excluded.updated")
        .bind(1, call.principal().owner())
        .bind(2, hash)
        .bind(3, liked ? 1 : 0)
        .bind(4, call.now)
        .run();
    return Reply{};
}

// The offer and the address are checked before the quota is charged, so a request refused for
// either costs its sender nothing.
Reply Backend::shareOffer(Call& call) {
    std::string hash = call.capture(1);
    if (!catalogue_.offer(hash)) throw notFound("no such offer");
    std::string address = call.form.text("emailAddress", 254);
    if (!isEmailAddress(address)) throw unprocessable("\"emailAddress\" is not an e-mail address");
    // A development server sends no mail; the share is recorded.
    checkWriteFloor();
    // The charge is the size of the texts to be kept: a hash of 10 bytes and an address of 20
    // count as 30. It has to precede the insert, so that a refusal by throwing leaves no row.
    chargeAnonymousWrite(call.request, call.who, hash.size() + address.size());
    // A plain insert: sharing the same offer twice leaves two records.
    db_->query("INSERT INTO shares(owner, offer, kind, target, category, created) VALUES(?, ?, 'email', ?, '', ?)")
        .bind(1, call.principal().owner())
        .bind(2, hash)
        .bind(3, address)
        .bind(4, call.now)
        .run();
    return Reply{};
}

Reply Backend::socialShareOffer(Call& call) {
    std::string hash = call.capture(1);
    const json* offer = catalogue_.offer(hash);
    if (!offer) throw notFound("no such offer");
    std::string network = call.form.text("socialNetworkType", 64);
    // An absent category becomes an empty text, which skips the check below and is stored as such.
    std::string category = call.form.optionalText("categoryHash", 128).value_or("");
    if (!category.empty() && !catalogue_.hasCategory(category)) throw unprocessable("unknown \"categoryHash\"");
    checkWriteFloor();
    chargeAnonymousWrite(call.request, call.who, hash.size() + network.size() + category.size());
    db_->query("INSERT INTO shares(owner, offer, kind, target, category, created) VALUES(?, ?, 'social', ?, ?, ?)")
        .bind(1, call.principal().owner())
        .bind(2, hash)
        .bind(3, network)
        .bind(4, category)
        .bind(5, call.now)
        .run();
    // An offer without a share link still gets a reply, with an empty text.
    json reply{{"shareLink", textOf(*offer, "shareLink")}};
    Catalogue::expandMedia(reply, mediaBase());
    return Reply{200, std::move(reply), {}};
}

// The category is only checked here; it has no influence on which link is chosen.
Reply Backend::offerDeeplink(Call& call) {
    std::string hash = call.form.text("offerHash", 128);
    std::string category = call.form.optionalText("categoryHash", 128).value_or("");
    const json* offer = catalogue_.offer(hash);
    if (!offer) throw notFound("no such offer");
    if (!category.empty() && !catalogue_.hasCategory(category)) throw unprocessable("unknown \"categoryHash\"");
    // The offer's own link, else the one of its part, else its share link.
    std::string link = textOf(*offer, "deepLink");
    // The spelling differs by level: "deepLink" on the offer, "deeplink" inside its part. A card
    // offer has neither part, so it goes from its own link straight to its share link.
    for (const char* part : {"special", "online"})
        if (link.empty() && offer->contains(part)) link = textOf((*offer)[part], "deeplink");
    if (link.empty()) link = textOf(*offer, "shareLink");
    json reply{{"deepLink", link}};
    Catalogue::expandMedia(reply, mediaBase());
    return Reply{200, std::move(reply), {}};
}

}  // namespace backend
