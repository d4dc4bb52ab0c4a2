// The test switches and inspection calls under "/admin/", answered to the loopback address only.
#include <unistd.h>

#include "Backend.h"
#include "OwnerStorage.h"
#include "Support.h"

namespace backend {

using nlohmann::json;

namespace {

// The body, read before the data was locked; an empty one is an empty object.
json bodyJson(const Call& call) {
    // adminDispatch parses the body before it takes the data lock and notes one that is not JSON
    // as a refusal, which is answered once a handler asks for the value.
    const json* body = call.json.get();
    return body ? *body : json::object();
}

}  // namespace

// adminRoute puts "/admin" before each pattern and takes GET, POST and PUT alone. These calls
// bypass applySwitches, so blocked paths and set faults cannot shut a test out of the switches.
void Backend::registerAdminRoutes() {
    adminRoute("GET", "/switches", &Backend::adminGetSwitches);
    adminRoute("POST", "/switches", &Backend::adminSetSwitches);
    adminRoute("POST", "/force401", &Backend::adminForce401);
    adminRoute("POST", "/clear", &Backend::adminClear);
    adminRoute("GET", "/smsCode", &Backend::adminSmsCode);
    adminRoute("GET", "/events", &Backend::adminEvents);
    adminRoute("GET", "/stats", &Backend::adminStats);
    adminRoute("PUT", "/catalogue/([a-z]+)", &Backend::adminCatalogue);
    adminRoute("POST", "/sweep", &Backend::adminSweep);
}

Reply Backend::adminGetSwitches(Call&) { return Reply{200, switches_.toJson(), {}}; }

// Switches::apply works on a copy and stores it once every key has passed: one bad key answers 400
// and changes nothing. An empty body leaves the switches as they are.
Reply Backend::adminSetSwitches(Call& call) {
    switches_.apply(bodyJson(call));
    return Reply{200, switches_.toJson(), {}};
}

// {"token": "...", "count": n}: the next n calls with that token are answered 401; without "count" the
// token is revoked for good.
Reply Backend::adminForce401(Call& call) {
    json body = bodyJson(call);
    if (!body.contains("token") || !body["token"].is_string() || body["token"].get<std::string>().empty())
        throw badRequest("\"token\" must be the bearer token");
    // The tokens table holds digests, not tokens, so the lookup goes by digest.
    std::string digest = sha256Hex(body["token"].get<std::string>());
    {
        auto q = db_->query("SELECT 1 FROM tokens WHERE digest = ?");
        q.bind(1, digest);
        if (!q.step()) throw notFound("unknown token");
    }
    if (body.contains("count")) {
        if (!body["count"].is_number_integer() || body["count"].get<long long>() < 1)
            throw badRequest("\"count\" must be a positive integer");
        // Kept in memory and counted down by resolveBearer: with a count of 2 the next two calls
        // get 401 and the third is judged normally. A new count replaces what was left of an
        // earlier one.
        forced401_[digest] = body["count"].get<int>();
    } else {
        // The row stays, but resolveBearer looks only for rows with revoked = 0.
        db_->query("UPDATE tokens SET revoked = 1 WHERE digest = ?").bind(1, digest).run();
    }
    return Reply{};
}

// Besides the stored rows this drops upload files, waiting SMS codes and forced 401 counts. The
// switches keep their settings.
Reply Backend::adminClear(Call&) {
    clearUserData();
    logLine(LogLevel::Info, "cleared every device, user, card, event and upload; the catalogue is seeded anew");
    return Reply{};
}

Reply Backend::adminSmsCode(Call& call) {
    // Without a number, the one that last asked for a code is meant; it is empty before the first
    // request and after a clear.
    std::string phone =
        call.request.has_param("phoneNumber") ? call.request.get_param_value("phoneNumber") : lastCodePhone_;
    auto pending = pendingCodes_.find(phone);
    if (phone.empty() || pending == pendingCodes_.end()) throw notFound("no SMS code is waiting");
    return Reply{200, json{{"phoneNumber", phone}, {"smsCode", pending->second.code}}, {}};
}

Reply Backend::adminEvents(Call& call) {
    std::string type = call.request.has_param("type") ? call.request.get_param_value("type") : "";
    long long limit = 100;
    if (call.request.has_param("limit")) {
        std::string text = call.request.get_param_value("limit");
        // Four digits at most keep the conversion below from overflowing.
        if (!isDigits(text) || text.size() > 4) throw badRequest("\"limit\" must be a number up to 9999");
        limit = std::stoll(text);
    }
    json events = json::array();
    // ?1 stands twice but is bound once, and an empty type lets every event through. The newest
    // events come first so that the limit keeps the latest; the left join keeps events whose
    // device is unknown.
    auto q = db_->query(
        "SELECT e.id, d.hash, e.event_type, e.fields, e.received FROM events e LEFT JOIN devices d "
        "ON d.id = e.device_id WHERE ?1 = '' OR e.event_type = ?1 ORDER BY e.id DESC LIMIT ?2");
    q.bind(1, type).bind(2, static_cast<std::int64_t>(limit));
    while (q.step()) {
        json event{{"id", q.integer(0)}, {"eventType", q.text(2)}, {"fields", json::parse(q.text(3))},
                   {"received", q.real(4)}};
        if (!q.isNull(1)) event["deviceHash"] = q.text(1);
        // Inserting at the front turns the order round: ids 9, 8, 7 are answered as 7, 8, 9.
        events.insert(events.begin(), std::move(event));
    }
    return Reply{200, json{{"events", std::move(events)}}, {}};
}

Reply Backend::adminStats(Call&) {
    json stats = json::object();
    static const std::pair<const char*, const char*> tables[] = {
        {"devices", "SELECT count(*) FROM devices"}, {"users", "SELECT count(*) FROM users"},
        {"tokens", "SELECT count(*) FROM tokens"},   {"cards", "SELECT count(*) FROM cards"},
        {"likes", "SELECT count(*) FROM likes"},     {"shares", "SELECT count(*) FROM shares"},
        {"events", "SELECT count(*) FROM events"},   {"uploads", "SELECT count(*) FROM uploads"}};
    for (const auto& [name, sql] : tables) {
        auto q = db_->query(sql);
        // A count always yields one row, so the result of the step needs no check.
        q.step();
        stats[name] = q.integer(0);
    }
    return Reply{200, std::move(stats), {}};
}

// Removes at once every photo that no card has referred to for the grace time, by the server's clock (the
// sweeper's work, which a test does not wait for); answers how many.
Reply Backend::adminSweep(Call& call) {
    std::vector<std::string> names;
    {
        Transaction transaction(*db_);
        // Batches repeat until one comes back short: 2500 expired photos are taken as 1024, 1024
        // and 452. The time is call.now, which includes the clockOffset switch, so a test can age
        // photos by moving the clock.
        for (;;) {
            auto taken = OwnerStorage::takeExpired(*db_, config_.storage.graceSeconds, call.now, 1024);
            const bool more = taken.size() == 1024;
            for (auto& name : taken) names.push_back(std::move(name));
            if (!more) break;
        }
        transaction.commit();
    }
    Reply reply{200, json{{"removed", names.size()}}, {}};
    // The files go after the data is let go.
    reply.finish = [names = std::move(names), folder = uploadsDir_](Reply&) {
        // Runs after the commit and outside the lock, so no record still names a file by the time
        // it is deleted.
        for (const auto& name : names) ::unlink((folder + "/" + name).c_str());
    };
    return reply;
}

Reply Backend::adminCatalogue(Call& call) {
    // The captured path segment chooses which catalogue document is replaced.
    catalogue_.replace(*db_, call.capture(1), bodyJson(call), call.now);
    return Reply{};
}

}  // namespace backend
