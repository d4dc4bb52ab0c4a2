// The device record and the push token.
#include "api/ServiceManager.h"
#include "api/ServiceSupport.h"
#include "foundation/Log.h"
#include "store/UserDefaults.h"
#include "transport/HTTPClientRequest.h"
#include "util/String+Extensions.h"

namespace {

// The device's path segment; a device without an identifier has no record to address.
std::string devicePathSegment() {
    // Callers build the path inline, so the exception thrown below on a missing identifier ends
    // them before any device request is made.
    auto segment = service::pathSegment(UserDefaults::sharedDefaults()->deviceIdentifier());
    if (!segment) {
        NSLog("No device identifier is stored: the device record cannot be addressed");
        throw NSErrorException(service::internalFailure());
    }
    return *segment;
}

}  // namespace

// The anonymous token comes first because that exchange may also store the device identifier the
// path below needs. With a bearer already stored it returns at once, and the identifier must then
// be there from earlier. The call waits for the reply and belongs on a secondary thread, as
// requestAnonymousToken asserts.
void ServiceManager::sendPushToken(const std::string& token) {
    requestAnonymousToken();
    auto request = httpClient_->authorizedRequest("/devices/" + devicePathSegment() + "/pushRegistration");
    request->parameters()["uuid"] = token;
    request->parameters()["systemName"] = httpClient_->systemName();
    auto response = httpClient_->sendRequest(request);
    if (service::succeeded(response)) {
        NSLog("sent apns token to service: '{}'", service::masked(token));
        return;
    }
    NSLog("failed to sent apns token to service: {}", service::errorText(response));
    service::throwReplyFailure(response);
}

// The lambda picks the throwing overload by its single argument; its NSErrorException becomes
// false plus the filled error.
bool ServiceManager::sendPushToken(const std::string& token, NSError* error) {
    return serviceCallReturningError([&] { sendPushToken(token); }, error);
}

// Returns quietly when the user is not authorized, so sendDeviceAndReturnError then reports true
// although nothing was sent.
void ServiceManager::sendDevice() {
    auto defaults = UserDefaults::sharedDefaults();
    if (defaults->authStatus() != AuthorizationStatus::Authorized) return;
    auto request = httpClient_->authorizedRequest("/devices/" + devicePathSegment());
    request->setMethod("PUT");
    // An absent city leaves the key out of the request instead of sending an empty value.
    if (auto city = defaults->userCityCode()) request->parameters()["city"] = *city;
    if (auto regions = defaults->userCurrentCountryCodes()) {
        std::string joined;
        // The comma goes in front of a code once something is joined: "ru" and "kz" give "ru,kz".
        for (auto& code : *regions) joined += (joined.empty() ? "" : ",") + code;
        request->parameters()["regions"] = joined;
    }
    auto response = httpClient_->sendRequest(request);
    if (!service::succeeded(response)) service::throwReplyFailure(response);
}

bool ServiceManager::sendDeviceAndReturnError(NSError* error) {
    return serviceCallReturningError([this] { sendDevice(); }, error);
}

void ServiceManager::fetchDevice() {
    auto defaults = UserDefaults::sharedDefaults();
    if (defaults->authStatus() != AuthorizationStatus::Authorized) return;
    auto request = httpClient_->authorizedRequest("/devices/" + devicePathSegment());
    request->setMethod("GET");
    auto response = httpClient_->sendRequest(request);
    // This check has to precede the dereference of content() below.
    if (!service::hasUsableContent(response)) service::throwReplyFailure(response);
    // Without the record nothing is known: the settings stay as they are.
    auto* device = service::object(*response->content(), "device");
    if (!device) throw NSErrorException(serviceError(ServiceUnexpectedDataFormat, "Unexpected data format"));
    // The city is written even when the record has none, which passes an empty optional on,
    // whereas missing regions leave the stored codes and their date alone.
    defaults->setUserCityCode(service::text(*device, "city"));
    if (auto regions = service::text(*device, "regions")) {
        // Undoes the join of sendDevice: "ru,kz" becomes two codes again.
        defaults->setUserCurrentCountryCodes(split(*regions, ","));
        defaults->setUserCurrentCountrySettingDate(NSDate::now());
    }
}

bool ServiceManager::fetchDeviceAndReturnError(NSError* error) {
    return serviceCallReturningError([this] { fetchDevice(); }, error);
}
