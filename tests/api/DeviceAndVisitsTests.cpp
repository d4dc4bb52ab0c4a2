// The device record, the push token and card visits.
#include "ApiTestSupport.h"
#include "coredata/NSManagedObjectContext.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDCard.h"

using namespace apitest;

namespace {

// The device calls depend on three stored values: the service token, the phone number and the
// device identifier. signIn sets all three, and a test that needs one of them missing sets the
// others by hand.
class DeviceTest : public ApiTest {
protected:
    void signIn(const std::string& device = "dev/1") {
        storeToken("user-token");
        defaults()->setAuthPhone("79990001122");
        defaults()->setDeviceIdentifier(device);
    }
};

TEST_F(DeviceTest, PushTokenIsRegisteredWithoutReachingTheLog) {
    signIn("dev1");
    reply("/devices/dev1/pushRegistration", json(""));
    onWorker([&] { manager->sendPushToken("a1b2c3d4e5f6a7b8"); });
    auto sent = received("/devices/dev1/pushRegistration");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(param(sent[0], "uuid"), "a1b2c3d4e5f6a7b8");
    EXPECT_EQ(param(sent[0], "systemName"), "IOS");
    // The log line holds the first four of the token's sixteen characters and then an ellipsis.
    // The check after it would catch the token written out in full.
    EXPECT_TRUE(Log::capturedContains("sent apns token to service: 'a1b2…'"));
    EXPECT_FALSE(Log::capturedContains("sent apns token to service: 'a1b2c3d4e5f6a7b8"));
}

TEST_F(DeviceTest, DeviceIdentifierTravelsAsOneEncodedPathSegment) {
    // The slash and the space are the point of this identifier. Left unescaped, the slash would
    // split it into two path segments; on the wire it has to be %2F, and the space %20.
    signIn("dev/1 x");
    // The server sees the decoded path; the failure line shows what went on the wire.
    reply("/devices/dev/1 x/pushRegistration", json("{}", 503));
    NSError error = errorOf([&] { manager->sendPushToken("abc"); });
    EXPECT_EQ(error.code, -1011);
    EXPECT_EQ(count("/devices/dev/1 x/pushRegistration"), 1u);
    EXPECT_TRUE(Log::capturedContains("/apiZendarox/devices/dev%2F1%20x/pushRegistration"));
}

TEST_F(DeviceTest, WithoutADeviceIdentifierNothingIsAddressed) {
    storeToken("t");
    NSError error = errorOf([&] { manager->sendPushToken("abc"); });
    EXPECT_EQ(error.code, ServiceInternalFailure);
    // With a phone number set the user counts as signed in, so the missing identifier is what
    // stops the next two calls. Without the phone they would send nothing anyway, as the next test
    // shows.
    defaults()->setAuthPhone("79990001122");
    EXPECT_EQ(errorOf([&] { manager->sendDevice(); }).code, ServiceInternalFailure);
    EXPECT_EQ(errorOf([&] { manager->fetchDevice(); }).code, ServiceInternalFailure);
    EXPECT_TRUE(server.received().empty());
}

TEST_F(DeviceTest, DeviceRecordGoesOnlyForASignedInUser) {
    storeToken("anon");
    defaults()->setDeviceIdentifier(std::string("dev1"));
    // A token and a device identifier are in place but no phone number, and that alone keeps both
    // calls from the server.
    onWorker([&] {
        manager->sendDevice();
        manager->fetchDevice();
    });
    EXPECT_TRUE(server.received().empty());

    signIn("dev1");
    defaults()->setUserCityCode(std::string("spb"));
    defaults()->setUserCurrentCountryCodes(std::vector<std::string>{"RU", "KZ"});
    reply("/devices/dev1", json(""), "PUT");
    onWorker([&] { manager->sendDevice(); });
    auto sent = received("/devices/dev1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(param(sent[0], "city"), "spb");
    // The country codes go out as one parameter joined by commas, in the order they are stored.
    EXPECT_EQ(param(sent[0], "regions"), "RU,KZ");
}

TEST_F(DeviceTest, FetchedRecordReplacesCityAndRegions) {
    signIn("dev1");
    defaults()->setUserCityCode(std::string("msk"));
    // The regions text is split at its commas and the empty pieces are dropped: ",,RU,,KZ," gives
    // RU and KZ.
    reply("/devices/dev1", json(R"({"device": {"regions": ",,RU,,KZ,"}})"), "GET");
    onWorker([&] { manager->fetchDevice(); });
    EXPECT_FALSE(defaults()->userCityCode().has_value());  // not in the record: removed
    EXPECT_EQ(defaults()->userCurrentCountryCodes(), (std::vector<std::string>{"RU", "KZ"}));
    EXPECT_TRUE(defaults()->userCurrentCountrySettingDate().has_value());

    // A reply without the record changes nothing.
    defaults()->setUserCityCode(std::string("ekb"));
    // The city sits at the top level here, not under "device". The reply is refused before
    // anything is written, so "ekb" survives.
    reply("/devices/dev1", json(R"({"city": "spb"})"), "GET");
    NSError error = errorOf([&] { manager->fetchDevice(); });
    EXPECT_EQ(error.code, ServiceUnexpectedDataFormat);
    EXPECT_EQ(defaults()->userCityCode(), "ekb");
}

class CardVisitsTest : public ApiTest {
protected:
    // A card made with no identifier has no path of its own, which is how the tests get a visit
    // that cannot be addressed.
    std::shared_ptr<ZDCard> makeCard(const std::optional<std::string>& identifier, int unsent) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(mainContext, ZDCard::entityName));
        card->setIdentifier(identifier);
        card->setUnsentViewsCount(unsent);
        saveContext(mainContext);
        return card;
    }
};

TEST_F(CardVisitsTest, EnqueuedVisitIsSentAndItsCountSubtracted) {
    storeToken("t");
    auto card = makeCard("card 1", 3);
    reply("/cards/card 1/visited", json(""));
    manager->enqueueCardVisited(card);
    // A view made while the report is under way stays counted.
    card->setUnsentViewsCount(4);
    ASSERT_TRUE(waitForCount("/cards/card 1/visited", 1));
    // The count at enqueueing was 3, and taking 3 from the present 4 leaves 1. Setting it to zero
    // would lose the later view. The main loop has to run here, since the server may see the
    // request before the count is changed.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return card->unsentViewsCount() == 1; }));
    EXPECT_EQ(param(received("/cards/card 1/visited")[0], "viewsCount"), "4");
}

TEST_F(CardVisitsTest, RefusedOrUnaddressableVisitsKeepTheirCount) {
    storeToken("t");
    auto card = makeCard("c404", 2);
    reply("/cards/c404/visited", json("{}", 404));
    // Starts as the opposite of the expected result, so a call that never ran could not pass.
    bool sent = true;
    onWorker([&] { sent = manager->sendCardVisited(card); });
    EXPECT_FALSE(sent);
    EXPECT_EQ(card->unsentViewsCount(), 2);
    EXPECT_TRUE(Log::capturedContains("failed to sent visited event to service: "));

    // There is no identifier to build a path from, so the call returns false without a request.
    auto anonymous = makeCard(std::nullopt, 1);
    onWorker([&] { sent = manager->sendCardVisited(anonymous); });
    EXPECT_FALSE(sent);
    EXPECT_EQ(server.received().size(), 1u);  // only the refused one went out
}

}  // namespace
