/*
 * Checks the values the client works out before anything is sent: request fields, base address,
 * app identity and Bluetooth type. They come from the main bundle's info dictionary, a bearer
 * source and the central manager's state. The bundle and the simulated radio are shared state, so
 * a test first sets the values it depends on. No exchange takes place here.
 */
#include <gtest/gtest.h>

#include "../bluetooth/BluetoothRecorder.h"
#include "TransportTestSupport.h"
#include "bluetooth/CBSimulator.h"

using namespace zdtest;

namespace {

// Supplies the whole header value, scheme word included. The field is public so that a test can
// change the answer after the client has been given the source.
class FixedBearer : public HTTPClientBearerSource {
public:
    explicit FixedBearer(std::string b) : bearer(std::move(b)) {}
    std::string serviceBearer() override { return bearer; }
    std::string bearer;
};

// Gathers the names so that whole lists can be compared: an additional header fails a test just as
// a missing one does.
std::vector<std::string> headerNames(const HTTPClient::Request& r) {
    std::vector<std::string> names;
    for (auto& [k, v] : r.headers()) names.push_back(k);
    return names;
}

}  // namespace

TEST(Factory, AuthorizedAndAnonymousRequests) {
    Reachability::setSimulatedReachable(true);
    // The slash at the end must not be doubled when the API path is joined on.
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value("https://127.0.0.1:9443/"));
    auto client = HTTPClient::create();
    EXPECT_EQ(client->baseUrl(), "https://127.0.0.1:9443/apiZendarox");

    auto bearer = std::make_shared<FixedBearer>("Bearer tok-123");
    client->setBearerSource(bearer);
    auto r = client->authorizedRequest("/devices/abc");
    EXPECT_EQ(r->url(), "https://127.0.0.1:9443/apiZendarox/devices/abc");
    EXPECT_EQ(r->method(), "POST");
    EXPECT_EQ(headerNames(*r), (std::vector<std::string>{"Accept", "Accept-Encoding", "Authorization", "Content-Type"}));
    EXPECT_EQ(r->headers().at("Accept"), "application/vnd.apiZendarox.v2.5+json");
    EXPECT_EQ(r->headers().at("Accept-Encoding"), "compress, gzip");
    EXPECT_EQ(r->headers().at("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r->headers().at("Authorization"), "Bearer tok-123");
    EXPECT_EQ(r->serverCertificateFiles(), (std::vector<std::string>{"authority.crt", "server.crt"}));
    EXPECT_EQ(r->clientPublicKeyFile(), "client.p12");
    EXPECT_EQ(r->clientPublicKeyPassphrase(),
              NSBundle::mainBundle()->objectForInfoDictionaryKey("ZDClientKeyPassphrase").asString());
    EXPECT_TRUE(r->parameters().empty() && r->userInfo().empty() && r->attachments().empty());

    // Without a token the Authorization header stays, with an empty value; an anonymous request
    // does not have the header at all.
    bearer->bearer = "";
    EXPECT_EQ(client->authorizedRequest("/x")->headers().at("Authorization"), "");
    bearer.reset();  // held weakly: gone means no token
    EXPECT_EQ(client->authorizedRequest("/x")->headers().at("Authorization"), "");

    auto anonymous = client->anonymousRequest("/users/anonymousAuthentication");
    EXPECT_EQ(headerNames(*anonymous), (std::vector<std::string>{"Accept", "Accept-Encoding", "Content-Type"}));
    // The path is joined as it stands. Without a leading slash it runs into the base address, so
    // callers have to include one.
    EXPECT_EQ(client->anonymousRequest("cards")->url(), "https://127.0.0.1:9443/apiZendaroxcards");
    EXPECT_NE(client->anonymousRequest("/a")->identifier(), client->anonymousRequest("/a")->identifier());
}

TEST(Factory, BaseURLMustBeHTTPS) {
    Reachability::setSimulatedReachable(true);
    auto client = HTTPClient::create();
    auto bundle = NSBundle::mainBundle();
    // The last of these has the right scheme but no host. The client exists before the values are
    // set, so baseUrl has to read the bundle when called; a bad value gives the default address on
    // port 8443.
    for (const char* bad : {"http://127.0.0.1:8443", "ftp://x", "not a url", "https://"}) {
        Log::clearCaptured();
        bundle->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(bad));
        EXPECT_EQ(client->baseUrl(), "https://127.0.0.1:8443/apiZendarox") << bad;
        EXPECT_TRUE(Log::capturedContains("is not an https address")) << bad;
    }
    bundle->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value());
    EXPECT_EQ(client->baseUrl(), "https://127.0.0.1:8443/apiZendarox");
}

TEST(Factory, IdentityValues) {
    Reachability::setSimulatedReachable(true);
    auto client = HTTPClient::create();
    auto bundle = NSBundle::mainBundle();
    bundle->setInfoDictionaryValue("CFBundleShortVersionString", Value("3.0"));
    bundle->setInfoDictionaryValue("CFBundleVersion", Value("12"));
    EXPECT_EQ(client->buildVesrion(), "3.0.12");
    EXPECT_EQ(client->deviceNumber(), "iOS Simulator");
    EXPECT_EQ(client->systemName(), "IOS");
    EXPECT_FALSE(client->systemVersion().empty());
    EXPECT_EQ(client->packageName(), bundle->objectForInfoDictionaryKey("Package Name").asString());
    EXPECT_EQ(client->smsProvider(), bundle->objectForInfoDictionaryKey("SMS Provider").asString());
    EXPECT_FALSE(client->packageName().empty());
    // The central manager's states: unknown, resetting, unsupported, unauthorised, powered off, powered on.
    const char* expected[] = {"Basic", "BLE", "Basic", "BLE", "BLE", "BLE"};
    // The index is the raw state: 0 and 2 give Basic, while 4 gives BLE even though the radio is
    // off.
    for (int state = 0; state < 6; ++state) EXPECT_EQ(HTTPClient::bluetoothTypeForState(state), expected[state]);
    EXPECT_EQ(client->bluetoothType(), "Basic");  // a new central has not determined its state yet
}

// On the simulated radio, switched on or off: a central that knows the state does not change the answer, which
// is what a central made now reads at once.
TEST(Factory, BluetoothTypeOnTheSimulatedRadioIsWhatANewCentralReadsAtOnce) {
    auto client = HTTPClient::create();
    // Makes a central without a delegate and reads its state straight away, which is the answer
    // the client is measured against.
    auto newCentralType = [] {
        auto central = CBCentralManager::create({}, nullptr,
                                                {{std::string(CBCentralManagerOptionShowPowerAlertKey), Value(false)}});
        return HTTPClient::bluetoothTypeForState(central->state());
    };
    for (bool on : {true, false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        CBSimulator::shared().setPoweredOn(on);
        auto recorder = std::make_shared<bttest::Recorder>();
        auto central = CBCentralManager::create(recorder, DispatchQueue::concurrent("test.bluetooth"));
        // The check needs a central that has been told its state, 5 for on or 4 for off. Both map
        // to BLE, so the Basic expected below shows that the client does not pick up the state
        // already known here.
        ASSERT_TRUE(recorder->waitFor(on ? "state 5" : "state 4"));
        EXPECT_EQ(client->bluetoothType(), newCentralType());
        EXPECT_EQ(client->bluetoothType(), "Basic");
    }
}
