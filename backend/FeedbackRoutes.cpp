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
// What one message may hold: characters as the writer counts them (the page counts them so too), and bytes,
// which a character of many code points (an accented letter, an emoji sequence) could otherwise stretch
// without end. The form's body: those bytes written out as a page engine writes forms (a byte outside ASCII
// as three).
constexpr std::size_t kMaxFeedbackCharacters = 4000;
constexpr std::size_t kMaxFeedbackBytes = 32 * kMaxFeedbackCharacters;
constexpr std::size_t kMaxFeedbackBody = 3 * kMaxFeedbackBytes + 64 * 1024;

// The page's texts in one language.
struct Texts {
    std::string_view language;  // the primary language subtag
    const char* title;
    const char* anonymous;
    const char* deviceUser;
    const char* signedInUser;
    const char* send;
    const char* thanks;
    const char* empty;    // nothing written
    const char* tooLong;  // past kMaxFeedbackCharacters or kMaxFeedbackBytes, or a body larger than the form takes
    const char* unreadable;
    const char* later;  // not stored now: the sender's quota is spent, or the disk nearly full
    const char* count;  // under the field: "{n}" characters written of kMaxFeedbackCharacters
};

// English first: the page's language when the request names none of the others.
constexpr std::array<Texts, 3> kTexts = {{
    {"en", "Feedback", "Anonymous visitor", "Device user", "Logged-in user", "Send", "Thank you for your feedback.",
     "Please write your feedback.", "Your feedback is too long: please shorten it to 4000 characters.",
     "Failed to read your feedback.", "Your feedback cannot be taken just now: please send it again later.",
     "{n} of 4000 characters"},
    {"ru", "Обратная связь", "Анонимный посетитель", "Пользователь устройства", "Пользователь, выполнивший вход",
     "Отправить", "Спасибо, что написали нам.", "Напишите, пожалуйста, ваше сообщение.",
     "Сообщение слишком длинное: сократите его, пожалуйста, до 4000 символов.",
     "Не удалось прочитать сообщение.", "Сейчас мы не можем принять сообщение: отправьте его, пожалуйста, позже.",
     "{n} из 4000 символов"},
    {"uk", "Зворотний зв’язок", "Анонімний відвідувач", "Користувач пристрою", "Користувач, що увійшов", "Надіслати",
     "Дякуємо, що написали нам.", "Напишіть, будь ласка, ваше повідомлення.",
     "Повідомлення задовге: скоротіть його, будь ласка, до 4000 символів.", "Не вдалося прочитати повідомлення.",
     "Зараз ми не можемо прийняти повідомлення: надішліть його, будь ласка, пізніше.", "{n} з 4000 символів"},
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
    "h1{margin:0 0 8px;font-size:24px}p{margin:0 0 16px}#message{color:#d70015}"
    "textarea{display:block;box-sizing:border-box;width:100%;height:180px;margin:0;padding:10px;font:inherit;"
    "border:1px solid #c7c7cc;border-radius:8px;resize:none}"
    "#count{margin:6px 0 0;font-size:15px;color:#8e8e93;text-align:right}#count.over{color:#d70015}"
    "button{display:block;box-sizing:border-box;width:100%;height:48px;margin:16px 0 0;font:inherit;font-weight:bold;"
    "color:#fff;background:#007aff;border:0;border-radius:8px}";

// Under the field, what it holds of the characters a message may have, counted as the server counts them
// (grapheme clusters of the text without its blanks at either end), as it is written; in red past them. The
// field itself has no limit: a limit of its own would count UTF-16 units and drop what passes it without a word.
constexpr const char* kCounter =
    "(function(){var t=document.querySelector('textarea'),c=document.getElementById('count'),"
    "g=window.Intl&&Intl.Segmenter?new Intl.Segmenter():null;"
    "function n(v){v=v.replace(/^[ \\t]+|[ \\t]+$/g,'');if(!g)return Array.from(v).length;"
    "var k=0;for(var x of g.segment(v))++k;return k}"
    "function show(e){var k=n(t.value),o=k>+c.dataset.limit,m=document.getElementById('message');"
    "c.textContent=c.dataset.template.replace('{n}',k);c.className=o?'over':'';"
    "if(e&&m&&'length' in m.dataset)m.hidden=!o}"
    "t.addEventListener('input',show);show()})()";

// The count under the field, as the page shows it before its script runs.
std::string countLine(const Texts& texts, std::string_view text) {
    const std::size_t characters = countCharacters(trim(text));
    std::string line = texts.count;
    line.replace(line.find("{n}"), 3, std::to_string(characters));
    return "<p id=\"count\"" + std::string(characters > kMaxFeedbackCharacters ? " class=\"over\"" : "") +
           " data-limit=\"" + std::to_string(kMaxFeedbackCharacters) + "\" data-template=\"" + escapeHtml(texts.count) +
           "\">" + escapeHtml(line) + "</p>";
}

// The form: the heading, who writes, why the text was given back (none at first), the text area holding what
// was written, and how many characters it holds of the limit.
std::string formPage(const Texts& texts, const char* author, const char* message, std::string_view text) {
    std::string page = "<h1>" + escapeHtml(texts.title) + "</h1><p id=\"author\">" + escapeHtml(author) + "</p>";
    // A text given back for its length: the line saying so goes once an edit makes the text fit, before it is
    // sent, and comes back if an edit makes it too long again.
    if (message)
        page += std::string("<p id=\"message\" role=\"alert\"") + (message == texts.tooLong ? " data-length" : "") +
                ">" + escapeHtml(message) + "</p>";
    // A line break right after the tag is dropped by the page's reader: one is put there, so that a text that
    // starts with one keeps it.
    return page + "<form method=\"post\"><textarea name=\"text\">\n" + escapeHtml(text) + "</textarea>" +
           countLine(texts, text) + "<button type=\"submit\">" + escapeHtml(texts.send) + "</button></form><script>" +
           kCounter + "</script>";
}

const char* greeting(const Texts& texts, const std::optional<Principal>& who) {
    return !who ? texts.anonymous : who->userId ? texts.signedInUser : texts.deviceUser;
}

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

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
        const Texts& texts = textsFor(request);
        std::optional<Principal> who;
        {
            const auto lock = lockData();
            who = feedbackAuthor(request);
        }
        answer(response, texts, formPage(texts, greeting(texts, who), nullptr, ""));
    });

    routes_->Post(kFeedbackPath, [this](const httplib::Request& request, httplib::Response& response,
                                        const httplib::ContentReader& reader) {
        const Texts& texts = textsFor(request);
        // What was written, and why it is given back: read before the data is locked.
        std::string text;
        const char* refusal = nullptr;
        try {
            const std::string body =
                receive(request, BodyKind::Form, &reader, FormRules{.json = {}, .maxBody = kMaxFeedbackBody}).text;
            apiGuard_->working();
            text = trim(Form::parse(body).optionalText("text", kUnlimited).value_or(""));
            if (isBlank(text)) {
                text.clear();
                refusal = texts.empty;
                response.status = 422;
            } else if (text.size() > kMaxFeedbackBytes || countCharacters(text, kMaxFeedbackCharacters) >
                                                                kMaxFeedbackCharacters) {
                refusal = texts.tooLong;
                response.status = 422;
            }
        } catch (const HttpError& e) {
            // Nothing of it could be read: the form again, empty.
            text.clear();
            refusal = e.status() == 413 ? texts.tooLong : texts.unreadable;
            response.status = e.status();
            for (const auto& [name, value] : e.headers()) response.set_header(name, value);
        }
        // The lock covers the store's work; the page, which holds the text again, is written after it.
        std::optional<Principal> who;
        {
            const auto lock = lockData();
            who = feedbackAuthor(request);
            if (!refusal) {
                // What cannot be stored now (the sender's quota spent, the disk nearly full or full) is given
                // back to be sent again later.
                try {
                    checkWriteFloor();
                    chargeAnonymousWrite(request, who, text.size());
                    auto insert =
                        db_->query("INSERT INTO feedbacks(device_id, user_id, text, created) VALUES(?, ?, ?, ?)");
                    if (who && who->deviceId) insert.bind(1, who->deviceId); else insert.bindNull(1);
                    if (who && who->userId) insert.bind(2, who->userId); else insert.bindNull(2);
                    insert.bind(3, text);
                    insert.bind(4, unixNow());
                    insert.run();
                } catch (const HttpError& e) {
                    refusal = texts.later;
                    response.status = e.status();
                    for (const auto& [name, value] : e.headers()) response.set_header(name, value);
                }
            }
        }
        if (refusal) {
            answer(response, texts, formPage(texts, greeting(texts, who), refusal, text));
            return;
        }
        answer(response, texts, "<p>" + escapeHtml(texts.thanks) + "</p>");
    });
}

}  // namespace backend
