// Usage events to the back end, and the client hooks that sign them when they are sent and renew a
// rejected bearer token.
#include "api/ServiceManager.h"
#include "api/ServiceSupport.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSNotificationCenter.h"
#include "net/NSURLResponse.h"
#include "settings/UserCityManager.h"
#include "store/UserDefaults.h"
#include "transport/HTTPClientRequest.h"
#include "util/UIDevice+Model.h"

namespace {

// Serves twice: sendEvent posts to it, and httpClientWillSendRequest recognises events by finding
// it in the URL.
constexpr std::string_view kEventsPath = "/events/creation";
// Goes out as current_city when no city code is stored or no known city matches it.
constexpr std::string_view kNoCity = "Город не выбран";

std::string currentCityName() {
    auto code = UserDefaults::sharedDefaults()->userCityCode();
    // The test of code inside the predicate keeps an empty optional from being dereferenced;
    // without a stored code no city matches.
    auto city = UserCityManager::sharedManager()->findCity([&](const City& c) { return code && c.nick() == *code; });
    return city ? city->name() : std::string(kNoCity);
}

}  // namespace

// Builds the event and queues it without a token. The bearer and event_time_sec are added by
// httpClientWillSendRequest at sending time, so an event may wait in the queue and still leave
// with a current token.
void ServiceManager::sendEvent(const std::string& name, const std::optional<Value>& options) {
    // Set before the request is queued, since the signing is done by the delegate hook.
    httpClient_->setDelegate(sharedAs<ServiceManager>());

    auto request = httpClient_->anonymousRequest(kEventsPath);
    request->setMethod("POST");
    auto bundle = NSBundle::mainBundle();
    auto& fields = request->parameters();
    fields["device_id"] = httpClient_->deviceNumber();
    // A missing bundle value leaves its field out.
    if (auto version = bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"); !version.isNull())
        fields["app_version"] = version;
    if (auto build = bundle->objectForInfoDictionaryKey("CFBundleVersion"); !build.isNull()) fields["app_build"] = build;
    fields["app_package_name"] = httpClient_->packageName();
    fields["device_model"] = deviceModel();
    fields["device_os_name"] = httpClient_->systemName();
    fields["device_os_version"] = httpClient_->systemVersion();
    fields["current_city"] = currentCityName();
    fields["bt_is_enabled"] = "1";
    fields["bt_text_status"] = "Obsolete";
    fields["bt_type"] = httpClient_->bluetoothType();
    fields["internet_type"] = "Obsolete";
    fields["app_key"] = bundle->objectForInfoDictionaryKey(kAppKeyInfoKey).asString().value_or("");
    fields["event_type"] = name;
    // Seconds since 1970 at creation; the hook subtracts this value to get the event's age.
    fields["event_time_abs"] = service::now1970();
    std::string json;
    if (options)
        if (auto text = service::jsonText(*options, true)) json = std::move(*text);
    fields["event_json_data"] = json;

    httpClient_->enqueueRequest(request);
}

// Acts on event URLs alone, so the authentication request that requestAnonymousToken makes is left
// untouched here.
void ServiceManager::httpClientWillSendRequest(HTTPClient&, const std::shared_ptr<HTTPClient::Request>& request) {
    if (!request || request->url().find(kEventsPath) == std::string::npos) return;
    // A failure to get a token does not hold the event back, but the early return also skips
    // event_time_sec.
    try {
        requestAnonymousToken();
    } catch (const NSErrorException&) {
        return;  // sent unsigned
    }
    // Replaces any bearer left from an earlier attempt with the one stored now.
    request->headers()["Authorization"] = serviceBearer();
    auto made = request->parameters().find("event_time_abs");
    if (made == request->parameters().end()) return;
    // A restored queue keeps numbers as they were; a text form is read as the number it holds.
    std::optional<double> madeAt = made->second.asDouble();
    if (!madeAt)
        if (auto* s = made->second.stringPtr()) {
            char* end = nullptr;
            double v = std::strtod(s->c_str(), &end);
            // The whole text must be a number: "12.5" is taken, while "12.5s" stops before its end
            // and "" consumes nothing, so both are refused.
            if (end && *end == '\0' && end != s->c_str()) madeAt = v;
        }
    // An event made at 1000 and sent at 1060 carries 60. The creation time stays in place, so a
    // later attempt computes a fresh age.
    if (madeAt) request->parameters()["event_time_sec"] = service::now1970() - *madeAt;
}

// Handles a 401 and returns the reply of the repeated request, or nullptr when there was no
// repeat. If the stored bearer has changed since sending, that one is tried; otherwise the
// rejected token is dropped and a new one requested.
std::shared_ptr<HTTPClient::Response> ServiceManager::httpClientWillReceiveResponse(
    HTTPClient& client, const std::shared_ptr<HTTPClient::Response>& response) {
    if (!response || !response->httpResponse() || response->httpResponse()->statusCode() != 401) return nullptr;
    auto request = response->request();
    if (!request) return nullptr;
    // This is a reference to the request's own dictionary, so the attempt count written before a
    // resend is what the next 401 for the same request reads here.
    const ValueDictionary& info = request->userInfo();
    const std::string requestType = service::text(info, "requestType").value_or("");
    const auto* attemptValue = service::member(info, "attempt").integerPtr();
    const std::int64_t attempt = attemptValue ? *attemptValue : 0;
    // Counts 0 to 3 allow a resend, so the fourth one stores 4 and a further 401 ends here.
    if (attempt > 3) return nullptr;
    const std::string current = serviceBearer();
    // The mark is set by requestAnonymousToken on its own request. Going on would ask for a token
    // because asking for a token had failed, while the first call still holds tokenLock_.
    if (requestType == "Auth") return nullptr;

    ZDLogInfo("Failed token signing during request. Current bearer {}", service::maskedBearer(current));
    const bool forbidsResend = service::text(info, "requiredPermissions") == "Authorization";
    auto sentBearer = request->headers().find("Authorization");
    // True when the token was replaced while this request was under way: sent with A, B stored
    // now. An empty stored bearer does not count as a change, so that case goes on to renewal.
    const bool bearerChanged =
        !current.empty() && (sentBearer == request->headers().end() || sentBearer->second != current);

    if (bearerChanged) {
        if (forbidsResend) return nullptr;
        ZDLogInfo("Resend request due to token changed {} with bearer: {}", request->url(), service::maskedBearer(current));
        request->headers()["Authorization"] = current;
        request->userInfo()["attempt"] = attempt + 1;
        return client.sendRequest(request);
    }

    ZDLogInfo("Trying to request new token for re-auth due to equality of failed bearers");
    auto defaults = UserDefaults::sharedDefaults();
    // Must come before requestAnonymousToken, which returns at once while a token is stored and
    // would leave the rejected one in use.
    defaults->setServiceToken(std::nullopt);
    try {
        requestAnonymousToken();
    } catch (const NSErrorException&) {
        return nullptr;
    }
    const auto facebookToken = defaults->facebookToken();
    // The renewed token is anonymous, so a user with a phone or a Facebook token has lost the
    // signed-in session.
    const bool signedIn = !defaults->authPhone().empty() || (facebookToken && !facebookToken->empty());
    if (!defaults->authFlushed() && signedIn) {
        // Set before posting, so further renewals stay silent for as long as the flag remains set.
        defaults->setAuthFlushed(true);
        NSNotificationCenter::defaultCenter().postNotificationName(ServiceManagerDidFlushServiceTokenNotification,
                                                                   sharedAs<ServiceManager>());
    }
    const std::string renewed = serviceBearer();
    sentBearer = request->headers().find("Authorization");
    const bool differs = sentBearer == request->headers().end() || sentBearer->second != renewed;
    // A request that forbids resending still gets this far, so the token is renewed for later
    // calls even though this one is not repeated.
    if (renewed.empty() || !differs || forbidsResend) return nullptr;
    ZDLogInfo("Resend request after re-auth {} with bearer: {}", request->url(), service::maskedBearer(renewed));
    request->headers()["Authorization"] = renewed;
    request->userInfo()["attempt"] = attempt + 1;
    return client.sendRequest(request);
}
