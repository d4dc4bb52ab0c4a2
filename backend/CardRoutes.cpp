// The card calls: deletion, photo upload, creation (an upsert) and the owner's actual list.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "Backend.h"
#include "OwnerStorage.h"
#include "Support.h"

namespace backend {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxCardText = 4096;
constexpr std::size_t kMaxPhoto = 10 * 1024 * 1024;
// Two copies changed within this many seconds count as the same change, so the one just sent wins.
constexpr double kSameChange = 1.0;

struct CardInput {
    std::string hash, name, comment, notes, barcodeType;
    bool barcodeChanged = false;
    std::string backPhoto, facePhoto, barcodeNumber, stripeNumber, printedNumber, brandHash;
    double updatedAgo = 0;
    // What the card takes of the card list reply once stored (cardReplyBytes), for what its owner keeps.
    std::int64_t size = 0;
};

CardInput readCard(const json& card, const std::string& where) {
    if (!card.is_object()) throw unprocessable(where + " must be a card object");
    auto text = [&](const char* key) -> std::string {
        auto it = card.find(key);
        if (it == card.end()) return {};
        if (!it->is_string()) throw unprocessable(where + ": \"" + key + "\" must be a text");
        if (it->get_ref<const std::string&>().size() > kMaxCardText)
            throw unprocessable(where + ": \"" + key + "\" is too long");
        return it->get<std::string>();
    };
    CardInput in;
    in.hash = text("hash");
    if (in.hash.empty() || in.hash.size() > 128) throw unprocessable(where + ": \"hash\" must name the card");
    // Identifiers go into logs and other clients' lists as they are.
    if (hasControlCharacters(in.hash)) throw unprocessable(where + ": \"hash\" holds a control character");
    in.name = text("cardName");
    in.comment = text("cardComment");
    in.notes = text("cardNotes");
    in.barcodeType = text("barcodeType");
    if (auto it = card.find("barcodeChanged"); it != card.end()) {
        if (it->is_boolean())
            in.barcodeChanged = it->get<bool>();
        else if (it->is_number())
            in.barcodeChanged = it->get<double>() != 0;
        else
            throw unprocessable(where + ": \"barcodeChanged\" must be true or false");
    }
    in.backPhoto = text("backSidePhoto");
    in.facePhoto = text("faceSidePhoto");
    in.barcodeNumber = text("barcodeNumber");
    in.stripeNumber = text("stripeNumber");
    in.printedNumber = text("printedNumber");
    in.brandHash = text("brandHash");
    if (hasControlCharacters(in.brandHash))
        throw unprocessable(where + ": \"brandHash\" holds a control character");
    if (auto it = card.find("updatedAgo"); it != card.end()) {
        if (!it->is_number() || !std::isfinite(it->get<double>()))
            throw unprocessable(where + ": \"updatedAgo\" must be a number of seconds");
        in.updatedAgo = it->get<double>();
    }
    if (auto it = card.find("card_structure_version"); it != card.end()) {
        if (!it->is_number() || it->get<double>() != 1.0)
            throw unprocessable(where + ": unsupported \"card_structure_version\"");
    }
    return in;
}

// The values a card may hold: its fourteen members, with room for a few the application may add.
constexpr std::size_t kValuesPerCard = 20;

// The forms of the card calls: their JSON fields are read with the form, and stop, as they are read, at what
// they can hold: a card list at its cards and their values, a card at its values, and either where a value
// of another kind than a card starts.
FormRules cardListForm() {
    JsonFieldRule cards{"cards", kMaxFormBody, true, kMaxCards, "too many cards"};
    cards.maxValues = 1 + kMaxCards * kValuesPerCard;
    cards.top = JsonShape::Kind::List;
    cards.wrongTop = "\"cards\" must be a list of cards";
    cards.elements = JsonShape::Kind::Object;
    cards.wrongElement = "must be a card object";
    return FormRules{kUnlimited, {std::move(cards)}};
}
FormRules oneCardForm() {
    JsonFieldRule card{"card", 64 * 1024, true};
    card.maxValues = kValuesPerCard;
    card.top = JsonShape::Kind::Object;
    card.wrongTop = "\"card\" must be a card object";
    return FormRules{kUnlimited, {std::move(card)}};
}

std::vector<CardInput> readCardList(const Form& form) {
    const json& list = *form.jsonField("cards");
    if (!list.is_array()) throw unprocessable("\"cards\" must be a list of cards");
    std::vector<CardInput> cards;
    cards.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) cards.push_back(readCard(list[i], "cards[" + std::to_string(i) + "]"));
    return cards;
}

// Our own picture addresses are kept with the placeholder, so that they survive a change of the media port.
std::string storedPhoto(const std::string& value);

// A card as stored, read while the data is locked and put in its reply's form after.
struct StoredCard {
    CardInput card;
    std::int64_t views = 0;
    double modifiedAt = 0;
};

// A stored card as the card list reply writes it, its pictures' addresses on the media listener `base`.
json replyCard(const StoredCard& stored, const std::string& base) {
    const CardInput& c = stored.card;
    json card{{"hash", c.hash},           {"cardName", c.name},           {"cardComment", c.comment},
              {"cardNotes", c.notes},     {"barcodeType", c.barcodeType}, {"barcodeChanged", c.barcodeChanged},
              {"backSidePhoto", c.backPhoto}, {"faceSidePhoto", c.facePhoto},
              {"barcodeNumber", c.barcodeNumber}, {"stripeNumber", c.stripeNumber},
              {"printedNumber", c.printedNumber}, {"brandHash", c.brandHash},
              {"views", stored.views},    {"modifiedAt", stored.modifiedAt}};
    Catalogue::expandMedia(card["backSidePhoto"], base);
    Catalogue::expandMedia(card["faceSidePhoto"], base);
    return card;
}

// What a card (its photos as stored) takes of the card list reply at most: written as the reply writes it, with
// the longest media address, count of views and time there can be, and the comma after it.
std::int64_t cardReplyBytes(const CardInput& card) {
    const StoredCard longest{card, std::numeric_limits<std::int64_t>::max(), -std::numeric_limits<double>::max()};
    return static_cast<std::int64_t>(
        replyCard(longest, "https://127.0.0.1:65535").dump(-1, ' ', false, json::error_handler_t::replace).size() + 1);
}

// The card list a form sends, read and measured before the data is locked.
void prepareCardList(Call& call) {
    std::vector<CardInput> cards = readCardList(call.form);
    for (CardInput& card : cards) {
        card.backPhoto = storedPhoto(card.backPhoto);
        card.facePhoto = storedPhoto(card.facePhoto);
        card.size = cardReplyBytes(card);
    }
    call.prepared = std::move(cards);
}
// The same, where the list may be left out.
void prepareCardsSentAlong(Call& call) {
    if (call.form.has("cards")) prepareCardList(call);
}

std::string storedPhoto(const std::string& value) {
    for (const char* scheme : {"https://127.0.0.1:", "https://localhost:", "http://127.0.0.1:", "http://localhost:"}) {
        std::string_view rest = value;
        if (rest.rfind(scheme, 0) != 0) continue;
        rest.remove_prefix(std::string_view(scheme).size());
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 0) return value;
        rest.remove_prefix(digits);
        for (const char* folder : {"/uploads/", "/images/"}) {
            if (rest.rfind(folder, 0) != 0) continue;
            std::string_view name = rest.substr(std::string_view(folder).size());
            bool plain = !name.empty() && name.find("..") == std::string_view::npos &&
                         std::all_of(name.begin(), name.end(), [](char c) {
                             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                    c == '.' || c == '-' || c == '_';
                         });
            if (plain) return std::string(Catalogue::mediaPlaceholder) + std::string(rest);
        }
        return value;
    }
    return value;
}

// The picture kinds a photo upload may be, told by their first bytes.
const char* pictureExtension(const std::string& bytes) {
    auto starts = [&bytes](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() && bytes.compare(at, magic.size(), magic) == 0;
    };
    if (starts("\xFF\xD8\xFF")) return "jpg";
    if (starts("\x89PNG\r\n\x1A\n")) return "png";
    if (starts("GIF87a") || starts("GIF89a")) return "gif";
    if (starts("RIFF") && starts("WEBP", 8)) return "webp";
    return nullptr;
}

// What a card list does as upsertCards stores it, read with one look at the store for each card: where each card
// goes once the ones before it are stored (a hash may come twice), what it adds to its owner's cards (the
// bytes they take in the card list reply, and how many more there are), and the photos it names.
struct CardListPlan {
    struct Step {
        std::int64_t storedId = 0;  // the stored card of its hash; 0 when there is none before the list
        bool write = true;          // false for an older copy than the stored one, which only moves it
    };
    std::vector<Step> steps;
    std::int64_t bytes = 0;
    std::int64_t cards = 0;
    // The uploads the cards it writes name, and those of them that their stored copies do not name already.
    std::set<std::string> named;
    std::set<std::string> newlyNamed;
};
CardListPlan planCardList(Database& db, const std::string& owner, const std::vector<CardInput>& cards, double now) {
    struct Kept {
        double modified;
        std::int64_t size;
        std::int64_t storedId;
    };
    std::unordered_map<std::string_view, Kept> listed;
    CardListPlan plan;
    plan.steps.reserve(cards.size());
    for (const CardInput& card : cards) {
        const double modified = now - std::max(0.0, card.updatedAgo);
        std::optional<Kept> before;
        std::string storedFace, storedBack;
        if (const auto found = listed.find(card.hash); found != listed.end()) {
            before = found->second;
        } else {
            auto q = db.query("SELECT id, modified_at, size, face_photo, back_photo FROM cards WHERE owner = ? AND hash = ?");
            q.bind(1, owner).bind(2, card.hash);
            if (q.step()) {
                before = Kept{q.real(1), q.integer(2), q.integer(0)};
                storedFace = OwnerStorage::uploadNamed(q.text(3));
                storedBack = OwnerStorage::uploadNamed(q.text(4));
            }
        }
        CardListPlan::Step step{before ? before->storedId : 0, true};
        // An older copy only moves the stored card (as upsertCards does).
        if (before && modified < before->modified - kSameChange) {
            step.write = false;
            plan.steps.push_back(step);
            listed.insert_or_assign(card.hash, *before);
            continue;
        }
        plan.bytes += card.size - (before ? before->size : 0);
        if (!before) ++plan.cards;
        listed.insert_or_assign(card.hash, Kept{modified, card.size, step.storedId});
        plan.steps.push_back(step);
        for (const std::string* photo : {&card.facePhoto, &card.backPhoto}) {
            std::string name = OwnerStorage::uploadNamed(*photo);
            if (name.empty()) continue;
            if (name != storedFace && name != storedBack) plan.newlyNamed.insert(name);
            plan.named.insert(std::move(name));
        }
    }
    return plan;
}

// The columns of a stored card, in the order readStoredCard reads them.
#define ZD_STORED_CARD_COLUMNS                                                                                      \
    "hash, name, comment, notes, barcode_type, barcode_changed, back_photo, face_photo, barcode_number, "          \
    "stripe_number, printed_number, brand_hash, views, modified_at"

StoredCard readStoredCard(const Query& q) {
    StoredCard stored;
    CardInput& card = stored.card;
    card.hash = q.text(0);
    card.name = q.text(1);
    card.comment = q.text(2);
    card.notes = q.text(3);
    card.barcodeType = q.text(4);
    card.barcodeChanged = q.integer(5) != 0;
    card.backPhoto = q.text(6);
    card.facePhoto = q.text(7);
    card.barcodeNumber = q.text(8);
    card.stripeNumber = q.text(9);
    card.printedNumber = q.text(10);
    card.brandHash = q.text(11);
    stored.views = q.integer(12);
    stored.modifiedAt = q.real(13);
    return stored;
}

// Cards come prepared (prepareCardList): their photos in their stored form, measured; `plan` is theirs.
void upsertCards(Database& db, const std::string& owner, const std::vector<CardInput>& cards, const CardListPlan& plan,
                 double now) {
    Transaction transaction(db);
    // The cards the list adds, for a later copy of the same hash in it.
    std::unordered_map<std::string_view, std::int64_t> inserted;
    for (std::size_t position = 0; position < cards.size(); ++position) {
        const CardInput& card = cards[position];
        const CardListPlan::Step& step = plan.steps[position];
        std::int64_t id = step.storedId;
        if (id == 0)
            if (const auto found = inserted.find(card.hash); found != inserted.end()) id = found->second;
        // A copy older than the stored one (sent by another device that has not merged yet) keeps its place
        // in the list but does not undo the newer change.
        if (!step.write) {
            db.query("UPDATE cards SET position = ? WHERE id = ?")
                .bind(1, static_cast<std::int64_t>(position))
                .bind(2, id)
                .run();
            continue;
        }
        const double modified = now - std::max(0.0, card.updatedAgo);
        auto q = id ? db.query("UPDATE cards SET name = ?1, comment = ?2, notes = ?3, barcode_type = ?4, "
                               "barcode_changed = ?5, back_photo = ?6, face_photo = ?7, barcode_number = ?8, "
                               "stripe_number = ?9, printed_number = ?10, brand_hash = ?11, modified_at = ?12, "
                               "position = ?13, size = ?17 WHERE id = ?14")
                    : db.query("INSERT INTO cards(name, comment, notes, barcode_type, barcode_changed, "
                               "back_photo, face_photo, barcode_number, stripe_number, printed_number, "
                               "brand_hash, modified_at, position, owner, hash, size) "
                               "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?15, ?16, ?17)");
        q.bind(1, card.name)
            .bind(2, card.comment)
            .bind(3, card.notes)
            .bind(4, card.barcodeType)
            .bind(5, card.barcodeChanged ? 1 : 0)
            .bind(6, card.backPhoto)
            .bind(7, card.facePhoto)
            .bind(8, card.barcodeNumber)
            .bind(9, card.stripeNumber)
            .bind(10, card.printedNumber)
            .bind(11, card.brandHash)
            .bind(12, modified)
            .bind(13, static_cast<std::int64_t>(position))
            .bind(17, card.size);
        if (id)
            q.bind(14, id);
        else
            q.bind(15, owner).bind(16, card.hash);
        q.run();
        if (!id) inserted.emplace(card.hash, db.lastInsertRowid());
    }
    transaction.commit();
}

// Stores the call's card list once `makeRoom` has made room for all of it in what its owner keeps. A list that
// names a photo the server does not have (its grace time went by before the list came) is refused 409, the
// photos naming the missing ones, so that the sender uploads them again: no card is stored naming a photo that
// is gone. While a list is refused, the photos it names are kept: their grace time starts again.
template <class MakeRoom>
void storeCardList(Database& db, Call& call, const std::string& mediaBase, MakeRoom makeRoom) {
    const auto& cards = call.preparedAs<std::vector<CardInput>>();
    const std::string owner = call.principal().owner();
    const CardListPlan plan = planCardList(db, owner, cards, call.now);
    try {
        if (const auto gone = OwnerStorage::missing(db, plan.newlyNamed); !gone.empty()) {
            std::vector<std::string> addresses;
            for (const auto& name : gone) addresses.push_back(mediaBase + "/uploads/" + name);
            throw HttpError(409, "the cards name photos that the server does not have: upload them again")
                .withList("missingPhotos", std::move(addresses));
        }
        makeRoom(plan);
    } catch (const HttpError&) {
        OwnerStorage::restartGrace(db, owner, plan.named, call.now);
        throw;
    }
    upsertCards(db, owner, cards, plan, call.now);
}

}  // namespace

void Backend::registerCardRoutes() {
    route("POST", "/cards/deletion", Access::Bearer, BodyKind::Form, &Backend::deleteCard, oneCardForm());
    route("POST", "/cards/imageCreation", Access::Bearer, BodyKind::Multipart, &Backend::createImage, {}, nullptr,
          Quota::Storage);
    route("POST", "/cards/creation", Access::Bearer, BodyKind::Form, &Backend::createCards, cardListForm(),
          prepareCardList);
    route("POST", "/cards/actualList", Access::Bearer, BodyKind::Form, &Backend::actualCards, cardListForm(),
          prepareCardsSentAlong);
}

Reply Backend::deleteCard(Call& call) {
    checkDeviceHash(call);
    CardInput card = readCard(*call.form.jsonField("card"), "\"card\"");
    // Deleting a card the server does not hold succeeds: afterwards it is gone either way.
    db_->query("DELETE FROM cards WHERE owner = ? AND hash = ?")
        .bind(1, call.principal().owner())
        .bind(2, card.hash)
        .run();
    forgetRoomLeft(call.principal().owner());
    return Reply{};
}

Reply Backend::createImage(Call& call) {
    const FormPart* part = call.part("cardImage");
    if (!part) throw unprocessable("missing the file part \"cardImage\"");
    const FormPart& file = *part;
    if (file.content.empty()) throw unprocessable("the file part \"cardImage\" is empty");
    if (file.content.size() > kMaxPhoto) throw HttpError(413, "the photo is larger than 10 MiB");
    const char* extension = pictureExtension(file.content);
    if (!extension) throw unprocessable("\"cardImage\" is not a JPEG, PNG, GIF or WebP picture");
    // What it holds besides the photo is framing, and little of it: the least it stores is judged from its head
    // by its length.
    if (call.bodyBytes > file.content.size() + kUploadFraming)
        throw HttpError(413, "a photo upload holds its photo and no more than 64 KiB besides");
    const auto size = static_cast<std::int64_t>(file.content.size());
    noteOwner(call.principal());
    // The photos of devices without a user stop where writes without an account do, so that the room kept for
    // card writes stays theirs.
    if (!call.principal().userId) checkWriteFloor();
    makeRoom(call, std::max(size, OwnerStorage::kLeastUploadBytes), 0, 0);
    std::string name = randomHex(16) + "." + extension;
    const std::string path = uploadsDir_ + "/" + name;
    writeFileAtomically(path, file.content);
    try {
        // No card refers to it yet: its grace time starts now.
        db_->query("INSERT INTO uploads(name, owner, size, created, unreferenced_since) VALUES(?, ?, ?, ?, ?)")
            .bind(1, name)
            .bind(2, call.principal().owner())
            .bind(3, size)
            .bind(4, call.now)
            .bind(5, call.now)
            .run();
    } catch (...) {
        // The upload fails whole: no picture is left that the store has no record of and no client its address.
        ::unlink(path.c_str());
        throw;
    }
    return Reply{200, json{{"imagePath", mediaBase() + "/uploads/" + name}}, {}};
}

void Backend::measureStoredCards() {
    std::vector<std::pair<std::int64_t, std::int64_t>> sizes;  // by card
    {
        auto q = db_->query("SELECT " ZD_STORED_CARD_COLUMNS ", id FROM cards WHERE size = 0");
        while (q.step()) sizes.emplace_back(q.integer(14), cardReplyBytes(readStoredCard(q).card));
    }
    for (const auto& [id, size] : sizes)
        db_->query("UPDATE cards SET size = ? WHERE id = ?").bind(1, size).bind(2, id).run();
}

Reply Backend::createCards(Call& call) {
    checkDeviceHash(call);
    storeCardList(*db_, call, mediaBase(), [&](const CardListPlan& plan) {
        makeRoom(call, plan.bytes, plan.bytes, plan.cards, plan.named);
    });
    // Cards may have become smaller.
    forgetRoomLeft(call.principal().owner());
    return Reply{};
}

Reply Backend::actualCards(Call& call) {
    checkDeviceHash(call);
    // The cards sent along are taken first, so that the list holds every one of them.
    if (call.form.has("cards")) {
        storeCardList(*db_, call, mediaBase(), [&](const CardListPlan& plan) {
            makeRoom(call, plan.bytes, plan.bytes, plan.cards, plan.named);
        });
        forgetRoomLeft(call.principal().owner());
    }
    // The list is what the application reads back in one reply. A store written before every route kept the
    // owner's bounds may hold more: that is neither read nor answered.
    const std::string owner = call.principal().owner();
    const OwnerStorage::Room room = roomOf(call.principal());
    const OwnerStorage::Usage usage = OwnerStorage::of(*db_, owner);
    const HttpError pastTheReply(413, "the owner's cards are more than the application reads back in one list");
    if (usage.cards > room.cards || usage.cardBytes > room.cardBytes) throw pastTheReply;
    auto cards = std::make_shared<std::vector<StoredCard>>();
    auto q = db_->query("SELECT " ZD_STORED_CARD_COLUMNS ", size FROM cards WHERE owner = ? ORDER BY position, id LIMIT ?");
    q.bind(1, owner).bind(2, room.cards + 1);
    std::int64_t bytes = 0;
    while (q.step()) {
        bytes += q.integer(14);
        if (static_cast<std::int64_t>(cards->size()) == room.cards || bytes > room.cardBytes) throw pastTheReply;
        cards->push_back(readStoredCard(q));
    }
    Reply reply;
    reply.finish = [cards, base = mediaBase(), bytes](Reply& reply) {
        // Card by card, each let go once it is written: the reply takes about the list's size once.
        std::string text;
        text.reserve(static_cast<std::size_t>(bytes) + 64);
        text += "{\"actualList\":[";
        for (StoredCard& stored : *cards) {
            if (text.back() != '[') text += ',';
            text += replyCard(stored, base).dump(-1, ' ', false, json::error_handler_t::replace);
            stored = StoredCard{};
        }
        text += "]}";
        reply.text = std::move(text);
    };
    return reply;
}

#undef ZD_STORED_CARD_COLUMNS

}  // namespace backend
