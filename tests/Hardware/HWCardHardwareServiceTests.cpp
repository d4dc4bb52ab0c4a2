// The hardware card's service against the simulated card: discovery, the card-data pieces, commit and
// verification, values of every format and length, faults, and stripe data kept out of the log.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "Hardware/HWCardHardwareService.h"
#include "Hardware/HWSimulatedCard.h"
#include "HardwareTestSupport.h"
#include "foundation/Log.h"

namespace {

// One simulated card with its connection and service. Members are destroyed in reverse order, so
// the service goes first and the card last.
struct CardFixture {
    std::shared_ptr<HWSimulatedCard> card;
    std::unique_ptr<hwtest::Connection> connection;
    std::shared_ptr<HWCardHardwareService> service;

    explicit CardFixture(HWSimulatedCard::Configuration configuration = {}, bool start = true) {
        // Read before the configuration is moved into the card, after which its contents can't be
        // relied on.
        bool battery = configuration.batteryService;
        card = HWSimulatedCard::create(std::move(configuration));
        connection = std::make_unique<hwtest::Connection>(card->peripheral());
        if (start) {
            service = hwtest::startCardService(*connection, battery);
        } else {
            // The service exists and the link is up, but nothing has been discovered yet.
            service = HWHardwareService::create<HWCardHardwareService>(connection->peripheral);
        }
        // Generous on purpose of the tests that block a request: a stop or a disconnection has to
        // end it well before this limit does.
        service->setRequestTimeout(30);
    }
    std::vector<std::pair<int, std::size_t>> cardDataWrites() const { return hwtest::cardDataWrites(*card->peripheral()); }
    std::vector<std::string> writes() const { return hwtest::writtenAddresses(*card->peripheral()); }
};

// Builds a text of exactly n characters whose digits show their own position: length 10 gives
// ;STRIPE789. The final cut matters for lengths below seven. The word STRIPE is a marker that
// tests search for in the log.
std::string stripeOfLength(std::size_t n) {
    std::string s = ";STRIPE";
    while (s.size() < n) s += static_cast<char>('0' + s.size() % 10);
    return s.substr(0, n);
}

// The whole card-data area as it should look: the text, then zeros to the end. The text must not
// be longer than the area, since the copy doesn't check.
NSData area(const std::string& text) {
    NSData d(HWCardHardwareService::kCardDataLength, 0);
    std::copy(text.begin(), text.end(), d.begin());
    return d;
}

// 22 characters, so 23 bytes with the zero byte: two pieces, of 20 and 3 bytes.
const std::string kLoyaltyStripe = ";7788990011223344=991?";
// 52 characters, so 53 bytes with the zero byte: three pieces, which is why the tests expect FF20
// to FF22 for it.
const std::string kBankStripe = "%B4111111111111111^CARDHOLDER/TEST^2512101000000000?";

}  // namespace

TEST(HWCardHardwareServiceTest, StartDiscoversBothServicesAndReadsEveryCharacteristic) {
    auto card = HWSimulatedCard::create();
    hwtest::Connection connection(card->peripheral());
    auto service = HWHardwareService::create<HWCardHardwareService>(connection.peripheral);
    std::vector<int> states;
    std::mutex statesMutex;
    // Registered before the start, or the change to Starting would be missed. The mutex is there
    // because the handler may run on another thread than the test.
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        HWServiceStateChangedNotification, service, nullptr, [&](const NSNotification&) {
            std::lock_guard lock(statesMutex);
            states.push_back(service->state());
        });
    service->start();
    ASSERT_TRUE(hwtest::waitUntil([&] { return service->state() == HWServiceStateStarted && service->batteryLevel() == 100; }));
    NSNotificationCenter::defaultCenter().removeObserver(token.get());
    {
        std::lock_guard lock(statesMutex);
        EXPECT_EQ(states, (std::vector<int>{HWServiceStateStarting, HWServiceStateStarted}));
    }
    EXPECT_EQ(HWCardHardwareService::serviceUUIDs().at(0).UUIDString(), "FF01");
    // Being started doesn't mean that the values have arrived; they come in as the reads are
    // answered, so they are waited for separately.
    ASSERT_TRUE(hwtest::waitUntil([&] { return service->batteryVoltage() == 3.0f && service->firmware() == "2016.03.23"; }));
    for (const char* keyPath : {"firmware", "cookie", "batteryVoltage", "playPower", "playSpeed", "playDelay", "batteryLevel"})
        EXPECT_NE(service->characteristicForKeyPath(keyPath), nullptr) << keyPath;
    // The card data is spread over four characteristics, so no single one stands for this key
    // path.
    EXPECT_EQ(service->characteristicForKeyPath("cardData"), nullptr);
    auto tag = "[" + service->identity() + "] ";
    EXPECT_TRUE(Log::capturedContains(tag + "discovered services FF01, 180F"));
    EXPECT_TRUE(Log::capturedContains(tag + "service [180F] discovered characteristics: 2A19"));
    EXPECT_TRUE(Log::capturedContains(tag + "started"));
    // Every characteristic got notifications switched on and one read.
    std::size_t notifying = 0, reads = 0;
    for (auto& r : card->peripheral()->requests()) {
        notifying += r.kind == CBSimulatedPeripheral::Request::Kind::SetNotify;
        reads += r.kind == CBSimulatedPeripheral::Request::Kind::Read;
    }
    // Fourteen characteristics: the battery service's one, 2A19, and thirteen in FF01.
    EXPECT_EQ(notifying, 14u);
    EXPECT_EQ(reads, 14u);
}

// The text and its zero byte are cut into 20-byte pieces, and piece k goes to characteristic FF20
// + k. With 19 characters the zero byte just fits in the first piece; with 20 it needs a second
// piece of its own; 79 fill all four.
TEST(HWCardHardwareServiceTest, StripeIsWrittenInTwentyBytePiecesWithItsZeroByte) {
    CardFixture f;
    using Writes = std::vector<std::pair<int, std::size_t>>;
    struct Case {
        std::size_t length;
        Writes writes;
    };
    for (const Case& c : std::vector<Case>{
             {10, {{0xFF20, 11}}},
             {19, {{0xFF20, 20}}},
             {20, {{0xFF20, 20}, {0xFF21, 1}}},
             {79, {{0xFF20, 20}, {0xFF21, 20}, {0xFF22, 20}, {0xFF23, 20}}},
         }) {
        f.card->peripheral()->clearRequests();
        std::string text = stripeOfLength(c.length);
        ASSERT_TRUE(f.service->setCardNumber(text)) << c.length;
        EXPECT_EQ(f.cardDataWrites(), c.writes) << c.length;
        EXPECT_EQ(f.service->cardData(), area(text)) << c.length;
        EXPECT_EQ(f.service->cardNumber(), text) << c.length;
        // The card has received the pieces but only staged them; no commit has been sent.
        EXPECT_EQ(f.card->stagedArea(), area(text)) << c.length;
        EXPECT_TRUE(Log::capturedContains("set card number <redacted> (" + std::to_string(c.length + 1) + " bytes)"));
    }
    // 80 bytes do not fit with the zero byte: refused whole, nothing written, nothing changed.
    std::string before = f.service->cardNumber();
    f.card->peripheral()->clearRequests();
    EXPECT_FALSE(f.service->setCardNumber(stripeOfLength(80)));
    EXPECT_TRUE(f.cardDataWrites().empty());
    EXPECT_EQ(f.service->cardNumber(), before);
    // This message counts the text alone, whereas the one for a successful write also counts the
    // zero byte.
    EXPECT_TRUE(Log::capturedContains("card number of 80 bytes refused"));
    // Stripe data never reaches the log.
    EXPECT_FALSE(Log::capturedContains("STRIPE"));
}

// Pieces go out one at a time, and the first refusal ends the sequence, so the card never commits
// a half-written stripe. The service then goes on reporting the stripe that was there before.
TEST(HWCardHardwareServiceTest, AFailedPieceEndsTheWriteAndNothingIsCommitted) {
    CardFixture f;
    ASSERT_EQ(f.service->writeCardStripe(kLoyaltyStripe), HWCardWriteResult::Written);
    ASSERT_EQ(f.card->committedStripe(), kLoyaltyStripe);
    // Pieces count from zero, so this is FF21. The refusal stays in force for both writes below.
    f.card->setRefusedPiece(1);
    f.card->peripheral()->clearRequests();
    EXPECT_FALSE(f.service->setCardNumber(stripeOfLength(50)));
    // 50 characters make 51 bytes and would need three pieces; FF22 is missing because FF21 was
    // refused.
    EXPECT_EQ(f.cardDataWrites(), (std::vector<std::pair<int, std::size_t>>{{0xFF20, 20}, {0xFF21, 20}}));
    EXPECT_EQ(f.service->cardNumber(), kLoyaltyStripe);
    EXPECT_TRUE(Log::capturedContains("[FF21] writing error:"));

    f.card->peripheral()->clearRequests();
    EXPECT_EQ(f.service->writeCardStripe(stripeOfLength(50)), HWCardWriteResult::Failed);
    EXPECT_EQ(f.writes(), (std::vector<std::string>{"FF20", "FF21"}));  // no verification, no commit
    EXPECT_EQ(f.card->committedStripe(), kLoyaltyStripe);
    // The one commit is that of the loyalty stripe written at the start.
    EXPECT_EQ(f.card->commitCount(), 1);
    EXPECT_EQ(f.service->cardNumber(), kLoyaltyStripe);
}

// This firmware date lies before the verification limit, so the write goes from the two pieces
// straight to the commit at FF27, without a request to FF2E.
TEST(HWCardHardwareServiceTest, OldFirmwareWritesWithoutVerification) {
    HWSimulatedCard::Configuration old;
    old.firmware = "2015.12.31";
    CardFixture f(old);
    EXPECT_EQ(f.service->firmware(), "2015.12.31");
    EXPECT_EQ(f.service->characteristicForKeyPath("batteryVoltage"), nullptr);
    EXPECT_EQ(f.service->writeCardStripe(kLoyaltyStripe), HWCardWriteResult::Written);
    EXPECT_EQ(f.writes(), (std::vector<std::string>{"FF20", "FF21", "FF27"}));
    EXPECT_EQ(f.card->committedStripe(), kLoyaltyStripe);
    // The card has no verification characteristic: asking for it fails at once.
    EXPECT_FALSE(f.service->verifyData());
}

// With newer firmware a write has three stages: the pieces, a verification at FF2E, and the commit
// at FF27. The card gives its verdict in the cookie, and BCERROR ends the write before the commit.
// Turning bank cards mode on lets the same stripe through.
TEST(HWCardHardwareServiceTest, VerifyingFirmwareRefusesABankCardUnlessBankCardsModeIsOn) {
    CardFixture f;
    EXPECT_EQ(f.service->writeCardStripe(kBankStripe), HWCardWriteResult::RefusedBankCard);
    EXPECT_EQ(f.service->cookie(), "BCERROR");
    // Three pieces and the verification, but no FF27.
    EXPECT_EQ(f.writes(), (std::vector<std::string>{"FF20", "FF21", "FF22", "FF2E"}));
    EXPECT_EQ(f.card->commitCount(), 0);
    EXPECT_EQ(f.card->committedStripe(), "");

    ASSERT_TRUE(f.service->setBankCardsEnabled(true));
    EXPECT_TRUE(f.service->bankCardsEnabled());
    // The mode is sent to the card as a text, one for on and another for off, and not as a number
    // or flag.
    EXPECT_EQ(f.card->bankCardsModeText(), "15.03.2016");
    EXPECT_TRUE(Log::capturedContains("wrote banck checking value: 1"));
    EXPECT_EQ(f.service->writeCardStripe(kBankStripe), HWCardWriteResult::Written);
    EXPECT_EQ(f.card->committedStripe(), kBankStripe);

    ASSERT_TRUE(f.service->setBankCardsEnabled(false));
    EXPECT_EQ(f.card->bankCardsModeText(), "01.01.2000");
    EXPECT_EQ(f.service->writeCardStripe(kLoyaltyStripe), HWCardWriteResult::Written);
    EXPECT_EQ(f.service->cookie(), "OK");
    EXPECT_EQ(f.card->committedStripe(), kLoyaltyStripe);

    // Without configured mode texts nothing is written.
    HWCardHardwareService::setBankCardsModeTextsProvider([] { return HWBankCardsModeTexts{"", "01.01.2000"}; });
    f.card->peripheral()->clearRequests();
    EXPECT_FALSE(f.service->setBankCardsEnabled(true));
    EXPECT_TRUE(f.writes().empty());
    // The provider belongs to the class, not to this service, so it has to be reset or later tests
    // would get these texts too.
    HWCardHardwareService::setBankCardsModeTextsProvider(nullptr);
    EXPECT_FALSE(Log::capturedContains("4111"));
}

TEST(HWCardHardwareServiceTest, CardDataNotificationsFillTheirSlotsOnly) {
    CardFixture f;
    hwtest::NotificationCounter changes(HWServiceValueChangedNotification, f.service);
    // 71 bytes with the zero byte, so all four slots hold data before single ones are overwritten.
    ASSERT_EQ(f.service->writeCardStripe(stripeOfLength(70)), HWCardWriteResult::Written);
    // The commit notifies the four card-data characteristics: one notification each.
    EXPECT_EQ(changes.count(), 4);
    NSData expected = area(stripeOfLength(70));
    EXPECT_EQ(f.service->cardData(), expected);

    // FF21 is slot 1 and starts at byte 20. Five bytes replace 20 to 24 and leave the rest of the
    // slot, 25 to 39, as it was.
    f.card->peripheral()->notify(CBUUID::UUIDWith16Bit(0xFF21), NSData{'a', 'b', 'c', 'd', 'e'});
    ASSERT_TRUE(hwtest::waitUntil([&] { return changes.count() == 5; }));
    std::copy_n("abcde", 5, expected.begin() + 20);
    EXPECT_EQ(f.service->cardData(), expected);

    // A value longer than its slot is cut to the slot.
    f.card->peripheral()->notify(CBUUID::UUIDWith16Bit(0xFF23), NSData(25, 'z'));
    ASSERT_TRUE(hwtest::waitUntil([&] { return changes.count() == 6; }));
    // The last slot covers bytes 60 to 79. Of the 25 bytes sent, five are dropped, as they would
    // lie beyond the 80-byte area.
    std::fill(expected.begin() + 60, expected.end(), 'z');
    EXPECT_EQ(f.service->cardData(), expected);
    EXPECT_EQ(f.service->cardData().size(), 80u);
    EXPECT_TRUE(Log::capturedContains("[FF23] card data of 25 bytes cut to its 20-byte slot"));
}

TEST(HWCardHardwareServiceTest, ValuesOfTheWrongLengthAreClampedOrIgnored) {
    CardFixture f;
    // Switched on first, so that a mode value wrongly taken as off would show in the check below.
    ASSERT_TRUE(f.service->setBankCardsEnabled(true));
    f.card->setWrongLengthValues(true);
    f.service->restart();  // reads every characteristic again
    // An ignored mode value changes no property that could be waited for, so its log message
    // serves as the sign that it arrived.
    ASSERT_TRUE(hwtest::waitUntil([&] {
        return f.service->batteryLevel() == 0 && f.service->batteryVoltage() == 0.0f &&
               Log::capturedContains("bank cards value of 0 bytes ignored");
    }));
    EXPECT_TRUE(f.service->bankCardsEnabled());  // an empty mode value changes nothing
    EXPECT_EQ(f.service->cardData().size(), 80u);
    EXPECT_EQ(f.service->playSpeed(), 0);
    EXPECT_EQ(f.service->state(), HWServiceStateStarted);
}

TEST(HWCardHardwareServiceTest, CookieAndFirmwareTexts) {
    CardFixture f;
    // The length is given because the literal would otherwise end at its first zero byte. The
    // service drops the trailing zeros: ten bytes become seven characters.
    f.card->setCookie(std::string("BCERROR\0\0\0", 10));
    ASSERT_TRUE(f.service->readValueForKeyPath("cookie"));
    EXPECT_EQ(f.service->cookie(), "BCERROR");
    // 0x80 can't begin a UTF-8 character. The cookie then reads as empty instead of keeping the
    // valid OK behind it.
    f.card->setCookie("\x80OK");
    ASSERT_TRUE(f.service->readValueForKeyPath("cookie"));
    EXPECT_EQ(f.service->cookie(), "");
    EXPECT_TRUE(Log::capturedContains("read firmware: 2016.03.23"));
}

// Key paths outside the seven readable properties are turned down before a request is made, and so
// are the seven themselves once the link is gone.
TEST(HWCardHardwareServiceTest, KeyPathsOnlyReachTheSevenPropertiesWhileConnected) {
    CardFixture f;
    f.card->peripheral()->clearRequests();
    EXPECT_FALSE(f.service->readValueForKeyPath("cardData"));
    EXPECT_FALSE(f.service->waitForValueForKeyPath("commit"));
    EXPECT_TRUE(f.card->peripheral()->requests().empty());
    EXPECT_TRUE(Log::capturedContains("unable read value for keyPath: cardData"));
    EXPECT_TRUE(Log::capturedContains("unable to wait for value for keyPath: commit"));

    f.card->setBatteryLevel(42);
    // No read is asked for here: the card's own notification brings the new level.
    ASSERT_TRUE(hwtest::waitUntil([&] { return f.service->batteryLevel() == 42; }));
    bool waited = false;
    std::thread waiter([&] { waited = f.service->waitForValueForKeyPath("batteryLevel"); });
    // The new level may be set only once the waiter has registered its handler; otherwise the
    // notification could pass before anyone waits for it, and the thread would stay blocked until
    // the time limit.
    ASSERT_TRUE(hwtest::waitUntil([&] { return f.service->readResponseHandlers().size() == 1; }));
    f.card->setBatteryLevel(78);
    waiter.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(f.service->batteryLevel(), 78);

    // Observers of the battery level are told of every value received, also an equal one.
    std::atomic<int> told{0};
    auto observer = std::make_shared<NSObject>();
    f.service->addObserver(observer, "batteryLevel", [&](std::string_view) { ++told; });
    ASSERT_TRUE(f.service->readValueForKeyPath("batteryLevel"));
    ASSERT_TRUE(f.service->readValueForKeyPath("batteryLevel"));
    // Both reads return 78, the value already held, and the observer is still called twice.
    EXPECT_EQ(told.load(), 2);

    f.connection->central->cancelPeripheralConnection(f.connection->peripheral);
    // The disconnection reaches the service a little later, and the refusals below depend on it.
    ASSERT_TRUE(hwtest::waitUntil([&] { return f.service->state() == HWServiceStateDisconnected; }));
    Log::clearCaptured();
    EXPECT_FALSE(f.service->readValueForKeyPath("firmware"));
    EXPECT_TRUE(Log::capturedContains("unable read value for keyPath: firmware"));
    Log::clearCaptured();
    EXPECT_FALSE(f.service->setCardNumber(kLoyaltyStripe));
    EXPECT_FALSE(f.service->commit());
    EXPECT_FALSE(f.service->setPlayPower(1));
    EXPECT_TRUE(Log::captured().empty());  // not connected: nothing happens, nothing is logged
}

TEST(HWCardHardwareServiceTest, WithoutBatteryServiceTheCardStillStarts) {
    HWSimulatedCard::Configuration noBattery;
    // Without the battery service, its level stays 0 and reading it fails, but starting and
    // writing stripes don't depend on it.
    noBattery.batteryService = false;
    CardFixture f(noBattery);
    EXPECT_EQ(f.service->state(), HWServiceStateStarted);
    EXPECT_EQ(f.service->batteryService(), nullptr);
    EXPECT_EQ(f.service->batteryLevel(), 0);
    EXPECT_FALSE(f.service->readValueForKeyPath("batteryLevel"));
    EXPECT_EQ(f.service->writeCardStripe(kLoyaltyStripe), HWCardWriteResult::Written);
}

TEST(HWCardHardwareServiceTest, StartRestartAndStop) {
    CardFixture f;
    hwtest::NotificationCounter changes(HWServiceStateChangedNotification, f.service);
    f.service->start();
    // A start is turned down when the service is already started; the message gives the state as a
    // number.
    EXPECT_TRUE(Log::capturedContains("Unable to start peripheral, it has state 4"));

    // Restarting with known services reads again without a second state notification.
    auto readsBefore = f.card->peripheral()->requests().size();
    f.service->restart();
    // Twice fourteen: one request for notifications and one read for each characteristic, as at
    // the first start. The count taken before covers requests of all kinds.
    ASSERT_TRUE(hwtest::waitUntil([&] { return f.card->peripheral()->requests().size() >= readsBefore + 28; }));
    EXPECT_EQ(f.service->state(), HWServiceStateStarted);
    EXPECT_EQ(changes.count(), 0);

    // Stopping releases a caller blocked on a card that does not answer.
    f.card->setSilentCharacteristic(0xFF20);
    bool ok = true;
    std::thread writer([&] { ok = f.service->setCardNumber(kLoyaltyStripe); });
    // Stopping earlier would test a write that hasn't begun; the registered handler shows that the
    // writer is blocked on its answer.
    ASSERT_TRUE(hwtest::waitUntil([&] { return f.service->writeResponseHandlers().size() == 1; }));
    f.service->stop();
    writer.join();
    EXPECT_FALSE(ok);
    // Released by the stop, not by the request's time limit.
    EXPECT_FALSE(Log::capturedContains("the device did not answer in time"));
    // Stopping undoes the start, not the connection: the state goes back to Connected and the
    // peripheral loses its delegate, so a later start can begin again on the same link.
    EXPECT_EQ(f.service->state(), HWServiceStateConnected);
    EXPECT_EQ(f.connection->peripheral->delegate(), nullptr);
    // Stopped, calls fail at once.
    EXPECT_EQ(f.service->writeCardStripe(kLoyaltyStripe), HWCardWriteResult::Failed);

    f.card->setSilentCharacteristic(std::nullopt);
    f.service->start();
    ASSERT_TRUE(hwtest::waitUntil([&] { return f.service->state() == HWServiceStateStarted; }));
    EXPECT_EQ(f.service->writeCardStripe(kLoyaltyStripe), HWCardWriteResult::Written);
}

// In these cases the pieces have already been sent when the write fails, yet the service must not
// report them as the card's content. Its copy may follow a stripe only when the write succeeds.
TEST(HWCardHardwareServiceTest, OnlyAWrittenStripeChangesWhatTheServiceSaysTheCardHolds) {
    struct Case {
        const char* name;
        std::string stripe;
        std::function<void(HWSimulatedCard&)> fault;
        HWCardWriteResult result;
    };
    const Case cases[] = {
        {"bank card refused", kBankStripe, [](HWSimulatedCard&) {}, HWCardWriteResult::RefusedBankCard},
        {"link lost at the commit", stripeOfLength(30),
         [](HWSimulatedCard& card) { card.setDisconnectOnRequest(0xFF27, HWSimulatedCard::Disconnection::ConnectionFailed); },
         HWCardWriteResult::Failed},
        {"link lost at the verification", stripeOfLength(30),
         [](HWSimulatedCard& card) { card.setDisconnectOnRequest(0xFF2E, HWSimulatedCard::Disconnection::NoError); },
         HWCardWriteResult::Failed},
    };
    for (const auto& c : cases) {
        CardFixture f;
        ASSERT_EQ(f.service->writeCardStripe(kLoyaltyStripe), HWCardWriteResult::Written) << c.name;
        // Applied after the first write, which has to succeed so that there is an earlier stripe
        // to keep.
        c.fault(*f.card);
        EXPECT_EQ(f.service->writeCardStripe(c.stripe), c.result) << c.name;
        // The card still holds the earlier stripe, and so does the service's copy.
        EXPECT_EQ(f.card->committedStripe(), kLoyaltyStripe) << c.name;
        EXPECT_EQ(f.service->cardNumber(), kLoyaltyStripe) << c.name;
        EXPECT_EQ(f.service->cardData(), area(kLoyaltyStripe)) << c.name;
        // The simulator is shared and outlives this pass, so the card is removed before the next
        // pass creates its own.
        CBSimulator::shared().removePeripheral(f.card->peripheral());
    }
}

TEST(HWCardHardwareServiceTest, OperationsBeforeDiscoveryFailAtOnce) {
    CardFixture f({}, false);
    EXPECT_EQ(f.service->state(), HWServiceStateConnected);
    EXPECT_FALSE(f.service->setCardNumber(kLoyaltyStripe));
    EXPECT_FALSE(f.service->commit());
    EXPECT_FALSE(f.service->verifyData());
    EXPECT_FALSE(f.service->setPlayDelay(3));
    EXPECT_EQ(f.service->writeCardStripe(kLoyaltyStripe), HWCardWriteResult::Failed);
    EXPECT_TRUE(f.writes().empty());
    // The link is up here, so the missing characteristic is worth a message; a disconnected
    // service fails without logging.
    EXPECT_TRUE(Log::capturedContains("[FF20] characteristic not discovered, nothing written"));
}

TEST(HWCardHardwareServiceTest, ADisconnectionMidWriteFailsTheWrite) {
    for (auto how : {HWSimulatedCard::Disconnection::ConnectionFailed, HWSimulatedCard::Disconnection::NoError}) {
        CardFixture f;
        // 30 characters make two pieces. The first is accepted and the link drops on the second,
        // so the write ends before verification and commit. Both ways of losing the link must give
        // the same result.
        f.card->setDisconnectOnRequest(0xFF21, how);
        EXPECT_EQ(f.service->writeCardStripe(stripeOfLength(30)), HWCardWriteResult::Failed);
        // Ended by the disconnection, not by the request's time limit.
        EXPECT_FALSE(Log::capturedContains("the device did not answer in time"));
        EXPECT_EQ(f.service->state(), HWServiceStateDisconnected);
        EXPECT_EQ(f.card->commitCount(), 0);
        CBSimulator::shared().removePeripheral(f.card->peripheral());
    }
}

TEST(HWCardHardwareServiceTest, PlaySettingsAreWrittenInTheirFormats) {
    CardFixture f;
    EXPECT_TRUE(f.service->setPlayPower(300));  // only the lowest byte goes out
    EXPECT_EQ(f.service->playPower(), 300);
    // 300 is 0x12C, and its lowest byte 0x2C is 44. The service keeps the 300 it was given until a
    // read brings back the card's 44.
    EXPECT_EQ(f.card->playPower(), 44);
    EXPECT_TRUE(f.service->setPlaySpeed(0x1234));
    EXPECT_EQ(f.card->playSpeed(), 0x1234);
    EXPECT_TRUE(f.service->setPlayDelay(-1));
    // -1 goes out as the two bytes of 0xFFFF, which the card holds as 65535.
    EXPECT_EQ(f.card->playDelay(), 0xFFFF);
    ASSERT_TRUE(f.service->readValueForKeyPath("playDelay"));
    EXPECT_EQ(f.service->playDelay(), -1);  // two bytes read back as a signed 16-bit number
    ASSERT_TRUE(f.service->readValueForKeyPath("playPower"));
    EXPECT_EQ(f.service->playPower(), 44);
    EXPECT_TRUE(Log::capturedContains("wrote play speed: 4660"));

    // A refused write leaves the field as it was.
    f.card->setDisconnectOnRequest(0xFF25, HWSimulatedCard::Disconnection::NoError);
    EXPECT_FALSE(f.service->setPlaySpeed(7));
    EXPECT_EQ(f.service->playSpeed(), 0x1234);
}
