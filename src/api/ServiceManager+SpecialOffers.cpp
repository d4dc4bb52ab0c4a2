// Offer categories and special offers: downloaded, mapped into the store and pruned.
#include <cmath>
#include <map>
#include <set>

#include "api/ServiceManager.h"
#include "api/ServiceSupport.h"
#include "coredata/NSManagedObjectContext.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNotificationCenter.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ZDCardOffer.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDOnlineOffer.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZDUntetherOffer.h"
#include "store/ZendarManagedObjectContext.h"
#include "transport/HTTPClientRequest.h"
#include "util/NSURL+Resource.h"

namespace {

// A server identifier: a string as it is, a whole number as its decimal text.
std::optional<std::string> identifierText(const Value& value) {
    if (auto* s = value.stringPtr()) return *s;
    if (auto* i = value.integerPtr()) return std::to_string(*i);
    // A whole double is accepted because a number may arrive in that form: 42.0 gives "42", 42.5
    // gives nothing. The finite test shuts out NaN and infinity, and the limit lies below 2^53, up
    // to which a double holds every whole number exactly, so the cast stays in range and the text
    // is exact.
    if (auto* d = value.doublePtr(); d && std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 9.0e15)
        return std::to_string(static_cast<long long>(*d));
    return std::nullopt;
}

// The list under the key when it is a list of objects.
const ValueArray* objectList(const ValueDictionary& content, std::string_view key) {
    // One item that is not an object rejects the whole list, which lets the mapping methods
    // dereference dictionaryPtr() unchecked. An empty list is accepted and differs from nullptr:
    // it means that nothing is listed any more.
    auto* list = service::member(content, key).arrayPtr();
    if (!list) return nullptr;
    for (auto& item : *list)
        if (!item.isDictionary()) return nullptr;
    return list;
}

// The strings of a list joined with ","; "" unless it is a list of strings.
std::string joinedIdentifiers(const Value& value) {
    auto* list = value.arrayPtr();
    if (!list) return {};
    std::string joined;
    for (auto& item : *list) {
        // A single item of another type discards what was joined so far: "a" and "b" give "a,b",
        // but "a" and 5 give "".
        auto* s = item.stringPtr();
        if (!s) return {};
        joined += (joined.empty() ? "" : ",") + *s;
    }
    return joined;
}

// Times from the server count from 1970; the store counts from 2001.
double storedTime(double seconds1970) { return NSDate::dateWithTimeIntervalSince1970(seconds1970).timeIntervalSinceReferenceDate(); }

// Callers store the image reference before passing it here, and nothing about the outcome comes
// back to them.
void precache(const std::optional<std::string>& resource) {
    fetchResourceAtString(NSFileManager::defaultManager(), resource);
}

// Collects whichever of the three kinds of part the offer holds and deletes them together. It has
// to run before the new part is attached, or that one would be collected too.
void removeParts(const std::shared_ptr<NSManagedObjectContext>& context, const std::shared_ptr<ZDSpecialOffer>& offer) {
    std::vector<NSManagedObjectPtr> parts;
    if (auto part = offer->cardOffer()) parts.push_back(part);
    if (auto part = offer->untetherOffer()) parts.push_back(part);
    if (auto part = offer->onlineOffer()) parts.push_back(part);
    if (!parts.empty()) deleteObjects(context, parts);
}

// Takes the entity name from T, so the record type alone decides what is created; the result is
// null if the object made is not a T.
template <class T>
std::shared_ptr<T> insert(const std::shared_ptr<NSManagedObjectContext>& context) {
    return std::dynamic_pointer_cast<T>(insertObject(context, T::entityName));
}

}  // namespace

// Downloads and maps the categories, then the offers, in that order because offers are linked to
// categories already in the store. A failure in the second half leaves the new categories saved,
// the offers as they were, and neither the pull date nor the notification is touched. It waits for
// the network, and requestAnonymousToken asserts a secondary thread.
void ServiceManager::fetchSpecialOffers() {
    requestAnonymousToken();
    // Has to be called before content() is dereferenced; it turns an unusable reply into an
    // exception carrying the reply's error text.
    auto usable = [](const std::shared_ptr<HTTPClient::Response>& response) {
        if (!service::hasUsableContent(response))
            throw NSErrorException(serviceError(ServiceInternalFailure, service::errorText(response)));
    };
    // Logs and returns the exception instead of throwing it, so the throw stays visible where the
    // list is checked.
    auto dataFormatFailure = [] {
        ZDLogError("Failed to parse data");
        return NSErrorException(serviceError(ServiceUnexpectedDataFormat, "Unexpected data format"));
    };

    auto request = httpClient_->authorizedRequest("/offerCategories/actualList");
    request->setMethod("GET");
    auto response = httpClient_->sendRequest(request);
    usable(response);
    // Points into the response's content, so response must not be reassigned until the categories
    // are mapped.
    const ValueArray* categories = objectList(*response->content(), "categories");
    if (!categories) throw dataFormatFailure();
    {
        auto context = managedObjectContext(NSThread::currentThread());
        // Waiting for the block keeps the list and the captured references valid while the mapping
        // runs.
        context->performBlockAndWait([&] { mapCategories(*categories, context); });
    }

    request = httpClient_->authorizedRequest("/specialOffers/actualList");
    request->setMethod("GET");
    response = httpClient_->sendRequest(request);
    usable(response);
    const ValueArray* offers = objectList(*response->content(), "specialOffers");
    if (!offers) throw dataFormatFailure();
    {
        auto context = managedObjectContext(NSThread::currentThread());
        context->performBlockAndWait([&] { mapSpecialOffers(*offers, context); });
    }

    // Reached after both lists are stored. The date is set before the notification, so observers
    // already find the new one.
    UserDefaults::sharedDefaults()->setSpecialOffersPullDate(NSDate::now());
    NSNotificationCenter::defaultCenter().postNotificationName(SpecialOffersReceivedNotification);
}

bool ServiceManager::fetchSpecialOffersAndReturnError(NSError* error) {
    return serviceCallReturningError([this] { fetchSpecialOffers(); }, error);
}

// Pending likes go up before the lists come down. If a like could not be delivered, the download
// is skipped and false is returned.
bool ServiceManager::synchronizeSpecialOffers() {
    if (!pushSpecialOffers()) return false;
    // Receives the details of a failed download and is then dropped: callers learn just that it
    // failed.
    NSError error;
    return fetchSpecialOffersAndReturnError(&error);
}

// Brings the stored categories in line with the list: records are matched by identifier, updated
// or created, and those not listed are deleted before a single save. Must run inside the context's
// block, as fetchSpecialOffers arranges.
void ServiceManager::mapCategories(const ValueArray& categories, const std::shared_ptr<ZendarManagedObjectContext>& zendarContext) {
    NSManagedObjectContextPtr context = zendarContext;
    std::map<std::string, std::shared_ptr<ZDOfferCategory>> stored;
    for (auto& object : fetchObjects(context, ZDOfferCategory::entityName))
        if (auto category = std::dynamic_pointer_cast<ZDOfferCategory>(object))
            stored.emplace(category->identifier().value_or(""), category);  // the first of equal ones, as a fetch finds

    // Remembers records by address. The pruning below therefore relies on the second fetch
    // returning the same objects, which the stored map keeps alive until then.
    std::set<const NSManagedObject*> processed;
    std::int32_t position = 0;
    for (auto& item : categories) {
        const ValueDictionary& json = *item.dictionaryPtr();
        // Numbers and texts meet in one form: a hash of 17 finds the record stored as "17".
        auto identifier = identifierText(service::member(json, "hash"));
        if (!identifier) {
            NSLog("Skipped an offer category without an identifier");
            continue;
        }
        // A reference to the map's slot, empty for an unknown identifier. Filling it below means
        // that a repeated identifier later in the list updates the new record instead of inserting
        // another.
        auto& category = stored[*identifier];
        if (!category) {
            category = insert<ZDOfferCategory>(context);
            category->setIdentifier(*identifier);
        }
        category->setCellColor(service::text(json, "cellColor"));
        category->setLogoImage(service::text(json, "logoImage"));
        category->setName(service::text(json, "name"));
        auto count = service::member(json, "itemsCount");
        // A count given as text, or missing, is stored as 0.
        category->setItemsCount(count.isInteger() || count.isDouble()
                                    ? static_cast<std::int32_t>(count.asInteger().value_or(0))
                                    : 0);
        precache(category->logoImage());
        // Follows the server's order from 0 without gaps for skipped items. A repeated identifier
        // keeps its last place: A, B, A leaves B at 1 and A at 2.
        category->setOrder(position++);
        processed.insert(category.get());
    }

    std::vector<NSManagedObjectPtr> unlisted;
    // Besides categories the server dropped, this catches surplus records sharing one identifier,
    // since the map held just the first of them. An empty list removes every category.
    for (auto& object : fetchObjects(context, ZDOfferCategory::entityName))
        if (!processed.count(object.get())) unlisted.push_back(object);
    deleteObjects(context, unlisted);
    saveContext(context);
}

// Works like mapCategories and also links each offer to its categories, protects unsent likes and
// replaces the offer's part. The categories must be stored already, and the caller must be inside
// the context's block.
void ServiceManager::mapSpecialOffers(const ValueArray& offers, const std::shared_ptr<ZendarManagedObjectContext>& zendarContext) {
    NSManagedObjectContextPtr context = zendarContext;
    std::map<std::string, std::shared_ptr<ZDOfferCategory>> categories;
    // Read once up front so that each category name of an offer is a map lookup and not another
    // fetch.
    for (auto& object : fetchObjects(context, ZDOfferCategory::entityName))
        if (auto category = std::dynamic_pointer_cast<ZDOfferCategory>(object))
            categories.emplace(category->identifier().value_or(""), category);
    std::map<std::string, std::shared_ptr<ZDSpecialOffer>> stored;
    for (auto& object : fetchObjects(context, ZDSpecialOffer::entityName))
        if (auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(object))
            stored.emplace(offer->identifier().value_or(""), offer);

    std::set<const NSManagedObject*> processed;
    for (auto& item : offers) {
        const ValueDictionary& json = *item.dictionaryPtr();
        auto identifier = identifierText(service::member(json, "hash"));
        const ValueArray* categoryNames = service::member(json, "categories").arrayPtr();
        const Value& created = service::member(json, "createdAt");
        const Value& expires = service::member(json, "expireAt");
        // A missing list fails the check, while an empty one passes and gives an offer without
        // categories.
        bool namesAreTexts = categoryNames != nullptr;
        if (categoryNames)
            for (auto& name : *categoryNames) namesAreTexts = namesAreTexts && name.isString();
        // An offer without these cannot be placed or timed: it is left out of this download.
        if (!identifier || !namesAreTexts || !(created.isInteger() || created.isDouble()) ||
            !(expires.isInteger() || expires.isDouble())) {
            // An offer skipped here is not marked as processed, so a record stored for it by an
            // earlier download is deleted at the end.
            NSLog("Missed desired field in offer {}", item.description());
            continue;
        }

        // As with categories, the slot is filled on first sight, so a repeated identifier updates
        // one record.
        auto& offer = stored[*identifier];
        if (!offer) {
            offer = insert<ZDSpecialOffer>(context);
            offer->setIdentifier(*identifier);
        }
        offer->setType(service::text(json, "type"));
        // The type check above is what allows the dereference of asDouble(). As an example of the
        // shift, 978307260 is stored as 60, one minute into 2001 UTC.
        offer->setCreatedAt(storedTime(*created.asDouble()));
        offer->setExpireAt(storedTime(*expires.asDouble()));
        offer->setShopName(service::text(json, "shopName"));
        offer->setLogoImage(service::text(json, "logoImage"));
        precache(offer->logoImage());
        offer->setListImage(service::text(json, "listImage"));
        precache(offer->listImage());
        offer->setTitle(service::text(json, "title"));
        offer->setConditions(service::text(json, "conditions"));
        offer->setDepiction(service::text(json, "description"));
        offer->setShareLink(service::text(json, "shareLink"));
        // A like made on the phone and not yet taken by the server wins over the server's value.
        if (!offer->changed()) {
            const bool* liked = service::member(json, "liked").boolPtr();
            // A missing value, or one that is not a boolean, counts as not liked.
            offer->setLiked(liked && *liked);
        }

        std::vector<std::shared_ptr<ZDOfferCategory>> linked;
        std::set<const ZDOfferCategory*> seen;
        for (auto& name : *categoryNames) {
            // The names are category identifiers. Unknown ones are dropped and repeats linked
            // once: with only "a" stored, "a", "a", "x" give a single link.
            auto found = categories.find(*name.stringPtr());
            if (found != categories.end() && seen.insert(found->second.get()).second) linked.push_back(found->second);
        }
        // The complete list is handed over, including an empty one when no name was found.
        offer->setCategories(linked);

        // A fetch replaces the offer's part; parts of earlier fetches are not kept beside it.
        if (auto* card = service::object(json, "card")) {
            // The kinds are tried in the order card, special, online, and the first one present
            // decides. The old parts go first, whatever their kind, so an offer that changes from
            // card to online does not keep its card part.
            removeParts(context, offer);
            auto part = insert<ZDCardOffer>(context);
            // Identifier lists are kept as one comma-joined text, so "c1" and "c2" are stored as
            // "c1,c2".
            part->setBrandOfferIdentifiers(joinedIdentifiers(service::member(*card, "kelvoOffers")));
            part->setCardIdentifiers(joinedIdentifiers(service::member(*card, "cards")));
            part->setBannerImage(service::text(*card, "bannerImage"));
            precache(part->bannerImage());
            part->setContentImage(service::text(*card, "contentImage"));
            precache(part->contentImage());
            offer->setCardOffer(part);
        } else if (auto* special = service::object(json, "special")) {
            removeParts(context, offer);
            auto part = insert<ZDUntetherOffer>(context);
            part->setBannerImage(service::text(*special, "bannerImage"));
            precache(part->bannerImage());
            part->setContentImage(service::text(*special, "contentImage"));
            precache(part->contentImage());
            part->setDeeplink(service::text(*special, "deeplink"));
            offer->setUntetherOffer(part);
        } else if (auto* online = service::object(json, "online")) {
            removeParts(context, offer);
            auto part = insert<ZDOnlineOffer>(context);
            part->setDeeplink(service::text(*online, "deeplink"));
            offer->setOnlineOffer(part);
        } else {
            // The offer is still kept and counted as processed; a part from an earlier download
            // stays attached because removeParts was not called.
            NSLog("Missed desired field in offer {}", item.description());
        }

        auto cardPart = offer->cardOffer();
        // Concerns offers with a card part: they are marked removed when that part has no cards at
        // this point. For other offers the mark is cleared.
        offer->setRemoved(cardPart && cardPart->cards().empty());
        processed.insert(offer.get());
    }

    std::vector<NSManagedObjectPtr> unlisted;
    // Offers absent from the list or skipped above go here, and an empty list clears them all,
    // pending likes included.
    for (auto& object : fetchObjects(context, ZDSpecialOffer::entityName))
        if (!processed.count(object.get())) unlisted.push_back(object);
    deleteObjects(context, unlisted);
    // Runs after the pruning, when the remaining offers are settled, and before the save, so that
    // changes it makes in this context are saved together with the mapping.
    zendarContext->fixCardsSpecialOffersForActualCards(context);
    saveContext(context);
}
