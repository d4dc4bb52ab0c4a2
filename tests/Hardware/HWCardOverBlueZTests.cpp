// The hardware card over BlueZ: the device manager and the card's service against the simulated card, served
// by a fake BlueZ on a private bus daemon. The card is found by its service, identified by its name, written
// with verification and commit, and heard through its notifications; a disconnection in the middle of a
// write fails the write; the adapter going off and on is followed.
#include <gtest/gtest.h>

#include "BlueZTestBed.h"
#include "Hardware/HWCardHardwareIdentifier.h"
#include "Hardware/HWCardHardwareService.h"
#include "Hardware/HWCardPartnerFilter.h"
#include "Hardware/HWHardwareServiceManager.h"
#include "Hardware/HWSimulatedCard.h"
#include "HardwareTestSupport.h"
#include "foundation/Log.h"

namespace {

const char* const kCardAddress = "C4:4F:33:77:00:01";
const char* const kSpeakerAddress = "C4:4F:33:77:00:02";

std::string stripe(std::size_t length) {
    std::string text = ";";
    while (text.size() < length - 1) text += static_cast<char>('0' + text.size() % 10);
    return text + "?";
}

std::shared_ptr<HWCardHardwareService> cardService(const std::shared_ptr<HWHardwareServiceManager>& manager) {
    auto services = manager->hardwareServices();
    return services.size() == 1 ? std::dynamic_pointer_cast<HWCardHardwareService>(services[0]) : nullptr;
}

// The card in range of a fake BlueZ, and the application's device manager.
struct CardOverBlueZ {
    zdtest::BlueZTestBed bed{zdtest::makeTempFolder("bluez")};
    std::shared_ptr<HWSimulatedCard> card = HWSimulatedCard::create();
    std::shared_ptr<HWHardwareServiceManager> manager = HWHardwareServiceManager::defaultManager();

    CardOverBlueZ() { bed.bluez->addDevice(card->peripheral(), kCardAddress); }
    ~CardOverBlueZ() {
        manager->stopPeripheralsScan();
        EXPECT_TRUE(hwtest::waitUntil([] { return zdtest::threadsNamed("bluez-dbus") == 0; }));
        bed.stop();
        EXPECT_FALSE(bed.bus->running());
    }

    // The manager's card service, started the way the card screens start it.
    std::shared_ptr<HWCardHardwareService> startedService() {
        std::shared_ptr<HWCardHardwareService> service;
        EXPECT_TRUE(hwtest::waitUntil([&] { return (service = cardService(manager)) != nullptr; }));
        if (!service) return nullptr;
        service->start();
        EXPECT_TRUE(hwtest::waitUntil([&] {
            return service->state() == HWServiceStateStarted && !service->firmware().empty() &&
                   service->batteryLevel() != 0;
        }));
        return service;
    }
    std::vector<std::string> gattCalls() {
        std::vector<std::string> out;
        for (auto& c : bed.bluez->calls())
            if (c.method == "GattCharacteristic1.WriteValue" || c.method == "GattCharacteristic1.ReadValue")
                out.push_back(c.method.substr(20) + " " + c.detail);
        return out;
    }
};

}  // namespace

TEST(HWCardOverBlueZTest, TheManagerFindsIdentifiesAndWritesTheCard) {
    CardOverBlueZ t;
    auto speaker = CBSimulatedPeripheral::create("speaker", {{CBUUID::UUIDWith16Bit(0x180D), {}}});
    t.bed.bluez->addDevice(speaker, kSpeakerAddress);
    t.manager->setFilteringBlock(HWCardPartnerFilter());
    t.manager->startPeripheralsScan();

    auto service = t.startedService();
    ASSERT_TRUE(service);
    EXPECT_EQ(t.bed.bluez->discoveryFilter(), "DuplicateData=false Transport=le");
    // Identified by the name it advertises: a card of the application's partner.
    auto identifier = HWCardHardwareIdentifier::cardHardwareIdentifierWithString(service->peripheral()->name().value_or(""));
    ASSERT_TRUE(identifier);
    EXPECT_EQ(identifier->partner(), "77");
    EXPECT_EQ(service->firmware(), "2016.03.23");
    EXPECT_EQ(service->batteryLevel(), 100);
    // A device offering nothing of ours is let go.
    EXPECT_TRUE(hwtest::waitUntil([&] {
        return Log::capturedContains("[BT] no service for peripheral speaker") && !t.bed.bluez->isConnected(kSpeakerAddress);
    }));

    t.bed.bluez->clearCalls();
    auto text = stripe(79);
    ASSERT_EQ(service->writeCardStripe(text), HWCardWriteResult::Written);
    EXPECT_EQ(t.card->committedStripe(), text);
    EXPECT_EQ(t.card->commitCount(), 1);
    // Four 20-byte pieces with response, the verification flag, the cookie, then the commit.
    EXPECT_EQ(t.gattCalls(), (std::vector<std::string>{"WriteValue FF20 request 20", "WriteValue FF21 request 20",
                                                       "WriteValue FF22 request 20", "WriteValue FF23 request 20",
                                                       "WriteValue FF2E request 1", "ReadValue FF2B",
                                                       "WriteValue FF27 request 1"}));
    // The commit is heard as notifications of the card data, the battery as its own.
    EXPECT_TRUE(hwtest::waitUntil([&] { return service->cardData() == t.card->committedArea(); }));
    t.card->setBatteryLevel(42);
    EXPECT_TRUE(hwtest::waitUntil([&] { return service->batteryLevel() == 42; }));

    // A bank card's track is refused by the card's verification and nothing is committed.
    EXPECT_EQ(service->writeCardStripe(";4111111111111111=2512101?"), HWCardWriteResult::RefusedBankCard);
    EXPECT_EQ(t.card->committedStripe(), text);
    EXPECT_EQ(t.card->commitCount(), 1);
}

TEST(HWCardOverBlueZTest, ADisconnectionInTheMiddleOfAWriteFailsIt) {
    CardOverBlueZ t;
    t.manager->startPeripheralsScan();
    auto service = t.startedService();
    ASSERT_TRUE(service);

    // The card drops the link when the second piece arrives.
    t.card->setDisconnectOnRequest(HWCardHardwareService::kCardDataAddress + 1,
                                   HWSimulatedCard::Disconnection::ConnectionFailed);
    EXPECT_EQ(service->writeCardStripe(stripe(79)), HWCardWriteResult::Failed);
    EXPECT_EQ(t.card->committedStripe(), "");
    EXPECT_EQ(t.card->commitCount(), 0);
    EXPECT_EQ(t.bed.bluez->callCount("GattCharacteristic1.WriteValue"), 2u);
    EXPECT_NE(service->state(), HWServiceStateStarted);

    // A link that failed is made again at once, with a new service that writes.
    std::shared_ptr<HWCardHardwareService> again;
    ASSERT_TRUE(hwtest::waitUntil([&] {
        again = cardService(t.manager);
        return again && again != service;
    }));
    again = t.startedService();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->writeCardStripe(";7788001234567?"), HWCardWriteResult::Written);
    EXPECT_EQ(t.card->committedStripe(), ";7788001234567?");
}

TEST(HWCardOverBlueZTest, TheAdapterGoingOffAndOnIsFollowed) {
    CardOverBlueZ t;
    t.manager->startPeripheralsScan();
    auto service = t.startedService();
    ASSERT_TRUE(service);

    t.bed.bluez->setPowered(false);
    ASSERT_TRUE(hwtest::waitUntil([&] {
        return t.manager->state() == HWHardwareServiceManagerStatePoweredOff && t.manager->hardwareServices().empty();
    }));
    EXPECT_EQ(service->state(), HWServiceStateDisconnected);
    EXPECT_FALSE(service->readValueForKeyPath("firmware"));

    t.bed.bluez->setPowered(true);
    ASSERT_TRUE(hwtest::waitUntil([&] { return t.manager->state() == HWHardwareServiceManagerStateScanning; }));
    auto again = t.startedService();
    ASSERT_TRUE(again);
    EXPECT_NE(again, service);
    EXPECT_EQ(again->writeCardStripe(";7788001234567?"), HWCardWriteResult::Written);
    EXPECT_EQ(t.card->committedStripe(), ";7788001234567?");
}
