/*
 * Checks how request parameters and attachments are encoded, by sending real requests and looking
 * at what arrives. Most tests read the fields and parts the test server parsed, while the last
 * compares the raw bytes on the wire. Both views are needed, because a parser accepts several
 * spellings of the same value and would hide a change between them.
 */
#include <gtest/gtest.h>

#include "TransportTestSupport.h"

using namespace zdtest;

TEST(EncodingOnTheWire, FormFieldsAsTheServerParsesThem) {
    Backend backend;
    backend.reply("/echo", Reply(200, "application/json", "{}"));
    auto request = backend.client->anonymousRequest("/echo");
    // The values cover what form encoding can break: the separators & and =, a literal plus,
    // two-byte UTF-8 letters, the unreserved marks, and numbers and booleans that must become
    // text.
    request->parameters() = {
        {"space", "x y"},        {"plus", "1+1"},      {"amp", "a&b"},        {"eq", "k=v"},
        {"cyrillic", "Пятёрочка"}, {"umlaut", "ä"},      {"unreserved", "-._~"}, {"int", 42},
        {"negative", -7},        {"fraction", 0.25},   {"yes", true},         {"no", false},
        {"json", "{\"cards\":[1,2]}"},
    };
    auto response = backend.client->sendRequest(request);
    // The streamed description is evaluated only when the assertion fails, so a successful
    // response needs no error object.
    ASSERT_EQ(response->status(), HTTPClient::Response::Status::Success) << response->error()->description();
    auto received = backend.server.received().at(0);
    // A multimap keeps repeated names, so a field sent twice would break the equality, while the
    // order of fields on the wire does not matter. Booleans are expected as 1 and 0, not as words.
    std::multimap<std::string, std::string> expected = {
        {"space", "x y"},          {"plus", "1+1"},    {"amp", "a&b"},         {"eq", "k=v"},
        {"cyrillic", "Пятёрочка"}, {"umlaut", "ä"},    {"unreserved", "-._~"}, {"int", "42"},
        {"negative", "-7"},        {"fraction", "0.25"}, {"yes", "1"},          {"no", "0"},
        {"json", "{\"cards\":[1,2]}"},
    };
    EXPECT_EQ(received.params, expected);
    EXPECT_EQ(received.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(received.body.find(' '), std::string::npos);
    // Parsed fields cannot tell %20 from a plus sign, as both decode to a space, so the raw body
    // is searched. The next check does the same for UTF-8: the first Cyrillic letter is the bytes
    // D0 9F, each escaped in upper case.
    EXPECT_NE(received.body.find("space=x%20y"), std::string::npos);
    EXPECT_NE(received.body.find("cyrillic=%D0%9F"), std::string::npos);

    auto empty = backend.client->anonymousRequest("/echo");
    ASSERT_EQ(backend.client->sendRequest(empty)->status(), HTTPClient::Response::Status::Success);
    auto second = backend.server.received().at(1);
    EXPECT_TRUE(second.body.empty());
    EXPECT_TRUE(second.params.empty());
    // A request without parameters still states a length of zero instead of leaving the header
    // out.
    EXPECT_EQ(second.header("Content-Length"), "0");
}

TEST(EncodingOnTheWire, PutAndGet) {
    Backend backend;
    backend.reply("/devices/abc", Reply(200, "application/json", "{}"), "PUT");
    // Both replies share one path and differ by method, so the city in the response shows that the
    // GET reached its own reply and not the one for PUT.
    backend.reply("/devices/abc", Reply(200, "application/json", "{\"city\":\"msk\"}"), "GET");
    auto put = backend.client->authorizedRequest("/devices/abc");
    put->setMethod("PUT");
    put->parameters()["city"] = "msk";
    EXPECT_EQ(backend.client->sendRequest(put)->status(), HTTPClient::Response::Status::Success);
    auto get = backend.client->authorizedRequest("/devices/abc");
    get->setMethod("GET");
    auto response = backend.client->sendRequest(get);
    ASSERT_TRUE(response->content());
    EXPECT_EQ(response->content()->at("city"), Value("msk"));
    auto received = backend.server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method, "PUT");
    EXPECT_EQ(received[0].body, "city=msk");
    EXPECT_EQ(received[1].method, "GET");
    EXPECT_TRUE(received[1].body.empty());
}

TEST(EncodingOnTheWire, MultipartAsTheServerParsesIt) {
    Backend backend;
    backend.reply("/cards/imageCreation", Reply(200, "application/json", "{\"imagePath\":\"https://x/y.jpg\"}"));
    auto request = backend.client->authorizedRequest("/cards/imageCreation");
    auto photo = std::make_shared<HTTPClient::Attachment>();
    photo->setName("cardImage");
    photo->setFileName("3F2A.jpg");
    photo->setMimeType("image");
    // The explicit length is needed because the data holds a zero byte, where a plain C string
    // would end. The data also contains the boundary text, but after a zero byte and not after a
    // line break, so a parser must not take it for a delimiter and cut the part short.
    std::string bytes("\xFF\xD8\x00--Asrf456BGe4h\r\n\xFF\xD9", 20);
    photo->setData(NSData(bytes.begin(), bytes.end()));
    request->attachments().push_back(photo);
    auto response = backend.client->sendRequest(request);
    ASSERT_EQ(response->status(), HTTPClient::Response::Status::Success);
    auto received = backend.server.received().at(0);
    ASSERT_EQ(received.parts.size(), 1u);
    EXPECT_EQ(received.parts[0].name, "cardImage");
    EXPECT_EQ(received.parts[0].fileName, "3F2A.jpg");
    EXPECT_EQ(received.parts[0].contentType, "image");
    EXPECT_EQ(received.parts[0].content, bytes);
    EXPECT_EQ(received.header("Accept"), "application/vnd.apiZendarox.v2.5+json");
}

// Pins the multipart framing byte for byte, using a raw server that keeps the request text as
// received. The request is built by hand here, so its URL and headers are exactly those set below.
TEST(EncodingOnTheWire, MultipartBytesExactly) {
    RawHTTPServer raw;
    auto request = std::make_shared<HTTPClient::Request>();
    request->setUrl(raw.baseURL() + "/apiZendarox/cards/imageCreation");
    request->headers()["Accept"] = "application/vnd.apiZendarox.v2.5+json";
    // The form type is set on purpose: with an attachment present, the request must go out with
    // the multipart type and its boundary, as checked below.
    request->headers()["Content-Type"] = "application/x-www-form-urlencoded";
    auto photo = std::make_shared<HTTPClient::Attachment>();
    photo->setName("cardImage");
    photo->setFileName("3F2A.jpg");
    photo->setMimeType("image");
    photo->setData(NSData{0xFF, 0xD8, 0x00, 0xFF, 0xD9});
    request->attachments().push_back(photo);
    auto response = exchange(request);
    ASSERT_EQ(response->status(), HTTPClient::Response::Status::Success);
    ASSERT_EQ(raw.requests().size(), 1u);
    std::string wire = raw.requests()[0];
    // Each part opens with two dashes and the boundary, and a blank line divides its headers from
    // its data. The line break after the data belongs to the delimiter, and the closing boundary
    // carries two more dashes and a final line break, all of which count towards Content-Length.
    std::string body = "--Asrf456BGe4h\r\n"
                       "Content-Disposition: form-data; name=\"cardImage\"; filename=\"3F2A.jpg\"\r\n"
                       "Content-Type: image\r\n"
                       "\r\n" +
                       std::string("\xFF\xD8\x00\xFF\xD9", 5) + "\r\n--Asrf456BGe4h--\r\n";
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // request begins with the line.
    EXPECT_EQ(wire.rfind("POST /apiZendarox/cards/imageCreation HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(wire.find("\r\nContent-Type: multipart/form-data; boundary=Asrf456BGe4h\r\n"), std::string::npos);
    EXPECT_NE(wire.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    // The first blank line ends the headers; skipping its four characters leaves the body, which
    // must match to the last byte with nothing after it.
    EXPECT_EQ(wire.substr(wire.find("\r\n\r\n") + 4), body);
}
