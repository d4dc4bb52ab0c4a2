#pragma once
// The local back end: the application's back-end calls over HTTPS with mutual TLS, kept in SQLite.
//
// Two listeners on the loopback address share one server object:
// - the API listener ("/apiZendarox/...", "/admin/...", and the pictures), which requires a client
//   certificate from the development CA;
// - the media listener, which serves only the pictures ("/images/...", "/uploads/...") with the same server
//   certificate but without a client certificate, as a picture host would, so that any downloader of the
//   application can fetch them. Uploaded photos get unguessable random names.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Catalogue.h"
#include "Database.h"
#include "Form.h"

namespace backend {

struct Config {
    int port = 0;
    int mediaPort = 0;
    std::string dataDir;
    std::string certsDir;
    std::string seedDir;
    bool testMode = false;
};

// Who calls: the device behind the bearer token and, once signed in, its user.
struct Principal {
    std::string tokenHash;
    std::int64_t deviceId = 0;  // 0 when the token belongs to no device
    std::string deviceHash;
    std::int64_t userId = 0;  // 0 for an anonymous device
    // Cards and likes belong to the user when there is one, else to the device.
    std::string owner() const;
};

struct Reply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
    std::vector<std::pair<std::string, std::string>> headers;
};

struct Call {
    const httplib::Request& request;
    Form form;
    std::optional<Principal> who;
    double now = 0;

    std::string capture(std::size_t index) const;
    const Principal& principal() const;
};

// The test switches, set through the loopback-only admin path.
struct Switches {
    bool testMode = false;
    std::string testSmsCode = "1234";
    bool gzip = true;
    bool rateLimited = false;
    std::string rateLimitReset = "60";
    int smsLimit = 5;          // SMS codes per phone number and window
    int smsWindow = 3600;      // seconds
    std::set<std::string> blocked;      // API paths answered 423; a trailing "*" matches a prefix
    std::map<std::string, int> faults;  // API paths answered with a fixed status

    nlohmann::json toJson() const;
    void apply(const nlohmann::json& changes);  // HttpError 400 for an unknown member or a wrong type
};

class Backend {
public:
    explicit Backend(Config config);
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
    ~Backend();

    // Opens the database (seeding a new one), binds both listeners and starts serving. Throws on failure.
    void start();
    void stop();
    int port() const { return port_; }
    int mediaPort() const { return mediaPort_; }

private:
    enum class Access { Anonymous, OptionalBearer, Bearer, SignIn };
    enum class BodyKind { None, Form, Multipart };
    using Handler = Reply (Backend::*)(Call&);

    void openDatabase();
    void configure(httplib::Server& server, std::size_t threads);
    void route(const char* method, const std::string& pattern, Access access, BodyKind body, Handler handler);
    void dispatch(const httplib::Request& request, httplib::Response& response, Access access, BodyKind body,
                  Handler handler, const httplib::ContentReader* reader);
    void adminRoute(const char* method, const std::string& pattern, Handler handler);
    void adminDispatch(const httplib::Request& request, httplib::Response& response, Handler handler);
    void write(const httplib::Request& request, httplib::Response& response, Reply& reply, bool mayGzip,
               const char* contentType);

    void registerAuthRoutes();
    void registerDeviceRoutes();
    void registerCardRoutes();
    void registerCatalogueRoutes();
    void registerAdminRoutes();
    void registerFeedbackRoutes();
    // The caller of the feedback page, by its "X-Authorization-Token"; none without a known token.
    std::optional<Principal> feedbackAuthor(const httplib::Request& request);

    // Shared steps of the calls (the caller holds mutex_).
    void applySwitches(const std::string& path, Access access);
    std::optional<Principal> resolveBearer(const httplib::Request& request);
    std::int64_t accessibleDevice(const Principal& who, const std::string& deviceHash);
    void checkDeviceHash(const Call& call);
    std::string mintToken(std::int64_t deviceId, std::int64_t userId, double now);
    void linkDeviceToUser(const Call& call, std::int64_t userId);
    std::string mediaBase() const;
    void clearUserData();

    // Calls of the application.
    Reply anonymousAuthentication(Call& call);
    Reply phoneAuthentication(Call& call);
    Reply smsCodeConfirmation(Call& call);
    Reply facebookAuthentication(Call& call);
    Reply pushRegistration(Call& call);
    Reply putDevice(Call& call);
    Reply getDevice(Call& call);
    Reply cardVisited(Call& call);
    Reply createEvent(Call& call);
    Reply deleteCard(Call& call);
    Reply createImage(Call& call);
    Reply createCards(Call& call);
    Reply actualCards(Call& call);
    Reply preOrderLink(Call& call);
    Reply cityList(Call& call);
    Reply offerCategories(Call& call);
    Reply specialOffers(Call& call);
    Reply likeOffer(Call& call);
    Reply shareOffer(Call& call);
    Reply socialShareOffer(Call& call);
    Reply offerDeeplink(Call& call);
    Reply brandList(Call& call);

    // The admin path.
    Reply adminGetSwitches(Call& call);
    Reply adminSetSwitches(Call& call);
    Reply adminForce401(Call& call);
    Reply adminClear(Call& call);
    Reply adminSmsCode(Call& call);
    Reply adminEvents(Call& call);
    Reply adminStats(Call& call);
    Reply adminCatalogue(Call& call);

    Config config_;
    std::string imagesDir_;
    std::string uploadsDir_;

    std::mutex mutex_;  // guards everything below: one call at a time works on the data
    std::unique_ptr<Database> db_;
    Catalogue catalogue_;
    Switches switches_;
    struct PendingCode {
        std::string code;
        double expires = 0;
        int failures = 0;
    };
    std::map<std::string, PendingCode> pendingCodes_;       // by phone number
    std::map<std::string, std::deque<double>> codeRequests_;  // by phone number: times of recent codes
    std::string lastCodePhone_;
    std::map<std::string, int> forced401_;  // by token digest: how many more calls are refused

    std::unique_ptr<httplib::SSLServer> api_;
    std::unique_ptr<httplib::SSLServer> media_;
    std::thread apiThread_;
    std::thread mediaThread_;
    int port_ = 0;
    int mediaPort_ = 0;
};

}  // namespace backend
