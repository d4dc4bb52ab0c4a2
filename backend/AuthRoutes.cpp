// Anonymous device registration and the phone and Facebook sign-in calls.
#include <openssl/rand.h>

#include <cmath>

#include "Backend.h"
#include "Support.h"

namespace backend {

using nlohmann::json;

namespace {

// Counted from the request for the code; a newer code for the same number starts its own time.
constexpr double kCodeLifetime = 600;  // seconds an SMS code stays valid
constexpr int kCodeAttempts = 5;       // wrong codes before a code is thrown away
constexpr std::size_t kCodeLength = 4;

// The same digits, without a plus sign, are the key in pendingCodes_, codeRequests_ and the users
// table, so every sign-in call must read the number through here.
std::string phoneNumber(const Form& form) {
    std::string phone = form.text("phoneNumber", 32);
    if (!isDigits(phone) || phone.size() < 7 || phone.size() > 15)
        throw unprocessable("\"phoneNumber\" must be 7 to 15 digits with the country code");
    return phone;
}

std::string randomDigits(std::size_t count) {
    std::string code;
    while (code.size() < count) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) throw std::runtime_error("RAND_bytes failed");
        // 250 is the largest multiple of ten a byte can reach, so each digit has 25 byte values:
        // 137 gives 7, while 252 is drawn again. Taking all 256 would favour 0 to 5.
        if (byte < 250) code.push_back(static_cast<char>('0' + byte % 10));  // no bias towards low digits
    }
    return code;
}

// The phone number as a log may show it: all but the last two digits hidden.
std::string maskedPhone(const std::string& phone) {
    // Needs at least two characters, or the subtraction wraps; phoneNumber guarantees seven.
    // 41234567 becomes ******67.
    return std::string(phone.size() - 2, '*') + phone.substr(phone.size() - 2);
}

}  // namespace

// SignIn calls work with or without a bearer token, but one that is sent must be valid; the
// rateLimited switch applies to them alone. Registration does not read the token, and its quota is
// checked once before the body is read and charged in the handler.
void Backend::registerAuthRoutes() {
    route("POST", "/users/anonymousAuthentication", Access::Anonymous, BodyKind::Form,
          &Backend::anonymousAuthentication, {}, nullptr, Quota::Registration);
    route("POST", "/users/authentication", Access::SignIn, BodyKind::Form, &Backend::phoneAuthentication);
    route("POST", "/users/smsCodeConfirmation", Access::SignIn, BodyKind::Form, &Backend::smsCodeConfirmation);
    route("POST", "/users/facebookAuthentication", Access::SignIn, BodyKind::Form,
          &Backend::facebookAuthentication);
}

Reply Backend::anonymousAuthentication(Call& call) {
    const Form& form = call.form;
    json info = json::object();
    for (const char* key : {"deviceNumber", "packageName", "appBuild", "deviceModel", "systemName", "systemVersion",
                            "bluetoothType"})
        info[key] = form.text(key, 256);
    if (info["bluetoothType"] != "Basic" && info["bluetoothType"] != "BLE")
        throw unprocessable("\"bluetoothType\" must be Basic or BLE");
    for (const char* key : {"installType", "installAttributes"})
        if (auto value = form.optionalText(key)) info[key] = *value;

    // Every anonymous authentication is a new device: the request names none.
    const std::string stored = info.dump();
    // Charged before anything is written, so a refusal leaves no row. The charge is the larger of
    // the stored size and a third of the body: 300 stored bytes from a body of 3000 count as 1000.
    chargeRegistration(call.request, chargedBytes(stored.size(), call.bodyBytes));
    std::string hash = randomHex(16);
    // Device and token are stored together or not at all.
    Transaction transaction(*db_);
    // What the devices of one address keep without a user is counted at the address they register from.
    db_->query("INSERT INTO devices(hash, info, created, address) VALUES(?, ?, ?, ?)")
        .bind(1, hash)
        .bind(2, stored)
        .bind(3, call.now)
        .bind(4, call.request.remote_addr)
        .run();
    // The row id is read before mintToken inserts its own row. User 0 means none and is stored as
    // null.
    std::string token = mintToken(db_->lastInsertRowid(), 0, call.now);
    transaction.commit();
    logLine(LogLevel::Info, "registered device " + hash.substr(0, 8) + "…");
    return Reply{200, json{{"deviceHash", hash}, {"token", token}}, {}};
}

Reply Backend::phoneAuthentication(Call& call) {
    std::string phone = phoneNumber(call.form);
    call.form.text("smsProvider", 64);
    // Without a token there is no principal to compare a device with, and the check would answer
    // 401 to a form that names one.
    if (call.who) checkDeviceHash(call);

    // The times of this number's granted codes, oldest first. With a window of 60 seconds and a
    // limit of 2, codes at 0 and 20 make a request at 50 fail with a reset of 10; at 60 the first
    // has dropped out.
    auto& times = codeRequests_[phone];
    const double window = switches_.smsWindow;
    while (!times.empty() && times.front() <= call.now - window) times.pop_front();
    // Rounded up, so that a client waiting this long does not come back too early. It reads the
    // list when called, so the success reply counts the new request too.
    auto resetIn = [&] {
        return std::to_string(
            static_cast<long long>(std::ceil(times.empty() ? 0 : times.front() + window - call.now)));
    };
    if (static_cast<int>(times.size()) >= switches_.smsLimit)
        throw HttpError(403, "too many SMS codes for this number",
                        {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", resetIn()}});
    // Added only after the limit check: refused requests do not lengthen the wait.
    times.push_back(call.now);

    std::string code = switches_.testMode ? switches_.testSmsCode : randomDigits(kCodeLength);
    // Replaces any earlier code for the number, with a fresh lifetime and no failures.
    pendingCodes_[phone] = PendingCode{code, call.now + kCodeLifetime, 0};
    lastCodePhone_ = phone;
    logLine(LogLevel::Info, "DEVELOPMENT SERVER, no SMS is sent: the code for the phone number " +
                                maskedPhone(phone) + " is " + code);
    // The length is sent because the test code may have 4 to 8 digits.
    Reply reply{200, json{{"smsCodeLength", code.size()}}, {}};
    reply.headers = {{"X-RateLimit-Remaining", std::to_string(switches_.smsLimit - static_cast<int>(times.size()))},
                     {"X-RateLimit-Reset", resetIn()}};
    return reply;
}

Reply Backend::smsCodeConfirmation(Call& call) {
    std::string phone = phoneNumber(call.form);
    std::string code = call.form.text("smsCode", 16);
    call.form.text("smsProvider", 64);
    if (call.who) checkDeviceHash(call);

    auto pending = pendingCodes_.find(phone);
    if (pending == pendingCodes_.end() || pending->second.expires < call.now) {
        if (pending != pendingCodes_.end()) pendingCodes_.erase(pending);
        throw unprocessable("no SMS code is waiting for this number: ask for a new one");
    }
    if (!constantTimeEquals(code, pending->second.code)) {
        // The fifth wrong code removes the entry; after that even the right code is answered as if
        // none were waiting.
        if (++pending->second.failures >= kCodeAttempts) pendingCodes_.erase(pending);
        throw unprocessable("wrong SMS code");
    }
    // A code works once. It goes before the store is touched, so if the sign-in then fails a new
    // code is needed.
    pendingCodes_.erase(pending);

    Transaction transaction(*db_);
    // 0 stands for no user found yet. The account is sought by phone, then taken from the
    // signed-in user, and created last.
    std::int64_t userId = 0;
    {
        auto q = db_->query("SELECT id FROM users WHERE phone = ?");
        q.bind(1, phone);
        if (q.step()) userId = q.integer(0);
    }
    if (userId == 0 && call.who && call.who->userId != 0) {
        // A user signed in with Facebook adds the phone to the same account.
        db_->query("UPDATE users SET phone = ? WHERE id = ? AND phone IS NULL")
            .bind(1, phone)
            .bind(2, call.who->userId)
            .run();
        // No row changes when the account already has a phone; the new number then gets an account
        // of its own.
        if (db_->changes() == 1) userId = call.who->userId;
    }
    if (userId == 0) {
        db_->query("INSERT INTO users(phone, created) VALUES(?, ?)").bind(1, phone).bind(2, call.now).run();
        userId = db_->lastInsertRowid();
    }
    // Moves the device's cards, photos and likes to the user within this transaction, as far as
    // the account has room. Without a device it does nothing.
    const Merge merged = linkDeviceToUser(call, userId);
    std::string token = mintToken(call.who ? call.who->deviceId : 0, userId, call.now);
    transaction.commit();
    logLine(LogLevel::Info, "phone sign-in of user " + std::to_string(userId));
    Reply reply{200, json{{"token", token}}, {}};
    // Adds counts to the reply only for cards or photos that stayed with the device.
    merged.tell(reply.body);
    return reply;
}

Reply Backend::facebookAuthentication(Call& call) {
    // There is no Facebook to ask whether a login is real, so only the test mode takes one.
    if (!switches_.testMode)
        throw HttpError(423, "Facebook sign-in is available on this development server in test mode only");
    call.form.text("fbSsoToken", 4096);
    std::string facebookId = call.form.text("fbUserId", 64);
    auto name = call.form.optionalText("fbUsername", 256);
    if (call.who) checkDeviceHash(call);

    // The same three steps as in smsCodeConfirmation, keyed by the Facebook id: known login,
    // signed-in user without one, new user.
    Transaction transaction(*db_);
    std::int64_t userId = 0;
    {
        auto q = db_->query("SELECT id FROM users WHERE fb_user_id = ?");
        q.bind(1, facebookId);
        if (q.step()) userId = q.integer(0);
    }
    if (userId == 0 && call.who && call.who->userId != 0) {
        // A user signed in by phone adds the Facebook login to the same account.
        db_->query("UPDATE users SET fb_user_id = ?, fb_name = ? WHERE id = ? AND fb_user_id IS NULL")
            .bind(1, facebookId)
            .bind(2, name)
            .bind(3, call.who->userId)
            .run();
        // An account already tied to another Facebook login is left unchanged, and a new user is
        // created below.
        if (db_->changes() == 1) userId = call.who->userId;
    }
    if (userId == 0) {
        db_->query("INSERT INTO users(fb_user_id, fb_name, created) VALUES(?, ?, ?)")
            .bind(1, facebookId)
            .bind(2, name)
            .bind(3, call.now)
            .run();
        userId = db_->lastInsertRowid();
    } else if (name) {
        // A name sent with a known login replaces the stored one; a form without a name leaves it
        // alone.
        db_->query("UPDATE users SET fb_name = ? WHERE id = ?").bind(1, *name).bind(2, userId).run();
    }
    const Merge merged = linkDeviceToUser(call, userId);
    std::string token = mintToken(call.who ? call.who->deviceId : 0, userId, call.now);
    transaction.commit();
    logLine(LogLevel::Info, "Facebook sign-in of user " + std::to_string(userId));
    Reply reply{200, json{{"token", token}}, {}};
    merged.tell(reply.body);
    return reply;
}

}  // namespace backend
