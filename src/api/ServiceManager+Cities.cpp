// The city list and the hardware card's pre-order link.
#include "api/ServiceManager.h"
#include "api/ServiceSupport.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSJSONSerialization.h"
#include "settings/UserCityManager.h"
#include "transport/HTTPClientRequest.h"

std::shared_ptr<ServiceManager::PreOrderLinkResult> ServiceManager::preOrderLink() {
    requestAnonymousToken();
    auto request = httpClient_->authorizedRequest("/redirectLinks/preOrder");
    request->setMethod("GET");
    auto response = httpClient_->sendRequest(request);
    if (!service::hasUsableContent(response)) service::throwReplyFailure(response);
    auto result = std::make_shared<PreOrderLinkResult>();
    result->preOrderUrl = service::text(*response->content(), "preOrderUrl").value_or("");
    return result;
}

void ServiceManager::fetchCitiesList() {
    requestAnonymousToken();
    auto request = httpClient_->authorizedRequest("/cities/actualList");
    request->setMethod("GET");
    auto response = httpClient_->sendRequest(request);
    if (!service::hasUsableContent(response)) service::throwReplyFailure(response);
    // Refused by the same rule the city manager reads with: a file it cannot use would hide the shipped copy.
    const ValueDictionary& content = *response->content();
    if (!UserCityManager::citiesFromDocument(Value(content))) {
        ZDLogError("Failed to parse data");
        throw NSErrorException(serviceError(ServiceUnexpectedDataFormat, "Unexpected data format"));
    }
    NSError error;
    auto encoded = NSJSONSerialization::dataWithJSONObject(Value(content), false, &error);
    if (!encoded) throw NSErrorException(error);
    // Written aside and renamed over the old file: a reader never sees half a list. A failed write keeps the
    // previous file, which the reload below then reads.
    if (!NSFileManager::defaultManager().writeAtomically(UserCityManager::citiesFilePath(), *encoded, &error))
        NSLog("Failed to write the city list: {}", error.localizedDescription());
    UserCityManager::sharedManager()->reloadData();
}

bool ServiceManager::fetchCitiesListAndReturnError(NSError* error) {
    return serviceCallReturningError([this] { fetchCitiesList(); }, error);
}
