// The feedback page's answer to what was written: a message is stored whatever its script, as long as it
// holds no more characters than the page says it may, counted as the writer counts them; one that is empty,
// too long or unreadable is answered with the form again, holding what was written and its count, and saying
// why, in the language the request asks for.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "InProcessBackend.h"
#include "support/BackendClient.h"
#include "testing/TestSupport.h"

namespace zdtest {
namespace {

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The text of the page's text area, its character references read; nothing when the page has none.
std::optional<std::string> textAreaOf(const std::string& page) {
    const std::size_t open = page.find("<textarea");
    if (open == std::string::npos) return std::nullopt;
    std::size_t start = page.find('>', open) + 1;
    // A line break right after the tag is not part of the text.
    if (page.compare(start, 1, "\n") == 0) ++start;
    const std::size_t end = page.find("</textarea>", start);
    if (end == std::string::npos) return std::nullopt;
    std::string text;
    for (std::size_t i = start; i < end;) {
        bool replaced = false;
        for (const auto& [reference, character] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'},
                                                   std::pair{"&gt;", '>'}, std::pair{"&quot;", '"'}}) {
            const std::string_view name(reference);
            if (page.compare(i, name.size(), name) == 0) {
                text += character;
                i += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) text += page[i++];
    }
    return text;
}

std::vector<std::string> storedFeedback(const std::string& dataDir) {
    std::vector<std::string> texts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dataDir + "/backend.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT text FROM feedbacks ORDER BY id", -1, &q, nullptr) == SQLITE_OK)
            while (sqlite3_step(q) == SQLITE_ROW) texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return texts;
}

class FeedbackFormTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()); }

    std::string post(const std::string& language, const std::string& body) {
        return server.serve("POST /apiZendarox/appFeedbacks HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Language: " +
                            language + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    const std::string dataDir = makeTempFolder("backend");
    InProcessBackend server{dataDir, ZD_BACKEND_SEED_DIR};
};

TEST_F(FeedbackFormTest, WhatCannotBeTakenIsGivenBackInTheFormWithWhy) {
    const std::string cyrillic = repeated("ж", 2000);                       // 4,000 bytes
    const std::string tooLong = "</textarea><b>\"&" + repeated("я", 3985);  // 4,001 characters
    // Characters of two code points, and of several: as many as the field takes.
    const std::string accented = repeated("е\u0301", 4000);
    const std::string emoji = repeated("👍🏽", 3999) + "👩‍👩‍👧‍👦";
    struct Case {
        const char* what;
        const char* language;
        std::string body;
        int status;
        std::string text;     // stored, or else in the text area of the form given back
        std::string message;  // on the page: the thanks, or why
        std::string count;    // under the text area given back: what it holds of the limit
    } cases[] = {
        {"nothing", "en", "text=", 422, "", "Please write your feedback.", "0 of 4000 characters"},
        {"no field", "ru", "", 422, "", "Напишите, пожалуйста, ваше сообщение.", "0 из 4000 символов"},
        {"blanks", "uk", "text=%20%0D%0A%09", 422, "", "Напишіть, будь ласка, ваше повідомлення.",
         "0 з 4000 символів"},
        {"2,000 Cyrillic letters", "ru", BackendClient::formEncode({{"text", cyrillic}}), 200, cyrillic,
         "Спасибо, что написали нам.", ""},
        {"4,000 accented letters", "en", BackendClient::formEncode({{"text", accented}}), 200, accented,
         "Thank you for your feedback.", ""},
        {"4,000 emoji", "uk", BackendClient::formEncode({{"text", emoji}}), 200, emoji, "Дякуємо, що написали нам.", ""},
        {"4,001 characters", "ru", BackendClient::formEncode({{"text", tooLong}}), 422, tooLong,
         "Сообщение слишком длинное", "4001 из 4000 символов"},
        {"4,001 letters", "en", BackendClient::formEncode({{"text", std::string(4001, 'a')}}), 422,
         std::string(4001, 'a'), "Your feedback is too long", "4001 of 4000 characters"},
        {"a malformed form", "en", "text=%zz", 400, "", "Failed to read your feedback.", "0 of 4000 characters"},
        {"a form that is not UTF-8", "uk", "text=%FF", 400, "", "Не вдалося прочитати повідомлення.",
         "0 з 4000 символів"},
        {"a body larger than the form takes", "en", "text=" + std::string(512 * 1024, 'a'), 413, "",
         "Your feedback is too long", "0 of 4000 characters"},
    };
    std::vector<std::string> stored;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + c.language);
        const std::string reply = post(c.language, c.body);
        EXPECT_EQ(InProcessBackend::statusOf(reply), c.status);
        const std::string page = InProcessBackend::bodyOf(reply);
        EXPECT_NE(page.find(std::string("<html lang=\"") + c.language + "\">"), std::string::npos);
        EXPECT_NE(page.find(c.message), std::string::npos) << page.substr(0, 1500);
        if (c.status == 200) {
            EXPECT_EQ(page.find("<textarea"), std::string::npos);
            stored.push_back(c.text);
        } else {
            // The form again, with what was written in it and what that holds of the limit, in red past it.
            EXPECT_NE(page.find("<textarea name=\"text\">"), std::string::npos) << page.substr(0, 1500);
            EXPECT_NE(page.find("<button type=\"submit\">"), std::string::npos);
            EXPECT_EQ(textAreaOf(page), c.text);
            EXPECT_NE(page.find("\">" + c.count + "</p>"), std::string::npos) << page.substr(0, 1500);
            EXPECT_EQ(page.find("<p id=\"count\" class=\"over\"") != std::string::npos, c.status == 422 && !c.text.empty());
        }
        EXPECT_EQ(storedFeedback(dataDir), stored);
    }
}

}  // namespace
}  // namespace zdtest
