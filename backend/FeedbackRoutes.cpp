// The feedback page: a small HTML form that the application shows in a web view, laid out for a phone's screen
// and written in the language the request asks for (Accept-Language: English, Russian or Ukrainian). The caller
// is known by the service token in "X-Authorization-Token" (the bare token, without "Bearer "); without one, or
// with an unknown one, the page is the anonymous visitor's.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Backend.h"
#include "Support.h"

namespace backend {

namespace {

constexpr const char* kFeedbackPath = "/apiZendarox/appFeedbacks";
constexpr std::size_t kMaxFeedback = 4000;

// The page's texts in one language.
struct Texts {
    std::string_view language;  // the primary language subtag
    const char* title;
    const char* anonymous;
    const char* deviceUser;
    const char* signedInUser;
    const char* send;
    const char* thanks;
    const char* empty;    // nothing written, or more than kMaxFeedback bytes
    const char* tooLong;  // a body larger than the server takes
    const char* unreadable;
};

// English first: the page's language when the request names none of the others.
constexpr std::array<Texts, 3> kTexts = {{
    {"en", "Feedback", "Anonymous visitor", "Device user", "Logged-in user", "Send", "Thank you for your feedback.",
     "Please write your feedback (up to 4000 bytes).", "Your feedback is too long.", "Failed to read your feedback."},
    {"ru", "Обратная связь", "Анонимный посетитель", "Пользователь устройства", "Пользователь, выполнивший вход",
     "Отправить", "Спасибо, что написали нам.", "Напишите, пожалуйста, ваше сообщение (до 4000 байт).",
     "Сообщение слишком длинное.", "Не удалось прочитать сообщение."},
    {"uk", "Зворотний зв’язок", "Анонімний відвідувач", "Користувач пристрою", "Користувач, що увійшов", "Надіслати",
     "Дякуємо, що написали нам.", "Напишіть, будь ласка, ваше повідомлення (до 4000 байтів).",
     "Повідомлення задовге.", "Не вдалося прочитати повідомлення."},
}};

// Of the languages the request accepts, the one it prefers most (the first of equal weights) that the page is
// written in; English when it names none of them. A language range whose weight does not read is passed over.
const Texts& textsFor(const httplib::Request& request) {
    const Texts* chosen = &kTexts[0];
    int best = 0;
    for (const auto& entry : acceptEntries(request.get_header_value("Accept-Language"))) {
        if (entry.weight <= best) continue;
        const std::string language = entry.value.substr(0, entry.value.find_first_of("-_"));
        for (const auto& texts : kTexts) {
            if (language == texts.language) {
                chosen = &texts;
                best = entry.weight;
            }
        }
    }
    return *chosen;
}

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

// Laid out for a phone: the page is the screen's width, the field and the button span it, the button is a
// finger's height.
constexpr const char* kStyle =
    "body{margin:0;padding:16px;font:17px/1.35 sans-serif;color:#000;background:#fff}"
    "h1{margin:0 0 8px;font-size:24px}p{margin:0 0 16px}"
    "textarea{display:block;box-sizing:border-box;width:100%;height:180px;margin:0;padding:10px;font:inherit;"
    "border:1px solid #c7c7cc;border-radius:8px;resize:none}"
    "button{display:block;box-sizing:border-box;width:100%;height:48px;margin:16px 0 0;font:inherit;font-weight:bold;"
    "color:#fff;background:#007aff;border:0;border-radius:8px}";

void answer(httplib::Response& response, const Texts& texts, const std::string& body) {
    response.set_header("Content-Language", std::string(texts.language));
    response.set_header("Vary", "Accept-Language");
    response.set_content("<!DOCTYPE html><html lang=\"" + std::string(texts.language) +
                             "\"><head><meta charset=\"utf-8\">"
                             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
                             escapeHtml(texts.title) + "</title><style>" + kStyle + "</style></head><body>" + body +
                             "</body></html>",
                         "text/html; charset=utf-8");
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
        const Texts& texts = textsFor(request);
        auto who = feedbackAuthor(request);
        const char* greeting = !who ? texts.anonymous : who->userId ? texts.signedInUser : texts.deviceUser;
        answer(response, texts,
               "<h1>" + escapeHtml(texts.title) + "</h1><p id=\"author\">" + escapeHtml(greeting) +
                   "</p><form method=\"post\"><textarea name=\"text\"></textarea><button type=\"submit\">" +
                   escapeHtml(texts.send) + "</button></form>");
    });

    routes_->Post(kFeedbackPath, [this](const httplib::Request& request, httplib::Response& response,
                                        const httplib::ContentReader& reader) {
        const Texts& texts = textsFor(request);
        std::string body;
        try {
            body = receive(request, BodyKind::Text, &reader).text;
        } catch (const HttpError& e) {
            response.status = e.status();
            for (const auto& [name, value] : e.headers()) response.set_header(name, value);
            answer(response, texts, "<p>" + escapeHtml(e.status() == 413 ? texts.tooLong : texts.unreadable) + "</p>");
            return;
        }
        apiGuard_->working();
        // Read before the data is locked.
        std::string text;
        try {
            text = trim(Form::parse(body).optionalText("text", kMaxFeedback).value_or(""));
        } catch (const std::exception&) {
            text.clear();  // a malformed or too long form is answered like an empty one
        }
        std::lock_guard lock(mutex_);
        auto who = feedbackAuthor(request);
        if (text.empty()) {
            response.status = 422;
            answer(response, texts, "<p>" + escapeHtml(texts.empty) + "</p>");
            return;
        }
        auto insert = db_->query("INSERT INTO feedbacks(device_id, user_id, text, created) VALUES(?, ?, ?, ?)");
        if (who && who->deviceId) insert.bind(1, who->deviceId); else insert.bindNull(1);
        if (who && who->userId) insert.bind(2, who->userId); else insert.bindNull(2);
        insert.bind(3, text);
        insert.bind(4, unixNow());
        insert.run();
        answer(response, texts, "<p>" + escapeHtml(texts.thanks) + "</p>");
    });
}

}  // namespace backend
