// Phone and Facebook sign-in calls. Their failures are told apart by the reply's HTTP status: a rate limit
// (403 with no requests remaining), bad user data (other 403s, 409, 422), a blocked method (423) and
// everything else.

#include "api/ServiceManager.h"
#include "api/ServiceSupport.h"
#include "foundation/Log.h"
#include "foundation/NSNotificationCenter.h"
#include "net/NSURLResponse.h"
#include "store/UserDefaults.h"
#include "transport/HTTPClientRequest.h"

namespace {

// With no stored device identifier the parameter is left out, not sent empty.
void addDeviceHash(HTTPClient::Request& request) {
    if (auto device = UserDefaults::sharedDefaults()->deviceIdentifier()) request.parameters()["deviceHash"] = *device;
}

// Maps a failed reply to the error that the sign-in calls throw. No reply, or one without an HTTP
// part, has no status to judge by and becomes the internal failure.
NSError signInFailure(const std::shared_ptr<HTTPClient::Response>& response) {
    auto http = response ? response->httpResponse() : nullptr;
    if (!http) return service::internalFailure();
    switch (http->statusCode()) {
        case 403: {
            // Tested before the general 403 result, because both share the status. The reset
            // header's text is passed on in the error's user info so that the caller can tell when
            // to retry; it is "" when the header is absent.
            if (service::rateLimited(*http))
                return ServiceManager::serviceError(
                    ServiceRateLimitExceeded, "Rate limit exceeded",
                    {{std::string(ServiceRateLimitResetKey),
                      Value(http->valueForHTTPHeaderField("X-RateLimit-Reset").value_or(""))}});
            return ServiceManager::serviceError(ServiceUserDataFailure, "User data failure");
        }
        case 409:
        case 422: return ServiceManager::serviceError(ServiceUserDataFailure, "User data failure");
        case 423: return ServiceManager::serviceError(ServiceMethodBlocked, "Service method not allowed");
        default: return service::internalFailure();
    }
}

// The user's token from a successful reply; a reply without one signs nobody in.
std::optional<std::string> grantedToken(const std::shared_ptr<HTTPClient::Response>& response) {
    // Dereferences the reply and its content, so call it only after hasUsableContent has accepted
    // the response. An empty token counts as none.
    auto token = service::text(*response->content(), "token");
    if (!token || token->empty()) return std::nullopt;
    return token;
}

}  // namespace

// First step of the phone sign-in: asks for a code to be sent and reports how long it will be. It
// stores nothing; the number is saved only once confirmPhone succeeds.
std::shared_ptr<ServiceManager::AuthenticatePhoneResult> ServiceManager::authenticatePhone(const std::string& phoneNumber) {
    auto request = httpClient_->authorizedRequest("/users/authentication");
    // Kept in the request's userInfo, apart from the parameters set below.
    request->userInfo()["requestType"] = "Auth";
    request->parameters()["phoneNumber"] = phoneNumber;
    request->parameters()["smsProvider"] = httpClient_->smsProvider();
    addDeviceHash(*request);
    auto response = httpClient_->sendRequest(request);
    if (!service::hasUsableContent(response)) {
        ZDLogError("Failed to request phone auth: {}", service::errorText(response));
        throw NSErrorException(signInFailure(response));
    }
    // Starts from the default length and replaces it only with a positive integer: 6 gives 6,
    // while 0, -1 or a text leaves the default.
    auto result = std::make_shared<AuthenticatePhoneResult>();
    // The code entry needs a positive length; without one the usual four digits stand.
    if (auto* length = service::member(*response->content(), "smsCodeLength").integerPtr(); length && *length > 0)
        result->smsCodeLength = static_cast<long>(*length);
    return result;
}

// Second step of the phone sign-in: trades the code for the user's token. The country code is not
// part of the request; it is only stored on success.
void ServiceManager::confirmPhone(const std::string& phoneNumber, const std::string& countryCode,
                                  const std::string& smsCode) {
    auto request = httpClient_->authorizedRequest("/users/smsCodeConfirmation");
    request->parameters()["phoneNumber"] = phoneNumber;
    request->parameters()["smsCode"] = smsCode;
    request->parameters()["smsProvider"] = httpClient_->smsProvider();
    addDeviceHash(*request);
    auto response = httpClient_->sendRequest(request);
    if (!service::hasUsableContent(response)) {
        NSLog("Failed to request phone confirmation: {}", service::errorText(response));
        throw NSErrorException(signInFailure(response));
    }
    // Checked before anything is stored, so a reply without a token throws and leaves the previous
    // sign-in data unchanged.
    auto token = grantedToken(response);
    if (!token) {
        NSLog("Failed to request phone confirmation: the reply holds no token");
        throw NSErrorException(service::internalFailure());
    }
    auto defaults = UserDefaults::sharedDefaults();
    defaults->setAuthPhone(phoneNumber);
    defaults->setAuthCountryCode(countryCode);
    defaults->setServiceToken(token);
    defaults->setPhoneAuthDate(NSDate::now());
    NSLog("Got authorized token [cellular]: {}", service::masked(token));
    // Posted after all the values are stored, so an observer that reads the defaults finds the new
    // token and phone. Keep it last.
    NSNotificationCenter::defaultCenter().postNotificationName(AuthorizationChangedNotification,
                                                               sharedAs<ServiceManager>());
}

bool ServiceManager::confirmPhone(const std::string& phoneNumber, const std::string& countryCode,
                                  const std::string& smsCode, NSError* error) {
    // The lambda calls the three-argument overload, which throws; this form reports the same
    // failure through the return value and error.
    return serviceCallReturningError([&] { confirmPhone(phoneNumber, countryCode, smsCode); }, error);
}

// Completes in one request, with no code to confirm. Two tokens are involved: the parameter is the
// Facebook one, sent as "fbSsoToken", and the reply brings the service's own.
void ServiceManager::authenticateFacebook(const std::string& token, const std::string& identifier,
                                          const std::string& name) {
    auto request = httpClient_->authorizedRequest("/users/facebookAuthentication");
    request->userInfo()["requestType"] = "Auth";
    request->parameters()["fbSsoToken"] = token;
    request->parameters()["fbUserId"] = identifier;
    request->parameters()["fbUsername"] = name;
    addDeviceHash(*request);
    auto response = httpClient_->sendRequest(request);
    if (!service::hasUsableContent(response)) {
        ZDLogError("Failed to request facebook auth: {}", service::errorText(response));
        throw NSErrorException(signInFailure(response));
    }
    auto serviceToken = grantedToken(response);
    if (!serviceToken) {
        ZDLogError("Failed to request facebook auth: the reply holds no token");
        throw NSErrorException(service::internalFailure());
    }
    auto defaults = UserDefaults::sharedDefaults();
    // The same setting that confirmPhone writes, so the latest sign-in of either kind supplies the
    // service token. The phone number and its date from an earlier phone sign-in are not cleared
    // here.
    defaults->setServiceToken(serviceToken);
    defaults->setFacebookToken(token);
    defaults->setFacebookUserIdentifier(identifier);
    defaults->setFacebookUserName(name);
    defaults->setFacebookAuthDate(NSDate::now());
    NSLog("Got authorized token [facebook]: {}", service::masked(serviceToken));
    // As with the phone, observers are told only once the whole set of values is in place.
    NSNotificationCenter::defaultCenter().postNotificationName(AuthorizationChangedNotification,
                                                               sharedAs<ServiceManager>());
}

bool ServiceManager::authenticateFacebook(const std::string& token, const std::string& identifier,
                                          const std::string& name, NSError* error) {
    // Leaves out the error argument to reach the throwing overload; passing it would make this
    // function call itself.
    return serviceCallReturningError([&] { authenticateFacebook(token, identifier, name); }, error);
}
