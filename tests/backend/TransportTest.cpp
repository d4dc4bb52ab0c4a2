// The back end's transport: mutual TLS, media type, bearer, gzip, bad input and persistence.
#include <fstream>
#include <sstream>

#include "BackendTestSupport.h"

namespace zdtest {
namespace {

using nlohmann::json;

// All three identities make the same call with the same valid token, so the certificate alone
// decides between an HTTP 200 and a failed handshake.
TEST_F(BackendTest, OnlyAClientCertificateOfTheDevelopmentCaGetsThroughTheTlsHandshake) {
    struct Case {
        BackendClient::Identity identity;
        bool admitted;
    } cases[] = {{BackendClient::Identity::Development, true},
                 {BackendClient::Identity::None, false},
                 {BackendClient::Identity::Foreign, false}};
    for (const auto& c : cases) {
        auto other = backend.client(c.identity);
        // Set for the refused identities too: without a token, a server that let them through
        // would answer 401, and that failure could be mistaken for the one wanted here.
        other.setBearer(device.token);
        auto reply = other.apiGet("/cities/actualList");
        if (c.admitted) {
            EXPECT_EQ(reply.curlCode, 0);
            EXPECT_EQ(reply.status, 200);
        } else {
            // Refused during the handshake: no HTTP reply at all.
            EXPECT_NE(reply.curlCode, 0) << "identity " << static_cast<int>(c.identity);
            // A refusal made in HTTP would give curlCode 0 and a status such as 401 or 403. A
            // failed transfer together with status 0 is what places the refusal in the handshake.
            EXPECT_EQ(reply.status, 0);
        }
    }
}

TEST_F(BackendTest, AClientThatReconnectsResumesItsTlsSession) {
    // libcurl offers the last session again on a new connection, as the application's requests do.
    client.setFreshConnections(true);
    // One call could pass without any session being offered. Repeating it gives the later
    // connections a session from an earlier one, and each must still end in a full HTTP reply.
    for (int i = 0; i < 3; ++i) {
        auto reply = client.apiGet("/cities/actualList");
        EXPECT_EQ(reply.curlCode, 0) << "connection " << i;
        EXPECT_EQ(reply.status, 200) << "connection " << i;
    }
}

TEST_F(BackendTest, TheMediaListenerServesPicturesWithoutAClientCertificateAndNothingElse) {
    // This is the identity that the API's own listener turns away in the handshake; here it must
    // get through.
    BackendClient media(backend.mediaOrigin(), backend.certsDir(), BackendClient::Identity::None);
    auto picture = media.get("/images/brand-green-basket.png");
    ASSERT_EQ(picture.status, 200);
    EXPECT_EQ(picture.header("Content-Type"), "image/png");
    EXPECT_EQ(picture.body, seedPicture("brand-green-basket.png"));

    // With a valid token the 404s below mean that these paths do not exist on this listener.
    // Without it, a 401 could hide an API that is in fact reachable.
    media.setBearer(device.token);
    EXPECT_EQ(media.get("/apiZendarox/cities/actualList").status, 404);
    EXPECT_EQ(media.get("/admin/stats").status, 404);
}

TEST_F(BackendTest, RepliesAreJsonOfTheVersionedMediaType) {
    auto reply = client.apiGet("/cities/actualList");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/vnd.apiZendarox.v2.5+json");
    EXPECT_TRUE(reply.json().at("cities").is_array());

    // The path exists and the same client gets 200 from it above, so the 406 comes from the Accept
    // header alone. The refusal still has a JSON body that repeats its status.
    auto refused = client.send("GET", "/apiZendarox/cities/actualList", "", "", {"Accept: text/html"});
    EXPECT_EQ(refused.status, 406);
    EXPECT_EQ(refused.json().at("status"), 406);

    // An unknown path must answer in the same media type as a successful call, so that a client
    // can read errors and results with one parser.
    auto missing = client.apiGet("/no/such/call");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.header("Content-Type"), "application/vnd.apiZendarox.v2.5+json");
    EXPECT_EQ(missing.json().at("status"), 404);
}

TEST_F(BackendTest, GzipFollowsAcceptEncodingAndTheSwitch) {
    auto compressed = client.apiGet("/brands/actualList");
    ASSERT_EQ(compressed.status, 200);
    // The header shows how the reply travelled, while json() gives the decoded content. That lets
    // the plain replies further down be compared with this one.
    EXPECT_EQ(compressed.header("Content-Encoding"), "gzip");
    EXPECT_FALSE(compressed.json().at("brands").empty());

    // Replies too small to gain are sent as they are.
    auto small = client.apiGet("/redirectLinks/preOrder");
    EXPECT_EQ(small.header("Content-Encoding"), "");

    client.setAcceptEncoding("");
    auto plain = client.apiGet("/brands/actualList");
    EXPECT_EQ(plain.header("Content-Encoding"), "");
    EXPECT_EQ(plain.json(), compressed.json());

    // A quality of 0 means that the coding is not acceptable. A server that merely searched the
    // header for "gzip" would compress here and fail.
    client.setAcceptEncoding("gzip;q=0, compress");
    EXPECT_EQ(client.apiGet("/brands/actualList").header("Content-Encoding"), "");

    // gzip has to be acceptable again before the switch is turned off: with the previous header
    // the reply would be plain anyway, and the switch would go untested. Listing it second also
    // makes the server read past the first coding.
    client.setAcceptEncoding("compress, gzip");
    backend.setSwitches(R"({"gzip": false})");
    auto switchedOff = client.apiGet("/brands/actualList");
    EXPECT_EQ(switchedOff.header("Content-Encoding"), "");
    EXPECT_EQ(switchedOff.json(), compressed.json());
}

// The refused rows are no header, an empty token, an unknown token and another scheme. The last
// two rows differ only in the case of the scheme's name, which must not matter.
TEST_F(BackendTest, CallsNeedAValidBearer) {
    struct Case {
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {{}, 401},
        {{"Authorization: Bearer "}, 401},
        {{"Authorization: Bearer 0123456789abcdef"}, 401},
        {{"Authorization: Basic dXNlcjpwYXNz"}, 401},
        {{"Authorization: Bearer " + device.token}, 200},
        {{"Authorization: bearer " + device.token}, 200},
    };
    // A client with no bearer set, so that the header in each row is the one credential sent.
    auto anonymous = backend.client();
    for (const auto& c : cases) {
        auto reply = anonymous.send("GET", "/apiZendarox/offerCategories/actualList", "", "", c.headers);
        EXPECT_EQ(reply.status, c.status) << (c.headers.empty() ? "no header" : c.headers[0]);
        if (c.status == 401) {
            EXPECT_EQ(reply.json().at("status"), 401);
        }
    }
}

TEST_F(BackendTest, BadInputGetsAJsonErrorAndChangesNothing) {
    // A form the server accepts, as the last call of the test proves. Most rows append a single
    // fault to it, so their status can be blamed on that fault. In the UTF-8 row, for instance,
    // %C3 opens a two-byte sequence and %28 is no continuation byte.
    const std::string good = "deviceHash=" + device.deviceHash +
                             "&cards=" + BackendClient::percentEncode(cardsText({cardDictionary("a1")}));
    struct Case {
        const char* what;
        std::string path;
        std::string body;
        std::string contentType;
        long status;
    } cases[] = {
        {"bad percent escape", "/cards/creation", good + "&x=%G1", "application/x-www-form-urlencoded", 400},
        {"cut percent escape", "/cards/creation", good + "&x=%4", "application/x-www-form-urlencoded", 400},
        {"field without value sign", "/cards/creation", good + "&lonely", "application/x-www-form-urlencoded", 400},
        {"repeated field", "/cards/creation", good + "&deviceHash=x", "application/x-www-form-urlencoded", 400},
        {"not UTF-8", "/cards/creation", good + "&x=%C3%28", "application/x-www-form-urlencoded", 400},
        {"JSON body", "/cards/creation", R"({"cards": []})", "application/json", 415},
        {"body over the limit", "/cards/creation", good + "&pad=" + std::string(21 * 1024 * 1024, 'x'),
         "application/x-www-form-urlencoded", 413},
        {"missing field", "/cards/creation", "deviceHash=" + device.deviceHash, "application/x-www-form-urlencoded",
         422},
        {"missing fields", "/users/anonymousAuthentication", "deviceNumber=x", "application/x-www-form-urlencoded",
         422},
        {"multipart where a form is due", "/cards/creation",
         BackendClient::multipartBody("Asrf456BGe4h", "cards", "", "", "[]"),
         "multipart/form-data; boundary=Asrf456BGe4h", 415},
    };
    // Taken before the bad calls and compared after them. The good call must stay behind that
    // comparison, since it creates a card and may change these figures.
    const json before = stats();
    for (const auto& c : cases) {
        auto reply = client.send("POST", "/apiZendarox" + c.path, c.body, c.contentType);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        // Stops the test with the row's name if the body is not JSON, before the checks below read
        // members from it.
        ASSERT_NO_THROW(reply.json()) << c.what;
        EXPECT_EQ(reply.json().at("status"), c.status) << c.what;
        EXPECT_TRUE(reply.json().at("error").is_string()) << c.what;
    }
    EXPECT_EQ(stats(), before);
    // The same body without the faults is taken.
    EXPECT_EQ(client.send("POST", "/apiZendarox/cards/creation", good, "application/x-www-form-urlencoded").status,
              200);
}

TEST_F(BackendTest, AMultipartBodyWhereTextIsDueIsTheWrongMediaType) {
    const std::string body = BackendClient::multipartBody("Asrf456BGe4h", "text", "", "", "Спасибо!");
    const std::string type = "multipart/form-data; boundary=Asrf456BGe4h";
    struct Case {
        const char* method;
        const char* path;
    } cases[] = {{"POST", "/apiZendarox/appFeedbacks"}, {"POST", "/admin/switches"},
                 {"POST", "/admin/force401"},           {"PUT", "/admin/catalogue/cities"}};
    for (const auto& c : cases) {
        // Accepting any reply type rules out a 406, which leaves the body's type as the reason for
        // refusal. The message is cut to 200 bytes to keep a failure readable.
        auto reply = client.send(c.method, c.path, body, type, {"Accept: */*"});
        EXPECT_EQ(reply.status, 415) << c.path << ": " << reply.body.substr(0, 200);
    }
}

// Three separate kinds of state are written before the restart: the device's settings, a card and
// a like. Each write is asserted, because reading it back later would prove nothing if it had
// failed.
TEST_F(BackendTest, DataSurvivesARestart) {
    ASSERT_EQ(client.putForm("/apiZendarox/devices/" + device.deviceHash, {{"city", "kazan"}, {"regions", "RU,BY"}})
                  .status,
              200);
    ASSERT_EQ(createCards(client, device, {cardDictionary("c1", "Зелёная корзина", "green-basket")}).status, 200);
    ASSERT_EQ(client.apiPost("/specialOffers/orbita-premiere/like", {{"liked", "1"}}).status, 200);

    backend.restart();
    auto again = backend.client();
    // The device is not registered again: the old token must itself have survived, or the calls
    // below would get 401.
    again.setBearer(device.token);
    auto record = again.apiGet("/devices/" + device.deviceHash);
    ASSERT_EQ(record.status, 200) << record.body;
    EXPECT_EQ(record.json()["device"]["city"], "kazan");
    EXPECT_EQ(record.json()["device"]["regions"], "RU,BY");
    auto cards = actualList(again, device);
    // Exactly one card: the restart may neither lose it nor store it twice.
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["cardName"], "Зелёная корзина");
    bool liked = false;
    const json offers = again.apiGet("/specialOffers/actualList").json();
    // The offer is found by its hash, not its position. As the flag starts out false, an offer
    // missing from the list fails the test just as one that lost its like does.
    for (const auto& offer : offers["specialOffers"])
        if (offer["hash"] == "orbita-premiere") liked = offer["liked"];
    EXPECT_TRUE(liked);
}

}  // namespace
}  // namespace zdtest
