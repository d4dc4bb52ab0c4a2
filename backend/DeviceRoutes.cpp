// The device record, push registration, card visits and usage events.
#include "Backend.h"
#include "Support.h"

namespace backend {

using nlohmann::json;

namespace {

// What an event may carry: its fields, each of a few words or numbers but its JSON; and its form, which is
// that JSON written out as the application writes forms (every byte but letters and digits as three), with
// room for the other fields. Events need no token: their size bounds each, and the sender's quota of writes
// without an account what one sender may store.
constexpr std::size_t kMaxEventFields = 64;
constexpr std::size_t kMaxEventFieldLength = 4 * 1024;
constexpr std::size_t kMaxEventJson = 64 * 1024;
constexpr std::size_t kMaxEventBody = 3 * kMaxEventJson + 64 * 1024;

bool isCountryCode(const std::string& code) {
    if (code.size() < 2 || code.size() > 3) return false;
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

bool isAppKey(const std::string& key) {
    if (key.size() != 40) return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool isPrintableAscii(const std::string& text) {
    for (char c : text)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// An event as it is stored: its type, and its fields serialised.
struct PreparedEvent {
    std::string type;
    std::string fields;
};

// Checks an event and serialises its fields before the data is locked: the data then waits only for the row.
void prepareEvent(Call& call) {
    const Form& form = call.form;
    std::string type = form.text("event_type", 128);
    double made = form.number("event_time_abs");
    if (made <= 0) throw unprocessable("\"event_time_abs\" must be seconds since 1970");
    auto age = form.optionalNumber("event_time_sec");
    if (!isAppKey(form.text("app_key", 64))) throw unprocessable("\"app_key\" must be 40 letters and digits");

    json fields = json::object();
    for (const auto& [name, value] : form.fields()) {
        if (name == "app_key") continue;  // the application's key is checked, not kept
        fields[name] = value;
    }
    fields["event_time_abs"] = made;
    if (age) fields["event_time_sec"] = *age;
    if (const json* data = form.jsonField("event_json_data")) fields["event_json_data"] = *data;
    call.prepared = PreparedEvent{std::move(type), fields.dump()};
}

}  // namespace

void Backend::registerDeviceRoutes() {
    route("POST", "/devices/([^/]*)/pushRegistration", Access::Bearer, BodyKind::Form, &Backend::pushRegistration);
    route("PUT", "/devices/([^/]*)", Access::Bearer, BodyKind::Form, &Backend::putDevice);
    route("GET", "/devices/([^/]*)", Access::Bearer, BodyKind::None, &Backend::getDevice);
    route("POST", "/cards/([^/]*)/visited", Access::Bearer, BodyKind::Form, &Backend::cardVisited);
    // Events are queued and may go out before the application has a token: the bearer is optional.
    route("POST", "/events/creation", Access::OptionalBearer, BodyKind::Form, &Backend::createEvent,
          FormRules{kMaxEventFields, {JsonFieldRule{"event_json_data", kMaxEventJson, false, kUnlimited, ""}},
                    kMaxEventFieldLength, kMaxEventBody},
          prepareEvent, Quota::Writes);
}

Reply Backend::pushRegistration(Call& call) {
    std::int64_t device = accessibleDevice(call.principal(), call.capture(1));
    if (device == 0) throw notFound("no such device");
    std::string uuid = call.form.text("uuid", 512);
    if (!isPrintableAscii(uuid)) throw unprocessable("\"uuid\" must be the push token as text");
    std::string system = call.form.text("systemName", 64);
    db_->query("UPDATE devices SET push_uuid = ?, push_system = ? WHERE id = ?")
        .bind(1, uuid)
        .bind(2, system)
        .bind(3, device)
        .run();
    return Reply{};
}

Reply Backend::putDevice(Call& call) {
    std::int64_t device = accessibleDevice(call.principal(), call.capture(1));
    if (device == 0) throw notFound("no such device");
    auto city = call.form.optionalText("city", 64);
    if (city && !city->empty() && !catalogue_.hasCity(*city)) throw unprocessable("unknown city code");
    std::optional<std::string> regions;
    if (auto text = call.form.optionalText("regions", 1024)) {
        std::string joined;
        std::size_t start = 0;
        while (start <= text->size()) {
            std::size_t end = text->find(',', start);
            if (end == std::string::npos) end = text->size();
            std::string code = text->substr(start, end - start);
            start = end + 1;
            if (code.empty()) continue;
            if (!isCountryCode(code)) throw unprocessable("\"regions\" must be country codes separated by commas");
            joined += (joined.empty() ? "" : ",") + code;
        }
        regions = joined;
    }
    // Only the fields sent change; an empty city clears the stored one.
    Transaction transaction(*db_);
    if (city) {
        auto q = db_->query("UPDATE devices SET city = ? WHERE id = ?");
        if (city->empty()) q.bindNull(1); else q.bind(1, *city);
        q.bind(2, device).run();
    }
    if (regions) db_->query("UPDATE devices SET regions = ? WHERE id = ?").bind(1, *regions).bind(2, device).run();
    transaction.commit();
    return Reply{};
}

Reply Backend::getDevice(Call& call) {
    std::int64_t device = accessibleDevice(call.principal(), call.capture(1));
    if (device == 0) throw notFound("no such device");
    auto q = db_->query("SELECT hash, city, regions FROM devices WHERE id = ?");
    q.bind(1, device);
    if (!q.step()) throw notFound("no such device");
    json record{{"hash", q.text(0)}};
    if (!q.isNull(1)) record["city"] = q.text(1);
    if (!q.isNull(2)) record["regions"] = q.text(2);
    return Reply{200, json{{"device", record}}, {}};
}

Reply Backend::cardVisited(Call& call) {
    std::string hash = call.capture(1);
    std::int64_t views = call.form.integer("viewsCount", 0, 1000000);
    if (hash.empty()) throw notFound("no such card");
    db_->query("UPDATE cards SET views = views + ? WHERE owner = ? AND hash = ?")
        .bind(1, views)
        .bind(2, call.principal().owner())
        .bind(3, hash)
        .run();
    if (db_->changes() == 0) throw notFound("no such card");
    return Reply{};
}

Reply Backend::createEvent(Call& call) {
    const PreparedEvent& event = call.preparedAs<PreparedEvent>();
    checkWriteFloor();
    chargeAnonymousWrite(call.request, call.who, chargedBytes(event.type.size() + event.fields.size(), call.bodyBytes));
    auto q = db_->query("INSERT INTO events(device_id, event_type, fields, received) VALUES(?, ?, ?, ?)");
    if (call.who && call.who->deviceId) q.bind(1, call.who->deviceId); else q.bindNull(1);
    q.bind(2, event.type).bindKept(3, event.fields).bind(4, call.now).run();
    return Reply{};
}

}  // namespace backend
