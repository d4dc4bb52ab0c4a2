// Likes of special offers, sharing an offer and an offer's deep link.
#include "api/ServiceManager.h"
#include "api/ServiceSupport.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPredicate.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZendarManagedObjectContext.h"
#include "transport/HTTPClientRequest.h"
#include "util/Timewatch.h"

namespace {

// The record's identifier read on its own context's queue; "" when it has no context or no identifier.
template <class T>
std::string identifierOf(const std::shared_ptr<T>& record) {
    // performBlockAndWait returns after the block has run, which makes it valid to capture this
    // local by reference.
    std::string identifier;
    if (auto context = record ? record->managedObjectContext() : nullptr)
        context->performBlockAndWait([&] { identifier = record->identifier().value_or(""); });
    return identifier;
}

}  // namespace

// Sends the pending likes one after another and stops at the first that fails; those not reached
// stay pending for a later call. Without authorization it returns true, so
// synchronizeSpecialOffers goes on to the download.
bool ServiceManager::pushSpecialOffers() {
    Timewatch("pushSpecialOffers()");
    if (UserDefaults::sharedDefaults()->authStatus() != AuthorizationStatus::Authorized) return true;
    bool result = true;
    NSManagedObjectContextPtr context = managedObjectContext(NSThread::currentThread());
    context->performBlockAndWait([&] {
        auto pending = NSPredicate::predicateWithFormat("changed != %@", {Value(false)});
        for (auto& object : fetchObjects(context, ZDSpecialOffer::entityName, kDefaultFetchLimit, pending)) {
            if (!result) break;
            // An object of another type casts to null, which performPushSpecialOffer answers with
            // false.
            result = performPushSpecialOffer(std::dynamic_pointer_cast<ZDSpecialOffer>(object));
        }
    });
    return result;
}

// Sends one like and clears its pending mark once the server has taken it or refused it for good.
// An offer that is gone, not pending or without a usable identifier gives false, just as an
// undecided failure does.
bool ServiceManager::performPushSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) {
    if (!offer) return false;
    NSManagedObjectContextPtr context = managedObjectContext(NSThread::currentThread());
    bool accepted = false;
    context->performBlockAndWait([&] {
        // The offer may come from another context, so it is looked up again in the one belonging
        // to this thread before it is read or changed.
        auto own = fetchObject(context, offer);
        if (!own || !own->changed()) return;
        auto segment = service::pathSegment(own->identifier());
        if (!segment) return;
        auto request = httpClient_->authorizedRequest("/specialOffers/" + *segment + "/like");
        // The value at sending time: two quick taps that restore the first state send that state.
        request->parameters()["liked"] = own->liked();
        auto response = httpClient_->sendRequest(request);
        if (!service::succeeded(response)) {
            // A failure that is not a definite refusal leaves the mark set, and the same like is
            // sent again by a later push.
            if (!service::definitelyRefused(response)) return;
            // Kept pending, a like the back end will never take (an offer it no longer lists) would stop every
            // later push and so every offer download; it is dropped and the server's value wins again.
            NSLog("The like of offer '{}' was refused for good; it is dropped", *own->identifier());
        }
        // While the mark is set, mapSpecialOffers leaves the liked value alone; clearing it lets
        // the next download overwrite that value.
        own->setChanged(false);
        saveContext(context);
        accepted = true;
    });
    return accepted;
}

// Every failure, whether of the token, the identifier or the request itself, comes back as plain
// false without a reason.
bool ServiceManager::shareSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer, const std::string& email) {
    try {
        requestAnonymousToken();
    } catch (const NSErrorException&) {
        return false;
    }
    auto segment = service::pathSegment(identifierOf(offer));
    if (!segment) return false;
    auto request = httpClient_->authorizedRequest("/specialOffers/" + *segment + "/share");
    request->setMethod("POST");
    request->parameters()["emailAddress"] = email;
    return service::succeeded(httpClient_->sendRequest(request));
}

// The response is returned on failure as well, so the caller can look into a refusal. The early
// exits, where the share was not sent, pair false with nullptr.
std::pair<bool, std::shared_ptr<HTTPClient::Response>> ServiceManager::shareSocialSpecialOffer(
    const std::shared_ptr<ZDSpecialOffer>& offer, const std::shared_ptr<ZDOfferCategory>& category,
    const std::string& socialNetworkType) {
    // Both identifiers are read on their records' own contexts before the wait for a token.
    const std::string offerHash = identifierOf(offer);
    const std::string categoryHash = identifierOf(category);
    try {
        requestAnonymousToken();
    } catch (const NSErrorException&) {
        return {false, nullptr};
    }
    auto segment = service::pathSegment(offerHash);
    if (!segment) return {false, nullptr};
    auto request = httpClient_->authorizedRequest("/specialOffers/" + *segment + "/socialShare");
    // A missing category does not stop the share: an empty string is sent for it.
    request->parameters()["categoryHash"] = categoryHash;
    request->parameters()["socialNetworkType"] = socialNetworkType;
    request->setMethod("POST");
    auto response = httpClient_->sendRequest(request);
    return {service::succeeded(response), response};
}

// Here the offer travels as a parameter and not in the path, so an offer without an identifier is
// sent as an empty offerHash instead of ending the call.
std::pair<bool, std::string> ServiceManager::fetchDeeplinkForSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer,
                                                                         const std::shared_ptr<ZDOfferCategory>& category) {
    try {
        requestAnonymousToken();
    } catch (const NSErrorException&) {
        return {false, ""};
    }
    auto request = httpClient_->authorizedRequest("/specialOffers/deeplink");
    request->setMethod("POST");
    request->parameters()["offerHash"] = identifierOf(offer);
    request->parameters()["categoryHash"] = identifierOf(category);
    auto response = httpClient_->sendRequest(request);
    if (!service::hasUsableContent(response)) return {false, ""};
    // The flag tells that the reply was usable, not that it held a link: true may come with an
    // empty string, which callers have to check.
    return {true, service::text(*response->content(), "deepLink").value_or("")};
}
