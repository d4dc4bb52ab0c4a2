// Phone and Facebook sign-in: user tokens, linking a device's cards, SMS codes, rate limits and switches.
#include "BackendTestSupport.h"

namespace zdtest {
namespace {

using nlohmann::json;

// Both sign-in helpers default to this number, so calls that name no other share one account and
// one rate-limit count. It is bare digits: the same number with a leading plus is refused with
// 422.
const std::string kPhone = "79161234567";

// The bearer travels with the client and the hash with the device, so a test can pair one device's
// token with another's hash. Nothing is asserted here; callers read status and headers themselves.
BackendReply requestCode(BackendClient& as, const TestBackend::Device& device, const std::string& phone = kPhone) {
    return as.apiPost("/users/authentication",
                      {{"phoneNumber", phone}, {"smsProvider", "zendarox-sms"}, {"deviceHash", device.deviceHash}});
}

// The number must be the one the code was requested for, so a test that asked for a code for
// another number passes it here too.
BackendReply confirmCode(BackendClient& as, const TestBackend::Device& device, const std::string& code,
                         const std::string& phone = kPhone) {
    return as.apiPost("/users/smsCodeConfirmation", {{"phoneNumber", phone},
                                                      {"smsCode", code},
                                                      {"smsProvider", "zendarox-sms"},
                                                      {"deviceHash", device.deviceHash}});
}

// Token and name are fixed; only the user id varies, so it alone tells one Facebook login from
// another in these tests.
BackendReply facebookSignIn(BackendClient& as, const TestBackend::Device& device, const std::string& userId) {
    return as.apiPost("/users/facebookAuthentication", {{"fbSsoToken", "EAAGm0PX4ZCpsBAtestToken"},
                                                         {"fbUserId", userId},
                                                         {"fbUsername", "Анна Петрова"},
                                                         {"deviceHash", device.deviceHash}});
}

// Keeps the list's order, so the comparisons check order as well as content. The cards are const,
// so operator[] inserts nothing and each must have a hash.
std::vector<std::string> hashes(const json& list) {
    std::vector<std::string> out;
    for (const auto& card : list) out.push_back(card["hash"]);
    return out;
}

// The cards and the like are made with the device's token before sign-in, then looked up with the
// user's token, which shows that anonymous data moves to the account.
TEST_F(BackendTest, PhoneSignInGivesAUserTokenThatOwnsTheDevicesCards) {
    ASSERT_EQ(createCards(client, device, {cardDictionary("anon-1"), cardDictionary("anon-2")}).status, 200);
    ASSERT_EQ(client.apiPost("/specialOffers/zerno-breakfast/like", {{"liked", "1"}}).status, 200);

    auto requested = requestCode(client, device);
    ASSERT_EQ(requested.status, 200) << requested.body;
    // Compares the whole object, so a reply with any further field, such as the code itself, would
    // fail.
    EXPECT_EQ(requested.json(), (json{{"smsCodeLength", 4}}));
    // The count already includes this request: 4 left after the first means five are allowed by
    // default.
    EXPECT_EQ(requested.header("X-RateLimit-Remaining"), "4");
    std::string code = backend.smsCode(kPhone);
    ASSERT_EQ(code.size(), 4u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);

    // The code is not known beforehand, so the wrong one is picked to differ from it: 0000, or
    // 1111 if the code is 0000. Both have four digits, so the value is refused and not the length.
    std::string wrong = code == "0000" ? "1111" : "0000";
    auto refused = confirmCode(client, device, wrong);
    EXPECT_EQ(refused.status, 422);
    // The right code still works after one wrong try.
    auto confirmed = confirmCode(client, device, code);
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    std::string userToken = confirmed.json().at("token");
    EXPECT_NE(userToken, device.token);
    // A code is good for one confirmation.
    EXPECT_EQ(confirmCode(client, device, code).status, 422);

    auto user = backend.client();
    user.setBearer(userToken);
    EXPECT_EQ(hashes(actualList(user, device)), (std::vector<std::string>{"anon-1", "anon-2"}));
    EXPECT_EQ(user.apiGet("/devices/" + device.deviceHash).status, 200);
    // Stays false if the offer is missing from the list, so that fails the test just as an unliked
    // offer does.
    bool liked = false;
    const json offers = user.apiGet("/specialOffers/actualList").json();
    for (const auto& offer : offers["specialOffers"])
        if (offer["hash"] == "zerno-breakfast") liked = offer["liked"];
    EXPECT_TRUE(liked);

    // A second device of the same person signs in to the same account and sees the same cards.
    auto phone2 = backend.client();
    auto device2 = backend.registerDevice(phone2);
    phone2.setBearer(device2.token);
    // Made before this device signs in, so the account has to add the card to the two it holds,
    // not replace either side.
    ASSERT_EQ(createCards(phone2, device2, {cardDictionary("tablet-card")}).status, 200);
    ASSERT_EQ(requestCode(phone2, device2).status, 200);
    auto second = confirmCode(phone2, device2, backend.smsCode(kPhone));
    ASSERT_EQ(second.status, 200);
    phone2.setBearer(second.json().at("token"));
    EXPECT_EQ(hashes(actualList(phone2, device2)), (std::vector<std::string>{"anon-1", "anon-2", "tablet-card"}));
    EXPECT_EQ(stats()["users"], 1);
}

TEST_F(TestModeBackendTest, TestModeMakesTheSmsCodePredictable) {
    ASSERT_EQ(requestCode(client, device).status, 200);
    EXPECT_EQ(backend.smsCode(), "1234");
    ASSERT_EQ(confirmCode(client, device, "1234").status, 200);

    // The announced length follows the configured code: 987654 gives 6.
    backend.setSwitches(R"({"testSmsCode": "987654"})");
    auto longer = requestCode(client, device, "380501234567");
    EXPECT_EQ(longer.json()["smsCodeLength"], 6);
    EXPECT_EQ(confirmCode(client, device, "987654", "380501234567").status, 200);
}

TEST_F(TestModeBackendTest, FiveWrongCodesThrowTheCodeAway) {
    ASSERT_EQ(requestCode(client, device).status, 200);
    // The code is 1234 in test mode, so 0000 is wrong each time. After the fifth miss even 1234
    // gets 422, until a new request brings the same digits back into force.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(confirmCode(client, device, "0000").status, 422);
    EXPECT_EQ(confirmCode(client, device, "1234").status, 422);
    ASSERT_EQ(requestCode(client, device).status, 200);
    EXPECT_EQ(confirmCode(client, device, "1234").status, 200);
}

TEST_F(BackendTest, SmsCodesAreRateLimitedPerNumber) {
    // Of two requests allowed, the second still succeeds and reports 0 left; only the third is
    // refused.
    backend.setSwitches(R"({"smsLimit": 2, "smsWindow": 600})");
    EXPECT_EQ(requestCode(client, device).status, 200);
    auto last = requestCode(client, device);
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.header("X-RateLimit-Remaining"), "0");

    auto limited = requestCode(client, device);
    EXPECT_EQ(limited.status, 403);
    EXPECT_EQ(limited.header("X-RateLimit-Remaining"), "0");
    // The header holds the seconds left of the 600; the lower bound leaves the test's own calls
    // almost ten seconds.
    long reset = std::stol(limited.header("X-RateLimit-Reset"));
    EXPECT_GT(reset, 590);
    EXPECT_LE(reset, 600);
    EXPECT_EQ(requestCode(client, device, "79169998877").status, 200);
}

TEST_F(TestModeBackendTest, SwitchesAnswerTheSignInCallsWithTheirStatus) {
    struct Case {
        const char* switches;
        long status;
        const char* remaining;
        const char* reset;
    } cases[] = {
        {R"({"rateLimited": true, "rateLimitReset": "42"})", 403, "0", "42"},
        {R"({"blocked": ["/users/*"]})", 423, "", ""},
        {R"({"faults": {"/users/authentication": 409, "/users/smsCodeConfirmation": 409,
             "/users/facebookAuthentication": 409}})", 409, "", ""},
    };
    for (const auto& c : cases) {
        // Clears what the previous case set, so that each status comes from its own switch.
        backend.setSwitches(R"({"rateLimited": false, "blocked": [], "faults": {}})");
        backend.setSwitches(c.switches);
        // The braced list makes all three calls, in this order, before the first check. No code is
        // ever issued here, so a confirmation that got past the switch would not return the
        // expected status.
        for (const auto& reply : {requestCode(client, device), confirmCode(client, device, "1234"),
                                  facebookSignIn(client, device, "100004")}) {
            EXPECT_EQ(reply.status, c.status) << c.switches;
            EXPECT_EQ(reply.header("X-RateLimit-Remaining"), c.remaining) << c.switches;
            EXPECT_EQ(reply.header("X-RateLimit-Reset"), c.reset) << c.switches;
        }
    }
    EXPECT_EQ(stats()["users"], 0);
}

TEST_F(BackendTest, SignInRefusesBadNumbersAndForeignDevices) {
    // In turn: empty, six digits, a plus sign, sixteen digits, a letter, and spaces.
    for (const char* phone : {"", "123456", "+79161234567", "7916123456789012", "79a61234567", "7 916 123 45 67"})
        EXPECT_EQ(requestCode(client, device, phone).status, 422) << phone;
    EXPECT_EQ(client.apiPost("/users/authentication", {{"phoneNumber", kPhone}}).status, 422);

    auto stranger = backend.client();
    auto other = backend.registerDevice(stranger);
    // The token is valid but belongs to another device than the hash, hence 422 and not 401.
    EXPECT_EQ(requestCode(client, other).status, 422);

    auto stale = backend.client();
    // A token that was never issued is refused even with a correct device hash; it does not count
    // as having no bearer.
    stale.setBearer("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_EQ(requestCode(stale, device).status, 401);
    // Without a bearer the call is allowed, but links no device.
    auto bare = backend.client();
    EXPECT_EQ(bare.apiPost("/users/authentication", {{"phoneNumber", kPhone}, {"smsProvider", "zendarox-sms"}}).status,
              200);
}

TEST_F(BackendTest, FacebookSignInIsBlockedOutsideTestMode) {
    auto reply = facebookSignIn(client, device, "100004");
    EXPECT_EQ(reply.status, 423);
    EXPECT_EQ(stats()["users"], 0);
}

TEST_F(TestModeBackendTest, FacebookSignInGivesAUserTokenAndJoinsAPhoneAccount) {
    // Each of these two calls lacks one required field: first the user id, then the token.
    EXPECT_EQ(client.apiPost("/users/facebookAuthentication", {{"fbSsoToken", "EAAG"}}).status, 422);
    EXPECT_EQ(client.apiPost("/users/facebookAuthentication", {{"fbUserId", "100004"}}).status, 422);

    // Signed in by phone first, the Facebook login joins the same account.
    ASSERT_EQ(createCards(client, device, {cardDictionary("phone-card")}).status, 200);
    ASSERT_EQ(requestCode(client, device).status, 200);
    auto phone = confirmCode(client, device, "1234");
    ASSERT_EQ(phone.status, 200);
    // The Facebook call must carry the phone account's token, since that is what ties the new
    // login to the account.
    client.setBearer(phone.json()["token"]);
    auto facebook = facebookSignIn(client, device, "100004");
    ASSERT_EQ(facebook.status, 200) << facebook.body;
    client.setBearer(facebook.json()["token"]);
    EXPECT_EQ(hashes(actualList(client, device)), std::vector<std::string>{"phone-card"});

    // Another device signing in with the same Facebook login reaches the same account.
    auto tablet = backend.client();
    auto device2 = backend.registerDevice(tablet);
    tablet.setBearer(device2.token);
    // This device has no cards of its own and sends its device token, so the card listed below can
    // only come through the Facebook id.
    auto again = facebookSignIn(tablet, device2, "100004");
    ASSERT_EQ(again.status, 200);
    tablet.setBearer(again.json()["token"]);
    EXPECT_EQ(hashes(actualList(tablet, device2)), std::vector<std::string>{"phone-card"});
    EXPECT_EQ(stats()["users"], 1);
}

}  // namespace
}  // namespace zdtest
