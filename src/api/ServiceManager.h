#pragma once
// ServiceManager: the one client of the back end. Every operation builds its request with the shared
// HTTPClient's factory, sends it synchronously on the calling (background) thread, and maps the reply into
// the settings and the store. Operations that can fail throw NSErrorException carrying a ServiceErrorDomain
// error (or the exchange's own error, by the common reply rule); the ...AndReturnError forms answer false and
// hand the error back instead. Notifications are posted on the calling thread.
//
// The manager is also the HTTP client's delegate (installed by the first usage event): it signs usage
// events when they leave the resend queue and renews a rejected bearer token and resends.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/NSError.h"
#include "foundation/NSLock.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"
#include "transport/HTTPClient.h"

class Reachability;
class ZendarManagedObjectContext;
class ZDCard;
class ZDOfferCategory;
class ZDSpecialOffer;

inline constexpr std::string_view ServiceErrorDomain = "ServiceErrorDomain";
inline constexpr long ServiceTokenFailure = 110;
inline constexpr long ServiceRateLimitExceeded = 120;
inline constexpr long ServiceUserDataFailure = 130;
inline constexpr long ServiceInternalFailure = 140;
inline constexpr long ServiceMethodBlocked = 150;
// The same code as ServiceMethodBlocked: only the message tells the two apart.
inline constexpr long ServiceUnexpectedDataFormat = 150;
inline constexpr long ServiceMissedResource = 160;

// The user-info entry of a rate-limit error: the reply's "X-RateLimit-Reset" header as text.
inline constexpr std::string_view ServiceRateLimitResetKey = "X-RateLimit-Reset";

// Posted (object: the manager) each time the network becomes reachable, or a call gets an answer again after
// one met no network (on the thread of that call).
inline constexpr std::string_view ServiceManagerDidChangeReachabilityNotification =
    "ServiceManagerDidChangeReachabilityNotification";
// Posted (object: the manager) when a signed-in user's rejected token was replaced by an anonymous one.
inline constexpr std::string_view ServiceManagerDidFlushServiceTokenNotification =
    "ServiceManagerDidFlushServiceTokenNotification";
// Posted (object: the manager) after a phone confirmation or a Facebook sign-in stored the user's token.
inline constexpr std::string_view AuthorizationChangedNotification = "AuthorizationChangedNotification";
// Posted (no object) after both offer lists were downloaded and stored.
inline constexpr std::string_view SpecialOffersReceivedNotification = "SpecialOffersReceivedNotification";
// Posted (object: the manager) after a card synchronisation that no stage marked failed.
inline constexpr std::string_view CardsSynchronizedNotification = "CardsSynchronizedNotification";
// Posted (object: the manager) on the synchronisation's thread when the back end refuses the device's cards for
// good, once until a card list is stored again: user info CardsRefusalReasonKey, the reason.
inline constexpr std::string_view CardsRefusedNotification = "CardsRefusedNotification";
inline constexpr std::string_view CardsRefusalReasonKey = "reason";
// The cards are more than the back end keeps for one owner (413).
inline constexpr std::string_view CardsRefusalTooManyCards = "tooManyCards";
// The owner's room on the back end is spent for a day or more (429).
inline constexpr std::string_view CardsRefusalNoRoom = "noRoom";

class ServiceManager : public NSObject, public HTTPClientDelegate, public HTTPClientBearerSource {
public:
    // Created on first use, from any thread, once; lives for the process.
    static std::shared_ptr<ServiceManager> sharedManager();

    const std::shared_ptr<HTTPClient>& httpClient() const { return httpClient_; }
    // True while the reachability monitor exists and reports the network reachable.
    bool networkReachable() const;
    // "Bearer <token>" for a stored non-empty token, else "".
    std::string serviceBearer() override;

    // ---- anonymous token
    // Sends nothing when a token is stored; otherwise registers the device and stores its identifier and
    // token. All threads' calls are serialised. Must not be called on the main thread.
    void requestAnonymousToken();
    bool requestAnonymousTokenAndReturnError(NSError* error);

    // ---- device record and push token
    void sendPushToken(const std::string& token);
    bool sendPushToken(const std::string& token, NSError* error);
    // Only for a signed-in user; nothing happens otherwise.
    void sendDevice();
    bool sendDeviceAndReturnError(NSError* error);
    void fetchDevice();
    bool fetchDeviceAndReturnError(NSError* error);

    // ---- card visits
    // Reports the card's unsent views; answers whether the back end took them.
    bool sendCardVisited(const std::shared_ptr<ZDCard>& card);
    // Reports them in the background and lowers the card's unsent count by what was enqueued.
    void enqueueCardVisited(const std::shared_ptr<ZDCard>& card);

    // ---- usage events
    // Queues the event for the back end (persisted, resent until delivered); returns at once.
    void sendEvent(const std::string& name, const std::optional<Value>& options = std::nullopt);

    // ---- sign-in
    class AuthenticatePhoneResult {
    public:
        long smsCodeLength = 4;
    };
    std::shared_ptr<AuthenticatePhoneResult> authenticatePhone(const std::string& phoneNumber);
    void confirmPhone(const std::string& phoneNumber, const std::string& countryCode, const std::string& smsCode);
    bool confirmPhone(const std::string& phoneNumber, const std::string& countryCode, const std::string& smsCode,
                      NSError* error);
    void authenticateFacebook(const std::string& token, const std::string& identifier, const std::string& name);
    bool authenticateFacebook(const std::string& token, const std::string& identifier, const std::string& name,
                              NSError* error);

    // ---- city list and pre-order link
    class PreOrderLinkResult {
    public:
        std::string preOrderUrl;
    };
    std::shared_ptr<PreOrderLinkResult> preOrderLink();
    // Stores the back end's city list as Library/allCities.json and reloads the city manager from it.
    void fetchCitiesList();
    bool fetchCitiesListAndReturnError(NSError* error);

    // ---- special offers
    void fetchSpecialOffers();
    bool fetchSpecialOffersAndReturnError(NSError* error);
    // Sends pending likes, then fetches; answers whether both succeeded.
    bool synchronizeSpecialOffers();
    // Sends the signed-in user's pending likes; true when all were taken or none was due.
    bool pushSpecialOffers();
    bool shareSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer, const std::string& email);
    std::pair<bool, std::shared_ptr<HTTPClient::Response>> shareSocialSpecialOffer(
        const std::shared_ptr<ZDSpecialOffer>& offer, const std::shared_ptr<ZDOfferCategory>& category,
        const std::string& socialNetworkType);
    std::pair<bool, std::string> fetchDeeplinkForSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer,
                                                              const std::shared_ptr<ZDOfferCategory>& category);

    // ---- cards
    // One full synchronisation run; answers true when no stage failed. Runs never overlap: a second caller
    // waits for the first run to end.
    bool synchronizeCards();

    // ---- brands
    void fetchActualBrands();
    bool fetchActualBrandsAndReturnError(NSError* error);
    // Loads the shipped brands.json when it is newer than the last load.
    void fetchBundleBrands();
    bool fetchBundleBrandsAndReturnError(NSError* error);

    // ---- the HTTP client's hooks
    void httpClientWillSendRequest(HTTPClient& client, const std::shared_ptr<HTTPClient::Request>& request) override;
    std::shared_ptr<HTTPClient::Response> httpClientWillReceiveResponse(
        HTTPClient& client, const std::shared_ptr<HTTPClient::Response>& response) override;

    // The error of this domain with the message.
    static NSError serviceError(long code, std::string message, ValueDictionary userInfo = {});
    // The Info dictionary key of the application's key sent with every usage event.
    static constexpr std::string_view kAppKeyInfoKey = "ZDAppKey";

    explicit ServiceManager(std::shared_ptr<HTTPClient> client);

    // The mappings of the catalogue replies into the calling thread's store context, public so that stored
    // replies can be run through them without the network. parseBrandsContent answers whether the catalogue
    // was saved (an unusable document throws before the store is touched).
    bool parseBrandsContent(const ValueDictionary& document);
    void mapCategories(const ValueArray& categories, const std::shared_ptr<ZendarManagedObjectContext>& context);
    void mapSpecialOffers(const ValueArray& offers, const std::shared_ptr<ZendarManagedObjectContext>& context);

private:
    void setupReachability();
    bool performPushSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer);
    bool runCardsSynchronization();

    const std::shared_ptr<HTTPClient> httpClient_;
    mutable std::mutex mutex_;
    std::shared_ptr<Reachability> reachability_;
    NSRecursiveLock tokenLock_;
    std::mutex cardsSynchronizationMutex_;
};

// Runs a throwing operation and answers whether it succeeded, handing its error back.
bool serviceCallReturningError(const std::function<void()>& operation, NSError* error);
