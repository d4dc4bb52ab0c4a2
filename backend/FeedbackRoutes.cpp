// The feedback page: a small HTML form that the application shows in a web view. The caller is known by the
// service token in "X-Authorization-Token" (the bare token, without "Bearer "); without one, or with an unknown
// one, the page is the anonymous visitor's.
#include "Backend.h"
#include "Support.h"

namespace backend {

namespace {

constexpr const char* kFeedbackPath = "/apiZendarox/appFeedbacks";
constexpr std::size_t kMaxFeedback = 4000;

std::string escapeHtml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string page(const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Feedback</title></head><body>" + body +
           "</body></html>";
}

}  // namespace

std::optional<Principal> Backend::feedbackAuthor(const httplib::Request& request) {
    std::string token = trim(request.get_header_value("X-Authorization-Token"));
    if (token.empty()) return std::nullopt;
    auto q = db_->query(
        "SELECT t.device_id, t.user_id, d.hash FROM tokens t LEFT JOIN devices d ON d.id = t.device_id "
        "WHERE t.digest = ? AND t.revoked = 0");
    q.bind(1, sha256Hex(token));
    if (!q.step()) return std::nullopt;
    Principal who;
    who.deviceId = q.isNull(0) ? 0 : q.integer(0);
    who.userId = q.isNull(1) ? 0 : q.integer(1);
    who.deviceHash = q.text(2);
    return who;
}

void Backend::registerFeedbackRoutes() {
    db_->exec(R"(CREATE TABLE IF NOT EXISTS feedbacks(
        id INTEGER PRIMARY KEY, device_id INTEGER, user_id INTEGER, text TEXT NOT NULL, created REAL NOT NULL))");

    routes_->Get(kFeedbackPath, [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        auto who = feedbackAuthor(request);
        std::string greeting = !who ? "Anonymous visitor" : who->userId ? "Signed-in user" : "Device user";
        response.set_content(page("<h1>Feedback</h1><p id=\"author\">" + escapeHtml(greeting) +
                                  "</p><form method=\"post\"><textarea name=\"text\"></textarea>"
                                  "<button type=\"submit\">Send</button></form>"),
                             "text/html; charset=utf-8");
    });

    routes_->Post(kFeedbackPath, [this](const httplib::Request& request, httplib::Response& response,
                                        const httplib::ContentReader& reader) {
        std::string body;
        try {
            body = receive(request, BodyKind::Text, &reader).text;
        } catch (const HttpError& e) {
            response.status = e.status();
            for (const auto& [name, value] : e.headers()) response.set_header(name, value);
            response.set_content(page("<p>" + escapeHtml(e.what()) + "</p>"), "text/html; charset=utf-8");
            return;
        }
        apiGuard_->working();
        std::lock_guard lock(mutex_);
        auto who = feedbackAuthor(request);
        std::string text;
        try {
            text = trim(Form::parse(body).optionalText("text", kMaxFeedback).value_or(""));
        } catch (const std::exception&) {
            text.clear();  // a malformed or too long form is answered like an empty one
        }
        if (text.empty()) {
            response.status = 422;
            response.set_content(page("<p>Please write your feedback (up to 4000 bytes).</p>"), "text/html; charset=utf-8");
            return;
        }
        auto insert = db_->query("INSERT INTO feedbacks(device_id, user_id, text, created) VALUES(?, ?, ?, ?)");
        if (who && who->deviceId) insert.bind(1, who->deviceId); else insert.bindNull(1);
        if (who && who->userId) insert.bind(2, who->userId); else insert.bindNull(2);
        insert.bind(3, text);
        insert.bind(4, unixNow());
        insert.run();
        response.set_content(page("<p>Thank you for your feedback.</p>"), "text/html; charset=utf-8");
    });
}

}  // namespace backend
