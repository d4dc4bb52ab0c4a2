// Card views reported to the back end.
#include <algorithm>

#include "api/ServiceManager.h"
#include "api/ServiceSupport.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/Log.h"
#include "store/ZDCard.h"
#include "transport/HTTPClientRequest.h"
#include "util/Execution.h"

// Reports a card's unsent views and answers whether the back end took them. It leaves the stored
// count alone: lowering it is up to the caller, as enqueueCardVisited and the card synchronisation
// do. A failed token request becomes false rather than an exception.
bool ServiceManager::sendCardVisited(const std::shared_ptr<ZDCard>& card) {
    try {
        requestAnonymousToken();
    } catch (const NSErrorException&) {
        return false;
    }
    std::string identifier;
    std::int32_t count = 0;
    if (auto context = card ? card->managedObjectContext() : nullptr) {
        // The card is read inside its context's block and copied to locals, which the request then
        // uses.
        context->performBlockAndWait([&] {
            identifier = card->identifier().value_or("");
            count = card->unsentViewsCount();
        });
    }
    // A card without an identifier (or gone from its store) names nothing the back end holds.
    auto segment = service::pathSegment(identifier);
    if (!segment) {
        NSLog("failed to sent visited event to service: the card has no identifier");
        return false;
    }
    auto request = httpClient_->authorizedRequest("/cards/" + *segment + "/visited");
    request->setMethod("POST");
    request->parameters()["viewsCount"] = count;
    auto response = httpClient_->sendRequest(request);
    if (service::succeeded(response)) {
        NSLog("sent visited event to service for card: '{}'", identifier);
        return true;
    }
    NSLog("failed to sent visited event to service: {}", service::errorText(response));
    return false;
}

void ServiceManager::enqueueCardVisited(const std::shared_ptr<ZDCard>& card) {
    auto context = card ? card->managedObjectContext() : nullptr;
    if (!context) return;
    // The background task shares ownership of the service and the card, so both outlive this call.
    auto self = sharedAs<ServiceManager>();
    context->performBlockAndWait([&] {
        const std::int32_t sent = card->unsentViewsCount();
        performInBackground([self, card, sent] {
            // After a failure the count stays, and a later card synchronisation can send it.
            if (!self->sendCardVisited(card)) return;
            auto context = card->managedObjectContext();
            if (!context) return;
            // Subtracting keeps views added while the request runs: with 3 sent and 5 now counted,
            // 2 remain. If a synchronisation has already reset the count to 0, the floor prevents
            // -3.
            context->performBlockAndWait(
                [&] { card->setUnsentViewsCount(std::max<std::int32_t>(0, card->unsentViewsCount() - sent)); });
        });
    });
}
