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

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Catalogue.h"
#include "ConnectionGuard.h"
#include "Database.h"
#include "Form.h"
#include "Listener.h"
#include "Multipart.h"
#include "OwnerStorage.h"
#include "Support.h"
#include "WriteQuota.h"

namespace backend {

// The largest wallet the application keeps, and so sends in one call.
inline constexpr std::size_t kMaxCards = 5000;
// What one card takes of a form body: the application writes its card list as pretty-printed JSON and
// form-encodes every byte but letters and digits, about 1.1 KiB for a card with a long name, photos and
// notes; 4 KiB leaves room for longer texts.
inline constexpr std::size_t kMaxCardFormBytes = 4 * 1024;
// A form body: the full wallet with its other fields.
inline constexpr std::size_t kMaxFormBody = kMaxCards * kMaxCardFormBytes + 64 * 1024;
// A multipart body (one card photo of at most 10 MiB with its part headers).
inline constexpr std::size_t kMaxMultipartBody = 16 * 1024 * 1024;
// What a photo upload may hold besides its photo (its boundaries, its part's headers; the application sends a few
// hundred bytes), so that the least it stores is known from its length.
inline constexpr std::size_t kUploadFraming = 64 * 1024;

// What one owner (a device without a user, or a user's account) may keep stored: its cards and photos.
struct StorageLimits {
    // Room for a real wallet: hundreds of cards, each with two photos.
    std::uint64_t device = 128 * 1024 * 1024;
    std::uint64_t user = 512 * 1024 * 1024;
    // A photo that no card has referred to for this long is removed and its bytes given back to its owner: a
    // photo goes up before the card list that names it, which may come on a later run of the application.
    double graceSeconds = 7 * 24 * 3600;
};

struct Config {
    int port = 0;
    int mediaPort = 0;
    std::string dataDir;
    std::string certsDir;
    std::string seedDir;
    bool testMode = false;
    ConnectionLimits limits;
    // What the connections may hold in memory for their clients at once (requests awaited whole, replies
    // not yet taken); past it, in temporary files in the data folder. The large bodies being worked on may
    // take as much again.
    std::size_t heldMemory = 64 * 1024 * 1024;
    // What those files may hold at once; none: a quarter of the data folder's free space at start, so that
    // the rest stays for the data store.
    std::optional<std::uint64_t> spoolDisk;
    // What one device may store without an account (usage events and feedback; those sent without a token
    // count as one device of their address). An address may store as much as kDevicesPerAddress devices, and
    // register that many new devices, each window.
    WriteQuota::Limits anonymousWrites;
    // What an owner may keep of cards and photos.
    StorageLimits storage;
    // The free space of the data disk below which usage events and feedback are refused, so that card writes
    // still find room; none: half the free space at start, at most 128 MiB.
    std::optional<std::uint64_t> writeFloor;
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
    // What is left to build of the body once the data is let go, from what the handler read of it: a body
    // that grows with the data is not built while other calls wait for the data.
    std::function<void(Reply&)> finish = {};
    // The body written out already, in place of `body`: a large one is written as it is built, without a
    // parsed copy of all of it.
    std::optional<std::string> text = {};
};

struct Call {
    const httplib::Request& request;
    Form form;
    std::optional<Principal> who;
    double now = 0;
    std::vector<FormPart> parts;  // of a multipart body, in order
    PendingJson json;              // of a text body: null when it is empty
    // What the route's preparation made of the input before the data was locked, or why it refused it.
    std::any prepared = {};
    std::optional<HttpError> unprepared = {};
    // The bytes of its body as sent.
    std::uint64_t bodyBytes = 0;

    // The first part of that name, or null.
    const FormPart* part(const std::string& name) const;

    std::string capture(std::size_t index) const;
    const Principal& principal() const;
    // What the preparation made; throws its refusal, answered where the handler asks for it.
    template <class T>
    T& preparedAs() {
        if (unprepared) throw *unprepared;
        return std::any_cast<T&>(prepared);
    }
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
    // Seconds the server's clock runs ahead of the system's, for the calls and the removal of photos that no
    // card refers to: a test moves it past a grace time instead of waiting it out.
    double clockOffset = 0;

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

    // Instead of start(): opens the database and answers raw requests handed over in memory, as the API
    // listener would answer them on a connection (without TLS, from the loopback address). For running stored
    // requests through the server's own handling, without sockets.
    void startWithoutListening();
    // One request (head and body) in, the raw reply out.
    std::string serveRawRequest(std::string_view request);
    int port() const { return port_; }
    int mediaPort() const { return mediaPort_; }
    // How many calls wait this moment for another call to let the data go.
    int callsWaitingForData() const { return waitingForData_.load(); }

private:
    enum class Access { Anonymous, OptionalBearer, Bearer, SignIn };
    // Whether a call stores what a sender without an account sends, within the sender's quota (WriteQuota):
    // a usage event, or a new device.
    // Storage: a photo, judged from its head by what its owner keeps (makeRoom).
    enum class Quota { None, Writes, Registration, Storage };
    // What a route's body is: none (GET), a form, a multipart form, or any text (the admin path's JSON).
    enum class BodyKind { None, Form, Multipart, Text };
    using Handler = Reply (Backend::*)(Call&);
    // Work on a call's input that needs none of the data (reading a card list, serialising an event): done
    // before the data is locked, its result kept in the call for the handler (Call::prepared).
    using Preparation = void (*)(Call&);

    // A request body as received: form text or multipart parts.
    struct Body {
        std::string text;
        std::vector<FormPart> parts;
        std::uint64_t bytes = 0;  // as sent
    };

    class RawServer;

    void openDatabase();
    // Writes the size of each stored card whose size is not known yet (0), as the card list reply counts it.
    void measureStoredCards();
    // Reads the data disk's free space: the spool's budget and reserve there, and the floor of writes without
    // an account.
    void budgetDisk();
    void registerRoutes();
    // takesBodies: whether any route of the server reads a request body; where none does, every body is
    // refused before it is read.
    void configure(httplib::Server& server, ConnectionGuard& guard, bool takesBodies);
    // rules: what a form body may hold and which of its fields are JSON, read before the data is locked;
    // prepare: what else is done with the input before then.
    void route(const char* method, const std::string& pattern, Access access, BodyKind body, Handler handler,
               FormRules rules = {}, Preparation prepare = nullptr, Quota quota = Quota::None);
    // Answers every request with a body that no route takes, without reading the body.
    void refuseUnroutedBodies();
    void dispatch(const httplib::Request& request, httplib::Response& response, Access access, BodyKind body,
                  Handler handler, const FormRules& rules, Preparation prepare, Quota quota,
                  const httplib::ContentReader* reader);
    // Reads the body a route expects, stopping as soon as it passes the route's limit. Throws HttpError (the
    // connection then ends after the reply, as the rest of the body stays unread), or
    // ConnectionGuard::SetAside when the body is still to come or the memory to work on it is not free yet:
    // the handler must then end without a reply. rules: of a form, what its values may take, and the route's
    // own body limit (maxBody), below that of its kind of body.
    Body receive(const httplib::Request& request, BodyKind body, const httplib::ContentReader* reader,
                 const FormRules& rules = {});
    // What working on a body of `bytes` bytes takes of memory at most.
    static std::uint64_t workMemory(BodyKind kind, const FormRules& rules, std::uint64_t bytes);
    void adminRoute(const char* method, const std::string& pattern, Handler handler);
    void adminDispatch(const httplib::Request& request, httplib::Response& response, Handler handler,
                       const httplib::ContentReader* reader);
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

    // The most a route takes of a body of its kind.
    static std::size_t bodyLimit(BodyKind body, const FormRules& rules);
    // A body declared past its route's own limit is answered 413 before anything else is asked of it (the
    // connection then ends).
    void refuseOversized(const httplib::Request& request, BodyKind body, const FormRules& rules);
    // Writes without an account. A sender without room for what the body it declares stores at least (a third
    // of it: a form takes at most three bytes for each byte it stores; a byte, when it declares none) is
    // answered 429 with Retry-After for those bytes before its body is read (the connection then ends).
    void refuseSpentQuota(const httplib::Request& request, Quota quota);
    // What a write of a form body of `bodyBytes` counts against its sender's quota when it stores `stored`
    // bytes: at least what its head was judged by, a third of the body.
    static std::uint64_t chargedBytes(std::uint64_t stored, std::uint64_t bodyBytes);
    // Counts a write of `bytes` stored bytes against the sender's address and the device of its token (who), or
    // the address's writes without a device; throws 429 with Retry-After when either has no room for it.
    void chargeAnonymousWrite(const httplib::Request& request, const std::optional<Principal>& who,
                              std::uint64_t bytes);
    // Counts a new device against its address's registrations; throws 429 with Retry-After past them.
    void chargeRegistration(const httplib::Request& request, std::uint64_t bytes);
    // Makes room in what the caller's owner keeps for a write that adds `bytes` to it, of which `cardBytes`
    // and `cards` to its card list (none of them when it adds nothing). Throws 413 when the owner's cards would
    // pass what the application reads back in one reply, or the cards of the largest wallet; 429 with
    // Retry-After when the owner's quota has no room for it, or, for a device without a user, what the devices
    // of its address keep together or store in a window. `named`: the photos a card list names, which its
    // Retry-After never counts on being removed.
    void makeRoom(const Call& call, std::int64_t bytes, std::int64_t cardBytes, std::int64_t cards,
                  const std::set<std::string>& named = {});
    // A photo whose declared body holds more than its owner has room for, or that a device without a user sends
    // below the disk's floor or past its address's room, is answered so before its body is read (the connection
    // then ends). Judged without the data, by what earlier calls of the token taught: its owner (noteOwner), and
    // the room left to an owner refused for want of it (noteRoomLeft), until room may come back.
    void refuseUnstorablePhoto(const httplib::Request& request);
    void noteOwner(const Principal& who);
    void noteRoomLeft(const std::string& owner, std::int64_t bytes, double seconds, const char* why);
    // The owner's room may have grown (a card removed, a sign-in's merge): its heads are judged by their bodies.
    void forgetRoomLeft(const std::string& owner);
    // What an owner may keep: a device without a user, or a user's account.
    OwnerStorage::Room roomOf(const Principal& who) const;
    // What the devices without a user of one address may keep together.
    std::int64_t addressRoom() const;
    // Removes the photos that no card has referred to for the grace time, until stop().
    void removeUnreferencedUploads();
    // One pass of it; answers how many it removed.
    std::size_t removeExpiredUploads();
    // The server's clock: the system's, moved by the test switch clockOffset (the caller holds mutex_).
    double now() const;
    // Throws 503 with Retry-After when the data disk's free space is below the floor of such writes.
    void checkWriteFloor() const;

    // Shared steps of the calls (the caller holds mutex_).
    void applySwitches(const std::string& path, Access access);
    std::optional<Principal> resolveBearer(const httplib::Request& request);
    std::int64_t accessibleDevice(const Principal& who, const std::string& deviceHash);
    void checkDeviceHash(const Call& call);
    std::string mintToken(std::int64_t deviceId, std::int64_t userId, double now);
    // What a sign-in left with its device: the cards and photos the user's bounds did not hold.
    struct Merge {
        std::int64_t cards = 0;
        std::int64_t photos = 0;
        // Says so in the sign-in's reply.
        void tell(nlohmann::json& reply) const;
    };
    // The device's cards, photos and likes become the user's, within the user's bounds.
    Merge linkDeviceToUser(const Call& call, std::int64_t userId);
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
    Reply adminSweep(Call& call);

    Config config_;
    std::string imagesDir_;
    std::string uploadsDir_;

    // Takes mutex_ for a call, counted in waitingForData_ meanwhile.
    std::unique_lock<std::mutex> lockData();
    std::atomic<int> waitingForData_{0};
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

    WriteQuota deviceWrites_;      // by device, and by address for what comes without a device
    WriteQuota addressWrites_;     // by address
    WriteQuota registrations_;     // by address
    WriteQuota storedByAddress_;   // cards and photos of devices without a user, by address
    // The devices of the tokens that sent writes without an account, so that a write's head finds its device's
    // quota before its body is read.
    std::mutex tokenDevicesMutex_;
    std::unordered_map<std::string, std::int64_t> tokenDevices_;  // by token digest
    // What photo heads are judged by, without the data: the owners of the tokens that sent photos, and the room
    // left to an owner that was refused for want of it, until room may come back.
    struct RoomLeft {
        std::int64_t bytes;
        std::chrono::steady_clock::time_point until;
        std::string why;
    };
    std::mutex roomMutex_;
    std::unordered_map<std::string, std::string> tokenOwners_;  // by token digest
    std::unordered_map<std::string, RoomLeft> roomLeft_;        // by owner
    std::uint64_t writeFloor_ = 0;
    std::thread sweeper_;
    std::mutex sweeperMutex_;
    std::condition_variable sweeperWake_;
    bool sweeperStop_ = false;
    Spool::Budget held_;
    MemoryReturn memoryReturn_;
    std::unique_ptr<ConnectionGuard> apiGuard_;
    std::unique_ptr<ConnectionGuard> mediaGuard_;
    std::unique_ptr<Listener> api_;
    std::unique_ptr<Listener> media_;
    std::unique_ptr<RawServer> raw_;
    httplib::Server* routes_ = nullptr;  // where the calls are registered: the API listener or raw_
    std::thread apiThread_;
    std::thread mediaThread_;
    int port_ = 0;
    int mediaPort_ = 0;
};

}  // namespace backend
